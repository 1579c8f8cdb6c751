// KRN_DataBase: creation, opening, key check, closing and settings of a
// database's file set.
//
// Every physical file of the set is a KRN_DataFile owned by the set; a role
// played by the description or data file holds the same pointer, so every
// operation that acts once per physical file compares pointers. The key is
// checked as soon as the headers are bound, before the structure is read or
// converted, so a wrong key changes no file.
#include "kernel/KRN_DataBase.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "kernel/KRN_BLOBFile.h"
#include "kernel/KRN_BitSetFile.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_StructureStore.h"
#include "platform/PLT_File.h"
#include "platform/PLT_TempDir.h"

namespace {

// Written only by KRN_DataBase::FormatVersionReading.
uint32_t gReadingFormatVersion = kCurrentFormatVersion;

// --- extension settings -------------------------------------------------------

constexpr const char* kDefaultExtensions[kFileRoleCount] = {".zds", ".dat", ".ind", ".blb"};
char gExtensions[kFileRoleCount][kExtensionBufferSize] = {".zds", ".dat", ".ind", ".blb"};

// The temporary index file: a private folder "zdx......" holding "zdx.tmp".
constexpr const char* kTempIndexPrefix = "zdx";
constexpr const char* kTempIndexName = "/zdx.tmp";

// A failed call on the file or folder at path; systemError is the errno
// behind it (0: none).
[[noreturn]] void RaiseOS(int32_t err, const char* path, int systemError = 0) {
    KRN_ThrowFileError(err, path, systemError);
}

bool SameKeyCheck(const KRN_DataFile* file, const uint32_t check[kKeyCheckWords]) {
    const KRN_DataFileHeader& h = file->GetHeader();
    return h.mKeyCheck[0] == check[0] && h.mKeyCheck[1] == check[1];
}

// The header bytes of a physical file as they lie on disk, read without
// opening the file as a data file (an open may repair or convert it). False
// when the file has no whole header.
bool ReadHeaderOnDisk(const char* path, KRN_DataFileHeader* header) {
    int handle = kPLT_NoFile;
    if (PLT_FileOpen(path, true, &handle) != 0) return false;
    uint8_t bytes[kDataFileHeaderSize];
    uint32_t got = 0;
    const int32_t err = PLT_FileRead(handle, bytes, 0, kDataFileHeaderSize, &got);
    PLT_FileClose(handle);
    if (err != 0 || got != kDataFileHeaderSize) return false;
    *header = KRN_DataFileHeader::Decode(bytes, KRN_SwapForByteOrder(bytes[1]));
    return true;
}

// Whether a header read from disk has the geometry of a data file.
bool HasSoundGeometry(const KRN_DataFileHeader& h) {
    return h.mSegmentSize >= kMinSegmentSize && h.mSegmentSize <= kMaxSegmentSize &&
           h.mSegmentSize % kMinSegmentSize == 0 && h.mMapSegments >= 1;
}

// A regular file shorter than the smallest physical file (header area, map
// and files table of 1024 bytes each) is what a creation that stopped
// half-way leaves: no value was ever stored in it. Not so when its header
// has a geometry and records more files than the files table: that file was
// cut short, and treating it as absent would make a new one over it and lose
// every value it held silently; its open raises the damage instead.
bool IsCreationStub(const char* path) {
    const PLT_FileFacts facts = PLT_FileStat(path);
    if (!facts.exists || facts.isFolder || facts.size >= kHeaderAreaSize + 2 * kMinSegmentSize)
        return false;
    KRN_DataFileHeader h;
    if (!ReadHeaderOnDisk(path, &h)) return true;
    return !(HasSoundGeometry(h) && h.mFileCount > 1);
}

// The key check value and structure flag of a physical file as they lie on
// disk; false when there is no readable header (a creation stub has none)
// or the header is no data file's (its open then says so, where a key
// compared against such bytes would call the password wrong).
bool ReadDiskHeader(const char* path, KRN_DataFileHeader* header) {
    return !IsCreationStub(path) && ReadHeaderOnDisk(path, header) && HasSoundGeometry(*header);
}

// A property text read as a decimal number; true when it is not 0.
bool IsNonZeroNumber(const KRN_String& text) {
    return std::strtol(text.CStr(), nullptr, 10) != 0;
}

}  // namespace

bool KRN_SetExtension(KRN_FileRole role, const char* text) {
    const uint32_t r = static_cast<uint32_t>(role);
    if (r >= kFileRoleCount || text == nullptr) return false;
    const size_t n = std::strlen(text);
    if (n > kMaxExtensionText) return false;
    if (std::strstr(text, "..") != nullptr) return false;
    // The dot kept before the text must not form ".." either.
    if (text[0] == '.') return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    gExtensions[r][0] = '.';
    std::memcpy(gExtensions[r] + 1, text, n);
    gExtensions[r][n + 1] = '\0';
    return true;
}

const char* KRN_GetExtension(KRN_FileRole role) {
    const uint32_t r = static_cast<uint32_t>(role);
    return r < kFileRoleCount ? gExtensions[r] : "";
}

