// The error table: every known code with the text users see.
//
// Kept in ascending code order; looked up linearly (the table is small and
// the lookup only runs when a message is shown). Texts are never edited:
// hosts and scripts compare them as they stand.
#include "kernel/KRN_ErrorCode.h"

#include <zlib.h>

#include "platform/PLT_File.h"

// Turns a numeric code into a constant text by searching two tables. KRN_ErrorIndex scans the
// first table, and both KRN_ErrorText and KRN_CodeText build on it; they differ only on a miss,
// where KRN_ErrorText gives the empty text and KRN_CodeText goes on to the second table. The
// tables are read-only and the lookups keep no state, so they need no set-up call and no locking.
// The texts are string literals: callers may keep the pointers for the life of the program and
// must not free them.
const KRN_ErrorEntry kKRN_ErrorTable[] = {
    {kErrNone, "No error"},
    {kErrInternal, "Internal error"},
    {kErrDataFile, "DataFile error"},
    {kErrTable, "Table error"},
    {kErrField, "Field error"},
    {kErrIndex, "Index error"},
    {kErrParser, "Parser error"},
    {kErrCacheNotExists, "Cache not exists"},
    {kErrAssertionFail, "Assertion fail"},
    {kErrAssertionNull, "Assertion NULL"},
    {kErrCacheTooSmall, "Cache is small for this database"},
    {kErrWrongParameterType, "Wrong parameter type"},
    {kErrCantOpenNewVersion, "Can not open a new version"},
    {kErrCantReadDomain, "Can not read domain"},
    {kErrFileNotFound, "File not found"},
    {kErrBaseObjectNotFound, "BaseObject not found"},
    {kErrFieldNotFound, "Field not found"},
    {kErrWrongPassword, "Wrong password"},
    {kErrWrongEncryptionKey, "Wrong encryption key"},
    {kErrDatabaseIsNotOpened, "Database is not opened"},
    {kErrWrongStructureEncryptionKey, "Wrong structure encryption key"},
    {kErrFieldNotIndexed, "Field not indexed"},
    {kErrFieldIsConstant, "Field is constant"},
    {kErrFieldIsMethod, "Field is method"},
    {kErrFieldIsComposed, "Field is composed"},
    {kErrFieldIsUnique, "Field is unique"},
    {kErrIndexNotSorted, "Index not sorted"},
    {kErrFieldNameNotUnique, "Field name not unique"},
    {kErrFieldIsNotMethod, "Field is not method"},
    {kErrInvPageVarChar, "Error of inventory page of VarChar field"},
    {kErrCannotCreateField, "Cannot create a field"},
    {kErrLanguageNotFound, "Language not found"},
    {kErrCorruptedVarChar, "VarChar field corrupted"},
    {kErrTableIsEmpty, "Table is empty"},
    {kErrTableIsCorrupted, "Table is corrupted"},
    {kErrRecordNotFound, "Record not found"},
    {kErrSXCorrupted, "Index corrupted"},
    {kErrFailToBuild, "Cannot to build index"},
    {kErrInvPage, "Error of inventory page of Index"},
    {kErrNeedValue, "Need a value"},
    {kErrNeedLeftBound, "Need left bound"},
    {kErrNeedRightBound, "Need right bound"},
    {kErrWrongDbRef, "Wrong dbRef"},
    {kErrWrongBoRef, "Wrong boRef"},
    {kErrWrongFldRef, "Wrong fldRef"},
    {kErrWrongCursorRef, "Wrong CursorRef"},
    {kErrRDLInternal, "RDL internal error"},
    {kErrBaseObject, "BaseObject error"},
    {kErrRelation, "Relation error"},
    {kErrDatabase, "Database error"},
    {kErrWrongDatabaseName, "Wrong database name"},
    {kErrWrongBaseNumber, "Wrong base number"},
    {kErrWrongChildType, "Wrong child type"},
    {kErrObjectIsNotEmpty, "Object is not empty"},
    {kErrCorruptedChain, "Corrupted chain"},
    {kErrExpectedBONotFound, "Expected BaseObject not found"},
    {kErrExpectedFieldNotFound, "Expected field fot found"},
    {kErrCanNotRelate, "Can not relate"},
    {kErrRelationIsNotEmpty, "Relation is not empty"},
    {kErrExpectedSelect, "Expected key word SELECT"},
    {kErrExpectedFrom, "Expected key word FROM"},
    {kErrSqlTableNotFound, "Table Not Found"},
    {kErrSqlFieldNotFound, "Field Not Found"},
    {kErrSyntax, "Syntax error"},
    {kErrCantBeUpdated, "Can't be updated"},
    {kErrExpectedNull, "Expected key word NULL"},
    {kErrExpectedOpenParen, "Expected '('"},
    {kErrExpectedCloseParen, "Expected ')'"},
    {kErrExpectedExpression, "Expected expression"},
    {kErrWrongFieldType, "Wrong field type"},
    {kErrNotStringField, "Not string field"},
    {kErrExpectedValue, "Expected value"},
    {kErrWrongLink, "Wrong link"},
    {kErrAmbiguousLink, "Ambiguous link"},
    {kErrMissingLink, "Missing link"},
    {kErrWrongExpression, "Wrong expression"},
    {kErrMixedAggregate, "Mixed agregate and normal functions"},
    {kErrExpectedComma, "Expected ','"},
    {kErrNotEnoughParameters, "Not enough parameters"},
    {kErrExpectedTable, "Expected key word TABLE"},
    {kErrExpectedWhere, "Expected key word WHERE"},
    {kErrExpectedInto, "Expected key word INTO"},
    {kErrExpectedValues, "Expected key word VALUES"},
    {kErrExpectedSet, "Expected key word SET"},
    {kErrExpectedEquals, "Expected '='"},
    {kErrExpectedDot, "Expected '.'"},
    {kErrInvalidFieldLength, "Invalid field length"},
    {kErrInvalidFieldValue, "Invalid field value"},
    {kErrMissingFieldValues, "Missing field values"},
    {kErrExpectedStringConstant, "Expected string constant"},
    {kErrOrderByField, "ORDER BY field must be from table that has at least one SELECTed field."},
};

