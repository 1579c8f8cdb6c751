// ZKT_DataBase::SqlExecute: runs one SQL statement other than SELECT. The
// first word chooses the executor (api/ZKT_SqlDefine.cpp, ZKT_SqlData.cpp,
// ZKT_SqlMaintain.cpp, ZKT_SqlDiagnose.cpp), which walks the text itself
// with the functions of ZKT_SqlScan.h and raises at the first fault.
//
// Must never: (1) report success for a statement it did not run: an
// unknown first word raises 604, a closed database 327; (2) keep state
// between calls.
#include "api/ZKT_DataBase.h"
#include "api/ZKT_SqlScan.h"
#include "kernel/KRN_Exception.h"

namespace {

enum class Statement : uint8_t {
    kInsert,
    kUpdate,
    kDelete,
    kCreate,
    kAlter,
    kDrop,
    kConvert,
    kReindex,
    kCompact,
    kDefragment,
    kDiagnose,
};

struct StatementWord {
    const char* mKeyword;
    Statement mStatement;
};

// Tried in this order; the first that matches chooses.
constexpr StatementWord kStatementWords[] = {
    {"insert", Statement::kInsert},     {"update", Statement::kUpdate},
    {"delete", Statement::kDelete},     {"create", Statement::kCreate},
    {"alter", Statement::kAlter},       {"drop", Statement::kDrop},
    {"convert", Statement::kConvert},   {"reindex", Statement::kReindex},
    {"compact", Statement::kCompact},   {"defragment", Statement::kDefragment},
    {"diagnose", Statement::kDiagnose},
};

}  // namespace

void ZKT_DataBase::SqlExecute(const char* text, int32_t* count,
                              KRN_Array<ZKT_IParameter*>* parameters) {
    // An empty statement (blanks, one ';') is no statement and does nothing.
    if (text == nullptr || ZKT_AtStatementEnd(text)) return;
    if (!IsOpen()) throw xKRN_DatabaseIsNotOpened();
    for (const StatementWord& w : kStatementWords) {
        if (!ZKT_IsKeyword(text, w.mKeyword)) continue;
        switch (w.mStatement) {
            case Statement::kInsert:
                return ExecInsert(text, count, parameters);
            case Statement::kUpdate:
                return ExecUpdate(text, count, parameters);
            case Statement::kDelete:
                return ExecDelete(text, count, parameters);
            case Statement::kCreate:
                return ExecCreate(text);
            case Statement::kAlter:
                return ExecAlter(text);
            case Statement::kDrop:
                return ExecDrop(text);
            case Statement::kConvert:
                return ExecConvert(text);
            case Statement::kReindex:
                return ExecReindex(text);
            case Statement::kCompact:
                return ExecCompact(text);
            case Statement::kDefragment:
                return ExecDefragment(text);
            case Statement::kDiagnose:
                return ExecDiagnose(text);
        }
    }
    KRN_Throw(kErrSyntax);
}
