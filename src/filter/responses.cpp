/* Every answer the filter writes: error pages, DSAPI-error pages, OPTIONS
 * answers, the 401 challenge and the result response that streams the
 * "KorbaneResult" cache; plus the result collector and the query-key finder. */
#include "filter/filter.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include <vadav/env.h>
#include <vadav/time.h>

#include "base/status.h"
#include "session/dates.h"
#include "session/outbuf.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* Room the result writer keeps for its header block before a full portion. */
constexpr DWORD kHeaderRoom = 1000;
constexpr DWORD kPortionSize = SESSION_SCRATCH_SIZE - kHeaderRoom; /* 64342 */

const char* StatusLine(WORD status) {
    switch (status) {
        case 401:
            return "HTTP/1.1 401 Unauthorized\r\n";
        case 403:
            return "HTTP/1.1 403 Forbidden\r\n";
        case 404:
            return "HTTP/1.1 404 Not Found\r\n";
        case 405:
            return "HTTP/1.1 405 Method Not Allowed\r\n";
        case 406:
            return "HTTP/1.1 406 Not Acceptable\r\n";
        case 415:
            return "HTTP/1.1 415 Unsupported Media Type\r\n";
        case 429:
            return "HTTP/1.1 429 Too Many Requests\r\n";
        case 500:
            return "HTTP/1.1 500 Internal Server Error\r\n";
        case 501:
            return "HTTP/1.1 501 Not Implemented\r\n";
        case 503:
            return "HTTP/1.1 503 Service Unavailable\r\n";
        default:
            return "HTTP/1.1 400 Bad Request\r\n";
    }
}

void Write(FILTER_CONTEXT* context, const char* data, size_t length) {
    if (!context || !context->WriteClient) return;
    DWORD error = 0;
    /* The server's verdict on a write is not acted on: the request stays handled. */
    context->WriteClient(context, data, (DWORD)length, 0, &error);
}

void Write(FILTER_CONTEXT* context, const std::string& text) { Write(context, text.data(), text.size()); }

/* A name inside a quoted header parameter: no line breaks, quotes or
 * backslashes, so that it cannot end the header or the parameter. */
std::string HeaderSafe(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') continue;
        out += (char)c;
    }
    return out;
}

const char* ContentType(DWORD kind) {
    switch (kind) {
        case RESULT_KIND_EPUB:
            return "Content-type: application/epub+zip; charset=UTF-8";
        case RESULT_KIND_MULTIPART:
        case RESULT_KIND_MULTIPART2:
            return "Content-type: multipart/related; charset=UTF-8";
        case RESULT_KIND_JSON:
            return "Content-type: application/json; charset=UTF-8";
        case RESULT_KIND_CSV:
            return "Content-type: text/csv; charset=UTF-8";
        case RESULT_KIND_XML:
            return "Content-type: application/xml; charset=UTF-8";
        default:
            return "Content-type: text/html";
    }
}

/* The character set a page is written in, as the page declares it: an
 * XHTML page's XML declaration (without one XML reads UTF-8), an HTML page's
 * content-type meta element ("" without one). Only the characters a charset
 * name is made of are taken. */
std::string PageCharset(LSXLsiSession* session, DWORD total, bool xml) {
    char head[1024] = {0};
    const DWORD n = total ? session->CopyFromCachedStuff(total < sizeof head - 1 ? total : sizeof head - 1,
                                                         KORBANE_RESULT_CACHE, head, 0)
                          : 0;
    const std::string text(head, n < sizeof head ? n : 0);
    size_t at = std::string::npos, end = std::string::npos;
    if (xml) {
        end = text.compare(0, 5, "<?xml") == 0 ? text.find("?>") : std::string::npos;
        at = text.find("encoding=");
        if (at != std::string::npos) at += 10;
    } else {
        end = text.find("</head>");
        const size_t meta = text.find("<meta http-equiv=\"content-type\"");
        at = meta == std::string::npos ? std::string::npos : text.find("charset=", meta);
        if (at != std::string::npos) at += 8;
    }
    std::string name;
    if (end != std::string::npos && at < end) {
        for (size_t i = at; i < end; ++i) {
            const char c = text[i];
            if (!isalnum((unsigned char)c) && c != '-' && c != '_' && c != '.' && c != ':') break;
            name += c;
        }
    }
    return name.empty() && xml ? std::string("UTF-8") : name;
}

dsapi_request_context* RequestContext(FILTER_CONTEXT* context) {
    return context ? static_cast<dsapi_request_context*>(context->privateContext) : nullptr;
}

}  // namespace

size_t FormatServerAndDate(char* out, size_t room) {
    if (!out || !room) return 0;
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    char date[DATE_TEXT_SIZE] = {0};
    const char* when = ConvertTIMEDATEToHTTPDate(&now, date) && date[0] ? date : "Wed, 22 Jul 2020 16:45:55 GMT";
    const int n = snprintf(out, room, "Server: %s " KORBANE_VERSION " on %s\r\nDate: %s\r\n", gProgramName,
                           server_id_info, when);
    return n < 0 ? 0 : (size_t)n < room ? (size_t)n : room - 1;
}