void KRN_ResetExtensions() {
    for (uint32_t r = 0; r < kFileRoleCount; ++r)
        std::strcpy(gExtensions[r], kDefaultExtensions[r]);
}

KRN_DataBasePaths KRN_BuildDataBasePaths(const char* path) {
    const KRN_String original(path);
    KRN_String lower(original);
    lower.ToLower();
    const char* descExt = gExtensions[static_cast<uint32_t>(KRN_FileRole::Description)];
    const uint32_t n = original.GetLength();
    const uint32_t e = static_cast<uint32_t>(std::strlen(descExt));
    const uint32_t from = n > e ? n - e : 0;
    const bool found = lower.Find(descExt, from) >= 0;
    const KRN_String base = found ? original.Left(n - e) : original;

    KRN_DataBasePaths paths;
    paths.mDescription = base;
    paths.mDescription.Append(descExt);
    paths.mData = base;
    paths.mData.Append(KRN_GetExtension(KRN_FileRole::Data));
    paths.mIndex = base;
    paths.mIndex.Append(KRN_GetExtension(KRN_FileRole::Index));
    paths.mBLOB = base;
    paths.mBLOB.Append(KRN_GetExtension(KRN_FileRole::BLOB));
    return paths;
}

// --- life ------------------------------------------------------------------------

uint32_t KRN_CurrentFormatVersion() { return gReadingFormatVersion; }

KRN_DataBase::FormatVersionReading::FormatVersionReading(uint32_t version)
    : mSaved(gReadingFormatVersion) {
    gReadingFormatVersion = version;
}

KRN_DataBase::FormatVersionReading::~FormatVersionReading() { gReadingFormatVersion = mSaved; }

KRN_DataBase::KRN_DataBase()
    : mDataBaseFiles(kDataBaseFilesCapacity, false),
      mDateTimeFormat(KRN_GetDefaultDateTimeFormat()) {}

KRN_DataBase::~KRN_DataBase() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report a failing close.
    }
}

bool KRN_DataBase::IsOpen() const {
    return mDescriptionFile != nullptr && mDescriptionFile->IsOpen();
}

KRN_String KRN_DataBase::GetPath() {
    return mDescriptionFile ? mDescriptionFile->GetPath() : KRN_String();
}

uint32_t KRN_DataBase::GetStorageMode() const {
    return mDescriptionFile ? mDescriptionFile->GetHeader().mStorageMode : 0;
}

uint32_t KRN_DataBase::GetSegmentSize() const {
    if (mDataFile) return mDataFile->GetHeader().mSegmentSize;
    if (mDescriptionFile) return mDescriptionFile->GetHeader().mSegmentSize;
    return 0;
}

// --- creation ----------------------------------------------------------------------

KRN_DataFile* KRN_DataBase::MakeFreshFile(const KRN_String& path) {
    if (PLT_PathIsPresent(path.CStr())) {
        PLT_ClearLastSystemError();
        const int32_t err = PLT_DeleteRegularFile(path.CStr());
        if (err != 0) RaiseOS(err, path.CStr(), PLT_LastSystemError());
    }
    return new KRN_DataFile(path.CStr(), this);
}

void KRN_DataBase::Create(const char* path, uint32_t segmentSize, uint8_t storageMode,
                          uint8_t byteOrder) {
    if (KRN_GetMainCache() == nullptr) throw xKRN_Exception(kErrCacheNotExists);
    if (mDescriptionFile) Close();
    mReadOnly = false;
    const KRN_DataBasePaths paths = KRN_BuildDataBasePaths(path);
    mDescriptionFile = MakeFreshFile(paths.mDescription);

    const uint8_t mode = (storageMode < kFirstStorageMode || storageMode > kLastStorageMode)
                             ? kDefaultStorageMode
                             : storageMode;
    const bool structureOnly = mode == 2 || mode == 3 || mode == 4 || mode == 8;
    mDescriptionFile->Create(structureOnly ? kStructureOnlySegmentSize : segmentSize, mode,
                             byteOrder);
    mDescriptionFile->Open();
    CreateFiles(paths, segmentSize, byteOrder);
    CreateStructureStore(true);
    SaveStructure();
}

