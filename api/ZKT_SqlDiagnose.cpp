// The DIAGNOSE statement of ZKT_DataBase: checks the whole database, one
// table or one field and writes what it found into "Diagnose report.txt" in
// the folder of the description file.
//
//   DIAGNOSE DATABASE | DIAGNOSE TABLE name | DIAGNOSE FIELD table.field
//
// The report file, byte for byte: "All right!\n\n" (12 bytes) or
// "Problems found!\n\n" (17 bytes) as the verdict is, then the report text
// of the engine's diagnose operations (verbose) exactly as they wrote it;
// lines end in a single LF. The database form gives first what lies under
// every table (shared segments, a table whose parent is gone, an ObjectPtr
// whose target is gone), then one section per table.
//
// Relies on RDL_DataBase::Diagnose, RDL_BaseObject::Diagnose and
// KRN_BaseField::Diagnose for the checks and their text, and on KRN_FileWin
// for the file. Whatever follows DATABASE, the table name or the field name
// is not read.
//
// Must never:
//  (1) touch the report file before every name is resolved and every check
//      has run: a refused statement leaves an earlier report as it was;
//  (2) build a path longer than the system takes: such a path is refused
//      with kPLT_ErrFileNameTooLong (206), the checks run but nothing is
//      written.
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Field.h"
#include "api/ZKT_SqlNames.h"
#include "api/ZKT_SqlScan.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_DataFile.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_FileWin.h"
#include "kernel/KRN_String.h"
#include "platform/PLT_File.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"

namespace {

constexpr const char kReportName[] = "Diagnose report.txt";
constexpr const char kSoundHeader[] = "All right!\n\n";
constexpr const char kFaultHeader[] = "Problems found!\n\n";

// The description file's folder (up to and including its last '/') and the
// report's name; the name alone when the path has no '/'.
std::string ReportPath(const char* descriptionPath) {
    const std::string path = descriptionPath != nullptr ? descriptionPath : "";
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return folder + kReportName;
}

// Closes the report file when the statement leaves, also after a failed
// write; a failure while closing is dropped, as the write's error (if
// any) is the one that counts.
class ReportCloser {
public:
    explicit ReportCloser(KRN_FileWin& file) : mFile(file) {}
    ReportCloser(const ReportCloser&) = delete;
    ReportCloser& operator=(const ReportCloser&) = delete;
    ~ReportCloser() {
        try {
            mFile.Close();
        } catch (...) {
        }
    }

private:
    KRN_FileWin& mFile;
};

void WriteReport(const std::string& path, bool sound, const KRN_String& report) {
    // (2): the terminator counts against the limit as well.
    if (path.size() + 1 > PLT_PathLimit()) KRN_ThrowFileError(kPLT_ErrFileNameTooLong, nullptr, 0);
    KRN_FileWin file(path.c_str());
    file.Create();
    file.Open();
    ReportCloser closer(file);
    const char* header = sound ? kSoundHeader : kFaultHeader;
    const uint32_t headerLength =
        static_cast<uint32_t>(sound ? sizeof kSoundHeader - 1 : sizeof kFaultHeader - 1);
    file.WriteAt(header, 0, headerLength);
    if (report.GetLength() > 0) file.WriteAt(report.CStr(), headerLength, report.GetLength());
}

}  // namespace

void ZKT_DataBase::ExecDiagnose(const char* text) {
    RDL_DataBase* engine = GetEngineDataBase();
    // Without the description file there is neither a database to check nor
    // a folder for the report.
    if (!IsOpen() || engine->GetDescriptionFile() == nullptr) KRN_Throw(kErrDatabaseIsNotOpened);

    const char* p = ZKT_StatementStart(text);
    KRN_String report;
    bool sound = true;
    if (ZKT_TakeKeyword(p, "database")) {
        sound = engine->Diagnose(report, true);
    } else if (ZKT_TakeKeyword(p, "table")) {
        ZKT_BaseObject* table = ZKT_ReadTableRef(*this, p);
        sound = table->GetEngineBaseObject()->Diagnose(report, true);
    } else if (ZKT_TakeKeyword(p, "field")) {
        ZKT_Field* field = ZKT_ReadTableFieldRef(*this, p, nullptr);
        sound = field->GetEngineField()->Diagnose(report, true);
    } else {
        KRN_Throw(kErrSyntax);
    }

    // (1): every check has run; only now is the file touched.
    const KRN_String descriptionPath = engine->GetDescriptionFile()->GetPath();
    WriteReport(ReportPath(descriptionPath.CStr()), sound, report);
}