void AppendServerAndDate(std::string& out) {
    char lines[sizeof gProgramName + sizeof server_id_info + DATE_TEXT_SIZE + 64];
    out.append(lines, FormatServerAndDate(lines, sizeof lines));
}

DWORD WriteEmptyAnswer(FILTER_CONTEXT* context, char* buffer, size_t room, const char* statusLine,
                       const char* location) {
    if (!buffer || room < 2) return 1;
    size_t n = (size_t)snprintf(buffer, room, "%s", statusLine);
    if (n < room) n += FormatServerAndDate(buffer + n, room - n);
    if (n < room && location) {
        const int more = snprintf(buffer + n, room - n, "Location: %s\r\n", location);
        n += more > 0 ? (size_t)more : 0;
    }
    if (n < room) n += (size_t)snprintf(buffer + n, room - n, "Content-Length: 0\r\n\r\n");
    if (n >= room) n = room - 1;
    Write(context, buffer, n);
    return 1;
}

DWORD HTTPErrorCodeHandled(FILTER_CONTEXT* context, WORD status, const char* message, const char* argument,
                           DWORD /*flag*/) {
    return HTTPMethodErrorHandled(context, status, message, argument, nullptr);
}

DWORD HTTPMethodErrorHandled(FILTER_CONTEXT* context, WORD status, const char* message, const char* argument,
                             const char* allowed) {
    if (!message || !*message) return 1;

    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n"
        "<html lang=\"en\"><head><title>Error Response</title></head><body><p>Error: ";
    const char* slot = argument ? strstr(message, "%s") : nullptr;
    if (slot) {
        page.append(message, (size_t)(slot - message));
        AppendXMLEscaped(page, argument);
        page += slot + 2;
    } else {
        page += message;
    }
    page += "</p></body></html>\r\n\r\n";

    std::string out = StatusLine(status);
    AppendServerAndDate(out);
    /* HTTP requires the methods the target accepts with every 405 (an empty
     * list when it accepts none). */
    if (status == 405) out += "Allow: " + HeaderSafe(allowed ? allowed : "") + "\r\n";
    if (status == 429) out += "Retry-After: 10\r\n";
    if (status == 503) out += "Retry-After: 120\r\n";
    out += "Content-type: text/html; charset=UTF-8\r\n";
    out += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
    out += page;
    Write(context, out);
    return 1;
}

DWORD DSAPIrrorCodeHandled(FILTER_CONTEXT* context, DWORD errorWord, const char* label) {
    const char* message;
    switch (errorWord) {
        case DSAPI_ERR_BUFFER_TOO_SMALL:
            message = "DSAPI Buffer too small for '%s'";
            break;
        case DSAPI_ERR_INVALID_ARGUMENT:
            message = "DSAPI Invalid argument for '%s'";
            break;
        case DSAPI_ERR_MEMORY:
            message = "DSAPI Memory error for '%s'";
            break;
        case DSAPI_ERR_INTERNAL:
            message = "DSAPI Internal error for '%s'";
            break;
        case DSAPI_ERR_ALREADY_OWNED:
            message = "DSAPI Request already owned for '%s'";
            break;
        default:
            message = "DSAPI Unknown error for '%s'";
            break;
    }
    return HTTPErrorCodeHandled(context, 500, message, label ? label : "", 1);
}

DWORD ServerFaultHandled(FILTER_CONTEXT* context, STATUS status, const char* what, const char* argument) {
    std::string line = "Korbane Tolvo: ";
    const char* slot = argument ? strstr(what, "%s") : nullptr;
    if (slot)
        line.append(what, (size_t)(slot - what)).append(argument).append(slot + 2);
    else
        line += what;
    AddInLogMessageText("%s", status, line.c_str());
    return HTTPErrorCodeHandled(context, 500, KORBANE_REQUEST_FAILED, nullptr, 1);
}

DWORD HTTPOptionsResponse(FILTER_CONTEXT* context, const char* allowed) {
    std::string out = "HTTP/1.1 200 OK\r\n";
    AppendServerAndDate(out);
    out += "Allow: ";
    out += HeaderSafe(allowed ? allowed : "");
    out += "\r\nContent-Length: 0\r\n\r\n";
    Write(context, out);
    return 1;
}

extern "C" DWORD HTTPAuthRequested(FILTER_CONTEXT* context) {
    char realm[REQ_CONTENT_TYPE_SIZE] = {0};
    OSGetEnvironmentString("KorbaneTolvoAuthRealm", realm, sizeof realm);
    std::string out = "HTTP/1.1 401 Unauthorized\r\n";
    AppendServerAndDate(out);
    out += "WWW-Authenticate: Basic realm=\"";
    out += realm[0] ? HeaderSafe(realm) : std::string("Korbane Tolvo on Videda");
    out += "\"\r\nContent-Length: 0\r\n\r\n";
    Write(context, out);
    return 1;
}

