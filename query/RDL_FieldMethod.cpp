// RDL_FieldMethods: the query layer's side of a calculated field's method,
// registered as the fields' method compiler (KRN_MethodCompiler): the
// parse into expression items over the fields of the object that declares
// the column, the refusal of a method that reads its own field, the
// evaluations through a copy in a child's chain, and the index drops a
// changed method brings (the method-refresh hook).
//
// Relies on the owner object (RDL_Object) to resolve names and list the
// calculated fields, and on the expression items for values, IsChanged and
// UsesField; the invariants are those of fields/KRN_FieldMethod.h.
#include "query/RDL_FieldMethod.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "fields/KRN_QueryHooks.h"
#include "kernel/KRN_Array.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "query/RDL_ExprParser.h"
#include "query/RDL_Item.h"
#include "query/RDL_ItemWalk.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_Object.h"
#include "tables/RDL_ObjectTable.h"

namespace {

using FieldList = std::unique_ptr<KRN_Array<KRN_BaseField*>>;

// Whether tree reads a field of column, directly or through the compiled
// methods of the fields in all that it reads. seen: the columns whose
// methods were walked already (each once, so the walk ends whatever the
// methods already compiled look like).
bool Reaches(const RDL_Item& tree, const KRN_FieldDescriptor* column,
             const KRN_Array<KRN_BaseField*>& all, std::vector<const KRN_FieldDescriptor*>& seen) {
    for (uint32_t i = 1; i <= all.GetCount(); ++i) {
        const KRN_BaseField* field = all.Get(i);
        if (field == nullptr || !tree.UsesField(field)) continue;
        const KRN_FieldDescriptor* d = field->GetDescriptor();
        if (d == column) return true;
        if (d == nullptr || d->mCompiledMethod == nullptr) continue;
        if (std::find(seen.begin(), seen.end(), d) != seen.end()) continue;
        seen.push_back(d);
        if (Reaches(*d->mCompiledMethod, column, all, seen)) return true;
    }
    return false;
}

// Installs the placeholder, unless a tree was installed, when the scope
// ends: a compile that raises leaves a method that answers NULL.
class PlaceholderUnlessCompiled {
public:
    explicit PlaceholderUnlessCompiled(KRN_FieldDescriptor& d) : mDescriptor(d) {}
    ~PlaceholderUnlessCompiled() {
        if (mDescriptor.mCompiledMethod == nullptr)
            mDescriptor.mCompiledMethod = RDL_MakeEmptyItem();
    }
    PlaceholderUnlessCompiled(const PlaceholderUnlessCompiled&) = delete;
    PlaceholderUnlessCompiled& operator=(const PlaceholderUnlessCompiled&) = delete;

private:
    KRN_FieldDescriptor& mDescriptor;
};

// The object whose own table declares the column of field, when field is
// the copy of it that another object's chain holds; null for a field of its
// owner's own table and for a field of no base object. The copy's table
// lies on the records of the declaring object's own table.
RDL_BaseObject* DeclaringObjectOfCopy(const KRN_BaseField& field) {
    const RDL_BaseObject* owner = field.GetBaseObject();
    const KRN_Table* table = field.GetTable();
    if (owner == nullptr || table == nullptr || owner->GetOwnTable() == table) return nullptr;
    // A method given its own owner resolves over that owner alone.
    if (field.GetMethodOwner() != owner) return nullptr;
    for (RDL_BaseObject* p = owner->GetParent(); p != nullptr; p = p->GetParent()) {
        const KRN_Table* own = p->GetOwnTable();
        if (own != nullptr && own->GetFileId() == table->GetFileId()) return p;
    }
    return nullptr;
}

// While it lives, every field of the declaring object stands as its copy in
// the chain of the copy being evaluated stands (value buffer, record, NULL
// and changed flags): the one tree of the column then reads that chain's
// record, with its unsaved edits, its old values during an update and its
// changed flags. Put back as it was found, also when the evaluation raises.
class CopyBinding {
public:
    explicit CopyBinding(const KRN_BaseField& field) {
        const RDL_BaseObject* declaring = DeclaringObjectOfCopy(field);
        if (declaring == nullptr) return;
        const FieldList theirs(declaring->GetFields(kRDL_AllFields));
        const FieldList mine(field.GetBaseObject()->GetFields(kRDL_AllFields));
        for (uint32_t i = 1; i <= theirs->GetCount(); ++i) {
            KRN_BaseField* f = theirs->Get(i);
            for (uint32_t k = 1; k <= mine->GetCount(); ++k) {
                KRN_BaseField* copy = mine->Get(k);
                if (copy == f || copy->GetDescriptor() != f->GetDescriptor()) continue;
                mSaved.push_back(
                    {f, f->GetValuePtr(), f->GetRecID(), f->GetNullFlag(), f->IsChanged()});
                f->SetValuePtr(copy->GetValuePtr());
                f->SetRecID(copy->GetRecID());
                f->SetNullFlag(copy->GetNullFlag());
                f->SetChanged(copy->IsChanged());
                break;
            }
        }
    }
    ~CopyBinding() {
        for (auto it = mSaved.rbegin(); it != mSaved.rend(); ++it) {
            it->mField->SetValuePtr(it->mValue);
            it->mField->SetRecID(it->mRecID);
            it->mField->SetNullFlag(it->mNull);
            it->mField->SetChanged(it->mChanged);
        }
    }
    CopyBinding(const CopyBinding&) = delete;
    CopyBinding& operator=(const CopyBinding&) = delete;

private:
    struct Saved {
        KRN_BaseField* mField;
        uint8_t* mValue;
        uint32_t mRecID;
        bool mNull;
        bool mChanged;
    };
    std::vector<Saved> mSaved;
};

void DropMethodReaderIndexes(const RDL_Object& owner, const KRN_BaseField& changed) {
    const FieldList calculated(owner.GetFields(kRDL_CalculatedFields));
    // The fields whose values changed; a reader of one changes too, so the
    // list grows as readers are found and every reader is visited once.
    std::vector<const KRN_BaseField*> changedFields{&changed};
    for (size_t next = 0; next < changedFields.size(); ++next) {
        for (uint32_t i = 1; i <= calculated->GetCount(); ++i) {
            KRN_BaseField* reader = calculated->Get(i);
            const KRN_FieldDescriptor* d = reader ? reader->GetDescriptor() : nullptr;
            if (d == nullptr || d->mCompiledMethod == nullptr) continue;
            if (std::find(changedFields.begin(), changedFields.end(), reader) !=
                changedFields.end())
                continue;
            if (!d->mCompiledMethod->UsesField(changedFields[next])) continue;
            if ((d->mFlags & kFieldIndexed) != 0) reader->DropIndex(true);
            changedFields.push_back(reader);
        }
    }
}

// The field's compiled method; null, and the field NULL, without one.
RDL_Item* MethodOf(KRN_BaseField& field) {
    const KRN_FieldDescriptor* d = field.GetDescriptor();
    RDL_Item* method = d ? d->mCompiledMethod : nullptr;
    if (method == nullptr) field.SetNullFlag(true);
    return method;
}

template <class T>
T Evaluate(KRN_BaseField& field, uint32_t recID) {
    RDL_Item* method = MethodOf(field);
    if (method == nullptr) return T(0);
    T value;
    {
        const CopyBinding binding(field);
        value = RDL_GetValue<T>(*method, recID);
    }
    field.SetNullFlag(method->IsNull());
    return value;
}

class FieldMethods final : public KRN_MethodCompiler {
public:
    void Compile(KRN_BaseField& field, RDL_Object* methodOwner) override {
        KRN_FieldDescriptor* d = field.GetDescriptor();
        if (d == nullptr) return;
        delete d->mCompiledMethod;
        d->mCompiledMethod = nullptr;
        // The one tree of the column reads the fields of the object that
        // declares it, in the numbering of that object's own table, whichever
        // copy compiles it: over a child's fields it would give the declaring
        // object's updates the child's changed flags.
        RDL_Object* owner = field.GetMethodOwner();
        if (methodOwner == nullptr)
            if (RDL_BaseObject* declaring = DeclaringObjectOfCopy(field)) owner = declaring;
        if (owner == nullptr || d->mMethodText == nullptr) return;
        PlaceholderUnlessCompiled placeholder(*d);
        RDL_ExprParser parser(owner);
        // An empty text parses to no tree: the placeholder stands for it.
        std::unique_ptr<RDL_Item> tree(parser.Parse(d->mMethodText->CStr()));
        if (!tree) return;
        // A method that reads its own column would recurse without end through
        // CalcValue and IsChanged: refused as a whole, at offset 0.
        const FieldList all(owner->GetFields(kRDL_AllFields));
        std::vector<const KRN_FieldDescriptor*> seen;
        if (tree->UsesField(&field) || Reaches(*tree, d, *all, seen))
            throw xRDL_ParserError(kErrWrongExpression, 0);
        d->mCompiledMethod = tree.release();
    }