void KRN_DataBase::CreateFiles(const KRN_DataBasePaths& paths, uint32_t segmentSize,
                               uint8_t byteOrder) {
    KRN_DataFile* desc = mDescriptionFile;
    const uint8_t mode = static_cast<uint8_t>(desc->GetHeader().mStorageMode);
    auto create = [&](KRN_DataFile* f, uint8_t order) { f->Create(segmentSize, mode, order); };
    switch (mode) {
        case 1:
            mDataFile = mIndexFile = mBLOBFile = desc;
            mBLOBFileReady = true;
            break;
        case 2:
            mDataFile = MakeFreshFile(paths.mData);
            mIndexFile = mBLOBFile = mDataFile;
            mBLOBFileReady = true;
            create(mDataFile, byteOrder);
            mDataFile->Open();
            break;
        case 3:
            mDataFile = MakeFreshFile(paths.mData);
            mIndexFile = MakeFreshFile(paths.mIndex);
            mBLOBFile = mDataFile;
            mBLOBFileReady = true;
            create(mDataFile, byteOrder);
            create(mIndexFile, byteOrder);
            mDataFile->Open();
            mIndexFile->Open();
            break;
        case 4:
            mDataFile = MakeFreshFile(paths.mData);
            mIndexFile = MakeFreshFile(paths.mIndex);
            mBLOBFile = MakeFreshFile(paths.mBLOB);
            create(mDataFile, byteOrder);
            create(mIndexFile, byteOrder);
            mDataFile->Open();
            mIndexFile->Open();
            break;
        case 5:
            mIndexFile = MakeFreshFile(paths.mIndex);
            mDataFile = mBLOBFile = desc;
            mBLOBFileReady = true;
            create(mIndexFile, byteOrder);
            mIndexFile->Open();
            break;
        case 6:
            mBLOBFile = MakeFreshFile(paths.mBLOB);
            mIndexFile = MakeFreshFile(paths.mIndex);
            mDataFile = desc;
            create(mIndexFile, kDefaultByteOrder);
            mIndexFile->Open();
            break;
        case 7:
            mBLOBFile = MakeFreshFile(paths.mBLOB);
            mDataFile = mIndexFile = desc;
            break;
        case 8:
            mDataFile = MakeFreshFile(paths.mData);
            mBLOBFile = MakeFreshFile(paths.mBLOB);
            mIndexFile = mDataFile;
            create(mDataFile, byteOrder);
            mDataFile->Open();
            break;
        default:
            KRN_RaiseCorruption(kErrDataFile, "KRN_DataBase: storage mode");
    }
}

// --- opening -----------------------------------------------------------------------

void KRN_DataBase::Open(const char* path, const char* key) {
    if (KRN_GetMainCache() == nullptr) throw xKRN_Exception(kErrCacheNotExists);
    if (mDescriptionFile) Close();
    mReadOnly = false;
    const KRN_DataBasePaths paths = KRN_BuildDataBasePaths(path);
    mDescriptionFile = new KRN_DataFile(paths.mDescription.CStr(), this);
    try {
        BindFiles(paths, key);
    } catch (...) {
        try {
            Close();
        } catch (...) {
            // The open's own error is the one the caller needs.
        }
        throw;
    }
    // Only once the open stands: a refused open leaves every file as it was.
    if (!mReadOnly && mIndexFile != nullptr) mIndexFile->RemoveTemporaryOwnerFiles();
}

namespace {

// A file the set makes by name where none exists must not be made through
// a dangling symbolic link (somewhere else).
void RefuseDanglingLink(KRN_DataFile* file) {
    // A link to nowhere: the file it names would be made somewhere else.
    if (PLT_PathIsPresent(file->GetPath().CStr()))
        RaiseOS(kPLT_ErrAccessDenied, file->GetPath().CStr());
}

}  // namespace

void KRN_DataBase::OpenOwnFile(KRN_DataFile* file, bool remakeWhenMissing) {
    if (!file->Exists()) {
        // Without its data file the database would open with no records and
        // report success; an index can be rebuilt, so it is made again.
        if (!remakeWhenMissing) RaiseOS(kPLT_ErrFileNotFound, file->GetPath().CStr(), ENOENT);
        RefuseDanglingLink(file);
        const KRN_DataFileHeader& h = mDescriptionFile->GetHeader();
        file->Create(kMadeFileSegmentSize, static_cast<uint8_t>(h.mStorageMode), h.mByteOrder);
    }
    file->Open();
}