void WriteClientKorbaneResult(FILTER_CONTEXT* context, const char* header, DWORD kind, const char* name,
                              bool jsonErrors, const char* csvCharset) {
    dsapi_request_context* request = RequestContext(context);
    LSXLsiSession* session = request ? request->session : nullptr;
    if (!session) return;
    DWORD total = session->LengthOfCachedStuff(KORBANE_RESULT_CACHE);

    std::string block;
    bool escaped = false;
    if (header && *header) {
        block = header;
    } else {
        WORD status = session->result_status;
        if (status == 0 || status == 200 || status == 204) {
            if (kind == RESULT_KIND_JSON && total == 1) total = 0; /* a lone byte counts as empty */
            /* A CSV of no rows is still a CSV. */
            block = total || kind == RESULT_KIND_CSV ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 204 No Content\r\n";
        } else {
            block = status == 400   ? "HTTP/1.1 400 Bad Request\r\n"
                    : status == 404 ? "HTTP/1.1 404 Not Found\r\n"
                                    : "HTTP/1.1 500 Internal Server Error\r\n";
            if (!jsonErrors) {
                kind = RESULT_KIND_HTML;
                name = nullptr;
                escaped = true;
            }
        }
        AppendServerAndDate(block);
        /* A page's own set is named: the browser reads the bytes by it.
         * XHTML goes as XML, so that a browser shows it as a page. */
        const std::string charset =
            kind == RESULT_KIND_XHTML || (kind == RESULT_KIND_HTML && !escaped)
                ? PageCharset(session, total, kind == RESULT_KIND_XHTML)
                : std::string();
        if (kind == RESULT_KIND_XHTML)
            block += "Content-type: application/xhtml+xml; charset=" + charset;
        else if (kind == RESULT_KIND_CSV && csvCharset && *csvCharset)
            block += "Content-type: text/csv; charset=" + HeaderSafe(csvCharset);
        else if (!charset.empty())
            block += "Content-type: text/html; charset=" + charset;
        else
            block += ContentType(kind);
        std::string safeName = name ? HeaderSafe(name) : std::string();
        if (!safeName.empty()) {
            /* The download name of CSV is a header of its own: folded into the
             * Content-type value no client would see it. */
            if (kind == RESULT_KIND_CSV)
                block += "\r\nContent-Disposition: attachment; filename=\"" + safeName + "\"\r\n";
            else
                block += "; name=\"" + safeName + "\"\r\n";
        } else {
            block += "\r\n";
        }
    }
    if (escaped) {
        /* An error text goes out as the route's error page, in UTF-8 and
         * named so, and it may quote the caller's own text (an item list, a
         * name): escaped like every error page. */
        std::string text;
        for (DWORD got = 0; got < total;) {
            DWORD n = session->CopyFromCachedStuff(kPortionSize, KORBANE_RESULT_CACHE, session->scratch, got);
            if (n == 0) break;
            text.append(session->scratch, n);
            got += n;
        }
        session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
        const WORD status = session->result_status;
        HTTPErrorCodeHandled(context, status == 400 || status == 404 ? status : 500, "%s", text.c_str(), 1);
        return;
    }
    block += "Content-Length: " + std::to_string(total) + "\r\n\r\n";

    /* The header block rides with the first portion; one that would not leave
     * room for a full portion in the scratch goes out on its own. */
    char* scratch = session->scratch;
    size_t pending = 0;
    if (block.size() <= kHeaderRoom) {
        memcpy(scratch, block.data(), block.size());
        pending = block.size();
    } else {
        Write(context, block);
    }
    DWORD sent = 0;
    while (total - sent > kPortionSize) {
        DWORD got = session->CopyFromCachedStuff(kPortionSize, KORBANE_RESULT_CACHE, scratch + pending, sent);
        if (got == 0) break; /* the cache ended early: send what there is */
        Write(context, scratch, pending + got);
        pending = 0;
        sent += got;
    }
    DWORD rest = total > sent ? total - sent : 0;
    DWORD got = rest ? session->CopyFromCachedStuff(rest, KORBANE_RESULT_CACHE, scratch + pending, sent) : 0;
    if (pending + got) Write(context, scratch, pending + got);
    session->CleanUpCachedStuff(KORBANE_RESULT_CACHE);
}

bool RenderActOnTextCommon(FILTER_CONTEXT* context, const char* text, WORD length) {
    dsapi_request_context* request = RequestContext(context);
    if (!request || !request->session) return false;
    if (!text) return true;
    DWORD n = length ? length : (DWORD)strlen(text);
    return n == 0 || request->session->CopyToCachedStuff(n, KORBANE_RESULT_CACHE, text, 0) == n;
}

const char* FindParameter(const char* query, const char* key, WORD* length) {
    if (!query || !*query || !key || !*key) return nullptr;
    const char* bare = key[0] == '&' ? key + 1 : key;
    size_t bareLength = strlen(bare);
    const char* value;
    if (strncasecmp(query, bare, bareLength) == 0) {
        value = query + bareLength;
    } else {
        const char* at = stristr(query, key);
        if (!at) return nullptr;
        value = at + strlen(key);
    }
    if (length) {
        const char* end = strchr(value, '&');
        size_t n = end ? (size_t)(end - value) : strlen(value);
        *length = n > 65534 ? 65535 : (WORD)n;
    }
    return value;
}
