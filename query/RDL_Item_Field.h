// The field reference items: the leaves of an expression tree that stand for
// one field of the owner table (kind 5), and RDL_MakeFieldItem, which picks
// the item class from the field's type code:
//
// | code                         | item                         | result type |
// |------------------------------|------------------------------|-------------|
// | 1, 2, 3 Enum, Boolean, Byte  | _TypeField<uint8_t>          | integer     |
// | 4, 5 Short, UShort           | _TypeField<int16_t/uint16_t> | integer     |
// | 6, 22 Long, Medium           | _TypeField<int32_t>          | integer     |
// | 7, 15, 23, 30 ULong, ObjPtr, | _TypeField<uint32_t>         | integer     |
// |   UMedium, ID                |                              |             |
// | 27, 28 Long Long, ULong Long | _TypeField<int64_t/uint64_t> | integer     |
// | 8, 9 Float, Double           | _TypeField<float/double>     | floating    |
// | 10, 26 String, VarChar       | _StringField                 | text        |
// | 12, 13, 14 Date, Time, DTime | _StringField                 | text        |
// | 24, 25 Fixed/VarBinary       | _StringField                 | undecided   |
// | 17 Text                      | _TextField                   | text        |
// | any other                    | none                         |             |
//
// A calculated field (Method flag) gets _TypeMethod<T> in place of
// _TypeField<T>: its numeric reads evaluate the method for the record.
//
// Which buffer a read uses: when the field holds the record asked for (the
// table's current record, or the last record the table loaded), its own
// value buffer as it stands, unsaved edits included, and nothing is read.
// Any other record is read into a buffer of the item's own, with the field
// pointed at it for that one read and put back afterwards, so evaluating an
// expression over other records never disturbs the table's current record
// (the lazy index build of a calculated field runs inside AddRecord, with
// the new record pending). Such a record is read again at every read: the
// item cannot know whether it was stored anew since.
//
// Record numbers are those of the own table of the base object the field
// belongs to (its expression's owner). A field the object inherits lives
// in a table further up the object's chain, whose records are numbered
// apart: a read goes to the record that the TablePtr of each table on the
// way names, so a method over an inherited field reads the object's own
// record and not the one of the same number in the parent.
//
// Relies on the field interface (KRN_BaseField); text comes from the
// field's own text form, in its database's date and time settings.
// Must never:
//  (1) change the value, NULL flag, changed flag or loaded RecID of a field
//      for a read of another record;
//  (2) read a value buffer past the field's value size.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>

#include "fields/BF_Numbers.h"
#include "fields/KRN_BaseField.h"
#include "query/RDL_Item.h"

class RDL_Item_Field : public RDL_Item {
public:
    // The field must outlive the item; it is not owned.
    explicit RDL_Item_Field(KRN_BaseField* field);

    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    KRN_String* GetStringObject(uint32_t recID, uint32_t maxLength) override;
    bool IsChanged() const override;
    bool UsesField(const KRN_BaseField* field) const override;

    KRN_BaseField* GetField() const { return mField; }
    // Copies at most size bytes of the record's value bytes into buffer
    // (after evaluating a calculated field) and sets the NULL flag; false
    // for NULL. The date functions read packed values through it.
    bool ReadValueBytes(uint32_t recID, void* buffer, uint32_t size);

protected:
    // How a read brings the record's value into the buffer it uses.
    enum class Load : uint8_t {
        kText,    // the stored value; a calculated field's text evaluates itself
        kNumber,  // the stored value, or a calculated field evaluated
    };
    // Points the field at the record for the scope of one read.
    class Record {
    public:
        Record(RDL_Item_Field& item, uint32_t recID, Load load);
        // The value bytes the read uses (GetDataSize bytes).
        const uint8_t* Bytes() const;

    private:
        // When the field holds another record: the field pointed at the
        // item's buffer, and its state put back on destruction (also when
        // the read raises).
        class Redirect {
        public:
            // Inline: a read of the field's own record, the one every
            // record walk makes, costs one comparison here.
            Redirect(RDL_Item_Field& item, uint32_t recID) : mField(item.mField) {
                if (mField->GetRecID() != recID) Begin(item, recID);
            }
            ~Redirect() {
                if (mActive) End();
            }
            Redirect(const Redirect&) = delete;
            Redirect& operator=(const Redirect&) = delete;
            bool IsActive() const { return mActive; }