    void Delete(RDL_Item* tree) override { delete tree; }

    bool IsChanged(KRN_BaseField& field) override {
        const KRN_FieldDescriptor* d = field.GetDescriptor();
        const RDL_Item* method = d ? d->mCompiledMethod : nullptr;
        if (method == nullptr) return false;
        const CopyBinding binding(field);
        return method->IsChanged();
    }

    int32_t Long(KRN_BaseField& field, uint32_t recID) override {
        return Evaluate<int32_t>(field, recID);
    }
    int64_t LLong(KRN_BaseField& field, uint32_t recID) override {
        return Evaluate<int64_t>(field, recID);
    }
    double Double(KRN_BaseField& field, uint32_t recID) override {
        return Evaluate<double>(field, recID);
    }

    bool Text(KRN_BaseField& field, uint32_t recID, char* buffer, uint32_t size) override {
        if (buffer == nullptr || size == 0) return false;
        std::memset(buffer, 0, size);
        RDL_Item* method = MethodOf(field);
        if (method == nullptr) return false;
        {
            const CopyBinding binding(field);
            method->GetString(recID, buffer, size);
        }
        field.SetNullFlag(method->IsNull());
        if (method->IsNull()) buffer[0] = '\0';
        return !method->IsNull();
    }

    bool ReadText(KRN_BaseField& field, uint32_t recID, uint32_t limit, KRN_String& text) override {
        text.SetLength(0);
        RDL_Item* method = MethodOf(field);
        if (method == nullptr) return false;
        {
            const CopyBinding binding(field);
            RDL_ReadText(*method, recID, limit, text);
        }
        field.SetNullFlag(method->IsNull());
        if (method->IsNull()) text.SetLength(0);
        return !method->IsNull();
    }
};

}  // namespace