void KRN_DataBase::BindFiles(const KRN_DataBasePaths& paths, const char* key) {
    KRN_DataFile* desc = mDescriptionFile;
    // The headers on disk tell a missing structure key or a wrong key before
    // any file is opened: opening repairs or converts a file.
    uint32_t check[kKeyCheckWords];
    KRN_HashPassword(key, check);
    auto wrongKeyOnDisk = [&](const KRN_String& path) {
        KRN_DataFileHeader h;
        return ReadDiskHeader(path.CStr(), &h) &&
               (h.mKeyCheck[0] != check[0] || h.mKeyCheck[1] != check[1]);
    };
    KRN_DataFileHeader onDisk;
    if (ReadDiskHeader(paths.mDescription.CStr(), &onDisk)) {
        if (onDisk.mStructureEncrypted == 1 && !mStructureEncryptor)
            throw xKRN_WrongStructureEncryptionKey();
        const uint32_t m = onDisk.mStorageMode;
        const bool ownData = m == 2 || m == 3 || m == 4 || m == 8;
        const bool ownBLOB = m == 4 || m == 6 || m == 7 || m == 8;
        if (onDisk.mKeyCheck[0] != check[0] || onDisk.mKeyCheck[1] != check[1] ||
            (ownData && wrongKeyOnDisk(paths.mData)) || (ownBLOB && wrongKeyOnDisk(paths.mBLOB)))
            throw xKRN_Exception(kErrWrongPassword);
    }
    desc->Open();
    if (desc->GetHeader().mStructureEncrypted == 1 && !mStructureEncryptor)
        throw xKRN_WrongStructureEncryptionKey();
    const uint32_t mode = desc->GetHeader().mStorageMode;

    // The description file's format is the database's; every other file is
    // held to it when it opens.
    const uint16_t format = desc->GetHeader().GetFormatVersion();
    auto own = [&](const KRN_String& p) {
        auto* f = new KRN_DataFile(p.CStr(), this);
        f->SetExpectedFormatVersion(format);
        return f;
    };
    switch (mode) {
        case 1:
            mDataFile = mIndexFile = mBLOBFile = desc;
            mBLOBFileReady = true;
            break;
        case 2:
            mDataFile = own(paths.mData);
            mIndexFile = mBLOBFile = mDataFile;
            mBLOBFileReady = true;
            OpenOwnFile(mDataFile, false);
            break;
        case 3:
            mDataFile = own(paths.mData);
            mBLOBFile = mDataFile;
            mBLOBFileReady = true;
            OpenOwnFile(mDataFile, false);
            mIndexFile = own(paths.mIndex);
            OpenOwnFile(mIndexFile, true);
            break;
        case 4:
            mDataFile = own(paths.mData);
            OpenOwnFile(mDataFile, false);
            mIndexFile = own(paths.mIndex);
            OpenOwnFile(mIndexFile, true);
            mBLOBFile = own(paths.mBLOB);
            break;
        case 5:
            mDataFile = mBLOBFile = desc;
            mBLOBFileReady = true;
            mIndexFile = own(paths.mIndex);
            OpenOwnFile(mIndexFile, true);
            break;
        case 6:
            mDataFile = desc;
            mBLOBFile = own(paths.mBLOB);
            mIndexFile = own(paths.mIndex);
            OpenOwnFile(mIndexFile, true);
            break;
        case 7:
            mDataFile = mIndexFile = desc;
            mBLOBFile = own(paths.mBLOB);
            break;
        case 8:
            mDataFile = own(paths.mData);
            mIndexFile = mDataFile;
            OpenOwnFile(mDataFile, false);
            mBLOBFile = own(paths.mBLOB);
            break;
        default:
            // No role could be bound; the rest of the set relies on them.
            KRN_RaiseCorruption(kErrDataFile, "KRN_DataBase: storage mode");
    }

    // Only the headers are needed: a wrong key is told before the structure
    // is read or an old format converted (which would write through the
    // wrong cipher).
    if (!CheckEncryptionKey(key)) throw xKRN_Exception(kErrWrongPassword);
    CreateStructureStore(false);
    DetectReadOnly();
    LoadByFormatVersion();
}

void KRN_DataBase::DetectReadOnly() {
    mReadOnly = mDescriptionFile->IsReadOnly() || (mDataFile && mDataFile->IsReadOnly()) ||
                (mBLOBFile && mBLOBFile->IsOpen() && mBLOBFile->IsReadOnly());
}

void KRN_DataBase::LoadByFormatVersion() {
    const uint16_t version = mDescriptionFile->GetHeader().GetFormatVersion();
    bool read = false;
    switch (version) {
        case kCurrentFormatVersion: {
            FormatVersionReading reading(kCurrentFormatVersion);
            LoadStructure();
            return;
        }
        case kFormatVersion1:
            read = ConvertFromVersion1(mReadOnly);
            break;
        case kFormatVersion18:
            read = ConvertFromVersion18(mReadOnly);
            break;
        case kFormatVersion289:
            read = ConvertFromVersion289(mReadOnly);
            break;
        case kFormatVersion292:
            read = ConvertFromVersion292(mReadOnly);
            break;
        case kFormatVersion384:
            read = ConvertFromVersion384(mReadOnly);
            break;
        case kFormatVersion390:
            read = ConvertFromVersion390(mReadOnly);
            break;
        case kFormatVersion393:
            read = ConvertFromVersion393(mReadOnly);
            break;
        default:
            break;
    }
    if (!read) throw xKRN_CantReadDomain();
}

void KRN_DataBase::LoadStructure() {
    if (KRN_CurrentFormatVersion() > kLastStreamFormatVersion) {
        LoadStructureItems();
        return;
    }
    std::unique_ptr<KRN_FileStream> stream(new KRN_FileStream(
        mDescriptionFile, KRN_EmbededFileID(kStructureStreamOwner, kKindStructureStream, 0)));
    stream->SetWriteThrough(true);
    mStructureStream = stream.get();
    try {
        stream->Open();
        KRN_FileCloser closer(stream.get());
        ReadStructureStream(stream.get());
        closer.Close();
    } catch (...) {
        mStructureStream = nullptr;
        throw;
    }
    mStructureStream = nullptr;
}

void KRN_DataBase::SaveStructure() {
    if (!mReadOnly) SaveStructureItems();
}

// --- keys and versions -----------------------------------------------------------

KRN_DataFile* KRN_DataBase::ExistingBLOBFile() {
    if (mBLOBFile == nullptr) return nullptr;
    if (mBLOBFileReady) return mBLOBFile;
    // Until it is opened the object holds no header of its own.
    if (!mBLOBFile->Exists() || IsCreationStub(KRN_String(mBLOBFile->GetPath()).CStr()))
        return nullptr;
    return GetBLOBFile();
}

