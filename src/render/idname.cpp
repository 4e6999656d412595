/* The element identity writer: the IDNAME record's texts as attributes of the
 * open start tag, the extra attribute text with the engine's own properties
 * removed, and the auto-quoting of attribute texts. */
#include "render/idname.h"

#include <vadav/nls.h>

#include <string>

#include "base/bytes.h"
#include "render/render_internal.h"
#include "session/lmbcs.h"
#include "session/pool.h"

namespace {

/* The properties that steer the table renderer, not the element. */
const char* const kEngineProperties[] = {
    "Caption=", "RavikDataTable=", "RavikTH=", "RavikTHEAD=", "RavikTBODY=", "RavikTFOOT=", "src="};

/* One of the record's texts, cut at the record's end. */
struct idname_text {
    const char* text = nullptr;
    DWORD length = 0;
};

/* The six texts in record order: id, class, style, title, extra, name. */
enum { kId, kClass, kStyle, kTitle, kExtra, kName, kTextCount };

/* The length of text up to its last whole character: a stored text cut in
 * the middle of a multi-byte character would otherwise end in a group byte
 * that takes the attribute's closing quote as its own. */
size_t WholeCharacters(const char* text, size_t length) {
    size_t at = 0;
    while (at < length) {
        const BYTE c = (BYTE)text[at];
        if (c >= 0x20) {
            at++;
            continue;
        }
        /* Padded with a letter, not NUL: the character's full size is
         * measured, so one that runs past the text shows as cut. */
        BYTE window[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 0};
        memcpy(window, text + at, length - at < 6 ? length - at : 6);
        WORD bytes = 1;
        if (NLS_string_bytes(window, 1, &bytes, nullptr) != NLS_SUCCESS || bytes == 0) bytes = 1;
        if (at + bytes > length) break;
        at += bytes;
    }
    return at;
}

void ReadTexts(ByteView record, idname_text* texts) {
    size_t at = IDNAME_TEXTS_OFFSET;
    for (int i = 0; i < kTextCount; i++) {
        const size_t wanted = record.U16Or(4 + 2 * i, 0);
        const size_t left = at < record.size() ? record.size() - at : 0;
        const size_t length = wanted < left ? wanted : left;
        const char* text = length ? (const char*)record.data() + at : nullptr;
        /* a NUL ends a text: the page is text up to its first NUL */
        const size_t used = length ? WholeCharacters(text, strnlen(text, length)) : 0;
        texts[i].text = used ? text : nullptr;
        texts[i].length = (DWORD)used;
        at += length;
    }
}

bool IsQuoteByte(char c) { return c == '"' || c == '\''; }

/* Removes the engine's properties, in their order, while text remains. */
void RemoveEngineProperties(char* text) {
    for (const char* key : kEngineProperties) {
        if (!*text) break;
        EliminateProperty(text, key);
    }
}

/* What remains of an extra text after the removals: after a blank unless it
 * begins with one, in the page's character set; nothing when nothing remains. */
STATUS WriteRemainder(xml_properties_info* ctx, const char* text) {
    if (!*text) return kOK;
    if (*text != ' ' && PageAppend(ctx, " ") != kOK) return kNoMemory;
    return PageAppend(ctx, PageText(ctx, text).c_str());
}

STATUS WriteAttribute(xml_properties_info* ctx, const char* name, const idname_text& t) {
    if (!t.length) return kOK;
    STATUS status = PageAppend(ctx, name);
    if (status == kOK) status = CopyTranslatedText(ctx, t.text, t.length, nullptr, 1, 0, 0, 0, 1);
    if (status == kOK) status = PageAppend(ctx, "\"");
    return status;
}

void AutoQuoteInto(std::string& out, const char* text, size_t length) {
    /* 0 outside a value; '"' or '\'' inside a quoted value; 1 inside a value
     * this writer opened. */
    char value = 0;
    for (size_t i = 0; i < length; i++) {
        const char c = text[i];
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (value == 1) {
            if (c == ' ') {
                out += "\" ";
                value = 0;
            } else if (IsQuoteByte(c)) {
                out += "&quot;";
            } else {
                out += c; /* an equals sign inside a value is part of it */
            }
        } else if (value) {
            out += c;
            if (c == value) value = 0;
        } else if (c == '=') {
            if (i + 1 < length && IsQuoteByte(text[i + 1])) {
                out += c;
                out += text[++i];
                value = text[i];
            } else {
                out += "=\"";
                value = 1;
            }
        } else if (IsQuoteByte(c)) {
            out += "&quot;"; /* a stray quote would open a value nobody closes */
        } else {
            out += c;
        }
    }
    if (value == 1)
        out += '"';
    else if (value)
        out += value;
}

}  // namespace