KRN_MethodCompiler& RDL_FieldMethods() {
    static FieldMethods methods;
    return methods;
}

void RDL_RefreshMethodFields(const RDL_Object& owner, const KRN_BaseField& changed) {
    DropMethodReaderIndexes(owner, changed);
}

RDL_MethodBatch::RDL_MethodBatch(KRN_BaseField& field) : mField(field) {
    auto* number = dynamic_cast<BF_FixedNumber*>(&field);
    const KRN_FieldDescriptor* d = field.GetDescriptor();
    if (number == nullptr || d == nullptr || d->mCompiledMethod == nullptr) return;
    if (!number->CalculatesByWidth()) return;
    mNumber = number;
}

template <class T>
uint32_t RDL_MethodBatch::EvaluateAs(RDL_Item& method, const RDL_Batch& batch, uint8_t* values,
                                     uint8_t* nulls, std::exception_ptr& error) {
    T wide[kRDL_BatchSize];
    uint32_t done;
    {
        // One binding for the batch: the copy it binds to does not move
        // while its values are computed.
        const CopyBinding binding(mField);
        done = RDL_EvaluateBatch(method, batch, RDL_FitsBatches(method), wide, nulls, error);
    }
    const uint32_t size = mNumber->GetDataSize();
    for (uint32_t i = 0; i < done; ++i) {
        if constexpr (std::is_same_v<T, double>)
            mNumber->StoreMethodValue(values + size_t(i) * size, wide[i]);
        else
            mNumber->StoreMethodValue(values + size_t(i) * size, int64_t(wide[i]));
    }
    return done;
}

uint32_t RDL_MethodBatch::Evaluate(const RDL_Batch& batch, uint8_t* values, uint8_t* nulls,
                                   std::exception_ptr& error) {
    error = nullptr;
    const KRN_FieldDescriptor* d = mField.GetDescriptor();
    RDL_Item* method = d ? d->mCompiledMethod : nullptr;
    if (method == nullptr) {
        // No method (dropped since): NULL, as CalcValue answers then.
        const uint32_t size = mNumber->GetDataSize();
        const bool real = mNumber->GetMethodWidth() == BF_FixedNumber::MethodWidth::kDouble;
        for (uint32_t i = 0; i < batch.mCount; ++i) {
            if (real)
                mNumber->StoreMethodValue(values + size_t(i) * size, 0.0);
            else
                mNumber->StoreMethodValue(values + size_t(i) * size, int64_t(0));
            nulls[i] = 1;
        }
        return batch.mCount;
    }
    switch (mNumber->GetMethodWidth()) {
        case BF_FixedNumber::MethodWidth::kDouble:
            return EvaluateAs<double>(*method, batch, values, nulls, error);
        case BF_FixedNumber::MethodWidth::kLLong:
            return EvaluateAs<int64_t>(*method, batch, values, nulls, error);
        case BF_FixedNumber::MethodWidth::kLong:
            break;
    }
    return EvaluateAs<int32_t>(*method, batch, values, nulls, error);
}