bool KRN_DataBase::CheckEncryptionKey(const char* key) {
    if (mDescriptionFile == nullptr) return false;
    uint32_t check[kKeyCheckWords];
    KRN_HashPassword(key, check);
    if (!SameKeyCheck(mDescriptionFile, check)) return false;
    if (mDataFile && !SameKeyCheck(mDataFile, check)) return false;
    if (mBLOBFile == nullptr) return true;
    if (mBLOBFileReady) return SameKeyCheck(mBLOBFile, check);
    // Until it is opened the BLOB file's object holds no header of its own:
    // the one on disk is compared, and the file stays untouched.
    KRN_DataFileHeader onDisk;
    if (!ReadDiskHeader(mBLOBFile->GetPath().CStr(), &onDisk)) return true;
    return onDisk.mKeyCheck[0] == check[0] && onDisk.mKeyCheck[1] == check[1];
}

bool KRN_DataBase::ChangeEncryptionKey(const char* oldKey, const char* newKey) {
    if (!CheckEncryptionKey(oldKey)) return false;
    uint32_t check[kKeyCheckWords];
    KRN_HashPassword(newKey, check);
    KRN_DataFile* files[] = {mDescriptionFile, mDataFile, ExistingBLOBFile()};
    for (size_t i = 0; i < std::size(files); ++i) {
        KRN_DataFile* f = files[i];
        if (f == nullptr || (i >= 1 && f == files[0]) || (i == 2 && f == files[1])) continue;
        f->GetHeader().mKeyCheck[0] = check[0];
        f->GetHeader().mKeyCheck[1] = check[1];
        f->WriteHeader();
    }
    return true;
}

void KRN_DataBase::WriteFormatVersion() {
    if (mDescriptionFile == nullptr) return;
    const uint32_t word =
        (mDescriptionFile->GetHeader().mVersion & 0xFFFF0000u) | kCurrentFormatVersion;
    // A read-only index file is not this set's to write (its writes go to
    // the temporary index file); the other roles decide read-only.
    KRN_DataFile* index = (mIndexFile && mIndexFile->IsReadOnly()) ? nullptr : mIndexFile;
    // The description file last: its version is the commit point of a
    // conversion, and a file found newer than it is one that went on.
    KRN_DataFile* files[] = {mDataFile, index, ExistingBLOBFile(), mDescriptionFile};
    for (size_t i = 0; i < std::size(files); ++i) {
        KRN_DataFile* f = files[i];
        if (f == nullptr || (f == mDescriptionFile && i + 1 != std::size(files))) continue;
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || files[j] == f;
        if (repeated) continue;
        f->GetHeader().mVersion = word;
        f->WriteHeader();
        f->Flush();
    }
}

uint32_t KRN_DataBase::GetSchemaVersion() {
    return IsOpen() ? mDescriptionFile->GetHeader().GetSchemaVersion() : 0;
}

void KRN_DataBase::SetSchemaVersion(uint16_t schemaVersion) {
    if (!IsOpen()) return;
    KRN_DataFileHeader& h = mDescriptionFile->GetHeader();
    h.mVersion = (h.mVersion & 0xFFFFu) | (uint32_t(schemaVersion) << 16);
    WriteFormatVersion();
}

// --- closing, flushing, compaction ---------------------------------------------------

