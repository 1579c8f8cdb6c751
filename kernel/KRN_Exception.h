// xKRN_Exception and its tree: every failure inside the engine.
//
// Each exception carries a KRN_ErrorCode and optionally a message of its own
// that replaces the table text. Exceptions are thrown by value and caught by
// reference; the subclasses only let handlers catch a family (all file-set
// errors, all index errors) or one condition, and only xRDL_ParserError adds
// a field (the offset in the parsed text). Copying an exception that owns
// its message duplicates the text, so each copy frees its own once.
//
// Corruption found in a file is raised through KRN_RaiseCorruption, one
// place where a debugger can stop and a hook can log where it was found
// without changing the text users see.
#pragma once

#include <cstdint>

#include "kernel/KRN_ErrorCode.h"

class KRN_String;

class xKRN_Exception {
public:
    explicit xKRN_Exception(int32_t code) : mCode(code) {}
    // Copies the message into storage of its own.
    xKRN_Exception(int32_t code, const char* message);
    xKRN_Exception(const xKRN_Exception& other);
    xKRN_Exception& operator=(const xKRN_Exception& other);
    virtual ~xKRN_Exception();

    // out gets the message when there is one, else the text of the code
    // (KRN_CodeText: the empty text for a code the engine never raises).
    // Nothing when out is null.
    virtual void GetErrorText(KRN_String* out) const;

    int32_t GetCode() const { return mCode; }
    // The exception's own message, or null.
    const char* GetMessage() const { return mMessage; }
    bool OwnsMessage() const { return mOwnsMessage; }
    // Copies text (null clears the message).
    void SetMessage(const char* text);
    // Uses text without copying it; it must outlive every copy.
    void SetStaticMessage(const char* text);

private:
    void ClearMessage();

    int32_t mCode;
    char* mMessage = nullptr;
    bool mOwnsMessage = false;
};

// --- database file set --------------------------------------------------
class xKRN_DataFileError : public xKRN_Exception {
public:
    explicit xKRN_DataFileError(int32_t code = kErrDataFile) : xKRN_Exception(code) {}
    xKRN_DataFileError(int32_t code, const char* message) : xKRN_Exception(code, message) {}
};
class xKRN_CantOpenNewVersion : public xKRN_DataFileError {
public:
    xKRN_CantOpenNewVersion() : xKRN_DataFileError(kErrCantOpenNewVersion) {}
};
class xKRN_CantReadDomain : public xKRN_DataFileError {
public:
    xKRN_CantReadDomain() : xKRN_DataFileError(kErrCantReadDomain) {}
};
class xKRN_WrongEncryptionKey : public xKRN_DataFileError {
public:
    xKRN_WrongEncryptionKey() : xKRN_DataFileError(kErrWrongEncryptionKey) {}
};
class xKRN_DatabaseIsNotOpened : public xKRN_DataFileError {
public:
    xKRN_DatabaseIsNotOpened() : xKRN_DataFileError(kErrDatabaseIsNotOpened) {}
};
class xKRN_WrongStructureEncryptionKey : public xKRN_DataFileError {
public:
    xKRN_WrongStructureEncryptionKey() : xKRN_DataFileError(kErrWrongStructureEncryptionKey) {}
};

// --- fields ---------------------------------------------------------------
class xKRN_FieldError : public xKRN_Exception {
public:
    explicit xKRN_FieldError(int32_t code = kErrField) : xKRN_Exception(code) {}
    xKRN_FieldError(int32_t code, const char* message) : xKRN_Exception(code, message) {}
};
class xKRN_FieldIsConstant : public xKRN_FieldError {
public:
    xKRN_FieldIsConstant() : xKRN_FieldError(kErrFieldIsConstant) {}
};
class xKRN_FieldIsUnique : public xKRN_FieldError {
public:
    xKRN_FieldIsUnique() : xKRN_FieldError(kErrFieldIsUnique) {}
};
class xKRN_InvPageVarChar : public xKRN_FieldError {
public:
    xKRN_InvPageVarChar() : xKRN_FieldError(kErrInvPageVarChar) {}
};
class xKRN_CorruptedVarChar : public xKRN_FieldError {
public:
    xKRN_CorruptedVarChar() : xKRN_FieldError(kErrCorruptedVarChar) {}
};

// --- indexes --------------------------------------------------------------
class xKRN_IndexError : public xKRN_Exception {
public:
    explicit xKRN_IndexError(int32_t code = kErrIndex) : xKRN_Exception(code) {}
    xKRN_IndexError(int32_t code, const char* message) : xKRN_Exception(code, message) {}
};
class xKRN_SXCorrupted : public xKRN_IndexError {
public:
    explicit xKRN_SXCorrupted(int32_t code = kErrSXCorrupted) : xKRN_IndexError(code) {}
};
class xKRN_InvPage : public xKRN_SXCorrupted {
public:
    xKRN_InvPage() : xKRN_SXCorrupted(kErrInvPage) {}
};
class xKRN_FailToBuild : public xKRN_IndexError {
public:
    xKRN_FailToBuild() : xKRN_IndexError(kErrFailToBuild) {}
};

