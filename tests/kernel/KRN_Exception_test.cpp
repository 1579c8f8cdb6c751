// Tests of the exception tree and the error table: texts, message
// ownership across copies, family catching and the corruption helper.
#include "kernel/KRN_Exception.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <set>
#include <string>

#include "kernel/KRN_String.h"
#include "platform/PLT_File.h"

namespace {

// Goes through GetErrorText, so it shows what a user would read: the exception's own message if it
// has one, otherwise the text for its code.
std::string TextOf(const xKRN_Exception& e) {
    KRN_String out;
    e.GetErrorText(&out);
    return out.CStr();
}

TEST(KrnErrorTable, SpotChecksAndShape) {
    struct Case {
        int32_t code;
        const char* message;
        const char* text;
    } cases[] = {
        {kErrNone, nullptr, "No error"},
        {kErrFieldIsUnique, nullptr, "Field is unique"},
        {kErrExpectedFieldNotFound, nullptr, "Expected field fot found"},
        {kErrAssertionFail, nullptr, "Assertion fail"},
        {kErrMixedAggregate, nullptr, "Mixed agregate and normal functions"},
        {kErrOrderByField, nullptr,
         "ORDER BY field must be from table that has at least one SELECTed field."},
        {12345, nullptr, ""},
        // Codes outside the table that a caller can meet still read as text.
        {kErrReadPastEnd, nullptr, "Read past the end of a file"},
        {kErrBLOBOutOfRange, nullptr, "Read or write past the end of a BLOB value"},
        {kPLT_ErrDiskFull, nullptr, "Disk full"},
        {kPLT_ErrFileTooLarge, nullptr, "File too large"},
        {kErrFieldIsUnique, "own text", "own text"},
        {12345, "line 3, column 7: junk", "line 3, column 7: junk"},
    };
    // A null message selects the constructor that takes only a code, so the text must come from
    // the tables. A given message wins over them, also for the unknown code 12345, which has no
    // text of its own.
    for (const Case& c : cases) {
        const xKRN_Exception e =
            c.message ? xKRN_Exception(c.code, c.message) : xKRN_Exception(c.code);
        EXPECT_EQ(TextOf(e), c.text) << c.code;
    }

    // The size is pinned, so adding or removing an entry means changing this number as well.
    EXPECT_EQ(kKRN_ErrorTableSize, 91u);
    std::set<int32_t> codes;
    for (uint32_t i = 0; i < kKRN_ErrorTableSize; ++i) {
        const KRN_ErrorEntry& entry = kKRN_ErrorTable[i];
        EXPECT_TRUE(codes.insert(entry.code).second) << "duplicate " << entry.code;
        if (i > 0) {
            // Codes must rise strictly. A new entry therefore goes to its place by number, not to
            // the end.
            EXPECT_LT(kKRN_ErrorTable[i - 1].code, entry.code);
        }
        // The lookup must return the entry's own position; a code that is not in the table gives
        // -1, as 999 does below.
        EXPECT_EQ(KRN_ErrorIndex(entry.code), static_cast<int32_t>(i));
        EXPECT_NE(entry.text[0], 0) << entry.code;
    }
    EXPECT_EQ(KRN_ErrorIndex(999), -1);

    KRN_String untouched("keep");
    xKRN_Exception(kErrInternal).GetErrorText(nullptr);  // null target: nothing
    EXPECT_STREQ(untouched.GetText(), "keep");
}

// Every code the engine raises reaches the user with a text: the table's,
// or for the system's file errors, zlib's results and the engine's own two
// numbers outside the table, the second table's. The two tables never
// share a code, so no code has two texts.
TEST(KrnErrorTable, EveryCodeTheEngineRaisesHasAText) {
    // Collects the codes of both tables. A failed insert in the next loop reveals a code present
    // in both or twice in the second, and the full set is walked again at the end.
    std::set<int32_t> seen;
    for (uint32_t i = 0; i < kKRN_ErrorTableSize; ++i) seen.insert(kKRN_ErrorTable[i].code);
    for (uint32_t i = 0; i < kKRN_OtherErrorTableSize; ++i) {
        const KRN_ErrorEntry& entry = kKRN_OtherErrorTable[i];
        SCOPED_TRACE(entry.code);
        EXPECT_TRUE(seen.insert(entry.code).second) << "in both tables";
        if (i > 0) {
            EXPECT_LT(kKRN_OtherErrorTable[i - 1].code, entry.code);
        }
        // KRN_ErrorIndex and KRN_ErrorText know the first table only. KRN_CodeText and the
        // exceptions' own text also cover the second, so a caller that may meet file or zlib codes
        // needs those.
        EXPECT_EQ(KRN_ErrorIndex(entry.code), -1);
        EXPECT_EQ(KRN_ErrorText(entry.code), std::string());  // the table stays as it is
    }
    const int32_t raised[] = {
        kPLT_ErrFileNotFound,
        kPLT_ErrPathNotFound,
        kPLT_ErrTooManyOpenFiles,
        kPLT_ErrAccessDenied,
        kPLT_ErrNotEnoughMemory,
        kPLT_ErrGenFailure,
        kPLT_ErrSharingViolation,
        kPLT_ErrFileExists,
        kPLT_ErrInvalidParameter,
        kPLT_ErrDiskFull,
        kPLT_ErrNegativeSeek,
        kPLT_ErrFileNameTooLong,
        kPLT_ErrFileTooLarge,
        kPLT_ErrIoDevice,
        kErrReadPastEnd,
        kErrBLOBOutOfRange,
        Z_ERRNO,
        Z_STREAM_ERROR,
        Z_DATA_ERROR,
        Z_MEM_ERROR,
        Z_BUF_ERROR,
        Z_VERSION_ERROR,
    };
    // An exception made from just a code must read the same as KRN_CodeText, so both ways to a
    // text stay in step.
    for (const int32_t code : raised) {
        EXPECT_NE(KRN_CodeText(code)[0], 0) << code;
        EXPECT_EQ(TextOf(xKRN_Exception(code)), KRN_CodeText(code)) << code;
    }
    for (const int32_t code : seen) EXPECT_NE(TextOf(xKRN_Exception(code)), "") << code;
    // The sizes add up only if no code was dropped from the set as a duplicate.
    EXPECT_EQ(seen.size(), kKRN_ErrorTableSize + kKRN_OtherErrorTableSize);
}

// A file error keeps its code and reads "<text>: <path>: <system's reason>".
TEST(KrnErrorTable, FileErrorsNameTheFileAndTheSystemsReason) {
    // A system error of 0 leaves out the reason, and a null or empty path leaves out the path,
    // each with its ": ". The reasons are the system's own wording for the errno values, so these
    // rows depend on the platform's C library.
    const struct {
        int32_t code;
        const char* path;
        int systemError;
        std::string text;
    } cases[] = {
        {kPLT_ErrDiskFull, "/d/x.dat", ENOSPC, "Disk full: /d/x.dat: No space left on device"},
        {kPLT_ErrFileTooLarge, "/d/x.blb", EFBIG, "File too large: /d/x.blb: File too large"},
        {kPLT_ErrPathNotFound, "/no/x.zds", ENOENT,
         "Path not found: /no/x.zds: No such file or directory"},
        {kPLT_ErrSharingViolation, "/d/x.zds", 0, "File is in use by another open: /d/x.zds"},
        {kPLT_ErrAccessDenied, nullptr, EACCES, "Access denied: Permission denied"},
        {kPLT_ErrAccessDenied, "", 0, "Access denied"},
    };
    for (const auto& c : cases) {
        try {
            KRN_ThrowFileError(c.code, c.path, c.systemError);
        } catch (const xKRN_Exception& e) {
            EXPECT_EQ(e.GetCode(), c.code);
            EXPECT_EQ(TextOf(e), c.text);
        }
    }
}

TEST(KrnException, OwnedMessageSurvivesCopiesAndIsFreedOnce) {
    std::string seen;
    try {
        xKRN_Exception original(kErrInternal, "parser says: unexpected end");
        xKRN_Exception copy(original);
        EXPECT_NE(copy.GetMessage(), original.GetMessage());  // each owns its own
        xKRN_Exception assigned(kErrDataFile);
        assigned = copy;
        // Self-assignment must keep the text: releasing the old message before copying the new one
        // would destroy the very source of the copy.
        assigned = assigned;
        EXPECT_STREQ(assigned.GetMessage(), "parser says: unexpected end");
        throw original;  // thrown by value: a copy leaves the scope
    } catch (const xKRN_Exception& e) {
        // By now the three objects of the try block are destroyed. The text can be read only
        // because the thrown object has a message of its own.
        seen = TextOf(e);
        EXPECT_TRUE(e.OwnsMessage());
    }
    EXPECT_EQ(seen, "parser says: unexpected end");

    static const char kStatic[] = "a static text";
    xKRN_Exception borrowed(kErrInternal);
    // Only the pointer is kept here, so the text must outlive the exception and its copies; the
    // static array does. The check on the copy compares addresses, not letters.
    borrowed.SetStaticMessage(kStatic);
    xKRN_Exception borrowedCopy(borrowed);
    EXPECT_EQ(borrowedCopy.GetMessage(), kStatic);  // not owned: shared, never freed
    EXPECT_FALSE(borrowedCopy.OwnsMessage());
    // Switches from the borrowed pointer to an owned copy. The null that follows drops the
    // message, and the text falls back to the one for kErrInternal.
    borrowed.SetMessage("owned now");
    EXPECT_TRUE(borrowed.OwnsMessage());
    borrowed.SetMessage(nullptr);
    EXPECT_EQ(TextOf(borrowed), "Internal error");
}

// Throws an object of type Thrown and tries the handler for Handler first. True means that Thrown
// is Handler or publicly derived from it; other members of the xKRN_Exception tree land in the
// second handler and give false.
template <class Thrown, class Handler>
bool CaughtAs(const Thrown& thrown) {
    try {
        throw thrown;
    } catch (const Handler&) {
        return true;
    } catch (const xKRN_Exception&) {
        return false;
    }
}

TEST(KrnException, FamiliesCatchTheirMembers) {
    // The {} builds a default Thrown, and the extra parentheses keep the comma between the
    // template arguments from splitting the macro's argument.
    EXPECT_TRUE((CaughtAs<xKRN_WrongEncryptionKey, xKRN_DataFileError>({})));
    // The class decides, not the code: a plain xKRN_Exception carrying the code of a wrong key
    // slips past a handler for xKRN_DataFileError.
    EXPECT_FALSE(
        (CaughtAs<xKRN_Exception, xKRN_DataFileError>(xKRN_Exception(kErrWrongEncryptionKey))));
    // xKRN_InvPage counts both as a corrupted index and as an index error, while xKRN_FailToBuild
    // is no corruption; handlers can tell a damaged index from a failed build.
    EXPECT_TRUE((CaughtAs<xKRN_InvPage, xKRN_SXCorrupted>({})));
    EXPECT_TRUE((CaughtAs<xKRN_InvPage, xKRN_IndexError>({})));
    EXPECT_FALSE((CaughtAs<xKRN_FailToBuild, xKRN_SXCorrupted>({})));
    EXPECT_TRUE((CaughtAs<xKRN_CorruptedVarChar, xKRN_FieldError>({})));
    EXPECT_TRUE((CaughtAs<xKRN_NeedRightBound, xKRN_ParserError>({})));
    // The two parser error classes belong to separate families despite their similar names, so
    // catching one does not catch the other.
    EXPECT_FALSE(
        (CaughtAs<xRDL_ParserError, xKRN_ParserError>(xRDL_ParserError(kErrExpectedComma, 4))));
    EXPECT_TRUE((CaughtAs<xRDL_RelationIsNotEmpty, xRDL_Exception>({})));
    EXPECT_TRUE((CaughtAs<xRDL_ExpectedFieldNotFound, xRDL_BaseObjectError>({})));
    EXPECT_FALSE((CaughtAs<xRDL_RelationIsNotEmpty, xRDL_BaseObjectError>({})));

    // The member is a plain xKRN_Exception, so each derived object is cut down to its base here.
    // The code survives because it is read through the base; the numbers are written out to pin
    // them.
    struct Case {
        xKRN_Exception e;
        int32_t code;
    } codes[] = {
        {xKRN_DataFileError(), 301},         {xKRN_CantOpenNewVersion(), 320},
        {xKRN_CantReadDomain(), 321},        {xKRN_WrongEncryptionKey(), 326},
        {xKRN_DatabaseIsNotOpened(), 327},   {xKRN_WrongStructureEncryptionKey(), 328},
        {xKRN_FieldIsConstant(), 341},       {xKRN_FieldIsUnique(), 344},
        {xKRN_InvPageVarChar(), 348},        {xKRN_CorruptedVarChar(), 351},
        {xKRN_SXCorrupted(), 370},           {xKRN_InvPage(), 372},
        {xKRN_FailToBuild(), 371},           {xKRN_NeedValue(), 380},
        {xKRN_NeedLeftBound(), 381},         {xKRN_NeedRightBound(), 382},
        {xRDL_BaseObjectError(), 501},       {xRDL_WrongChildType(), 521},
        {xRDL_CorruptedChain(), 523},        {xRDL_ExpectedBONotFound(), 524},
        {xRDL_ExpectedFieldNotFound(), 525}, {xRDL_RelationIsNotEmpty(), 551},
    };
    for (const Case& c : codes) EXPECT_EQ(c.e.GetCode(), c.code);

    try {
        throw xRDL_ParserError(kErrExpectedCloseParen, 17);
    } catch (const xRDL_Exception& e) {
        EXPECT_EQ(e.GetCode(), 608);
        // Catching by reference keeps the full object, so the cast can reach the offset. A cast to
        // a class that the object does not have would throw std::bad_cast.
        EXPECT_EQ(dynamic_cast<const xRDL_ParserError&>(e).GetOffset(), 17u);
        EXPECT_EQ(TextOf(e), "Expected ')'");
    }
}

// The hook lambda below captures nothing, so it leaves what it was told in these two globals for
// the test to read.
int gHookCode = 0;
std::string gHookWhere;

TEST(KrnException, RaiseCorruptionThrowsTheCodesClassAndCallsTheHook) {
    // The setter returns the hook that was installed before. It is put back at the end, so later
    // tests in this process do not run into this one.
    const KRN_CorruptionHook previous = KRN_SetCorruptionHook([](int32_t code, const char* where) {
        gHookCode = code;
        // The place may be null, and assigning null to a std::string is undefined, so null is
        // stored as "".
        gHookWhere = where ? where : "";
    });
    EXPECT_THROW(KRN_RaiseCorruption(kErrInvPage, "index page 12"), xKRN_InvPage);
    EXPECT_EQ(gHookCode, 372);
    EXPECT_EQ(gHookWhere, "index page 12");
    // From here each code must give its own class, so that a handler for a family also works for
    // corruption raised through the helper.
    EXPECT_THROW(KRN_RaiseCorruption(kErrSXCorrupted), xKRN_SXCorrupted);
    EXPECT_THROW(KRN_RaiseCorruption(kErrDataFile), xKRN_DataFileError);
    EXPECT_THROW(KRN_RaiseCorruption(kErrInvPageVarChar), xKRN_InvPageVarChar);
    EXPECT_THROW(KRN_RaiseCorruption(kErrCorruptedVarChar), xKRN_CorruptedVarChar);
    EXPECT_THROW(KRN_RaiseCorruption(kErrCorruptedChain), xRDL_CorruptedChain);
    try {
        // The place goes to the hook only; the text that a user sees is the same with or without
        // it.
        KRN_RaiseCorruption(kErrInvPage, "index page 12");
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(TextOf(e), "Error of inventory page of Index");  // place stays out
    }
    try {
        // KRN_Throw needs just the code here, and a handler for the base class reads it back as
        // 361.
        KRN_Throw(kErrTableIsCorrupted);
    } catch (const xKRN_Exception& e) {
        EXPECT_EQ(e.GetCode(), 361);
    }
    KRN_SetCorruptionHook(previous);
}

}  // namespace