void KRN_DataBase::Close() {
    if (mDescriptionFile == nullptr) return;
    std::exception_ptr first;
    auto step = [&](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    // A flush before the tables go: the chains their values stopped naming
    // are freed only once every reference is on disk.
    step([&] { Flush(); });
    step([&] { ClearDataBaseFiles(); });
    step([&] { Flush(); });

    KRN_DataFile* desc = mDescriptionFile;
    KRN_DataFile* own[] = {
        desc,
        mDataFile != desc ? mDataFile : nullptr,
        (mIndexFile != desc && mIndexFile != mDataFile) ? mIndexFile : nullptr,
        (mBLOBFile != desc && mBLOBFile != mDataFile) ? mBLOBFile : nullptr,
    };
    mDescriptionFile = mDataFile = mIndexFile = mBLOBFile = nullptr;
    for (KRN_DataFile* f : own) {
        if (f == nullptr) continue;
        step([&] {
            if (f->IsOpen()) f->Close();
        });
        delete f;
    }
    step([&] { DropTempIndexFile(); });
    mBLOBFileReady = false;
    mReadOnly = false;
    mConvertedFrom393 = false;
    if (first) std::rethrow_exception(first);
}

void KRN_DataBase::DropTempIndexFile() {
    KRN_DataFile* temp = mTempIndexFile;
    const std::string folder = mTempIndexFolder;
    mTempIndexFile = nullptr;
    mTempIndexFolder.clear();
    if (temp != nullptr) {
        std::exception_ptr first;
        try {
            if (temp->IsOpen()) temp->Close();
        } catch (...) {
            first = std::current_exception();
        }
        const KRN_String path = temp->GetPath();
        try {
            temp->KRN_File::Delete();  // its cached blocks
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        delete temp;
        PLT_DeleteRegularFile(path.CStr());
        if (!folder.empty()) PLT_RemoveEmptyDir(folder.c_str());
        if (first) std::rethrow_exception(first);
    } else if (!folder.empty()) {
        PLT_RemoveEmptyDir(folder.c_str());
    }
}

void KRN_DataBase::Flush() {
    if (KRN_GetMainCache() == nullptr || mReadOnly) return;
    // A failure may leave any table's counts on disk ahead of its values:
    // every table refuses writes until a flush succeeds.
    try {
        FlushOpenFiles();
        ReleaseDeferredChains();
    } catch (const xKRN_Exception& e) {
        for (uint32_t i = 1; i <= mDataBaseFiles.GetCount(); ++i)
            mDataBaseFiles.Get(i)->mFailedFlush = e.GetCode();
        throw;
    }
    for (uint32_t i = 1; i <= mDataBaseFiles.GetCount(); ++i) mDataBaseFiles.Get(i)->mFailedFlush = 0;
}

void KRN_DataBase::ReleaseDeferredChains() {
    // Every reference is on disk now: the chains values stopped naming may
    // be reused (KRN_BLOBFile::DeleteValueAfterFlush), and their freeing
    // goes out at once.
    bool released = false;
    KRN_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFileReady ? mBLOBFile : nullptr};
    for (size_t i = 0; i < std::size(files); ++i) {
        KRN_DataFile* f = files[i];
        if (f == nullptr || !f->IsOpen() || f->IsReadOnly()) continue;
        if (std::find(files, files + i, f) != files + i) continue;
        KRN_Array<KRN_EmbededFile*>& all = f->GetEmbededFiles();
        for (uint32_t k = 1; k <= all.GetCount(); ++k) {
            auto* blobs = dynamic_cast<KRN_BLOBFile*>(all.Get(k));
            if (blobs == nullptr) continue;
            // The values written since are named on the disk now too.
            if (blobs->GetDeferred().empty()) {
                blobs->ReleaseDeferred();
                continue;
            }
            blobs->Open();
            KRN_FileCloser closer(blobs);
            blobs->ReleaseDeferred();
            blobs->Flush();
            closer.Close();
            released = true;
        }
    }
    if (released) KRN_GetMainCache()->FlushAll();
}

void KRN_DataBase::FlushOpenFiles() {
    // A logical file held open keeps in memory what its last close would
    // write (an index's key count, a page file's page counts): each open
    // one flushes itself first, so a stop after this flush finds it.
    KRN_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFileReady ? mBLOBFile : nullptr,
                             mIndexFile, mTempIndexFile};
    for (size_t i = 0; i < std::size(files); ++i) {
        KRN_DataFile* f = files[i];
        if (f == nullptr || !f->IsOpen() || f->IsReadOnly()) continue;
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || files[j] == f;
        if (repeated) continue;
        // Record files last: the values go out before the counts and bits
        // that make them live.
        KRN_Array<KRN_EmbededFile*>& open = f->GetEmbededFiles();
        for (bool records : {false, true})
            for (uint32_t k = 1; k <= open.GetCount(); ++k) {
                KRN_EmbededFile* e = open.Get(k);
                if (e == &f->GetFilesTable() || !e->IsOpen()) continue;
                if ((dynamic_cast<KRN_DataBaseFile*>(e) != nullptr) == records) e->Flush();
            }
    }
    if (KRN_Cache* small = KRN_GetSmallCache()) small->FlushAll();
    KRN_GetMainCache()->FlushAll();
    if (mDescriptionFile) mDescriptionFile->Flush();
    if (mDataFile) mDataFile->Flush();
    if (mBLOBFile && mBLOBFileReady) mBLOBFile->Flush();
    if (mIndexFile) mIndexFile->Flush();
}

void KRN_DataBase::FlushFiles() {
    if (mDescriptionFile) mDescriptionFile->Flush();
    if (mDataFile) mDataFile->Flush();
    if (mBLOBFile && mBLOBFileReady) mBLOBFile->Flush();
}

std::vector<KRN_DataFile*> KRN_DataBase::GetOpenFiles() const {
    std::vector<KRN_DataFile*> out;
    for (KRN_DataFile* f : {mDescriptionFile, mDataFile, mBLOBFileReady ? mBLOBFile : nullptr,
                            mIndexFile, mTempIndexFile})
        if (f != nullptr && f->IsOpen() && std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(f);
    return out;
}

bool KRN_DataBase::WasLeftOpen() const {
    for (KRN_DataFile* f : GetOpenFiles())
        if (f->WasLeftOpen()) return true;
    return false;
}

bool KRN_DataBase::CheckFileChains(KRN_String& report) {
    bool sound = true;
    for (KRN_DataFile* f : GetOpenFiles()) {
        KRN_String finding;
        if (f->CheckChains(&finding)) continue;
        sound = false;
        report.Append("Segment map of \"");
        report.Append(f->GetPath());
        report.Append("\": ");
        report.Append(finding);
        report.Append("\n");
    }
    return sound;
}

void KRN_DataBase::Compact() {
    KRN_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFileReady ? mBLOBFile : nullptr,
                             mIndexFile};
    for (size_t i = 0; i < std::size(files); ++i) {
        if (files[i] == nullptr) continue;
        bool repeated = false;
        for (size_t j = 0; j < i; ++j) repeated = repeated || files[j] == files[i];
        if (!repeated) files[i]->Compact();
    }
}

