// Shared by the public field tests: a stored table T of a fresh database
// made through the relational layer, whose columns the tests create one by
// one and bind public field objects to.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/ZKT_Field.h"
#include "fields/KRN_BaseField.h"
#include "kernel/KRN_Language.h"
#include "tables/KRN_Engine.h"
#include "tables/RDL_BaseObject.h"
#include "tables/RDL_DataBase.h"
#include "tests/fields/FieldTableTestSupport.h"
#include "tests/kernel/KRN_DataFileTestSupport.h"

namespace api_test {

class StoredTableTest : public datafile_test::DataFileTest {
protected:
    void SetUp() override {
        DataFileTest::SetUp();
        KRN_InitEngine();
        mDb = std::make_unique<RDL_DataBase>();
        mDb->Create(Path("api").c_str(), field_test::kTestSegmentSize,
                    field_test::kOwnFilesStorageMode, field_test::kLittleEndian);
        mT = RDL_MakeBaseObject(mDb.get(), "T", nullptr, kRDL_NoInheritance, false);
        mT->Open();
    }
    void TearDown() override {
        mT = nullptr;
        mDb.reset();
        KRN_ShutDownEngine();
        // Other tests of this binary expect the languages as they were.
        KRN_InitLanguages();
        DataFileTest::TearDown();
    }

    // A new column of T; parameter: the string and binary length or the
    // segment size (0: the class's default).
    KRN_BaseField* Column(const std::string& name, KRN_FieldType type, uint32_t parameter = 0,
                          const char* language = nullptr) {
        KRN_BaseField* f = mT->CreateField(name.c_str(), type, parameter, language, nullptr);
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // Binds a public field to a new column of its own class as the table
    // object does for a declared field: the column gets the field's flags,
    // then the field its parameters.
    template <class Z>
    Z* Bind(std::unique_ptr<Z>& field, KRN_FieldType type, uint32_t parameter = 0) {
        KRN_BaseField* column = Column(field->GetName(), type, parameter);
        if (field->GetLocalFlags() != 0) column->SetFlags(field->GetLocalFlags(), true);
        field->SetEngineField(column);
        field->ApplyParameters();
        return field.get();
    }
    // The engine field's text of its current value ("<null>" for NULL).
    static std::string EngineText(KRN_BaseField* f) {
        std::unique_ptr<KRN_String> text(f->GetString(200));
        return text ? text->CStr() : "<null>";
    }
    // Adds the current values as a record, blanks the buffers and reads
    // the record back.
    void StoreAndReload() {
        ASSERT_NE(mT->AddRecord(), 0u);
        mT->SetBlank();
        ASSERT_TRUE(mT->LastRecord());
    }

    std::unique_ptr<RDL_DataBase> mDb;
    RDL_BaseObject* mT = nullptr;
};

}  // namespace api_test
