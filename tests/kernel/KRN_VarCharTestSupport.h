// Shared by the VarChar value-file and page tests: a physical file in either
// byte order holding a value file and its page reference file, reopened with
// a cache of a chosen size, and a model of the values to compare with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "pages/KRN_VarCharFile.h"
#include "tests/kernel/KRN_CacheTestFiles.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace varchar_test {

using namespace datafile_test;

// Kinds 44 and 45 are free for tests.
inline const KRN_EmbededFileID kValueFileID(9, 44, 1);
inline const KRN_EmbededFileID kRefFileID(9, 45, 1);
inline constexpr uint8_t kByteOrderOther = 1;

class VarCharFileTest : public DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        mPath = Path("varchar.dat");
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Create(1024, 1, mOrder);
        mDataFile->Open();
    }
    void TearDown() override {
        CloseFiles();
        mDataFile.reset();
        DataFileTest::TearDown();
    }
    // The value file and its reference file, made when missing, both open.
    KRN_VarCharFile& Make(int32_t maxLength) {
        mMaxLength = maxLength;
        mFile =
            std::make_unique<KRN_VarCharFile>(mDataFile.get(), kValueFileID, nullptr, maxLength);
        mRef = std::make_unique<KRN_FileStream>(mDataFile.get(), kRefFileID);
        if (mCiphered) {
            mFile->SetEncryption(cachetest::MakeCipher(false), false);
            mFile->SetEncryption(cachetest::MakeCipher(true), true);
        }
        if (!mFile->Exists()) mFile->Create();
        if (!mRef->Exists()) mRef->Create();
        mFile->Open();
        mRef->Open();
        mFile->SetRefFile(mRef.get());
        return *mFile;
    }
    void CloseFiles() {
        if (mFile) {
            while (mFile->IsOpen()) mFile->Close();
            mFile.reset();
        }
        if (mRef) {
            while (mRef->IsOpen()) mRef->Close();
            mRef.reset();
        }
    }
    // Everything written, fresh caches of the given size, the physical file
    // and both logical files opened again.
    KRN_VarCharFile& Reopen(uint32_t cacheSize = kMinMainCacheSize) {
        CloseFiles();
        mDataFile->Close();
        mDataFile.reset();
        KRN_FreeCaches();
        KRN_InitCaches(cacheSize);
        mDataFile = std::make_unique<KRN_DataFile>(mPath.c_str());
        mDataFile->Open();
        return Make(mMaxLength);
    }
    std::string Read(uint32_t recID, uint32_t maximum = 70000) {
        std::string out(maximum, '\0');
        out.resize(mFile->ReadValue(recID, out.data(), maximum));
        return out;
    }
    void Write(uint32_t recID, const std::string& value) {
        ASSERT_EQ(mFile->WriteValue(recID, value.data(), uint32_t(value.size())), value.size());
    }
    // Raw bytes of the value file at a position, through the file.
    // The working page is let go first, so that its image is in file order.
    std::vector<uint8_t> Bytes(uint64_t position, uint32_t count) {
        mFile->GetWorkingPage()->Release();
        std::vector<uint8_t> out(count);
        mFile->SetPosition(position);
        mFile->Read(out.data(), count);
        return out;
    }
    void PutBytes(uint64_t position, const std::vector<uint8_t>& bytes) {
        mFile->GetWorkingPage()->Release();
        mFile->SetPosition(position);
        mFile->Write(bytes.data(), uint32_t(bytes.size()));
    }

    uint8_t mOrder = kByteOrderLittle;
    // The value file is enciphered (set before Make).
    bool mCiphered = false;
    int32_t mMaxLength = 504;
    std::string mPath;
    std::unique_ptr<KRN_DataFile> mDataFile;
    std::unique_ptr<KRN_VarCharFile> mFile;
    std::unique_ptr<KRN_FileStream> mRef;
};

class VarCharOrders : public VarCharFileTest, public ::testing::WithParamInterface<uint8_t> {
protected:
    void SetUp() override {
        mOrder = GetParam();
        VarCharFileTest::SetUp();
    }
};

inline std::string OrderName(const ::testing::TestParamInfo<uint8_t>& info) {
    return info.param == kByteOrderLittle ? "Little" : "Big";
}

// Values whose bytes name the record and the version, so that a value read
// from the wrong record or an old version shows.
inline std::string MakeValue(uint32_t recID, uint32_t version, uint32_t length) {
    std::string v(length, '\0');
    for (uint32_t i = 0; i < length; ++i) v[i] = char(recID * 31 + version * 7 + i);
    return v;
}

}  // namespace varchar_test
