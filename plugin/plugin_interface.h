/*
 * plugin_interface.h: the plain-C contract between a host and its plug-ins.
 *
 * Both the plug-ins (Zenplug, Delimo, test probes) and the stand-in host include
 * this header; including it links nothing. It gives the shared types, the
 * records a plug-in hands to the host, one function-pointer type and one name
 * constant per host service, and the entry point every plug-in exports.
 *
 * Every record word is pointer-sized (intptr_t or a pointer), so a record that
 * carries addresses keeps its word positions on 64-bit machines. The host keeps
 * the pointers it is given (records are static in the plug-in) and may write the
 * data-offset word of a class record. Never reorder or rename a member here:
 * plug-ins and the host are built separately; add only.
 */
#ifndef HOST_PLUGIN_INTERFACE_H
#define HOST_PLUGIN_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ------------------------------------------------------- */

/* Any host object: class instance, FolderItem, MemoryBlock, Picture, string
 * array, DatabaseCursor. A class's instance data lies at
 * (char*)object + that class's data offset. Nil is NULL. */
typedef struct HostObjectOpaque* HostObject;

/* The host string record. Only `data` and `length` belong to the contract; the
 * other two words are the host's own. `data` points at a one-byte length prefix
 * followed by the characters and a zero byte, so the characters start at
 * data + 1. The prefix cannot hold lengths above 255: trust only `length`.
 * A plug-in that built a string with no content may write its bytes into
 * data + 1 and lower `length` (never raise it). */
typedef struct HostStringRecord {
    uintptr_t hostWord1;
    unsigned char* data;
    intptr_t hostWord3;
    intptr_t length;
} HostStringRecord;

/* A host string reference; nil (NULL) reads as the empty text. */
typedef HostStringRecord* HostString;

/* Host Boolean: 0 is false, any other value true; the host answers 0 or 1. */
typedef int32_t HostBoolean;

/* Any function placed in a record whose exact type follows its declaration or
 * its property type. Call it only after casting back to that exact type. */
typedef void (*HostProc)(void);

/* The resolver: a service name in, the service's entry point or NULL out. */
typedef void* (*HostResolver)(const char* name);

/* ---- Constants --------------------------------------------------------- */

#define HOST_PLUGIN_INTERFACE_VERSION 5 /* given to RegisterPluginVersion */
#define HOST_RECORD_VERSION 5           /* class and cursor definition records */
#define HOST_CLASS_HOST_LIST_WORDS 7    /* words 12-18 of a class record */
#define HOST_DB_CURSOR_SLOT_COUNT 19
#define HOST_DB_CURSOR_UNUSED_TAIL 12  /* slots 7 to 18 */
#define HOST_CURSOR_COLUMN_TYPE_TEXT 5 /* the type byte of a text value */
#define HOST_PICTURE_KIND_DIB 1        /* HostPictureDescription.kind */
#define HOST_PICTURE_TAKES_DIB 1       /* REALBuildPictureFromDIB flag */

/* ---- Records ----------------------------------------------------------- */

/* Class constructor and destructor: the new or the dying instance. */
typedef void (*HostInstanceProc)(HostObject self);

/* Property entry, 10 words. Getter: T (*)(HostObject self, intptr_t param).
 * Setter (NULL for read-only): void (*)(HostObject self, intptr_t param, T). */
typedef struct HostPropertyEntry {
    const char* group;
    const char* name;
    const char* type; /* "Integer", "String", "Boolean", "Single", "Double", a class */
    intptr_t flags;
    HostProc getter;
    HostProc setter;
    intptr_t param;
    const void* editor;
    intptr_t enumCount;
    const void* enumTable;
} HostPropertyEntry;

/* Method entry, 3 words; module methods use the same entry. A class method
 * receives the instance first, a module method only its declared parameters. */
typedef struct HostMethodEntry {
    HostProc function;
    HostProc secondFunction; /* always NULL */
    const char* declaration; /* e.g. "Name(a as integer, b as string) as integer" */
} HostMethodEntry;

