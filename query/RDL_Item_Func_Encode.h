// ENCODE(s, key) and DECODE(s, key): the engine's Blowfish cipher run over
// the bytes of a text, with a key that the second argument gives at each
// evaluation. ENCODE deciphers and DECODE enciphers (KRN_MakeEncryption with
// "decipher" 1 and 0): values ENCODE made are restored only by this
// pairing, so it must never be swapped. Each whole 8-byte block from the
// start passes through the block function alone (no chaining, no
// initialisation vector); the last T mod 8 bytes stay as they were, so a
// text shorter than 8 bytes comes out unchanged.
//
// The key is the second argument's whole string object, zero bytes
// included (its first 72 bytes count); it lives for one evaluation, and
// its bytes are wiped before they are freed. A NULL text, a NULL key or an
// empty key gives NULL: with no key byte there is no cipher, and handing
// the text back unchanged would pass plaintext off as a result.
//
// The result has the text's length but is raw bytes and may hold zero
// bytes: the string object and the returned end count them, while a reader
// of the text up to its terminator (LENGTH, a comparison of buffers) stops
// at the first one.
//
// Both forms process the whole text, then cut it (a cut text would leave
// its last block plain). Length and mode are the first argument's. Relies on KRN_Encryption and
// RDL_Item_Func_String. Must never keep a key beyond an evaluation nor
// raise while evaluating.
#pragma once

#include "query/RDL_Item_Func_String.h"

template <bool Decipher>
class RDL_Item_Func_Cipher final : public RDL_Item_Func_String {
public:
    RDL_Item_Func_Cipher(RDL_Item* text, RDL_Item* key) : RDL_Item_Func_String(text, key) {}
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    void ResolveLength() override { TakeFirstArgMode(); }

private:
    // Runs the cipher of the record's key over the n bytes; false (the NULL
    // flag set) for a NULL or empty key.
    bool Process(uint32_t recID, char* bytes, uint32_t n);
};

using RDL_Item_Func_Encode = RDL_Item_Func_Cipher<true>;
using RDL_Item_Func_Decode = RDL_Item_Func_Cipher<false>;

extern template class RDL_Item_Func_Cipher<true>;
extern template class RDL_Item_Func_Cipher<false>;
