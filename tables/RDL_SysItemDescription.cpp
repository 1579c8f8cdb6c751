// RDL_SysItemDescription: the catalogue rows, its columns, and the fill,
// repair and lookup of its records.
#include "tables/RDL_SysItemDescription.h"

#include <algorithm>
#include <memory>

#include "fields/BF_Numbers.h"
#include "fields/BF_VarChar.h"
#include "kernel/KRN_BitSet.h"
#include "kernel/KRN_ErrorCode.h"
#include "kernel/KRN_Exception.h"
#include "tables/RDL_DataBase.h"
#include "tables/RDL_ObjectTable.h"
#include "tables/RDL_SysItemPointer.h"

// Value types by code: 2 Boolean, 3 Byte, 4 Short, 5 UShort, 6 Long,
// 7 ULong, 10 String, 17 Text, 26 VarChar, 27 Long Long. Owners: 1 Database,
// 2 BaseObject, 3 Field, 4 Link, 5 LinkBranch, 6 EnumType, 7 User, 8 Group,
// 9 Procedure, 10 EnumItem.
const RDL_SysItemInfo kRDL_SysItemInfo[kSysItemInfoCount] = {
    {-1, "Database", 0, 0},
    {-2, "BaseObject", 0, 0},
    {-3, "Field", 0, 0},
    {-4, "Link", 0, 0},
    {-5, "LinkBranch", 0, 0},
    {-6, "EnumType", 0, 0},
    {-7, "User", 0, 0},
    {-8, "Group", 0, 0},
    {-9, "Procedure", 0, 0},
    {-10, "EnumItem", 0, 0},
    {-100, "DateFormat", 10, 1},
    {-101, "DateSep", 10, 1},
    {-102, "TimeSep", 10, 1},
    {-103, "DateCentury1", 6, 1},
    {-104, "DateCentury2", 6, 1},
    {-105, "DateBound", 6, 1},
    {-106, "Encrypted", 2, 1},
    {-107, "StructureEncrypted", 2, 1},
    {-108, "TimeOut", 7, 1},
    {-109, "Timer", 27, 1},
    {-110, "BaseObjectLastID", 6, 1},
    {-111, "FieldLastID", 6, 1},
    {-112, "EncryptedExample", 26, 1},
    {-113, "EncStructExample", 26, 1},
    {-114, "DscExtension", 26, 1},
    {-115, "DatExtension", 26, 1},
    {-116, "BlbExtension", 26, 1},
    {-117, "IndExtension", 26, 1},
    {-118, "MacCreator", 26, 1},
    {-119, "MacDscType", 26, 1},
    {-120, "MacDatType", 26, 1},
    {-121, "MacBlbType", 26, 1},
    {-122, "MacIndType", 26, 1},
    {-200, "Name", 26, 2},
    {-201, "Encrypted", 2, 2},
    {-202, "BaseObjectID", 6, 2},
    {-203, "Parent", 26, 2},
    {-204, "InheritanceType", 4, 2},
    {-205, "Abstract", 2, 2},
    {-206, "EncryptedExample", 26, 2},
    {-207, "LastAutoID", 7, 2},
    {-301, "Name", 26, 3},
    {-302, "Encrypted", 2, 3},
    {-303, "Type", 3, 3},
    {-304, "FieldID", 6, 3},
    {-305, "Indexed", 2, 3},
    {-306, "Unique", 2, 3},
    {-307, "Nullable", 2, 3},
    {-308, "ByWords", 2, 3},
    {-309, "Compressed", 2, 3},
    {-310, "Method", 2, 3},
    {-311, "CaseInsensetive", 2, 3},
    {-312, "Unicode", 2, 3},
    {-313, "AutoInc", 2, 3},
    {-314, "Encoding", 26, 3},
    {-320, "MaxLength", 7, 3},
    {-321, "Language", 26, 3},
    {-322, "Segment", 7, 3},
    {-323, "Compression", 5, 3},
    {-324, "Quality", 5, 3},
    {-325, "MethodText", 17, 3},
    {-328, "MinValue", 26, 3},
    {-329, "MaxValue", 26, 3},
    {-330, "DefaultValue", 26, 3},
    {-331, "Constrain", 26, 3},
    {-332, "EncryptedExample", 26, 3},
    {-400, "Name", 26, 4},
    {-401, "LinkType", 3, 4},
    {-402, "Target", 26, 4},
    {-403, "DeletionControl", 26, 4},
    {-404, "UpdateControl", 26, 4},
    {-500, "Name", 26, 5},
    {-501, "RelType", 3, 5},
    {-502, "DeletionControl", 26, 5},
    {-503, "UpdateControl", 26, 5},
    {-600, "Name", 26, 6},
    {-700, "Name", 26, 7},
    {-701, "Password", 26, 7},
    {-800, "Name", 26, 8},
    {-900, "Name", 26, 9},
    {-901, "ProcText", 17, 9},
    {-1000, "EnumItemValue", 26, 10},
    {-1001, "EnumItemIndex", 26, 10},
};

