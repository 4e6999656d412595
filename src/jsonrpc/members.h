/* The JSON-RPC vocabulary: for every object class a property table and a
 * method table, whose member ids the class dispatchers switch on; the
 * argument documentation records the method rows' argument names share. */
#ifndef TOLVO_JSONRPC_MEMBERS_H
#define TOLVO_JSONRPC_MEMBERS_H

#include <vadav/types.h>

#include <stddef.h>

/* Object classes of JSON-RPC. */
enum JSONRPCObjectType : WORD {
    kRpcSession = 1,
    kRpcItem = 2,
    kRpcChunk = 3,
    kRpcCollection = 5,
    kRpcDatabase = 7,
    kRpcDocument = 8,
};

/* How a member is reached: a method, or "get"/"set" of a property. */
enum JSONRPCMemberKind : WORD {
    kRpcMethod = 0,
    kRpcGet = 1,
    kRpcSet = 2,
};

/* Type codes of the tables. */
#define RPC_TYPE_VARIANT 0x800u
#define RPC_TYPE_SHORT 0x801u
#define RPC_TYPE_LONG 0x802u
#define RPC_TYPE_DOUBLE 0x803u
#define RPC_TYPE_TEXT 0x806u
#define RPC_TYPE_OPTIONAL 0x80u
#define RPC_TYPE_SELF 0xFFFF8209u
#define RPC_TYPE_NONE 0xAu
#define RPC_TYPE_OBJECT(cls) (0x8209u + ((DWORD)(cls) << 16))

struct gproperty_info {
    const char* name; /* none in an empty row */
    DWORD id;
    DWORD type;
    DWORD flags; /* 0x10000 or 0x1: read-only (documentation only) */
};

struct gmethod_info {
    const char* name; /* none in a constructor row */
    DWORD id;
    const DWORD* arg_types;          /* result, the object, then each argument */
    const wchar_t* const* arg_names; /* one per argument */
    DWORD flags;                     /* low byte: arguments + 1; 0x200000 method, 0x300000 constructor */
};

struct static_string_info {
    const wchar_t* name;
    const char* default_value; /* none: no default */
    const char* description;
    const char* examples[5];
    const char* end;
};

/* One class's tables. */
struct rpc_member_tables {
    const gproperty_info* properties;
    size_t property_count;
    const gmethod_info* methods;
    size_t method_count;
};

/* The tables of a class; null for classes without any. */
const rpc_member_tables* JSONRPCTablesOf(WORD objectClass);

/* Resolves a member of a class: "get"/"set" and a property name (any case)
 * in the property table first, else the whole member in the method table.
 * Unnamed rows never match. The member id, or 0 when not found. */
DWORD JSONRPCFindMember(WORD objectClass, const char* member, WORD* kind);

/* The documentation record whose name is that very pointer (not an equal
 * text), or none. */
const static_string_info* LookupStaticString(const wchar_t* name);
/* The leading run of ASCII capitals in lower case, in place. */
void camelCase(char* text);
/* qsort order for rows whose first field is a name: unnamed rows last, then
 * the byte order of the names. */
int cmpsortmethods(const void* a, const void* b);

#endif
