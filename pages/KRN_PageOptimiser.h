// KRN_PageOptimiser: the task that defragments a page file. It copies the
// file into a temporary logical file of the same host in logical page order
// and lets the copy take the file's place under the same identifier.
//
// The copy (same data start, page size and inventory page count):
//
// | range                                     | content                        |
// |-------------------------------------------|--------------------------------|
// | 0 .. data start - 1                       | the header area, byte for byte |
// | inventory pages                           | entry i = inventory page count |
// |                                           | + i with entry i's two flags;  |
// |                                           | later entries 0                |
// | physical page inventory page count + i    | logical page i, as in the file |
//
// Relies on the page file for its inventory and pages, on KRN_EmbededFile
// for the copy, its deletion and the change of identifier. Must never touch
// the page file when the copy fails or the task is stopped, and never leave
// the temporary file behind.
#pragma once

#include <memory>

#include "kernel/KRN_EmbededFile.h"
#include "kernel/KRN_Task.h"

class KRN_PageFile;

inline constexpr const char* kPageOptimiserName = "Page defragmentation";

class KRN_PageOptimiser : public KRN_Task {
public:
    explicit KRN_PageOptimiser(KRN_PageFile* file);
    // Removes a temporary file left behind.
    ~KRN_PageOptimiser() override;

    void Run() override;

    // The identifier of the copy: the file's with the kind word 0xFFFF.
    static KRN_EmbededFileID CopyID(KRN_EmbededFileID id);
    // True once the copy has taken the file's place.
    bool Replaced() const { return mReplaced; }

private:
    void CreateTemporary();
    void CopyFile();
    // Closes, deletes and forgets the temporary file; errors are dropped.
    void DiscardTemporary();

    KRN_PageFile* mPageFile;
    std::unique_ptr<KRN_EmbededFile> mTemporary;
    bool mReplaced = false;
};
