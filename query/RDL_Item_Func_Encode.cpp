// ENCODE and DECODE.
#include "query/RDL_Item_Func_Encode.h"

#include <string.h>  // explicit_bzero

#include <algorithm>

#include "kernel/KRN_Encryption.h"

namespace {

// Holds the key text for one evaluation and wipes it when done.
struct KeyText {
    std::unique_ptr<KRN_String> text;
    ~KeyText() {
        // This body runs before the member releases the string, so the wipe reaches storage that
        // is still owned. explicit_bzero is used because a compiler may drop a plain memset on
        // memory about to be freed.
        if (text != nullptr && text->GetText() != nullptr)
            explicit_bzero(text->GetText(), text->GetLength());
    }
};

}  // namespace

template <bool Decipher>
bool RDL_Item_Func_Cipher<Decipher>::Process(uint32_t recID, char* bytes, uint32_t n) {
    KeyText key;
    key.text = ArgObject(1, recID, kRDL_NoLengthLimit);
    if (key.text == nullptr) return false;
    const KRN_SmartPtr<KRN_EncryptionKey> made(
        new KRN_EncryptionKey(key.text->CStr(), key.text->GetLength()));
    const KRN_SmartPtr<KRN_Encryption> cipher = KRN_MakeEncryption(kCipherBlowfish, made, Decipher);
    if (!cipher) {
        mIsNull = true;
        return false;
    }
    KRN_ProcessBuffer(cipher, bytes, n);
    return true;
}

template <bool Decipher>
char* RDL_Item_Func_Cipher<Decipher>::GetString(uint32_t recID, char* buffer, uint32_t size) {
    // The sum is taken in 64 bits so that a length of 2^32 - 1 cannot wrap to 0 and pass the test.
    // With size 16, a text of 15 goes on in place and one of 16 takes the object route.
    if (uint64_t{ArgLength(0, recID)} + 1 > size) {
        // A cut text would leave its last block plain: the whole text is
        // processed, then cut.
        const std::unique_ptr<KRN_String> whole(GetStringObject(recID, size - 1));
        if (whole == nullptr) return NullText(buffer);
        return RDL_CopyText(whole->CStr(), whole->GetLength(), buffer, size);
    }
    char* end = WriteArg(0, recID, buffer, size);
    if (end == nullptr) return buffer;
    // The count comes from the end pointer, not from a terminator, because enciphered input may
    // hold zero bytes.
    if (!Process(recID, buffer, static_cast<uint32_t>(end - buffer))) return NullText(buffer);
    return end;
}

template <bool Decipher>
KRN_String* RDL_Item_Func_Cipher<Decipher>::GetStringObject(uint32_t recID, uint32_t maxLength) {
    std::unique_ptr<KRN_String> text = ArgObject(0, recID, kRDL_NoLengthLimit);
    if (text == nullptr) return nullptr;
    if (!Process(recID, text->GetText(), text->GetLength())) return nullptr;
    // The cut has to follow Process. For 20 bytes cut to 12, bytes 8 to 11 belong to the block 8
    // to 15; cut first, they would be a tail the cipher skips.
    text->Truncate(std::min(text->GetLength(), maxLength));
    return Finished(std::move(text));
}

template class RDL_Item_Func_Cipher<true>;
template class RDL_Item_Func_Cipher<false>;