// Construction only names the table. The four column pointers stay null until CreateFields has
// run, which in turn needs the own table that BuildChain provides, so RDL_MakeSysItemDescription
// is the path to a usable object.
RDL_SysItemDescription::RDL_SysItemDescription(RDL_DataBase* dataBase)
    : RDL_BaseObject(dataBase, kSysItemDescriptionName, kSysItemDescriptionNumber, nullptr,
                     kRDL_NoInheritance) {
    mStructureStore = 1;
}

void RDL_SysItemDescription::CreateFields() {
    RDL_ObjectTable* own = GetOwnTable();
    mKind = own->Attach(new BF_LONG("Kind"));
    // The column targets the very table it sits in, because the owner of a property is itself a
    // record of this catalogue.
    mParentPtr = own->Attach(new RDL_SysItemPointer("ParentPtr", own));
    mColumnName = own->Attach(new BF_VarChar("ColumnName", kSysItemColumnNameMaxLength));
    mColumnType = own->Attach(new BF_BYTE("ColumnType"));
}

// The steps depend on each other: BuildChain before CreateFields, and the flags on "Kind" before
// Open. Until release, the unique_ptr destroys the table if a step throws.
RDL_SysItemDescription* RDL_MakeSysItemDescription(RDL_DataBase* dataBase) {
    auto table = std::make_unique<RDL_SysItemDescription>(dataBase);
    table->BuildChain();
    table->CreateFields();
    table->GetKindField()->SetFlags(kFieldIndexed | kFieldUnique, false);
    table->Open();
    return table.release();  // the database's table list holds it
}

// The row goes through the column buffers: they are blanked so nothing of an earlier record is
// carried over, then set, then stored by the overridden AddRecord, which also drops the kept
// lookup answers.
uint32_t RDL_SysItemDescription::AddKindRecord(RDL_SysItemId id, uint32_t owner, const char* name,
                                               int32_t valueType) {
    SetBlank();
    mKind->SetValue(id);
    mParentPtr->SetValue(owner);
    mColumnName->SetString(name);
    // The column holds one byte. The codes of the static table reach 27 at most; a value above 255
    // would be cut to its low byte.
    mColumnType->SetValue(static_cast<uint8_t>(valueType));
    return AddRecord();
}

void RDL_SysItemDescription::Fill() {
    // The owner's row number is written as if it were a RecID. "DateFormat" has owner 1 and gets
    // ParentPtr 1, which is "Database" only if the table was empty before.
    for (const RDL_SysItemInfo& row : kRDL_SysItemInfo)
        AddKindRecord(row.mId, static_cast<uint32_t>(row.mOwnerKind), row.mName, row.mValueType);
}

// Two passes are needed because the first stores owner row numbers, which are wrong once a kind
// sits elsewhere. If only kind -3 is missing from 82 undeleted records, it is added as RecID 83,
// and the second pass moves ParentPtr of -301 and its siblings from 3 to 83.
void RDL_SysItemDescription::Complete() {
    for (const RDL_SysItemInfo& row : kRDL_SysItemInfo)
        if (FindKind(row.mId) == 0)
            AddKindRecord(row.mId, static_cast<uint32_t>(row.mOwnerKind), row.mName,
                          row.mValueType);
    for (const RDL_SysItemInfo& row : kRDL_SysItemInfo) {
        if (row.mOwnerKind == 0) continue;
        // Owner kinds count from 1 and the array from 0: owner 3 reads element 2, id -3. This
        // relies on the ten kinds staying the first ten rows in order.
        const uint32_t owner = FindKind(kRDL_SysItemInfo[row.mOwnerKind - 1].mId);
        const uint32_t own = FindKind(row.mId);
        // Going to the record loads its values, so the update below changes ParentPtr and keeps
        // the other columns.
        if (own == 0 || !GetOwnTable()->GoToRecord(own)) continue;
        // Rows already correct are not written, which also spares the kept answers that each
        // UpdateRecord throws away.
        if (mParentPtr->GetValue() == owner) continue;
        mParentPtr->SetValue(owner);
        UpdateRecord();
    }
    Flush();
}

