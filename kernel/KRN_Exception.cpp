// xKRN_Exception: message ownership, text lookup and the raise helpers.
//
// An owned message is duplicated on copy and freed once per object, so
// throwing by value (which may copy) never frees a text twice. Relies on
// KRN_ErrorCode for the texts and on platform/PLT_File for the system's
// reason of a failed file call.
#include "kernel/KRN_Exception.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/KRN_String.h"
#include "platform/PLT_File.h"

namespace {

// Builds, carries and throws the engine's errors. An exception holds a code and perhaps a message,
// either a heap copy it owns or a borrowed pointer; mOwnsMessage tells which, and ClearMessage
// frees only the former. Without a message, the text is looked up from the code when asked for.
// The raise helpers add a file name or pick the class to throw, and two process-wide hooks, unset
// at first, receive corruption reports and log lines.
char* DuplicateText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

KRN_CorruptionHook gCorruptionHook = nullptr;

}  // namespace

xKRN_Exception::xKRN_Exception(int32_t code, const char* message) : mCode(code) {
    SetMessage(message);
}

xKRN_Exception::xKRN_Exception(const xKRN_Exception& other) : mCode(other.mCode) {
    // A borrowed text is shared by pointer, an owned one duplicated; sharing an owned one would
    // free it twice.
    if (other.mOwnsMessage)
        SetMessage(other.mMessage);
    else
        mMessage = other.mMessage;
}

xKRN_Exception& xKRN_Exception::operator=(const xKRN_Exception& other) {
    if (this == &other) return *this;
    mCode = other.mCode;
    if (other.mOwnsMessage) {
        SetMessage(other.mMessage);
    } else {
        // Frees a message this object owned before the pointer is overwritten.
        ClearMessage();
        mMessage = other.mMessage;
    }
    return *this;
}

xKRN_Exception::~xKRN_Exception() {
    ClearMessage();
}

void xKRN_Exception::ClearMessage() {
    if (mOwnsMessage) delete[] mMessage;
    mMessage = nullptr;
    mOwnsMessage = false;
}

void xKRN_Exception::SetMessage(const char* text) {
    // Copies before clearing, so text may be this object's own message, and a failed allocation
    // leaves the old message in place.
    char* copy = text ? DuplicateText(text) : nullptr;
    ClearMessage();
    mMessage = copy;
    mOwnsMessage = copy != nullptr;
}

void xKRN_Exception::SetStaticMessage(const char* text) {
    ClearMessage();
    // The cast only fits the member's type; with mOwnsMessage false the text is never freed.
    mMessage = const_cast<char*>(text);
}

void xKRN_Exception::GetErrorText(KRN_String* out) const {
    if (out == nullptr) return;
    if (mMessage != nullptr)
        out->Assign(mMessage);
    else
        out->Assign(KRN_CodeText(mCode));
}

void KRN_Throw(int32_t code) {
    throw xKRN_Exception(code);
}

void KRN_ThrowFileError(int32_t code, const char* path, int systemError) {
    std::string message = KRN_CodeText(code);
    if (path != nullptr && path[0] != 0) message += std::string(": ") + path;
    if (systemError != 0) message += ": " + PLT_SystemErrorText(systemError);
    // The constructor copies the text, which must outlive the local string. Code 322 with path
    // "a.db" and no system error reads "File not found: a.db".
    throw xKRN_Exception(code, message.c_str());
}

void KRN_RethrowNamingFile(const char* path) {
    try {
        // Throws the current exception again just to examine it; with none being handled, this
        // ends the program. Exceptions of other types pass straight through.
        throw;
    } catch (xKRN_Exception& e) {
        if (e.GetMessage() == nullptr && path != nullptr && path[0] != 0)
            e.SetMessage((std::string(KRN_CodeText(e.GetCode())) + ": " + path).c_str());
        // Rethrows the same object, not a copy cut down to the base class, so handlers for a
        // subclass still match and see the new message.
        throw;
    }
}

KRN_CorruptionHook KRN_SetCorruptionHook(KRN_CorruptionHook hook) {
    const KRN_CorruptionHook old = gCorruptionHook;
    gCorruptionHook = hook;
    return old;
}

namespace {
KRN_DebugLogHook gDebugLogHook = nullptr;
}  // namespace

KRN_DebugLogHook KRN_SetDebugLogHook(KRN_DebugLogHook hook) {
    const KRN_DebugLogHook old = gDebugLogHook;
    gDebugLogHook = hook;
    return old;
}

void KRN_DebugLog(const char* line) {
    if (gDebugLogHook) {
        gDebugLogHook(line);
        return;
    }
#ifndef NDEBUG
    std::fprintf(stderr, "zendora: %s\n", line);
#endif
}

void KRN_RaiseCorruption(int32_t code, const char* where) {
    // The hook is called first because every path below throws.
    if (gCorruptionHook) gCorruptionHook(code, where);
    switch (code) {
        case kErrDataFile:
            throw xKRN_DataFileError(code);
        case kErrInvPageVarChar:
            throw xKRN_InvPageVarChar();
        case kErrCorruptedVarChar:
            throw xKRN_CorruptedVarChar();
        case kErrSXCorrupted:
            throw xKRN_SXCorrupted();
        case kErrInvPage:
            throw xKRN_InvPage();
        case kErrCorruptedChain:
            throw xRDL_CorruptedChain();
        default:
            throw xKRN_Exception(code);
    }
}