/* Class definition record, 18 words. The host writes dataOffset. */
typedef struct HostClassDefinition {
    intptr_t version; /* HOST_RECORD_VERSION */
    const char* name;
    const char* superName; /* NULL, or an already registered class */
    intptr_t dataSize;     /* bytes this class adds to every instance */
    intptr_t dataOffset;   /* written by the host */
    HostInstanceProc constructor;
    HostInstanceProc destructor;
    HostPropertyEntry* properties;
    intptr_t propertyCount;
    HostMethodEntry* methods;
    intptr_t methodCount;
    intptr_t hostLists[HOST_CLASS_HOST_LIST_WORDS]; /* all 0 */
} HostClassDefinition;

/* Picture description, filled by lockPictureDescription. */
typedef struct HostPictureDescription {
    intptr_t kind;   /* HOST_PICTURE_KIND_DIB */
    void* dibHandle; /* packed DIB in global memory */
    intptr_t width;
    intptr_t height;
} HostPictureDescription;

/* Database cursor callbacks; `state` is what the plug-in gave
 * REALdbCursorFromDBCursor. Every out argument of columnValue may be NULL. */
typedef void (*HostCursorCloseProc)(void* state);
typedef int32_t (*HostCursorColumnCountProc)(void* state);
typedef void (*HostCursorColumnValueProc)(void* state, int32_t index, const void** value,
                                          uint8_t* type, int32_t* length);
typedef HostBoolean (*HostCursorNextRowProc)(void* state);

/* Database cursor definition, 21 words: version, reserved, 19 slots. The host
 * calls only the slots below; the unused ones must be NULL. */
typedef struct HostDBCursorDefinition {
    intptr_t version; /* HOST_RECORD_VERSION */
    intptr_t reserved;
    HostCursorCloseProc close;             /* slot 0 */
    HostCursorColumnCountProc columnCount; /* slot 1 */
    HostProc unused2;
    HostProc unused3;
    HostCursorColumnValueProc columnValue; /* slot 4 */
    HostProc unused5;
    HostCursorNextRowProc nextRow; /* slot 6 */
    HostProc unusedTail[HOST_DB_CURSOR_UNUSED_TAIL];
} HostDBCursorDefinition;

/* Word counts are part of the contract. */
#ifdef __cplusplus
#define HOST_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define HOST_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
HOST_STATIC_ASSERT(sizeof(HostStringRecord) == 4 * sizeof(void*), "string record: 4 words");
HOST_STATIC_ASSERT(sizeof(HostPropertyEntry) == 10 * sizeof(void*), "property entry: 10 words");
HOST_STATIC_ASSERT(sizeof(HostMethodEntry) == 3 * sizeof(void*), "method entry: 3 words");
HOST_STATIC_ASSERT(sizeof(HostClassDefinition) == 18 * sizeof(void*), "class record: 18 words");
HOST_STATIC_ASSERT(sizeof(HostPictureDescription) == 4 * sizeof(void*), "picture: 4 words");
HOST_STATIC_ASSERT(sizeof(HostDBCursorDefinition) == 21 * sizeof(void*), "cursor: 21 words");

/* ---- Host services: one type and one name each ------------------------- */

typedef void (*HostRegisterPluginVersionFn)(int32_t version);
typedef void (*HostPluginRegisterClassFn)(HostClassDefinition* definition);
typedef void (*HostPluginRegisterMethodFn)(const HostMethodEntry* entry);
typedef double (*HostGetVersionFn)(void);
typedef HostObject (*HostPluginNewInstanceFn)(const char* className);
typedef void (*HostLockObjectFn)(HostObject object);
typedef void (*HostUnlockObjectFn)(HostObject object);
typedef HostString (*HostBuildStringFn)(const void* bytes, int32_t length);
typedef const char* (*HostStringGetCStringFn)(HostString string);
typedef void (*HostUnlockStringFn)(HostString string);
typedef HostString (*HostPathFromFolderItemFn)(HostObject folderItem);
typedef int32_t (*HostRuntimeUBoundFn)(HostObject array);
typedef HostString (*HostReadStringArrayFn)(HostObject array, int32_t index);
typedef HostObject (*HostNewMemoryBlockFn)(int32_t size);
typedef void* (*HostMemoryBlockGetPtrFn)(HostObject block);
typedef int32_t (*HostMemoryBlockGetSizeFn)(HostObject block);
typedef int32_t (*HostLockPictureDescriptionFn)(HostObject picture,
                                                HostPictureDescription* description);
