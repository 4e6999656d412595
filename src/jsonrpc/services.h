/* The JSON-RPC engine's service: the document item reader the JSON data
 * operations write with, which lives with the REST document reader above
 * it. Set once by the wiring (filter/wiring.cpp), which checks it complete
 * before anything runs. */
#ifndef TOLVO_JSONRPC_SERVICES_H
#define TOLVO_JSONRPC_SERVICES_H

#include <vadav/types.h>

class OrvekDatabase;
struct cJSON;

/* "document JSON": one member written as an item of the database object's
 * current document; changed is set when the note changed. */
struct document_json_service {
    STATUS (*write_item)(OrvekDatabase* database, const cJSON* member, const char* name, DWORD* changed);
};
void SetDocumentJSON(const document_json_service& service);
const document_json_service& DocumentJSON();

#endif