size_t AutoQuotedSize(const char* text, size_t length) {
    size_t size = length + 1;
    for (size_t i = 0; text && i < length; i++) {
        const char c = text[i];
        if (c == '=')
            size += 2;
        else if (IsQuoteByte(c))
            size += 5;
        else if (c == '<' || c == '>')
            size += 3;
    }
    return size;
}

size_t AutoQuoteAttributes(const char* text, size_t length, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = '\0';
    if (!text) return 0;
    std::string quoted;
    AutoQuoteInto(quoted, text, length);
    if (quoted.size() < size) {
        memcpy(out, quoted.data(), quoted.size() + 1);
        return quoted.size();
    }
    /* Cut it where its own quoting is whole again: the text before the
     * first portion that does not fit, quoted by itself. */
    size_t keep = length;
    while (keep > 0) {
        keep--;
        std::string shorter;
        AutoQuoteInto(shorter, text, keep);
        if (shorter.size() < size) {
            memcpy(out, shorter.data(), shorter.size() + 1);
            return shorter.size();
        }
    }
    return 0;
}

DWORD IDNameText(const BYTE* idname, DWORD size, idname_text_kind which, const char** text) {
    *text = nullptr;
    if (!idname || which < IDNAME_ID || which > IDNAME_NAME) return 0;
    ByteView record(idname, size);
    const WORD stored = record.U16Or(2, 0);
    if (stored < size) record = ByteView(idname, stored);
    idname_text texts[kTextCount];
    ReadTexts(record, texts);
    *text = texts[which].text;
    return texts[which].length;
}

STATUS CalculateXMLIDName(const BYTE* idname, DWORD size, xml_properties_info* ctx, char* attributeText,
                          char* styleOut, size_t styleOutSize) {
    if (!ctx) return kBadArgument;
    PageMoveToEnd(ctx);
    ByteView record(idname, size);
    const WORD stored = record.U16Or(2, 0);
    if (stored < size) record = ByteView(idname, stored);
    idname_text texts[kTextCount];
    ReadTexts(record, texts);

    STATUS status = WriteAttribute(ctx, " id=\"", texts[kId]);
    if (status == kOK) status = WriteAttribute(ctx, " name=\"", texts[kName]);
    if (status == kOK) status = WriteAttribute(ctx, " class=\"", texts[kClass]);
    if (status == kOK && texts[kStyle].length) {
        if (styleOut && styleOutSize)
            status = CopyTranslatedTextToBuffer(ctx, texts[kStyle].text, texts[kStyle].length, nullptr,
                                                styleOut, styleOutSize, 1, 0, 0, 0, 0, 0, 1);
        else if (!styleOut)
            status = WriteAttribute(ctx, " style=\"", texts[kStyle]);
    }
    if (status == kOK) status = WriteAttribute(ctx, " title=\"", texts[kTitle]);
    if (status != kOK) return status;

    const idname_text& extra = texts[kExtra];
    if (extra.length) {
        if (attributeText) {
            RemoveEngineProperties(attributeText);
            status = WriteRemainder(ctx, attributeText);
        } else if (ctx->render_flags_3 & 0x2) { /* AutoQuoteHTMLParams */
            /* quoted in UTF-8, where no byte of a character beyond ASCII is a blank, "=" or a quote */
            const std::string utf8 = TextFromLMBCS(std::string_view(extra.text, extra.length));
            std::string quoted(" ");
            AutoQuoteInto(quoted, utf8.data(), utf8.size());
            quoted = PageTextOfUtf8(ctx, quoted);
            status = PageAppendBytes(ctx, quoted.data(), quoted.size());
        } else {
            char* copy = (char*)ORVEK_ALLOC(ctx->session, extra.length + 1, TRUE);
            if (!copy) return kNoMemory;
            memcpy(copy, extra.text, extra.length);
            /* a NUL inside the stored text ends it, as it ends the property text */
            RemoveEngineProperties(copy);
            status = WriteRemainder(ctx, copy);
            ORVEK_FREE(ctx->session, copy);
        }
    }
    PageMoveToEnd(ctx);
    return status;
}

namespace {
bool IdBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
}  // namespace

std::string AnchorIdNameUtf8(std::string name) {
    for (char& c : name)
        if (IdBlank(c)) c = '_';
    return name;
}

std::string AnchorIdName(std::string_view name) {
    bool blank = false;
    for (char c : name) blank = blank || IdBlank(c);
    if (!blank) return std::string(name);
    /* Through UTF-8: a byte 0x20 may be part of a multi-byte LMBCS character. */
    return TextToLMBCS(AnchorIdNameUtf8(TextFromLMBCS(name)));
}