typedef void (*HostUnlockPictureDescriptionFn)(HostObject picture);
typedef HostObject (*HostBuildPictureFromDIBFn)(void* dibHandle, int32_t takeOver);
typedef HostBoolean (*HostInRuntimeFn)(void);
typedef void (*HostPluginRegisterDBCursorFn)(const HostDBCursorDefinition* definition);
typedef HostObject (*HostDBCursorFromDBCursorFn)(void* state,
                                                 const HostDBCursorDefinition* definition);

#define HOST_SERVICE_REGISTER_PLUGIN_VERSION "RegisterPluginVersion"
#define HOST_SERVICE_REGISTER_CLASS "PluginRegisterClass"
#define HOST_SERVICE_REGISTER_METHOD "PluginRegisterMethod"
#define HOST_SERVICE_GET_VERSION "REALGetRBVersion"
#define HOST_SERVICE_NEW_INSTANCE "PluginNewInstance"
#define HOST_SERVICE_LOCK_OBJECT "REALLockObject"
#define HOST_SERVICE_UNLOCK_OBJECT "REALUnlockObject"
#define HOST_SERVICE_BUILD_STRING "REALBuildString"
#define HOST_SERVICE_STRING_GET_CSTRING "StringGetCString"
#define HOST_SERVICE_UNLOCK_STRING "REALUnlockString"
#define HOST_SERVICE_PATH_FROM_FOLDER_ITEM "REALpathFromFolderItem"
#define HOST_SERVICE_RUNTIME_UBOUND "RuntimeUBound"
#define HOST_SERVICE_READ_STRING_ARRAY "RuntimeDirectReadStringArray"
#define HOST_SERVICE_NEW_MEMORY_BLOCK "newMemoryBlock"
#define HOST_SERVICE_MEMORY_BLOCK_GET_PTR "memoryBlockGetPtr"
#define HOST_SERVICE_MEMORY_BLOCK_GET_SIZE "memoryBlockGetSize"
#define HOST_SERVICE_LOCK_PICTURE_DESCRIPTION "lockPictureDescription"
#define HOST_SERVICE_UNLOCK_PICTURE_DESCRIPTION "unlockPictureDescription"
#define HOST_SERVICE_BUILD_PICTURE_FROM_DIB "REALBuildPictureFromDIB"
#define HOST_SERVICE_IN_RUNTIME "REALinRuntime"
#define HOST_SERVICE_REGISTER_DB_CURSOR "PluginRegisterDBCursor"
#define HOST_SERVICE_DB_CURSOR_FROM_DB_CURSOR "REALdbCursorFromDBCursor"

/* ---- Reading a host string as a plug-in does ---------------------------- */

/* The characters of a host string (zero-terminated only when the host made it
 * so); "" for nil. */
static inline const char* HostStringChars(HostString s) {
    return s ? (const char*)(s->data + 1) : "";
}

/* The length in bytes of a host string; 0 for nil. */
static inline intptr_t HostStringLength(HostString s) {
    return s ? s->length : 0;
}

/* ---- The plug-in's entry point ------------------------------------------ */

#define HOST_PLUGIN_EXPORT __attribute__((visibility("default")))

/* Called once per load with the host's resolver. */
HOST_PLUGIN_EXPORT void REALPluginMain(HostResolver resolver);

#ifdef __cplusplus
}
#endif

#endif /* HOST_PLUGIN_INTERFACE_H */
