// quickstart: the engine used from C++ through its public objects. Creates a
// database with one table (a Long and a String field), adds three records,
// closes it, opens it again and finds one record by example.
//   build/examples/quickstart [FOLDER]   (default: ./quickstart-db; its
//   people.* files are made anew)
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "api/ZKT_BaseObject.h"
#include "api/ZKT_DataBase.h"
#include "api/ZKT_Globals.h"
#include "api/ZKT_NumberFields.h"
#include "api/ZKT_StringFields.h"
#include "kernel/KRN_Cache.h"
#include "kernel/KRN_Encryption.h"
#include "kernel/KRN_Exception.h"
#include "kernel/KRN_Set.h"

// A program declares its tables as objects; the fields join the table
// declared last. The database object owns them all.
struct People {
    ZKT_BaseObject* table = new ZKT_BaseObject("People");
    ZKT_Long* id = new ZKT_Long("Id", kFieldIndexed);
    ZKT_String* name = new ZKT_String("Name", 40, nullptr, kFieldIndexed);
};

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "quickstart-db";
    std::filesystem::create_directories(folder);
    for (const char* extension : {".zds", ".dat", ".ind", ".blb"})
        std::filesystem::remove(folder / (std::string("people") + extension));
    const std::string path = (folder / "people.zds").string();

    KRN_InitCaches(4u << 20);  // the main cache, 4 MiB
    ZKT_Init();
    int status = 0;
    try {
        auto* db = new ZKT_DataBase();  // the current database: tables join it
        People people;
        db->Create(path.c_str(), 4096, 4, 0);  // 4 KiB segments, a file per kind
        const char* names[] = {"Ada", "Bob", "Cyd"};
        for (int32_t i = 0; i < 3; ++i) {
            people.table->SetBlank();
            people.id->SetValue(i + 1);
            people.name->SetValue(names[i]);
            people.table->AddRecord();
        }
        db->Close();  // flushes; a write that failed is raised here
        delete db;

        // Opened again by a new database object: the declared table is
        // bound to the stored one by name.
        db = new ZKT_DataBase();
        People again;
        db->Open(path.c_str(), KRN_SmartPtr<KRN_EncryptionKey>());
        std::printf("%u records in %s\n", again.table->GetRecordCount(), again.table->GetName());
        ZKT_SearchRequest request;
        request.AddCondition(again.name, "Bob");
        std::unique_ptr<KRN_Set> found(again.table->Find(request));
        if (found != nullptr && found->GetCount() == 1) {
            std::unique_ptr<KRN_SetIterator> it(found->MakeIterator());
            again.table->GoToRecID(it->FirstItem());
            std::printf("found RecID %u: Id %d, Name %s\n", again.table->GetRecID(),
                        again.id->GetValue(), again.name->GetValue());
        } else {
            std::printf("Bob not found\n");
            status = 1;
        }
        db->Close();
        delete db;
    } catch (const xKRN_Exception& e) {
        KRN_String text;
        e.GetErrorText(&text);
        std::fprintf(stderr, "quickstart: %d %s\n", e.GetCode(), text.CStr());
        status = 1;
    }
    ZKT_ShutDown();
    KRN_FreeCaches();
    return status;
}