// Computed here because the header declares the array without a bound, so sizeof cannot be applied
// to it in other sources. The count follows the initializer by itself when an entry is added. The
// extern declaration in the header also matters: without it a const at namespace scope would be
// private to this source and the other users would not link.
const uint32_t kKRN_ErrorTableSize = sizeof(kKRN_ErrorTable) / sizeof(kKRN_ErrorTable[0]);

// The result is a position, not a code, and it shifts for later entries when one is inserted: 0
// gives 0, 300 gives 1, 310 gives 11 and 320 gives 12. Store the code, not the index.
int32_t KRN_ErrorIndex(int32_t code) {
    // Compares codes one by one and stops at the first match, so a duplicate entry further down
    // would never be found. The search does not depend on the order of the table; a miss costs a
    // pass over the whole of it.
    for (uint32_t i = 0; i < kKRN_ErrorTableSize; ++i)
        if (kKRN_ErrorTable[i].code == code) return static_cast<int32_t>(i);
    // Reached for gaps inside a range too, such as 311, as well as for codes kept in the second
    // table. Index 0 is a real entry ("No error"), so callers must test for a negative value, not
    // for zero.
    return -1;
}

const char* KRN_ErrorText(int32_t code) {
    const int32_t i = KRN_ErrorIndex(code);
    // The sign test must come before the array access, since -1 is no valid position. For 322 this
    // gives "File not found"; for kErrReadPastEnd (-39) it gives the empty text, although
    // KRN_CodeText has words for that code.
    return i < 0 ? "" : kKRN_ErrorTable[i].text;
}

// Our own words: neither the system nor zlib gives these numbers a text the
// engine could show without asking them at the moment of failure.
const KRN_ErrorEntry kKRN_OtherErrorTable[] = {
    {kErrReadPastEnd, "Read past the end of a file"},
    {Z_VERSION_ERROR, "Compression library version mismatch"},
    {Z_BUF_ERROR, "Compression buffer error"},
    {Z_MEM_ERROR, "Not enough memory to compress"},
    {Z_DATA_ERROR, "Compressed data are damaged"},
    {Z_STREAM_ERROR, "Compression stream error"},
    {Z_ERRNO, "Compression file error"},
    {kPLT_ErrFileNotFound, "File not found"},
    {kPLT_ErrPathNotFound, "Path not found"},
    {kPLT_ErrTooManyOpenFiles, "Too many open files"},
    {kPLT_ErrAccessDenied, "Access denied"},
    {kPLT_ErrNotEnoughMemory, "Not enough memory"},
    {kPLT_ErrGenFailure, "File operation failed"},
    {kPLT_ErrSharingViolation, "File is in use by another open"},
    {kErrBLOBOutOfRange, "Read or write past the end of a BLOB value"},
    {kPLT_ErrFileExists, "File exists"},
    {kPLT_ErrInvalidParameter, "Invalid parameter"},
    {kPLT_ErrDiskFull, "Disk full"},
    {kPLT_ErrNegativeSeek, "Position outside the file"},
    {kPLT_ErrFileNameTooLong, "File name too long"},
    {kPLT_ErrFileTooLarge, "File too large"},
    {kPLT_ErrIoDevice, "Input/output error"},
};

// Counted apart from the first table: an index from KRN_ErrorIndex is not valid in this one.
const uint32_t kKRN_OtherErrorTableSize =
    sizeof(kKRN_OtherErrorTable) / sizeof(kKRN_OtherErrorTable[0]);

// Texts do not identify a code: 322 and kPLT_ErrFileNotFound both read "File not found". Compare
// codes when the difference matters.
const char* KRN_CodeText(int32_t code) {
    const int32_t i = KRN_ErrorIndex(code);
    // The first table wins, so a code added to both would show its text from here. Code 0 also
    // ends here, with "No error".
    if (i >= 0) return kKRN_ErrorTable[i].text;
    // Reached only after a miss above. For -39 KRN_ErrorIndex returns -1, and the entry at k = 0
    // then matches with "Read past the end of a file".
    for (uint32_t k = 0; k < kKRN_OtherErrorTableSize; ++k)
        if (kKRN_OtherErrorTable[k].code == code) return kKRN_OtherErrorTable[k].text;
    // An unknown code gives an empty text rather than null, so KRN_ThrowFileError can build a
    // std::string from the result without a test.
    return "";
}
