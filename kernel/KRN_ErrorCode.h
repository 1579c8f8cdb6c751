// KRN_ErrorCode: the engine's error numbers and their message texts.
//
// One table maps each known code to the text users see (texts are kept
// exactly as they stand, spelling included, since hosts compare them).
// Ranges: 300-393 kernel, 500-551 relational layer, 600-640 query language.
// The codes outside it that a caller can still meet (the system's error
// numbers of failed file calls, zlib's result codes, kErrReadPastEnd and
// kErrBLOBOutOfRange) have texts of their own in a second table, so no
// error reaches a user without one.
#pragma once

#include <cstdint>

enum KRN_ErrorCode : int32_t {
    kErrNone = 0,
    kErrInternal = 300,
    kErrDataFile = 301,
    kErrTable = 302,
    kErrField = 303,
    kErrIndex = 304,
    kErrParser = 305,
    kErrCacheNotExists = 306,
    kErrAssertionFail = 307,
    kErrAssertionNull = 308,
    kErrCacheTooSmall = 309,
    kErrWrongParameterType = 310,
    kErrCantOpenNewVersion = 320,
    kErrCantReadDomain = 321,
    kErrFileNotFound = 322,
    kErrBaseObjectNotFound = 323,
    kErrFieldNotFound = 324,
    kErrWrongPassword = 325,
    kErrWrongEncryptionKey = 326,
    kErrDatabaseIsNotOpened = 327,
    kErrWrongStructureEncryptionKey = 328,
    kErrFieldNotIndexed = 340,
    kErrFieldIsConstant = 341,
    kErrFieldIsMethod = 342,
    kErrFieldIsComposed = 343,
    kErrFieldIsUnique = 344,
    kErrIndexNotSorted = 345,
    kErrFieldNameNotUnique = 346,
    kErrFieldIsNotMethod = 347,
    kErrInvPageVarChar = 348,
    kErrCannotCreateField = 349,
    kErrLanguageNotFound = 350,
    kErrCorruptedVarChar = 351,
    kErrTableIsEmpty = 360,
    kErrTableIsCorrupted = 361,
    kErrRecordNotFound = 362,
    kErrSXCorrupted = 370,
    kErrFailToBuild = 371,
    kErrInvPage = 372,
    kErrNeedValue = 380,
    kErrNeedLeftBound = 381,
    kErrNeedRightBound = 382,
    kErrWrongDbRef = 390,
    kErrWrongBoRef = 391,
    kErrWrongFldRef = 392,
    kErrWrongCursorRef = 393,
    kErrRDLInternal = 500,
    kErrBaseObject = 501,
    kErrRelation = 502,
    kErrDatabase = 503,
    kErrWrongDatabaseName = 510,
    kErrWrongBaseNumber = 520,
    kErrWrongChildType = 521,
    kErrObjectIsNotEmpty = 522,
    kErrCorruptedChain = 523,
    kErrExpectedBONotFound = 524,
    kErrExpectedFieldNotFound = 525,
    kErrCanNotRelate = 550,
    kErrRelationIsNotEmpty = 551,
    kErrExpectedSelect = 600,
    kErrExpectedFrom = 601,
    kErrSqlTableNotFound = 602,
    kErrSqlFieldNotFound = 603,
    kErrSyntax = 604,
    kErrCantBeUpdated = 605,
    kErrExpectedNull = 606,
    kErrExpectedOpenParen = 607,
    kErrExpectedCloseParen = 608,
    kErrExpectedExpression = 609,
    kErrWrongFieldType = 610,
    kErrNotStringField = 611,
    kErrExpectedValue = 612,
    kErrWrongLink = 613,
    kErrAmbiguousLink = 614,
    kErrMissingLink = 615,
    kErrWrongExpression = 616,
    kErrMixedAggregate = 617,
    kErrExpectedComma = 618,
    kErrNotEnoughParameters = 619,
    kErrExpectedTable = 620,
    kErrExpectedWhere = 621,
    kErrExpectedInto = 622,
    kErrExpectedValues = 623,
    kErrExpectedSet = 624,
    kErrExpectedEquals = 625,
    kErrExpectedDot = 626,
    kErrInvalidFieldLength = 627,
    kErrInvalidFieldValue = 628,
    kErrMissingFieldValues = 629,
    kErrExpectedStringConstant = 630,
    kErrOrderByField = 640,

    // Codes with no text in the table.
    kErrReadPastEnd = -39,    // read past the end of a file
    kErrBLOBOutOfRange = 38,  // read or write past the end of a BLOB value
};

struct KRN_ErrorEntry {
    int32_t code;
    const char* text;
};

// The table, in ascending code order.
extern const KRN_ErrorEntry kKRN_ErrorTable[];
extern const uint32_t kKRN_ErrorTableSize;

// Index of code in kKRN_ErrorTable, or -1 when the code has no text.
int32_t KRN_ErrorIndex(int32_t code);
// Text of a code; the empty text for a code outside the table. Never null.
const char* KRN_ErrorText(int32_t code);

// The texts of the codes outside the table, in ascending code order.
extern const KRN_ErrorEntry kKRN_OtherErrorTable[];
extern const uint32_t kKRN_OtherErrorTableSize;

// The text a user sees for a code: the table's, else the other table's;
// the empty text for a code the engine never raises. Never null.
const char* KRN_CodeText(int32_t code);
