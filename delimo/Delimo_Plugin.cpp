// Delimo_Plugin: the plug-in's entry point, its one module method and the
// database cursor callbacks the host calls.
//
// REALPluginMain announces the interface version, registers the cursor
// definition and then the method "OpenCSVCursor". Host services are fetched by
// name through the host's resolver on first use and kept once found; a missing
// service is asked for again on the next use and meanwhile behaves as absent.
// Relies on plugin/plugin_interface.h (types only) and Delimo_CursorState. Never
// releases the borrowed path string, and never leaves a file open or a state
// allocated when no cursor is handed to the host.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "delimo/Delimo_CursorState.h"
#include "plugin/plugin_interface.h"

namespace {

HostResolver gResolver = nullptr;

// One host service: its name and the entry point once the host has given one.
struct Service {
    const char* name;
    void* entry;
};

Service gRegisterPluginVersion{HOST_SERVICE_REGISTER_PLUGIN_VERSION, nullptr};
Service gRegisterDBCursor{HOST_SERVICE_REGISTER_DB_CURSOR, nullptr};
Service gRegisterMethod{HOST_SERVICE_REGISTER_METHOD, nullptr};
Service gPathFromFolderItem{HOST_SERVICE_PATH_FROM_FOLDER_ITEM, nullptr};
Service gDBCursorFromDBCursor{HOST_SERVICE_DB_CURSOR_FROM_DB_CURSOR, nullptr};

template <typename Fn>
Fn Fetch(Service& service) {
    if (service.entry == nullptr && gResolver != nullptr) service.entry = gResolver(service.name);
    return reinterpret_cast<Fn>(service.entry);
}

// The path of a FolderItem as a zero-terminated copy for the caller to free,
// or null: for no path, or a path that could name no file. The host keeps its
// string (it is never released here); only its length word is trusted, so
// nothing past it is read, and a path holding a zero byte is refused rather
// than cut short to another file's name.
char* CopyPathOf(HostObject folderItem) {
    auto pathFromFolderItem = Fetch<HostPathFromFolderItemFn>(gPathFromFolderItem);
    if (pathFromFolderItem == nullptr) return nullptr;
    HostString path = pathFromFolderItem(folderItem);
    if (path == nullptr || path->data == nullptr) return nullptr;
    intptr_t length = HostStringLength(path);
    if (length < 0) return nullptr;
    const char* chars = HostStringChars(path);
    size_t size = static_cast<size_t>(length);
    if (std::memchr(chars, 0, size) != nullptr) return nullptr;
    char* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, chars, size);
    copy[size] = '\0';
    return copy;
}

Delimo_CursorState* StateOf(void* state) {
    return static_cast<Delimo_CursorState*>(state);
}

void Delimo_CloseCursor(void* state) {
    Delimo_DeleteCursorState(StateOf(state));
}

int32_t Delimo_ColumnCount(void* state) {
    return StateOf(state)->mColumnCount;
}

void Delimo_ColumnValue(void* state, int32_t index, const void** value, uint8_t* type,
                        int32_t* length) {
    const Delimo_CursorState* cursor = StateOf(state);
    bool inRow = index >= 0 && index < cursor->mColumnCount;
    if (value != nullptr) {
        *value = inRow ? cursor->mBuffer + cursor->mColumnOffsets[index] : nullptr;
    }
    if (type != nullptr) *type = inRow ? HOST_CURSOR_COLUMN_TYPE_TEXT : 0;
    if (length != nullptr) {
        *length = inRow ? static_cast<int32_t>(cursor->mColumnLengths[index]) : 0;
    }
}

HostBoolean Delimo_NextRow(void* state) {
    Delimo_CursorState* cursor = StateOf(state);
    if (!cursor->mHasRow) return 0;
    if (cursor->mFirstRowPending) {
        cursor->mFirstRowPending = false;
        return 1;
    }
    cursor->mHasRow = Delimo_ReadRow(cursor);
    return cursor->mHasRow ? 1 : 0;
}

const HostDBCursorDefinition Delimo_CursorDef = {
    HOST_RECORD_VERSION,
    0,
    &Delimo_CloseCursor,
    &Delimo_ColumnCount,
    nullptr,
    nullptr,
    &Delimo_ColumnValue,
    nullptr,
    &Delimo_NextRow,
    {},
};

HostObject OpenCSVCursor(HostObject folderItem) {
    char* path = CopyPathOf(folderItem);
    if (path == nullptr) return nullptr;
    Delimo_CursorState* state = Delimo_OpenCursorState(path);
    std::free(path);
    if (state == nullptr) return nullptr;
    auto dbCursorFromDBCursor = Fetch<HostDBCursorFromDBCursorFn>(gDBCursorFromDBCursor);
    HostObject cursor =
        dbCursorFromDBCursor != nullptr ? dbCursorFromDBCursor(state, &Delimo_CursorDef) : nullptr;
    // Without a cursor the host will never call close: the state is still ours.
    if (cursor == nullptr) Delimo_DeleteCursorState(state);
    return cursor;
}

const HostMethodEntry Delimo_OpenMethod = {
    reinterpret_cast<HostProc>(&OpenCSVCursor),
    nullptr,
    "OpenCSVCursor(f As FolderItem) As DatabaseCursor",
};

void Delimo_Entry() {
    if (auto registerDBCursor = Fetch<HostPluginRegisterDBCursorFn>(gRegisterDBCursor)) {
        registerDBCursor(&Delimo_CursorDef);
    }
    if (auto registerMethod = Fetch<HostPluginRegisterMethodFn>(gRegisterMethod)) {
        registerMethod(&Delimo_OpenMethod);
    }
}

}  // namespace

extern "C" void REALPluginMain(HostResolver resolver) {
    gResolver = resolver;
    for (Service* service : {&gRegisterPluginVersion, &gRegisterDBCursor, &gRegisterMethod,
                             &gPathFromFolderItem, &gDBCursorFromDBCursor}) {
        service->entry = nullptr;
    }
    if (auto registerPluginVersion = Fetch<HostRegisterPluginVersionFn>(gRegisterPluginVersion)) {
        registerPluginVersion(HOST_PLUGIN_INTERFACE_VERSION);
    }
    Delimo_Entry();
}