        private:
            void Begin(RDL_Item_Field& item, uint32_t recID);
            void End();
            KRN_BaseField* mField;
            bool mActive = false;
            uint8_t* mSavedValue = nullptr;
            uint32_t mSavedRecID = 0;
            bool mSavedNull = false;
            bool mSavedChanged = false;
        };
        KRN_BaseField* mField;
        uint32_t mRecID;  // the record in the field's own table
        Redirect mRedirect;
    };

    KRN_BaseField* mField;

private:
    // The item's buffer for records other than the field's own (grown to the
    // field's value size on first use).
    std::unique_ptr<uint8_t[]> mOwnBuffer;
    uint32_t mOwnSize = 0;
};

// A calculated field's item: IsChanged asks the compiled method.
class RDL_Item_Method : public RDL_Item_Field {
public:
    using RDL_Item_Field::RDL_Item_Field;
    bool IsChanged() const override;
};

// Numeric reads of a field whose value buffer holds a T (Medium and UMedium:
// 3 bytes, sign- or zero-extended). Base is RDL_Item_Field for a stored
// field and RDL_Item_Method for a calculated one.
template <class T, class Base>
class RDL_Item_Typed final : public Base {
    static_assert(std::is_arithmetic_v<T>);

public:
    explicit RDL_Item_Typed(KRN_BaseField* field);
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;
    // A stored number of the field's own table is read by column: the
    // values of up to a batch of records at a time from its data file (the
    // field's own record from its buffer, as the single read takes it).
    void GetLongs(const RDL_Batch& batch, int32_t* values, uint8_t* nulls) override;
    void GetLLongs(const RDL_Batch& batch, int64_t* values, uint8_t* nulls) override;
    void GetDoubles(const RDL_Batch& batch, double* values, uint8_t* nulls) override;

private:
    // The record's value; false for NULL (the value is then 0).
    bool Read(uint32_t recID, T& value);
    // The value the bytes hold.
    T Decode(const uint8_t* bytes) const;
    template <class W>
    void ReadBatch(const RDL_Batch& batch, W* values, uint8_t* nulls);
    // The field as a number ReadColumn can read now, or null.
    BF_FixedNumber* Column() const;
    bool mMedium;               // a 3-byte Medium or UMedium
    BF_FixedNumber* mNumber;    // the field, when it is a fixed-size number
};

// Made by RDL_MakeFieldItem only (its members are defined beside it).
template <class T>
using RDL_Item_TypeField = RDL_Item_Typed<T, RDL_Item_Field>;
template <class T>
using RDL_Item_TypeMethod = RDL_Item_Typed<T, RDL_Item_Method>;

// Numeric reads by parsing the value buffer as text, at most the field's
// value size (so a Date, Time or binary buffer, which holds no text, gives
// what its bytes read as, never a read past it): GetLong decimal, GetLLong
// the "%lli" scan (so "012" is 10), GetDouble a decimal number only (a
// stored "0x1F" or "Infinity" is 0.0), in the "C" locale.
// IsChanged is RDL_Item_Method's, which answers a stored field's own flag.
class RDL_Item_StringField final : public RDL_Item_Method {
public:
    RDL_Item_StringField(KRN_BaseField* field, RDL_ResultType type);
    int32_t GetLong(uint32_t recID) override;
    int64_t GetLLong(uint32_t recID) override;
    double GetDouble(uint32_t recID) override;

private:
    // The value bytes as a terminated text; false for NULL.
    bool ReadText(uint32_t recID, KRN_String& text);
};

// A Text field: its length varies by record; numeric reads are NULL with 0;
// GetString reads a NULL text as an empty text that is not NULL.
class RDL_Item_TextField final : public RDL_Item_Field {
public:
    explicit RDL_Item_TextField(KRN_BaseField* field);
    char* GetString(uint32_t recID, char* buffer, uint32_t size) override;
    uint32_t GetLength(uint32_t recID) override;
};

// A new item over the field, owned by the caller, or null for a type code
// without an item class (no type, Sound, Picture, Movie, BLOB, Long Double,
// or beyond the table).
RDL_Item* RDL_MakeFieldItem(KRN_BaseField* field);
