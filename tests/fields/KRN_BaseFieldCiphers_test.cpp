// A field's ciphers are those of its data file, each with its own reference;
// a field without a data file has none.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Encryption.h"
#include "tests/fields/KRN_TestField.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace {

class FieldCiphers : public datafile_test::DataFileTest {};

KRN_SmartPtr<KRN_Encryption> Cipher(const char* key, bool decipher) {
    KRN_SmartPtr<KRN_EncryptionKey> k(new KRN_EncryptionKey(key, uint32_t(std::strlen(key))));
    return KRN_MakeEncryption(kCipherBlowfish, k, decipher);
}

TEST_F(FieldCiphers, TheDataFilesCiphersOrNone) {
    const std::string path = Path("ciphers.dat");
    KRN_DataFile file(path.c_str());
    file.Create(1024, 1, 0);
    file.Open();
    {
        KRN_TestLongField field("v");
        EXPECT_EQ(field.GetEncryptor().Get(), nullptr) << "no data file";
        EXPECT_EQ(field.GetDecryptor().Get(), nullptr);
        KRN_FieldDescriptor* d = field.GetDescriptor();
        d->mDataFile = new KRN_EmbededFile(&file, KRN_EmbededFileID(3, 1, 1));
        EXPECT_EQ(field.GetEncryptor().Get(), nullptr) << "a data file without ciphers";

        const KRN_SmartPtr<KRN_Encryption> enc = Cipher("field key", false);
        const KRN_SmartPtr<KRN_Encryption> dec = Cipher("field key", true);
        d->mDataFile->SetEncryption(enc, false);
        d->mDataFile->SetEncryption(dec, true);
        {
            const KRN_SmartPtr<KRN_Encryption> e = field.GetEncryptor();
            const KRN_SmartPtr<KRN_Encryption> r = field.GetDecryptor();
            EXPECT_EQ(e.Get(), enc.Get());
            EXPECT_EQ(r.Get(), dec.Get());
        }
        // The field's own references are gone; the file's and ours remain.
        EXPECT_TRUE(enc.Get() != nullptr);
    }
    file.Close();
}

}  // namespace
