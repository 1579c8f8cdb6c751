// KRN_RowSource and KRN_RowSink: what the text exporter reads its rows from
// and what the text importer hands its rows to, so that a cursor (a layer
// above this one) can be either without this layer knowing it.
//
// A source is walked once, first row to last; each move loads the row's
// values into the source's fields, which the exporter then reads. A sink
// gets the rows one at a time: the importer blanks the row, fills the
// target fields and asks the sink to add it. Neither interface owns the
// fields it hands out.
#pragma once

#include <cstdint>

class KRN_BaseField;

class KRN_RowSource {
public:
    virtual ~KRN_RowSource() = default;
    // The columns, 1-based, in the order they are written.
    virtual uint16_t GetFieldCount() = 0;
    virtual KRN_BaseField* GetField(uint16_t position) = 0;
    virtual uint32_t GetRecordCount() = 0;
    // Move to the first / next row and load its values; false when none.
    virtual bool FirstRecord() = 0;
    virtual bool NextRecord() = 0;
};

class KRN_RowSink {
public:
    virtual ~KRN_RowSink() = default;
    // Once, before the first row; inputBytes: the length of the text.
    virtual void BeginRows(uint64_t inputBytes) = 0;
    // Every field a row can fill blanked (NULL).
    virtual void BlankRow() = 0;
    // Adds the filled row; its record identifier. A row a unique field
    // refuses raises xKRN_FieldIsUnique (344) and adds nothing.
    virtual uint32_t AddRow() = 0;
    // Once, after the last row, also when the import ends by an exception;
    // may raise only when the rows ended normally.
    virtual void EndRows() = 0;
};
