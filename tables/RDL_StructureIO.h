// RDL_StructureIO: the stored form of a database's structure, for
// RDL_DataBase (its Database item, the order of loading and saving, the old
// structure stream) and RDL_BaseObject (its BaseObject item, its fields'
// items, its record of the old stream). The member operations of both
// classes that this form needs are defined in RDL_StructureIO.cpp.
//
// The structure store holds one Database item (kind -1, under parent 0)
// whose property items carry the database's settings, and under it one
// BaseObject item (kind -2) per stored table; a table's Field items (kind
// -3) stand under its item. Every value is text; numbers are decimal text,
// read back as their leading decimal number (0 without one).
//
// Database item properties:
// | id   | property           | text                                        |
// |------|--------------------|---------------------------------------------|
// | -100 | DateFormat         | date order 0..2 (another: month-day-year)   |
// | -101 | DateSep            | one printable character (else '/')          |
// | -102 | TimeSep            | one printable character (else ':')          |
// | -103 | DateCentury1       | century added above the bound (none: 1900)  |
// | -104 | DateCentury2       | century added up to the bound (none: 2000)  |
// | -105 | DateBound          | two-digit-year bound 0..65535 (none: 20)    |
// | -106 | Encrypted          | 1 while a data key is set                   |
// | -107 | StructureEncrypted | 1 while a structure key is set              |
// | -108 | TimeOut            | unsigned decimal                            |
// | -110 | BaseObjectLastID   | the last table number                       |
// | -111 | FieldLastID        | unsigned decimal                            |
// | -112 | EncryptedExample   | the data key's check text                   |
//
// BaseObject item properties:
// | id   | property           | text                                        |
// |------|--------------------|---------------------------------------------|
// | -200 | Name               | the table's name                            |
// | -201 | Encrypted          | 1 when the table holds an enciphering key   |
// | -202 | BaseObjectID       | the table number, 1..kLastUserTableNumber   |
// | -203 | Parent             | the parent's name; empty without one        |
// | -204 | InheritanceType    | 0, 1 or 2                                   |
// | -205 | Abstract           | set when the low 16 bits are not 0          |
// | -206 | EncryptedExample   | check text of a key of the table's own      |
//
// One table's record of the old structure stream (formats up to 390), at
// its position in the stream; numbers in the description file's byte order,
// texts as a u32 length and that many bytes. n, m: the lengths of the name
// and of the parent's name.
// | offset     | size | field                                            |
// |------------|------|--------------------------------------------------|
// | 0          | 4    | n (u32), at most kRDL_MaxStreamName              |
// | 4          | n    | name                                             |
// | 4 + n      | 4    | table number (i32)                               |
// | 8 + n      | 4    | m (u32), at most kRDL_MaxStreamName              |
// | 12 + n     | m    | parent's name (m = 0 without a parent)           |
// | 12 + n + m | 2    | inheritance type (u16)                           |
// | 14 + n + m | 2    | abstract (u16, 0 or 1)                           |
// | 16 + n + m | 4    | k (u32): the own table's user fields             |
// | 20 + n + m | -    | k field records (KRN_BaseField::WriteToStream)   |
// | then       | 4    | c (u32): the children                            |
// | then       | -    | c records of this layout, nested                 |
// The stream: u32 count of the tables without a parent, their records,
// u32 count of links, the links' records.
//
// Relies on the structure store (KRN_StructureStore), the field factory
// and the fields' own description readers. Must never:
//  (1) load a table before its parent, or without the parent it names: a
//      Parent that names no table (or a parent cycle) is refused with
//      kErrCantReadDomain (321);
//  (2) give two tables one number, a number of 0 or below or a system
//      table's, or one name (compared without regard to case), or a user
//      table a system table's name: 321;
//  (3) read a name past the stream's end or one longer than
//      kRDL_MaxStreamName, or nest stream records deeper than
//      kRDL_MaxStreamDepth: 321;
//  (4) keep a last table number below a loaded table's number (the next
//      table would reuse its files): it is raised and stored.
// The structure loaded from items is checked whole before the first table
// is made, so a refused structure leaves no table behind.
#pragma once

#include <cstdint>

class KRN_FileStream;
class KRN_StructureStore;
class RDL_BaseObject;

// The longest table or parent name of a stream record.
inline constexpr uint32_t kRDL_MaxStreamName = 255;
// How deep stream records nest (a chain of that many tables).
inline constexpr uint32_t kRDL_MaxStreamDepth = 64;

// A new table of RDL_CurrentDataBase made from its BaseObject item, its
// fields loaded and its chain opened; it joins the table list. 321 for a
// damaged item (1, 2), 521 for a parent whose children have the other
// inheritance type; a refused table is not kept.
RDL_BaseObject* RDL_LoadBaseObject(KRN_StructureStore* store, uint32_t item);

// A new table of RDL_CurrentDataBase made from the stream record at the
// stream's position, with the tables nested in it; errors as for
// RDL_LoadBaseObject. A refused record is not kept, nor any table nested in
// it; the tables of the records read before it are.
RDL_BaseObject* RDL_ReadBaseObject(KRN_FileStream& stream);