// --- the per-field search-string parser ----------------------------------
class xKRN_ParserError : public xKRN_Exception {
public:
    explicit xKRN_ParserError(int32_t code = kErrParser) : xKRN_Exception(code) {}
    xKRN_ParserError(int32_t code, const char* message) : xKRN_Exception(code, message) {}
};
class xKRN_NeedValue : public xKRN_ParserError {
public:
    xKRN_NeedValue() : xKRN_ParserError(kErrNeedValue) {}
};
class xKRN_NeedLeftBound : public xKRN_ParserError {
public:
    xKRN_NeedLeftBound() : xKRN_ParserError(kErrNeedLeftBound) {}
};
class xKRN_NeedRightBound : public xKRN_ParserError {
public:
    xKRN_NeedRightBound() : xKRN_ParserError(kErrNeedRightBound) {}
};

// --- the relational layer -------------------------------------------------
class xRDL_Exception : public xKRN_Exception {
public:
    explicit xRDL_Exception(int32_t code = kErrRDLInternal) : xKRN_Exception(code) {}
    xRDL_Exception(int32_t code, const char* message) : xKRN_Exception(code, message) {}
};
class xRDL_BaseObjectError : public xRDL_Exception {
public:
    explicit xRDL_BaseObjectError(int32_t code = kErrBaseObject) : xRDL_Exception(code) {}
};
class xRDL_WrongChildType : public xRDL_BaseObjectError {
public:
    xRDL_WrongChildType() : xRDL_BaseObjectError(kErrWrongChildType) {}
};
class xRDL_CorruptedChain : public xRDL_BaseObjectError {
public:
    xRDL_CorruptedChain() : xRDL_BaseObjectError(kErrCorruptedChain) {}
};
class xRDL_ExpectedBONotFound : public xRDL_BaseObjectError {
public:
    xRDL_ExpectedBONotFound() : xRDL_BaseObjectError(kErrExpectedBONotFound) {}
};
class xRDL_ExpectedFieldNotFound : public xRDL_BaseObjectError {
public:
    xRDL_ExpectedFieldNotFound() : xRDL_BaseObjectError(kErrExpectedFieldNotFound) {}
};
class xRDL_RelationError : public xRDL_Exception {
public:
    explicit xRDL_RelationError(int32_t code = kErrRelation) : xRDL_Exception(code) {}
};
class xRDL_RelationIsNotEmpty : public xRDL_RelationError {
public:
    xRDL_RelationIsNotEmpty() : xRDL_RelationError(kErrRelationIsNotEmpty) {}
};
// A query-language error (606, 608, 618, 619) at a byte offset of the text.
class xRDL_ParserError : public xRDL_Exception {
public:
    xRDL_ParserError(int32_t code, uint32_t offset) : xRDL_Exception(code), mOffset(offset) {}
    uint32_t GetOffset() const { return mOffset; }

private:
    uint32_t mOffset;
};

// Throws a plain xKRN_Exception with this code.
[[noreturn]] void KRN_Throw(int32_t code);

// Throws a plain xKRN_Exception for a failed call on a file: the code as
// given, the message "<code's text>: <path>" followed by ": <the system's
// reason>" when systemError (an errno) is not 0. A null or empty path is
// left out. REQUIRES: code != 0.
[[noreturn]] void KRN_ThrowFileError(int32_t code, const char* path, int systemError);

// Called inside a handler: rethrows the exception being handled, an engine
// error without a message of its own first given "<code's text>: <path>",
// so that a failure deep inside a file's open still names the file.
[[noreturn]] void KRN_RethrowNamingFile(const char* path);

// Raises corruption found in a file: throws the class that carries the code
// (301 xKRN_DataFileError, 348 xKRN_InvPageVarChar, 351 xKRN_CorruptedVarChar,
// 370 xKRN_SXCorrupted, 372 xKRN_InvPage, 523 xRDL_CorruptedChain; any other
// code a plain xKRN_Exception). where (may be null) names the place for the
// hook only; it never reaches the user-visible text.
[[noreturn]] void KRN_RaiseCorruption(int32_t code, const char* where = nullptr);

// Called by KRN_RaiseCorruption before it throws (debug logging, tests).
using KRN_CorruptionHook = void (*)(int32_t code, const char* where);
// Installs a hook (null removes it); returns the previous one.
KRN_CorruptionHook KRN_SetCorruptionHook(KRN_CorruptionHook hook);

// One line of the debug log: what a repair changed in a file. Goes to the
// hook when one is set, else to the standard error stream in debug builds
// only; never to the user.
using KRN_DebugLogHook = void (*)(const char* line);
KRN_DebugLogHook KRN_SetDebugLogHook(KRN_DebugLogHook hook);
void KRN_DebugLog(const char* line);
