// KRN_FieldScans: prefix and regular-expression scans over the records of a
// field's table, through the formula task (which puts the field's value
// pointer, value and record back on every exit).
#include "query/KRN_FieldScans.h"

#include <cstring>
#include <memory>
#include <string>

#include "fields/KRN_BaseField.h"
#include "fields/KRN_QueryHooks.h"
#include "fields/KRN_RecordOwner.h"
#include "kernel/KRN_BitSet.h"
#include "query/KRN_Formula.h"
#include "query/KRN_FormulaTask.h"
#include "query/KRN_RegExprFormula.h"

namespace {

// Marks the records whose text starts with the prefix's bytes.
class PrefixFormula : public KRN_SearchByFormula {
public:
    PrefixFormula(KRN_BitSet* result, const char* prefix, uint32_t length, uint32_t maxLength)
        : KRN_SearchByFormula(result), mPrefix(prefix, length), mMaxLength(maxLength) {}
    bool Check(uint32_t recID, const void* value, bool isNull) override {
        if (isNull || value == nullptr) return false;
        const char* text = static_cast<const char*>(value);
        if (strnlen(text, mMaxLength) < mPrefix.size()) return false;
        if (std::memcmp(text, mPrefix.data(), mPrefix.size()) != 0) return false;
        Mark(recID);
        return true;
    }

private:
    std::string mPrefix;
    uint32_t mMaxLength;
};

// Runs formula (taken) over every record of field's table, handing it the
// field's whole values (empty ones included).
void ScanRecords(KRN_BaseField& field, KRN_ConstFormula* formula) {
    std::unique_ptr<KRN_ConstFormula> owned(formula);
    std::unique_ptr<KRN_BitSet> records(field.GetRecordOwner()->GetRecords());
    KRN_UseFormula task(&field, owned.release(), records.get(), false, nullptr, true);
    task.Run();
}

class FieldScans final : public KRN_FormulaRunner {
public:
    KRN_Set* ScanRegEx(KRN_BaseField& field, const char* pattern, bool caseSensitive,
                       const KRN_Language* language) override {
        KRN_RecordOwner* table = field.GetRecordOwner();
        if (table == nullptr) return nullptr;
        std::unique_ptr<KRN_BitSet> result(table->MakeEmptySet());
        ScanRecords(field, new KRN_RegExprFormula(result.get(), pattern ? pattern : "",
                                                  caseSensitive, language));
        return result.release();
    }

    void ScanPrefix(KRN_BaseField& field, KRN_BitSet* result, const char* prefix,
                    uint32_t length, uint32_t maxLength) override {
        ScanRecords(field, new PrefixFormula(result, prefix, length, maxLength));
    }

    std::function<bool(uint32_t, const char*)> RegExTest(KRN_BitSet* marks, const char* pattern,
                                                         bool caseSensitive,
                                                         const KRN_Language* language) override {
        auto formula = std::make_shared<KRN_RegExprFormula>(marks, pattern ? pattern : "",
                                                            caseSensitive, language);
        return [formula](uint32_t recID, const char* text) {
            return formula->Check(recID, text, false);
        };
    }
};

}  // namespace

KRN_FormulaRunner& KRN_FieldScans() {
    static FieldScans scans;
    return scans;
}
