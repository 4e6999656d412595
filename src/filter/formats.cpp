/* Output format negotiation of the REST router: the "Accept" header or the
 * "&format=" query key gives the result kind, format name and file name, and
 * "X-JSON-Format" the JSON flavour; the format options start the render
 * property string. */
#include "filter/filter.h"

#include <string.h>
#include <strings.h>

#include <vadav/env.h>

#include "filter/router_internal.h"
#include "session/props.h"
#include "session/session.h"

namespace {

struct result_kind_info {
    DWORD kind;
    const char* format_name;
    const char* file_name;
    const char* accept; /* what "&format=" makes the session's Accept copy */
};

/* EPUB has its own kind: no stage renders it, and the stages that refuse
 * formats refuse it under its own name instead of labelling it CSV. */
const result_kind_info kResultKinds[] = {
    {RESULT_KIND_HTML, "HTML", "result.htm", "text/html"},
    {RESULT_KIND_XHTML, "XHTML", "result.htm", "text/xhtml"},
    {RESULT_KIND_JSON, "JSON", "result.json", "application/json"},
    {RESULT_KIND_CSV, "CSV", "result.csv", "text/csv"},
    {RESULT_KIND_XML, "XML", "result.xml", "text/xml"},
    {RESULT_KIND_EPUB, "EPUB", "result.epub", "application/epub+zip"},
};

/* Tried in this order; each compares only as many characters as its name has. */
const struct {
    const char* prefix;
    const char* file_name;
    const char* option;
} kJSONFlavours[] = {
    {"cloudant", "cloudant.json", " JSONFormat='cloudant' "},
    {"videda", "videda.json", " JSONFormat='videda' "},
    {"mongodb", "mongodb.json", " JSONFormat='mongodb' "},
    {"ravik", "ravik.json", " JSONFormat='ravik' "},
    {"salesforce", "salesforce.json", " JSONFormat='salesforce' "},
    {"watson", "watson.json", " JSONFormat='watson' "},
};

const result_kind_info& KindInfo(DWORD kind) {
    for (const auto& info : kResultKinds)
        if (info.kind == kind) return info;
    return kResultKinds[2];
}

void SetKind(rest_request_state* state, DWORD kind) {
    const result_kind_info& info = KindInfo(kind);
    state->result_kind = info.kind;
    SessionCopyText(state->format_name, sizeof state->format_name, info.format_name);
    SessionCopyText(state->result_file_name, sizeof state->result_file_name, info.file_name);
}

/* The kind an Accept value names; JSON when it names none of ours. */
DWORD KindFromAccept(const char* accept) {
    if (stristr(accept, "application/json")) return RESULT_KIND_JSON;
    if (stristr(accept, "text/csv")) return RESULT_KIND_CSV;
    if (stristr(accept, "application/epub+zip")) return RESULT_KIND_EPUB;
    if (stristr(accept, "text/xml") || stristr(accept, "application/xml")) return RESULT_KIND_XML;
    if (stristr(accept, "text/html")) return RESULT_KIND_HTML;
    if (stristr(accept, "application/xhtml+xml") || stristr(accept, "text/xhtml")) return RESULT_KIND_XHTML;
    return RESULT_KIND_JSON;
}

/* Whether an Accept value takes the kind: names its type, or any type. */
bool AcceptTakes(const char* accept, DWORD kind) {
    if (stristr(accept, "*/*")) return true;
    switch (kind) {
        case RESULT_KIND_JSON:
            return stristr(accept, "application/json") != nullptr;
        case RESULT_KIND_CSV:
            return stristr(accept, "text/csv") != nullptr;
        case RESULT_KIND_EPUB:
            return stristr(accept, "application/epub+zip") != nullptr;
        case RESULT_KIND_XML:
            return stristr(accept, "text/xml") || stristr(accept, "application/xml");
        case RESULT_KIND_HTML:
            return stristr(accept, "text/html") != nullptr;
        case RESULT_KIND_XHTML:
            return stristr(accept, "application/xhtml+xml") || stristr(accept, "text/xhtml");
        default:
            return false;
    }
}

/* The kind a "&format=" value of that length names; 0 when none. */
DWORD KindFromFormatValue(const char* value, WORD length) {
    if (length == 4 && strncasecmp(value, "json", 4) == 0) return RESULT_KIND_JSON;
    if (length == 3 && strncasecmp(value, "csv", 3) == 0) return RESULT_KIND_CSV;
    if (length == 4 && strncasecmp(value, "epub", 4) == 0) return RESULT_KIND_EPUB;
    if (length == 3 && strncasecmp(value, "xml", 3) == 0) return RESULT_KIND_XML;
    if (length >= 3 && strncasecmp(value, "htm", 3) == 0) return RESULT_KIND_HTML;
    if (length >= 4 && strncasecmp(value, "xhtm", 4) == 0) return RESULT_KIND_XHTML;
    return 0;
}

}  // namespace