void KRN_DataBase::Optimize() {
    Compact();
    KRN_DataFile* files[] = {mDescriptionFile, mDataFile, mBLOBFileReady ? mBLOBFile : nullptr,
                             mIndexFile};
    for (KRN_DataFile* f : files)
        if (f) f->Optimize();
}

// --- the BLOB file and the temporary index file --------------------------------------

KRN_DataFile* KRN_DataBase::GetBLOBFile() {
    if (mBLOBFileReady || mBLOBFile == nullptr) return mBLOBFile;
    const KRN_String pathText = mBLOBFile->GetPath();
    const char* path = pathText.CStr();
    // What a creation cut short (a full disk) left behind holds no value.
    if (!mReadOnly && IsCreationStub(path)) PLT_DeleteRegularFile(path);
    const bool made = !mBLOBFile->Exists();
    if (made) RefuseDanglingLink(mBLOBFile);
    try {
        if (made)
            mBLOBFile->Create(kMadeFileSegmentSize,
                              static_cast<uint8_t>(mDescriptionFile->GetHeader().mStorageMode),
                              kDefaultByteOrder);
        mBLOBFile->Open();
    } catch (...) {
        // A file made here and not finished would be refused by every later
        // request; it goes, and the next request makes it again.
        if (made) {
            try {
                mBLOBFile->Close();
            } catch (...) {
            }
            PLT_DeleteRegularFile(path);
        }
        throw;
    }
    if (made) {
        // A new BLOB file of a keyed database carries the key's check value,
        // or the next open would refuse the right key.
        const KRN_DataFileHeader& desc = mDescriptionFile->GetHeader();
        KRN_DataFileHeader& h = mBLOBFile->GetHeader();
        if (h.mKeyCheck[0] != desc.mKeyCheck[0] || h.mKeyCheck[1] != desc.mKeyCheck[1]) {
            h.mKeyCheck[0] = desc.mKeyCheck[0];
            h.mKeyCheck[1] = desc.mKeyCheck[1];
            mBLOBFile->WriteHeader();
        }
    }
    mBLOBFileReady = true;
    return mBLOBFile;
}

KRN_DataFile* KRN_DataBase::GetIndexFile(bool forWriting) {
    if (!forWriting || mIndexFile == nullptr || !mIndexFile->IsReadOnly()) return mIndexFile;
    if (mTempIndexFile) return mTempIndexFile;

    std::string folder;
    PLT_ClearLastSystemError();
    const int32_t err = PLT_MakePrivateTempDir(kTempIndexPrefix, &folder);
    if (err != 0) RaiseOS(err, nullptr, PLT_LastSystemError());
    const std::string path = folder + kTempIndexName;
    auto* file = new KRN_DataFile(path.c_str(), this);
    try {
        file->Create(kMadeFileSegmentSize,
                     static_cast<uint8_t>(mDescriptionFile->GetHeader().mStorageMode),
                     kDefaultByteOrder);
        file->Open();
    } catch (...) {
        // A file whose creation failed is never handed out; the next request
        // tries again.
        delete file;
        PLT_DeleteRegularFile(path.c_str());
        PLT_RemoveEmptyDir(folder.c_str());
        throw;
    }
    mTempIndexFile = file;
    mTempIndexFolder = folder;
    return file;
}

// --- record files ------------------------------------------------------------------------

KRN_DataBaseFile* KRN_DataBase::AcquireDataBaseFile(uint64_t id) {
    for (uint32_t i = 1; i <= mDataBaseFiles.GetCount(); ++i) {
        KRN_DataBaseFile* f = mDataBaseFiles.Get(i);
        if (f->GetID().GetValue() == id) {
            ++f->mUseCount;
            return f;
        }
    }
    const KRN_EmbededFileID fileId(id);
    KRN_DataFile* host = nullptr;
    switch (fileId.GetKind()) {
        case kKindRecordFile:
            host = mDataFile;
            break;
        case kKindDescriptionRecordFile:
            host = mDescriptionFile;
            break;
        case kKindTempRecordFile:
            host = GetIndexFile(true);
            break;
        default:
            break;
    }
    if (host == nullptr) throw xKRN_Exception(kErrAssertionNull);
    auto file = std::make_unique<KRN_DataBaseFile>(this, host, fileId);
    mDataBaseFiles.Add(file.get());
    return file.release();
}

bool KRN_DataBase::ListsDataBaseFile(const KRN_DataBaseFile* file) const {
    for (uint32_t i = 1; i <= mDataBaseFiles.GetCount(); ++i)
        if (mDataBaseFiles.Get(i) == file) return true;
    return false;
}

