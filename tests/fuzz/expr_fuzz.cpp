// Fuzz target for the expression parser: the input is an expression text,
// parsed against an owner object with fields of several types (integers of
// each width, floating, Boolean, Date, Time, DateTime, a Nullable Long that
// is NULL, and a text-holding field), and whatever parses is evaluated in
// every width for the fields' own record and for another one. Every input
// must end in a tree or an engine error (xKRN_Exception), never a crash, a
// hang or a sanitizer report.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fields/BF_BOOL.h"
#include "fields/BF_Dates.h"
#include "fields/BF_Numbers.h"
#include "fields/KRN_ValueText.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_String.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_Object.h"

namespace {

// A field whose value buffer holds zero-terminated text, as the String
// fields keep it.
class TextField final : public BF_ULONG {
public:
    explicit TextField(const char* name, const char* text) : BF_ULONG(name) {
        std::strncpy(mText, text, sizeof mText - 1);
        mValue = reinterpret_cast<uint8_t*>(mText);
        mDescriptor->mType = kFieldTypeString;
        mNull = 0;
    }
    uint32_t GetDataSize() const override { return sizeof mText; }
    int32_t GetMaxTextLength() const override { return sizeof mText - 1; }

private:
    char mText[32] = {};
};

class Fixture final : public RDL_Object {
public:
    Fixture() : mName("t") {
        Add(new BF_BOOL("bo"))->SetValue(true);
        Add(new BF_BYTE("by"))->SetValue(200);
        Add(new BF_SHORT("sh"))->SetValue(-300);
        Add(new BF_Medium("me"))->SetValue(-5);
        Add(new BF_LONG("lo"))->SetValue(INT32_MIN);
        Add(new BF_ULONG("ul"))->SetValue(UINT32_MAX);
        Add(new BF_LLong("ll"))->SetValue(INT64_MIN);
        Add(new BF_ULLong("ull"))->SetValue(UINT64_MAX);
        Add(new BF_FLOAT("fl"))->SetValue(-0.5f);
        Add(new BF_DOUBLE("db"))->SetValue(1e300);
        Add(new BF_DATE("da"))->SetValue(KRN_PackDate(2002, 7, 14));
        Add(new BF_TIME("ti"))->SetValue(KRN_PackTime(13, 5, 9));
        Add(new BF_DateTime("dt"))->SetValue(-1);
        Add(new BF_LONG("nl", kFieldNullable))->SetBlank();
        Add(new TextField("st", "0x1F 12.5e3 text"));
    }
    const KRN_String& GetName() const override { return mName; }
    uint16_t GetFieldCount(RDL_FieldKind) const override { return uint16_t(mFields.size()); }
    KRN_Array<KRN_BaseField*>* GetFields(RDL_FieldKind) const override {
        auto* out = new KRN_Array<KRN_BaseField*>();
        for (const auto& f : mFields) out->Add(f.get());
        return out;
    }
    KRN_BaseField* GetField(uint16_t index) const override {
        return index >= 1 && index <= mFields.size() ? mFields[index - 1].get() : nullptr;
    }
    KRN_BaseField* GetFieldByName(const char* name) const override {
        for (const auto& f : mFields)
            if (KRN_CompareNoCase(f->GetName().CStr(), name) == 0) return f.get();
        return nullptr;
    }

private:
    template <class F>
    F* Add(F* field) {
        mFields.emplace_back(field);
        return field;
    }
    KRN_String mName;
    std::vector<std::unique_ptr<KRN_BaseField>> mFields;
};

// Texts longer than this add nothing a shorter one does not reach.
constexpr size_t kMaxInput = 1 << 16;
// The longest text asked of a tree.
constexpr uint32_t kTextLimit = 4096;

void Evaluate(RDL_Item& item, uint32_t recID) {
    // Unsigned, so that adding the values up wraps instead of overflowing.
    volatile uint64_t sink = uint64_t(item.GetLong(recID));
    sink = sink + uint64_t(item.GetLLong(recID));
    sink = sink + uint64_t(item.GetDouble(recID) != 0.0);
    char buffer[256];
    item.GetString(recID, buffer, sizeof buffer);
    std::unique_ptr<KRN_String> text(item.GetStringObject(recID, kTextLimit));
    sink = sink + item.TextLength(recID) + item.IsNull() + item.IsChanged();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = (KRN_InitEngine(), true);
    (void)started;
    static Fixture fixture;
    if (size > kMaxInput) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        RDL_ExprParser parser(&fixture);
        std::unique_ptr<RDL_Item> tree(parser.Parse(text.c_str()));
        if (tree) {
            Evaluate(*tree, 0);  // the record the fields hold
            Evaluate(*tree, 1);  // another record
        }
    } catch (const xKRN_Exception&) {
    }
    return 0;
}
