/* JSON as it comes in from outside (request bodies, JSON-RPC requests, the
 * sources of the JSON data methods): read strictly, so that what the parser
 * itself would take ("01", "1.", raw control bytes, bytes that are no UTF-8)
 * is refused rather than stored as something else. */
#ifndef TOLVO_SESSION_JSONIN_H
#define TOLVO_SESSION_JSONIN_H

#include <stddef.h>

#include <vector>

#include <vadav/types.h>

struct cJSON;

/* Deepest nesting of arrays and objects a text may have. */
#define JSON_IN_MAX_DEPTH 64
#define JSON_IN_TEXT_OF(n) #n
#define JSON_IN_TEXT(n) JSON_IN_TEXT_OF(n)

/* Parses exactly length bytes as one JSON value (RFC 8259) with white space
 * around it; null when they are not one, nest deeper than JSON_IN_MAX_DEPTH,
 * hold a string that is not UTF-8 or one with the NUL character ("\u0000":
 * the stored texts end at a NUL, so what followed it would be lost). The caller deletes the tree. A number
 * whose written value a double does not hold (an integer beyond 2^53, more
 * digits than a double keeps, a size beyond its range) keeps its text, for
 * JSONInNumberText. */
cJSON* ParseJSONIn(const char* text, size_t length);

/* Why a well-formed text that holds a string with the NUL character
 * ("\u0000") is refused, for the message of every surface that refuses it
 * (REST bodies, JSON-RPC requests, the sources of the JSON data methods). */
extern const char kJSONInNulRefusal[];
/* The same for a NUL in a member name. */
extern const char kJSONInNulNameRefusal[];
/* The same for a text nested deeper than JSON_IN_MAX_DEPTH. */
extern const char kJSONInDepthRefusal[];
/* What JSONInErrorPlace says of a text that stops before its value is
 * whole, where the rest of the text would be empty. */
extern const char kJSONInEndRefusal[];

/* Why ParseJSONIn refused length bytes of text that are no mistake of JSON
 * itself: kJSONInNulRefusal, kJSONInDepthRefusal; null when the text is not
 * well-formed JSON. */
const char* JSONInRefusal(const char* text, size_t length);
/* The status of a data method's source that ParseJSONIn refused:
 * kUnusableJSON when JSONInRefusal names why, else kUnreadableJSON. */
STATUS JSONInStatus(const char* text, size_t length);

/* Where a NUL-terminated text that ParseJSONIn refused goes wrong, for a
 * message: what JSONInRefusal says, when it says something; else where the
 * strict reading stops (kJSONInEndRefusal at the text's end). */
const char* JSONInErrorPlace(const char* text);

/* One request of a JSON-RPC text read with its NULs allowed: its node, its
 * "id" member when that can be read (no NUL in it nor in any of the
 * request's member names), and, when it holds a NUL anywhere, why it is
 * refused (kJSONInNulRefusal or kJSONInNulNameRefusal, by its first NUL). */
struct JSONInRequest {
    const cJSON* node;
    const cJSON* id;
    const char* refusal;
};

/* As ParseJSONIn, but a string may hold the NUL character (each such string
 * ends at it in the tree): for answering each request of a batch on its own
 * when only some hold one. requests gets the root's requests (an array
 * root's elements, else the root) in order. Null when the text is not
 * well-formed JSON or nests too deep. */
cJSON* ParseJSONInRequests(const char* text, size_t length, std::vector<JSONInRequest>* requests);

/* The text a number node was written with, when ParseJSONIn kept it (its
 * value is more than the node's double holds); null otherwise. */
const char* JSONInNumberText(const cJSON* node);

/* As ParseJSONIn, for JSON that describes documents: every member name, an
 * item name to be, is turned from UTF-8 into LMBCS here, once, so that the
 * writers and the comparisons with stored item names all use the stored
 * form. Values stay UTF-8 (each is converted where it is encoded). */
cJSON* ParseDocumentJSON(const char* text, size_t length);

#endif
