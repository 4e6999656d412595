/* Line breaking of the output stage: the page cut into lines of at most
 * MaxLineLength bytes, preferably at tag boundaries, blanks and semicolons,
 * with quoted-printable soft line breaks that never split an escape. A
 * MIME page without a transfer encoding gets a line end only where it
 * cannot change the markup; with no such place the line runs on (a line
 * too long for a message then makes the writer encode the part). */
#include <string.h>
#include <strings.h>

#include "render/render_internal.h"
#include "session/pool.h"

namespace {

const char kFile[] = "linebreak.cpp";

bool StartsBr(const char* text, long at, long length) {
    return at + 3 <= length && strncasecmp(text + at, "<br", 3) == 0;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* Where the markup stands between two bytes: in text, inside a tag (and in
 * a quoted attribute value), or in a comment. */
struct markup_state {
    bool inTag = false;
    bool comment = false;
    char quote = 0;

    /* The state after text[at]. */
    void Step(const char* text, long at, long length) {
        const char c = text[at];
        if (comment) {
            if (c == '>' && at >= 2 && text[at - 1] == '-' && text[at - 2] == '-') comment = false;
        } else if (quote) {
            if (c == quote) quote = 0;
        } else if (inTag) {
            if (c == '"' || c == '\'') quote = c;
            else if (c == '>') inTag = false;
        } else if (c == '<') {
            if (at + 3 < length && strncmp(text + at + 1, "!--", 3) == 0)
                comment = true;
            else
                inTag = true;
        }
    }
    /* A line end between prev and next leaves the markup as it was. */
    bool SafeBetween(char prev, char next) const {
        if (comment || quote) return false;
        if (inTag) return Blank(prev) || Blank(next);
        return prev == '>' || next == '<' || Blank(prev) || Blank(next);
    }
};

struct Breaker {
    const char* text;
    long length;
    long L;
    bool qp, mime, toFile, crlf, nl, pageFile;
    bool markupSafe; /* line ends only where the markup stays as it was */
    const char* lineEnd;
    long W = 0; /* the last blank, kept until a broken line clears it */
    markup_state markup; /* at the start of the current line */

    /* The cut of a line of n bytes from pos moved back to the last place a
     * line end leaves the markup as it was; 0 when the line has none. */
    long SafeCut(long pos, long n) const;
    void Advance(long pos, long n) {
        for (long k = pos; k < pos + n; k++) markup.Step(text, k, length);
    }

    /* The scan of one line from pos: the soft break A, the tag boundary B, the hard end. */
    void Scan(long pos, long* A, long* B, bool* hard);
    long LineLength(long pos, bool* candidate, bool* hard, bool* forced);
    /* A forced cut of n bytes from pos moved out of a quoted attribute value
     * it would split between two bytes that are not blanks (an address, a
     * name): back to the last place before the value where a line end
     * leaves the markup as it was, or on past the value's closing quote. */
    long KeepValueWhole(long pos, long n, long room) const;
    void Copy(long pos, long n, char* line, size_t* used, bool* softBreak) const;
};

void Breaker::Scan(long pos, long* outA, long* outB, bool* outHard) {
    long A = 0, B = 0, i = pos;
    bool inTag = false, closing = false, hard = false;
    for (;; i++) {
        if (i >= length) {
            i = length - 1;
            break;
        }
        const char c = text[i];
        const char prev = i > 0 ? text[i - 1] : 0, next = i + 1 < length ? text[i + 1] : 0;
        const bool window = i + 1 - pos < L + 1000 && i - pos > 0;
        auto freeFor = [&](long X) { return !(X && i - pos + 1 > L); };
        switch (c) {
            case '\n':
                A = B = i;
                if (i != 0 && (L <= 99 || i - pos + 1 > 4)) hard = true;
                break;
            case ' ':
                W = i;
                closing = false;
                if (!inTag) {
                    if (window && freeFor(A)) A = i - 1;
                    if (window && freeFor(B) && (prev == '>' || next == '<')) B = i;
                }
                break;
            case '/':
                if (prev == '<') closing = true;
                break;
            case ';':
                if (window && freeFor(A)) A = i;
                break;
            case '\0':
                if (qp && window && freeFor(A)) A = i;
                break;
            case '<':
                inTag = true;
                if (i > pos && freeFor(A) && window) A = i - 1;
                break;
            case '>': {
                inTag = false;
                const bool opensOther =
                    next == '<' && !(i + 2 < length && text[i + 2] == '/') && !StartsBr(text, i + 1, length);
                if (window && freeFor(B) && (closing || opensOther)) B = i;
                if (freeFor(A) && window) {
                    if (A == 0 && i - pos + 1 > L + 100)
                        A = i;
                    else if (!StartsBr(text, i + 1, length))
                        A = i;
                }
                closing = false;
                break;
            }
            default:
                break;
        }
        if (hard || (A && A - pos + 1 >= L) || i - pos + 1 >= 2 * L || i - pos + 1 >= L + 1000) break;
    }
    if (i + 1 >= length) A = i;
    *outA = A;
    *outB = B;
    *outHard = hard;
}

long Breaker::LineLength(long pos, bool* candidate, bool* hard, bool* forced) {
    long A, B;
    Scan(pos, &A, &B, hard);
    const long left = length - pos;
    long n;
    *candidate = !(A == 0 && !(W && left > L));
    *forced = false;
    if (!*candidate) {
        n = left < L ? left : L;
        *forced = true;
    } else {
        if (*hard && A - pos + 1 <= L)
            n = A - pos + 1;
        else if (W && W - pos + 1 >= L / 2)
            n = W - pos;
        else if (A > B && B - pos + 1 < L / 2)
            n = A - pos + 1;
        else if (B && (B <= A || B - pos + 1 <= L))
            n = B - pos + 1;
        else if (A <= pos) {
            n = L < 2 ? 70 : L - 1;
            *forced = true;
        } else
            n = A - pos + 1;
        if (qp || mime) {
            if (n > L - 1)
                n = L - 1;
            else if (n >= 65 && n < L / 2 && W - pos > 6 && W - pos + 1 < L)
                n = W - pos;
            else if (L >= 70 && n < L / 2 && left > L)
                n = L - 1;
        }
        while (n >= L / 2 && n > 0 && text[pos + n - 1] == ' ') n--;
        if (n <= 0) n = L - 1;
        W = 0;
    }
    if (n > left) n = left;
    /* A quoted-printable line never ends inside an escape. */
    if (qp && n < left) {
        if (n > 1 && text[pos + n - 1] == '=')
            n -= 1;
        else if (n > 2 && text[pos + n - 2] == '=')
            n -= 2;
        else if (n > 3 && text[pos + n - 3] == '=')
            n -= 3;
    }
    return n < 1 ? 1 : n;
}

long Breaker::SafeCut(long pos, long n) const {
    markup_state at = markup;
    long safe = 0;
    for (long k = pos; k < pos + n; k++) {
        at.Step(text, k, length);
        if (k + 1 < length && at.SafeBetween(text[k], text[k + 1])) safe = k + 1 - pos;
    }
    return safe;
}

long Breaker::KeepValueWhole(long pos, long n, long room) const {
    const long end = pos + n;
    if (end >= length || Blank(text[end - 1]) || Blank(text[end])) return n;
    markup_state at = markup;
    for (long k = pos; k < end; k++) at.Step(text, k, length);
    if (!at.quote || at.comment) return n;
    const long safe = SafeCut(pos, n);
    if (safe >= L / 2) return safe;
    for (long k = end; k < length && k - pos < room; k++)
        if (text[k] == at.quote) return k + 1 - pos;
    return n;
}

void Breaker::Copy(long pos, long n, char* line, size_t* used, bool* softBreak) const {
    *softBreak = false;
    for (long k = 0; k < n; k++) {
        const char c = text[pos + k];
        if ((qp || pageFile) && c == '\0') { /* a break mark: a line end when it ends the line */
            if (k == n - 1) {
                if (qp) line[(*used)++] = '=';
                memcpy(line + *used, lineEnd, strlen(lineEnd));
                *used += strlen(lineEnd);
                *softBreak = true;
            }
            continue;
        }
        if (!qp && pageFile && c == '\r' && k + 1 < n && text[pos + k + 1] == '\n') continue;
        line[(*used)++] = c;
    }
}

}  // namespace

STATUS BreakLines(xml_properties_info* ctx, char* out, DWORD capacity, DWORD* length) {
    *length = 0;
    Breaker b;
    b.text = ctx->page_buffer;
    b.length = ctx->page_buffer_used;
    b.L = ctx->max_line_length;
    b.qp = ctx->encoding_flags & ENC_QP;
    b.mime = ctx->mime_output;
    b.pageFile = !ctx->output_file && ctx->page_file;
    b.toFile = ctx->output_file || ctx->page_file;
    b.crlf = ctx->render_flags_1 & RF1_ADD_NEWLINES_CRLF;
    b.nl = ctx->render_flags_1 & RF1_ADD_NEWLINES_NL;
    b.lineEnd = b.toFile ? "\n" : "\r\n";
    b.markupSafe = b.mime && !b.qp && !b.crlf && !b.nl && ctx->html_flavour != FLAVOUR_TEXT;
    const size_t lineSize = (size_t)b.L + 1024;
    char* line = static_cast<char*>(OrvekAllocatePtr(ctx->session, __LINE__, kFile, (DWORD)lineSize, FALSE));
    if (!line) return kNoMemory;

    bounded_text lines(out, capacity);
    for (long pos = 0; pos < b.length && !lines.cut();) {
        bool candidate = false, hard = false, soft = false, forced = false;
        long n = b.LineLength(pos, &candidate, &hard, &forced);
        if (forced && !b.qp && !b.markupSafe) n = b.KeepValueWhole(pos, n, (long)lineSize - 16);
        if (n > (long)lineSize - 16) n = (long)lineSize - 16;
        /* the line end goes where it leaves the markup as it was, or nowhere */
        bool runOn = false;
        if (b.markupSafe && candidate && !hard && pos + n < b.length) {
            const long safe = b.SafeCut(pos, n);
            if (safe)
                n = safe;
            else
                runOn = true;
        }
        b.Advance(pos, n);
        size_t used = 0;
        b.Copy(pos, n, line, &used, &soft);
        const long end = pos + n;
        const bool more = end < b.length;
        const char last = b.text[end - 1];
        const char next = more ? b.text[end] : 0;
        if (!candidate) {
            if (b.qp && last != '\n' && more && !soft) {
                line[used++] = '=';
                memcpy(line + used, b.lineEnd, strlen(b.lineEnd));
                used += strlen(b.lineEnd);
            }
        } else if (b.qp) {
            if (soft) {
                /* the break mark ended the line */
            } else if (last == ' ') {
                used--;
                memcpy(line + used, "=20", 3);
                used += 3;
                if (more && next != '\r' && next != '\n') {
                    line[used++] = '=';
                    memcpy(line + used, b.lineEnd, strlen(b.lineEnd));
                    used += strlen(b.lineEnd);
                }
            } else if (n > 1 && last != '=' && last != '\n' && more && next != '\r') {
                line[used++] = '=';
                memcpy(line + used, b.lineEnd, strlen(b.lineEnd));
                used += strlen(b.lineEnd);
            }
        } else if (!b.crlf && !b.nl && !hard && !runOn) {
            memcpy(line + used, b.lineEnd, strlen(b.lineEnd));
            used += strlen(b.lineEnd);
        }
        if (!hard && b.crlf) {
            memcpy(line + used, b.lineEnd, strlen(b.lineEnd));
            used += strlen(b.lineEnd);
        } else if (!hard && b.nl && !candidate) {
            line[used++] = '\0';
        }
        if (candidate && b.nl) line[used++] = '\0';
        if (b.nl && !b.qp)
            for (size_t k = 0; k < used; k++)
                if (line[k] == '\n') line[k] = '\0';
        lines.Put(line, used);
        pos = end;
    }
    OrvekDeallocatePtr(ctx->session, __LINE__, kFile, line);
    if (lines.cut()) return kNoMemory;
    *length = lines.size();
    return kOK;
}