void KRN_DataBase::ReleaseDataBaseFile(KRN_DataBaseFile* file) {
    // Close deletes every listed file; a late release must not touch it.
    const uint32_t at = file ? mDataBaseFiles.Find(file) : 0;
    if (at == 0) return;
    if (--file->mUseCount != 0) return;
    mDataBaseFiles.RemoveAt(at, false);
    delete file;
}

void KRN_DataBase::ClearDataBaseFiles() {
    mDataBaseFiles.DeleteItems();
}

// --- ciphers ---------------------------------------------------------------------------

void KRN_DataBase::SetEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key) {
    if (key && key->GetLength() == 0) key = nullptr;
    mDataEncryptor = KRN_MakeEncryption(kCipherBlowfish, key, false);
    mDataDecryptor = KRN_MakeEncryption(kCipherBlowfish, key, true);
}

void KRN_DataBase::SetStructureEncryption(KRN_SmartPtr<KRN_EncryptionKey>& key) {
    mStructureEncryptor = KRN_MakeEncryption(kCipherBlowfish, key, false);
    mStructureDecryptor = KRN_MakeEncryption(kCipherBlowfish, key, true);
}

bool KRN_DataBase::IsEncrypted() {
    if (mDataEncryptor) return true;
    if (mStructureStore == nullptr) return false;
    return IsNonZeroNumber(mStructureStore->GetPropertyValue(mDataBaseItem, kPropEncrypted));
}

bool KRN_DataBase::IsStructureEncrypted() {
    if (mStructureStore && mStructureStore->GetEncryptionKey()) return true;
    if (mDescriptionFile && mDescriptionFile->GetHeader().mStructureEncrypted != 0) return true;
    if (mStructureStore == nullptr) return false;
    return IsNonZeroNumber(
        mStructureStore->GetPropertyValue(mDataBaseItem, kPropStructureEncrypted));
}

void KRN_DataBase::ChangeStructureEncryption(KRN_SmartPtr<KRN_EncryptionKey>& oldKey,
                                             KRN_SmartPtr<KRN_EncryptionKey>& newKey) {
    if (mStructureStore == nullptr || mDescriptionFile == nullptr) throw xKRN_DatabaseIsNotOpened();
    const bool encrypted = IsStructureEncrypted();
    const KRN_SmartPtr<KRN_EncryptionKey> old =
        encrypted ? oldKey : KRN_SmartPtr<KRN_EncryptionKey>();
    const KRN_SmartPtr<KRN_Encryption> oldDecryptor =
        KRN_MakeEncryption(kCipherBlowfish, old, true);
    if (encrypted) {
        const KRN_SmartPtr<KRN_Encryption> current = mStructureStore->GetEncryption();
        const bool same = current ? current->IsEqual(oldDecryptor) : !oldDecryptor;
        if (!same) throw xKRN_WrongStructureEncryptionKey();
    }
    mStructureEncryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, false);
    mStructureDecryptor = KRN_MakeEncryption(kCipherBlowfish, newKey, true);
    mStructureStore->ReEncrypt(oldDecryptor, mStructureEncryptor, mStructureDecryptor);
    const uint32_t flag = mStructureEncryptor ? 1 : 0;
    mStructureStore->SetIntValue(mDataBaseItem, kPropStructureEncrypted, int32_t(flag));
    mStructureStore->Flush();
    mDescriptionFile->GetHeader().mStructureEncrypted = flag;
    mDescriptionFile->WriteHeader();
    mDescriptionFile->Flush();
}

// --- date settings -------------------------------------------------------------------------

void KRN_DataBase::SetDateFormat(uint8_t dateOrder) {
    mDateTimeFormat.mDateFormat = dateOrder;
    if (mStructureStore) mStructureStore->SetIntValue(mDataBaseItem, kPropDateFormat, dateOrder);
}

void KRN_DataBase::SetDateSeparator(char separator) {
    mDateTimeFormat.mDateSep = separator;
    const char text[2] = {separator, '\0'};
    if (mStructureStore) mStructureStore->SetValue(mDataBaseItem, kPropDateSep, text);
}

void KRN_DataBase::SetTimeSeparator(char separator) {
    mDateTimeFormat.mTimeSep = separator;
    const char text[2] = {separator, '\0'};
    if (mStructureStore) mStructureStore->SetValue(mDataBaseItem, kPropTimeSep, text);
}

void KRN_DataBase::SetDateCentury1(int32_t century) {
    mDateTimeFormat.mDateCentury1 = century;
    if (mStructureStore) mStructureStore->SetIntValue(mDataBaseItem, kPropDateCentury1, century);
}

void KRN_DataBase::SetDateCentury2(int32_t century) {
    mDateTimeFormat.mDateCentury2 = century;
    if (mStructureStore) mStructureStore->SetIntValue(mDataBaseItem, kPropDateCentury2, century);
}

void KRN_DataBase::SetDateBound(uint16_t bound) {
    mDateTimeFormat.mDateBound = bound;
    if (mStructureStore) mStructureStore->SetIntValue(mDataBaseItem, kPropDateBound, bound);
}