uint32_t RDL_SysItemDescription::LookUpKind(RDL_SysItemId id) {
    // The constant is cast to signed before negation, as an unsigned -1024 would wrap to a huge
    // value. Id -301 uses slot 301; 0, positive ids and ids below -1024 go to the map.
    const bool direct = id < 0 && id >= -RDL_SysItemId(kKnownDirect);
    const size_t slot = direct ? size_t(-int64_t(id)) : 0;
    if (direct && mKnownDirect[slot] != 0) return mKnownDirect[slot];
    if (!direct) {
        const auto known = mKnownKinds.find(id);
        if (known != mKnownKinds.end()) return known->second;
    }
    // The bit set belongs to this call. A null result and an empty set both end as 0.
    std::unique_ptr<KRN_BitSet> found(mKind->FindValue(&id));
    const uint32_t recID = found ? found->FindFirstFrom(1) : 0;
    // An id not catalogued yet may be added: only what was found is kept.
    if (recID != 0) {
        if (direct)
            mKnownDirect[slot] = recID;
        else
            mKnownKinds[id] = recID;
    }
    return recID;
}

void RDL_SysItemDescription::ForgetKnownKinds() {
    // Zeroing keeps the 1025 elements in place; clearing the vector would leave LookUpKind
    // indexing past its end.
    std::fill(mKnownDirect.begin(), mKnownDirect.end(), 0u);
    mKnownKinds.clear();
}

void RDL_SysItemDescription::RebuildKindIndex() {
    // Answers read from the old index must not outlive it.
    ForgetKnownKinds();
    mKind->RebuildIndex();
}

uint32_t RDL_SysItemDescription::AddRecord() {
    // Forgetting comes before the base call, so no old answer survives even if that call throws.
    ForgetKnownKinds();
    return RDL_BaseObject::AddRecord();
}

void RDL_SysItemDescription::UpdateRecord() {
    // An update may change "Kind" itself, so a kept RecID could end up naming a record of another
    // id.
    ForgetKnownKinds();
    RDL_BaseObject::UpdateRecord();
}

bool RDL_SysItemDescription::DeleteRecord() {
    // A kept answer would otherwise go on naming the deleted record. When nothing is deleted, the
    // cost is only a fresh lookup.
    ForgetKnownKinds();
    return RDL_BaseObject::DeleteRecord();
}

void RDL_SysItemDescription::CheckKindIndex() {
    KRN_Table* own = GetOwnTable();
    const auto check = [&] {
        const uint32_t current = mKind->GetRecID();
        const uint32_t physical = own->GetPhysicalCount();
        for (uint32_t r = 1; r <= physical; ++r) {
            // The physical count includes records that are not live, and those have no index entry
            // to demand.
            if (!own->IsLive(r)) continue;
            RDL_SysItemId id = 0;
            mKind->ReadValue(r, &id);
            // The field's RecID is put back right after each read, before anything below can
            // throw.
            mKind->SetRecID(current);
            // The index is asked directly, not through LookUpKind, which yields just the lowest
            // RecID. Testing for r itself lets two records with the same id both pass.
            const std::unique_ptr<KRN_BitSet> found(mKind->FindValue(&id));
            if (!found || !found->Contains(r))
                KRN_RaiseCorruption(kErrCantReadDomain, "catalogue index misses a kind");
        }
    };
    ForgetKnownKinds();
    try {
        check();
    } catch (const xKRN_IndexError&) {
        RebuildKindIndex();
        // This second run is outside the try block, so an error in it reaches the caller.
        check();
    }
}

// Only a thrown index error leads to a rebuild; an id that is simply absent returns 0 and leaves
// the index as it is.
uint32_t RDL_SysItemDescription::FindKind(RDL_SysItemId id) {
    try {
        return LookUpKind(id);
    } catch (const xKRN_IndexError&) {
        // (1): one rebuild, one more try; a second failure is the caller's.
        RebuildKindIndex();
        return LookUpKind(id);
    }
}