bool AppendRenderProperty(rest_request_state* state, const char* text) {
    size_t used = strnlen(state->render_properties, sizeof state->render_properties);
    size_t length = strlen(text);
    /* Never half an option: a cut one could change what the rest means. */
    if (length >= sizeof state->render_properties - used) {
        if (debug_level) AddInLogMessageText("Korbane Tolvo: Render option left out (no room): %s", 0, text);
        return false;
    }
    memcpy(state->render_properties + used, text, length + 1);
    return true;
}

void NegotiateRESTFormat(dsapi_request_context* request, LSXLsiSession* session, rest_request_state* state) {
    SetKind(state, RESULT_KIND_JSON);
    SessionCopyText(state->render_properties, sizeof state->render_properties, "Korbane=yes ");
    if (request && request->properties[0]) AppendRenderProperty(state, request->properties);
    state->status = 0;

    const char* accept = session->accept;
    WORD length = 0;
    const char* value = FindParameter(state->query_string, "&format=", &length);
    const DWORD asked = value && length <= 31 ? KindFromFormatValue(value, length) : 0;
    /* A "&format=" the Accept value also takes decides: a browser asks for
     * HTML, XHTML and XML alike, and the URL says which one it wants. */
    if (accept[0] && strcasecmp(accept, "*/*") != 0 && !(asked && AcceptTakes(accept, asked))) {
        SetKind(state, KindFromAccept(accept));
    } else if (asked) {
        SetKind(state, asked);
        SessionCopyText(session->accept, sizeof session->accept, KindInfo(asked).accept);
    }
    if (state->result_kind == RESULT_KIND_CSV) AppendRenderProperty(state, " FieldTitles='Yes' ");

    if (state->result_kind == RESULT_KIND_JSON) {
        const char* fileName = "videda.json";
        const char* option = " JSONFormat='videda' ";
        for (const auto& flavour : kJSONFlavours) {
            if (strncasecmp(session->json_format, flavour.prefix, strlen(flavour.prefix)) == 0) {
                fileName = flavour.file_name;
                option = flavour.option;
                break;
            }
        }
        SessionCopyText(state->result_file_name, sizeof state->result_file_name, fileName);
        AppendRenderProperty(state, option);
    }
}

bool JSONBodyTypeAccepted(const char* value) {
    if (!value) return false;
    if (strcasecmp(value, "text/plain") == 0) return true;
    static const char kJSON[] = "application/json";
    if (strncasecmp(value, kJSON, sizeof kJSON - 1) != 0) return false;
    const char* p = value + sizeof kJSON - 1;
    auto blanks = [&p] {
        while (*p == ' ' || *p == '\t') ++p;
    };
    blanks();
    if (!*p) return true;
    /* One parameter, the character set, and only UTF-8: the body is read as
     * UTF-8 whatever it says, so another set would be misread. */
    if (*p++ != ';') return false;
    blanks();
    if (strncasecmp(p, "charset=", 8) != 0) return false;
    p += 8;
    const bool quoted = *p == '"';
    if (quoted) ++p;
    if (strncasecmp(p, "utf-8", 5) != 0) return false;
    p += 5;
    if (quoted && *p++ != '"') return false;
    blanks();
    return *p == '\0';
}

int ListFormatAvailable(DWORD kind) {
    return kind == RESULT_KIND_JSON || kind == RESULT_KIND_XML || kind == RESULT_KIND_CSV;
}
