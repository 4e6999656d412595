/* Popup, URL and doclink builders and pass-through HTML text: the records of
 * clickable rich text, written through the record sink in the order the
 * editor expects them. */
#include "records/links.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include <strings.h>

#include <vadav/database.h>
#include <vadav/idtable.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "records/recprops.h"
#include "session/props.h"
#include "session/session.h"

namespace {

const char* const ConstBlueUnderline = "BLUE +UNDERLINE";
/* Room for one property value. */
constexpr size_t kValueSize = 1024;

void Append(std::vector<BYTE>& r, const void* data, size_t length) {
    const BYTE* p = static_cast<const BYTE*>(data);
    /* Empty parts are skipped; the guard also spares GCC 12 a false
     * -Warray-bounds in the inlined insert. */
    if (length) r.insert(r.end(), p, p + length);
}
void AppendZ(std::vector<BYTE>& r, const char* text, size_t length) {
    Append(r, text, length);
    r.push_back(0);
}
std::vector<BYTE> Record(WORD signature, size_t fixed) {
    std::vector<BYTE> r(fixed, 0);
    PutU16(r.data(), r.size(), 0, signature);
    return r;
}

size_t Len(const char* text) { return text ? strlen(text) : 0; }
bool Empty(const char* text) { return !text || !*text; }

/* A length operand: 0 means the whole text, and never more than the text. */
size_t OperandLength(const char* text, WORD operand) {
    size_t whole = Len(text);
    return operand && operand < whole ? operand : whole;
}

/* The item's default CDTEXT header, as a copy the builders may change. */
void TextHeader(const link_builder_state* state, BYTE header[CDTEXT_HEADER_SIZE]) {
    static const BYTE fallback[CDTEXT_HEADER_SIZE] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
    memcpy(header, state->text_header ? state->text_header : fallback, CDTEXT_HEADER_SIZE);
}

/* Parses the font text into the operation's font override and applies it to
 * the header's FONTID. */
void ApplyFontText(link_builder_state* state, const char* font, BYTE header[CDTEXT_HEADER_SIZE]) {
    ParseFontString(font, nullptr, state->faces, state->font_override, state->font_apply);
    FONTID id = LoadU32(header + 4);
    state->applied_rgb = 0;
    state->applied_extended = 0;
    ApplyFontOverride(&id, &state->applied_rgb, &state->applied_extended, &state->font_override[0],
                      &state->font_apply[0]);
    StoreU32(header + 4, id);
}

void ReadUNID(const char* digits, UNID* unid) {
    unid->File.Innards[1] = HexWord(digits);
    unid->File.Innards[0] = HexWord(digits + 8);
    unid->Note.Innards[1] = HexWord(digits + 16);
    unid->Note.Innards[0] = HexWord(digits + 24);
}

void Post(const link_builder_state* state, const char* format, const char* text) {
    if (state->suppress_messages) return;
    char message[256];
    snprintf(message, sizeof message, format, text ? text : "");
    OrvekPostMessage(message);
}

/* CDLINKEXPORT2: the NOTELINK, then comment, hint and anchor, each with its
 * NUL; an empty anchor is left out. */
std::vector<BYTE> LinkExport(const NOTELINK& link, const char* comment, size_t commentLength,
                             const char* hint, size_t hintLength, const char* anchor, size_t anchorLength) {
    std::vector<BYTE> r = Record(SIG_CD_LINKEXPORT2, 4);
    Append(r, &link, sizeof link);
    AppendZ(r, comment, commentLength);
    AppendZ(r, hint, hintLength);
    if (anchorLength) AppendZ(r, anchor, anchorLength);
    return r;
}

/* SIG_CD_HREF to a note: hint, comment, NOTELINK and anchor from 28. */
std::vector<BYTE> NoteHref(const NOTELINK& link, const char* comment, size_t commentLength, const char* hint,
                           size_t hintLength, const char* anchor, size_t anchorLength) {
    std::vector<BYTE> r = Record(SIG_CD_HREF, 28);
    PutU32(r.data(), r.size(), 4, CDRESOURCE_FLAGS_NOTELINKINLINE);
    PutU16(r.data(), r.size(), 8, CDRESOURCE_TYPE_NOTELINK);
    PutU16(r.data(), r.size(), 10, CDRESOURCE_CLASS_DOCUMENT);
    PutU16(r.data(), r.size(), 12, (WORD)anchorLength);
    PutU16(r.data(), r.size(), 14, (WORD)hintLength);
    PutU16(r.data(), r.size(), 16, (WORD)commentLength);
    Append(r, hint, hintLength);
    Append(r, comment, commentLength);
    Append(r, &link, sizeof link);
    Append(r, anchor, anchorLength);
    return r;
}

std::vector<BYTE> HotspotBegin(WORD signature, WORD type, DWORD flags, const char* data, size_t dataLength,
                               bool withNul) {
    std::vector<BYTE> r = Record(signature, 16);
    PutU16(r.data(), r.size(), 4, type);
    PutU32(r.data(), r.size(), 8, flags);
    PutU16(r.data(), r.size(), 12, (WORD)(dataLength + (withNul ? 1 : 0)));
    if (withNul)
        AppendZ(r, data, dataLength);
    else
        Append(r, data, dataLength);
    return r;
}

STATUS V5HotspotBegin(cd_generation_context* context) {
    std::vector<BYTE> r = HotspotBegin(SIG_CD_V5HOTSPOTBEGIN, HOTSPOTREC_TYPE_RCLINK, 0x8, nullptr, 0, false);
    return EmitPaddedRecord(r, context);
}

/* Texts that cannot fit one record are refused before anything is written. */
bool Fits(size_t length) { return length <= SINK_RECORD_MAX - 2; }

}  // namespace

STATUS EmitPaddedRecord(std::vector<BYTE>& record, cd_generation_context* context, WORD headerLength) {
    if (record.size() < 4 || !Fits(record.size())) return kBadArgument;
    PutU16(record.data(), record.size(), 2, headerLength ? headerLength : (WORD)record.size());
    WORD signature = LoadU16(record.data());
    if (record.size() & 1) record.push_back(0);
    return CopyCDUpdated(record.data(), signature, (DWORD)record.size(), context);
}

STATUS EmitIDNameFromProperties(const char* prefix, const char* properties, cd_generation_context* context) {
    if (!properties) return kOK;
    // room for six attribute texts of one property value each
    std::vector<BYTE> r(IDNAME_FIXED_SIZE + 6 * kValueSize, 0);
    PutU16(r.data(), r.size(), 0, SIG_CD_IDNAME);
    if (!ApplyPropertiesToIDNAMERecord(context->output.session, r.data(), (DWORD)r.size(), nullptr, prefix,
                                       properties, nullptr))
        return kOK;
    r.resize(ByteView(r.data(), r.size()).U16Or(2, 0));
    return EmitPaddedRecord(r, context);
}

DWORD HexWord(const char* digits) {
    char part[9] = {0};
    for (int i = 0; i < 8 && digits[i]; ++i) part[i] = digits[i];
    return (DWORD)strtoul(part, nullptr, 16);
}

STATUS GeneratePopupBeginFromReference(const char* text, const char* popup, const char* properties,
                                       link_builder_state* state, int beginOnly) {
    if (!state || !state->context) return kBadArgument;
    size_t popupLength = Len(popup);
    if (!Fits(popupLength + 18) || !Fits(Len(text) + CDTEXT_HEADER_SIZE)) return kBadArgument;
    Post(state, "Adding popup text to %s...", text);
    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, state->context);
    if (status) return status;

    char value[kValueSize] = {0};
    const char* props = properties ? properties : "";
    WORD type = HOTSPOTREC_TYPE_POPUP;
    if (ExtractProperty_s(props, "Hotspot=", value, sizeof value) && !strcasecmp(value, "Mouseover"))
        type = HOTSPOTREC_TYPE_MOUSEOVER;
    DWORD flags = 0x4;
    if (ExtractProperty_s(props, "Style=", value, sizeof value)) {
        if (!strcasecmp(value, "Highlight"))
            flags |= 0x100008;
        else if (!strcasecmp(value, "None"))
            flags |= 0x8;
    }
    std::vector<BYTE> r =
        HotspotBegin(SIG_CD_HOTSPOTBEGIN, type, flags, popup ? popup : "", popupLength, true);
    status = EmitPaddedRecord(r, state->context);
    if (status || beginOnly) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(state, header);
    ApplyFontText(state, Empty(state->popup_font) ? "+Highlight" : state->popup_font, header);
    return GenerateCDText(text, (int)Len(text), header, state->context);
}

STATUS GeneratePopupFromReference(const char* text, const char* popup, const char* properties,
                                  link_builder_state* state) {
    STATUS status = GeneratePopupBeginFromReference(text, popup, properties, state, 0);
    if (status) return status;
    return GenerateLinkEnd(state->context, SIG_CD_V4HOTSPOTEND, 1);
}

STATUS GenerateURLBeginFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                     link_builder_state* state, int beginOnly) {
    if (!state || !state->context || !url) return kBadArgument;
    size_t ulen = OperandLength(url, urlLength);
    size_t tlen = OperandLength(text, textLength);
    if (!Fits(ulen + 28) || !Fits(tlen + CDTEXT_HEADER_SIZE)) return kBadArgument;
    cd_generation_context* context = state->context;
    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context);
    if (!status) status = V5HotspotBegin(context);
    if (!status) {
        std::vector<BYTE> href = Record(SIG_CD_HREF, 28);
        PutU16(href.data(), href.size(), 8, CDRESOURCE_TYPE_URL);
        PutU16(href.data(), href.size(), 12, (WORD)ulen);
        Append(href, url, ulen);
        status = EmitPaddedRecord(href, context);
    }
    if (!status) {
        // the URL and three zero bytes: DataLength counts one of them
        std::vector<BYTE> begin =
            HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_HOTLINK, 0x1008, url, ulen, true);
        begin.push_back(0);
        begin.push_back(0);
        status = EmitPaddedRecord(begin, context);
    }
    if (status || beginOnly) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(state, header);
    const char* font = ConstBlueUnderline;
    if (!Empty(state->import_link_font))
        font = state->import_link_font;
    else if (!Empty(state->url_font))
        font = state->url_font;
    ApplyFontText(state, font, header);
    if (state->applied_rgb) {
        status = GenerateCDBegin(SIG_CD_TEXT, 0, context);
        if (!status) status = GenerateCDText(text, (int)tlen, header, context);
        if (!status)
            status = GenerateCDColorValue((BYTE)SIG_CD_COLOR, state->applied_rgb, state->applied_extended,
                                          context);
        if (!status) status = GenerateCDEnd(SIG_CD_TEXT, 0, context);
    } else {
        status = GenerateCDText(text, (int)tlen, header, context);
    }
    if (status) return status;

    const char* props = state->match_properties;
    if (props && stristr(props, "HTML") && (status = EmitIDNameFromProperties("", props, context)))
        return status;
    char target[kValueSize] = {0};
    if (props && ExtractProperty_s(props, "Target=", target, sizeof target) && target[0]) {
        size_t length = strlen(target);
        std::vector<BYTE> r = Record(SIG_CD_TARGET, 12);
        PutU16(r.data(), r.size(), 4, (WORD)length);
        AppendZ(r, target, length);
        status = EmitPaddedRecord(r, context);
    }
    return status;
}

STATUS GenerateURLFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                link_builder_state* state) {
    STATUS status = GenerateURLBeginFromReference(text, textLength, url, urlLength, state, 0);
    if (status) return status;
    return GenerateLinkEnd(state->context, SIG_CD_V4HOTSPOTEND, 1);
}

STATUS GenerateLinkBeginFromEventData(const char* text, WORD textLength, link_builder_state* state,
                                      DWORD /*ignored*/, int beginOnly) {
    if (!state || !state->context) return kBadArgument;
    staged_link& link = state->link;
    doclink_replacement& to = state->replacement;
    if (Empty(link.link_target)) return kNotFound;
    if (text && strpbrk(link.link_target, ":/.")) link.link_kind = LINK_KIND_URL;

    to.replacement_notelink.File = TIMEDATE{};
    if (link.link_kind != LINK_KIND_URL) {
        if (strlen(link.link_target) != 16) return kBadArgument;
        to.replacement_notelink.File.Innards[1] = HexWord(link.link_target);
        to.replacement_notelink.File.Innards[0] = HexWord(link.link_target + 8);
        to.to_doclink[0] = 'Y';
    }
    std::string target(link.link_target, strnlen(link.link_target, 1023));
    if (link.link_kind == LINK_KIND_URL)
        return GenerateURLBeginFromReference(text, textLength, target.c_str(), 0, state, beginOnly);

    to.replacement_notelink.View = UNID{};
    to.replacement_notelink.Note = UNID{};
    bool noteRead = false;
    if (link.link_view_unid && strlen(link.link_view_unid) == 32) {
        ReadUNID(link.link_view_unid, &to.replacement_notelink.View);
        to.to_doclink[1] = 'Y';
        if (link.link_note_unid && strlen(link.link_note_unid) == 32) {
            ReadUNID(link.link_note_unid, &to.replacement_notelink.Note);
            to.to_doclink[2] = 'Y';
            noteRead = true;
        }
    }
    to.to_popup = Empty(link.link_comment) ? "Click here to view..." : link.link_comment;
    to.to_hint = Empty(link.link_hint) || !strncasecmp(link.link_hint, "*NONE*", 6) ? "" : link.link_hint;
    to.to_anchor = !Empty(link.link_anchor) && noteRead ? link.link_anchor : "";
    size_t commentLength = OperandLength(to.to_popup, state->operand2);
    size_t hintLength = OperandLength(to.to_hint, state->operand3);
    size_t anchorLength = OperandLength(to.to_anchor, state->operand4);
    if (!Fits(commentLength + hintLength + anchorLength + 68)) return kBadArgument;

    cd_generation_context* context = state->context;
    STATUS status = kOK;
    if (link.link_kind == LINK_KIND_DOCLINK_HOTSPOT || beginOnly) {
        status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context);
        if (!status) status = V5HotspotBegin(context);
        if (!status) {
            std::vector<BYTE> r = NoteHref(to.replacement_notelink, to.to_popup, commentLength, to.to_hint,
                                           hintLength, to.to_anchor, anchorLength);
            status = EmitPaddedRecord(r, context);
        }
        if (!status) {
            std::vector<BYTE> r = HotspotBegin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_HOTLINK, 0x8, to.to_popup,
                                               commentLength, true);
            status = EmitPaddedRecord(r, context);
        }
        if (status) return status;
    }
    status = GenerateCDBegin(SIG_CD_LINKEXPORT2, 0, context);
    if (!status) {
        std::vector<BYTE> r = LinkExport(to.replacement_notelink, to.to_popup, commentLength, to.to_hint,
                                         hintLength, to.to_anchor, anchorLength);
        status = EmitPaddedRecord(r, context);
    }
    if (!status) status = GenerateCDEnd(SIG_CD_LINKEXPORT2, 0, context);
    if (status || link.link_kind != LINK_KIND_DOCLINK_HOTSPOT || beginOnly) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(state, header);
    ApplyFontText(state, Empty(state->hyperlink_font) ? ConstBlueUnderline : state->hyperlink_font, header);
    return GenerateCDText(text, (int)OperandLength(text, textLength), header, context);
}

STATUS GenerateLinkFromEventData(const char* text, WORD textLength, link_builder_state* state,
                                 DWORD ignored) {
    STATUS status = GenerateLinkBeginFromEventData(text, textLength, state, ignored, 0);
    if (status || state->link.link_kind == 1) return status;
    return GenerateLinkEnd(state->context, SIG_CD_V4HOTSPOTEND, 0);
}

namespace {

/* The NOTELINK of a note of the link database; false when the note is not found. */
STATUS NoteLinkOf(const link_builder_state* state, NOTEID noteID, NOTELINK* link) {
    ORIGINATORID oid{};
    STATUS status = NSFDbGetNoteInfo(state->match_database, noteID, &oid, nullptr, nullptr);
    if (status) return status;
    link->File = state->match_replica_id;
    link->View = state->match_view_unid;
    link->Note.File = oid.File;
    link->Note.Note = oid.Note;
    return kOK;
}

/* CDIDNAME from "ID=", "Class=", "Style=", "Title=", "Other=" and "Name=". */
std::vector<BYTE> LinkIDName(const char* properties, const char* text, const char* comment,
                             const char* textOperand2) {
    static const char* const keys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    std::vector<BYTE> r = Record(SIG_CD_IDNAME, 26);
    char value[kValueSize];
    for (int i = 0; i < 6; ++i) {
        value[0] = 0;
        ExtractProperty_s(properties, keys[i], value, sizeof value);
        std::string v = value;
        if (i == 1 && v == "WikiLink$3")
            v = std::string("WikiLink") + (textOperand2 ? textOperand2 : "");
        else if (i == 3 && v == "$1")
            v = text;
        else if (i == 3 && v == "$2")
            v = comment;
        v.resize(std::min<size_t>(v.size(), 0x3FFF));
        PutU16(r.data(), r.size(), 4 + 2 * i, (WORD)v.size());
        Append(r, v.data(), v.size());
    }
    return r;
}

}  // namespace

STATUS GenerateHyperlinksFromNoteID(const char* text, const char* comment, NOTEID noteID,
                                    const char* properties, link_builder_state* state) {
    if (!state || !state->context || !text) return kBadArgument;
    if (Empty(comment)) comment = text;
    NOTELINK link{};
    STATUS status = NoteLinkOf(state, noteID, &link);
    if (status) return status;
    Post(state, "Adding hypertext link to %s...", text);

    bool withProps = !Empty(properties);
    char anchor[kValueSize] = {0};
    if (withProps) ExtractProperty_s(properties, "Anchor=", anchor, sizeof anchor);
    size_t commentLength = strlen(comment), anchorLength = strlen(anchor), textLength = strlen(text);
    if (!Fits(commentLength + anchorLength + 68) || !Fits(textLength + 18)) return kBadArgument;

    cd_generation_context* context = state->context;
    if (withProps) {
        status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context);
        if (!status) status = V5HotspotBegin(context);
        if (!status) {
            std::vector<BYTE> r = NoteHref(link, comment, commentLength, "", 0, anchor, anchorLength);
            status = EmitPaddedRecord(r, context);
        }
        if (status) return status;
    }
    std::vector<BYTE> begin =
        HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_HOTLINK, 0x8, text, textLength, true);
    if ((status = EmitPaddedRecord(begin, context))) return status;
    std::vector<BYTE> exported = LinkExport(link, comment, commentLength, "", 0, anchor, anchorLength);
    if ((status = EmitPaddedRecord(exported, context))) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(state, header);
    FONTID id = LoadU32(header + 4);
    ApplyFontOverride(&id, nullptr, nullptr, &state->font_override[0], &state->font_apply[0]);
    StoreU32(header + 4, id);
    if ((status = GenerateCDText(text, (int)textLength, header, context))) return status;
    if (withProps) {
        std::vector<BYTE> idname = LinkIDName(properties, text, comment, state->text_operand2);
        if ((status = EmitPaddedRecord(idname, context))) return status;
    }
    std::vector<BYTE> end = {(BYTE)SIG_CD_V4HOTSPOTEND, 2};
    if ((status = CopyCDUpdated(end.data(), SIG_CD_V4HOTSPOTEND, 2, context))) return status;
    if (withProps) status = GenerateCDEnd(SIG_CD_V4HOTSPOTEND, 0, context);
    return status;
}

STATUS GenerateHyperlinksFromReference(const char* view, const char* text, const char* comment,
                                       link_builder_state* state) {
    if (!state || !state->context || !text) return kBadArgument;
    if (Empty(comment)) comment = text;
    size_t textLength = strlen(text), commentLength = strlen(comment);
    if (!Fits(textLength + 18) || !Fits(commentLength + 48)) return kBadArgument;
    cd_generation_context* context = state->context;
    LSXLsiSession* session = context->output.session;
    if (!session) return kBadArgument;
    if (!SessionHooks().view_selection) return kNotSupported;
    DHANDLE selected = NULLHANDLE;
    STATUS status =
        SessionHooks().view_selection(session, state->match_database, view, text, nullptr, &selected, 0);
    ScopedIdTable table(selected);
    /* The selection leaves its view open for the next keyed one; read
     * later, it would answer for another view. */
    session->CloseViewCollection();
    if (status) return status;
    NOTEID noteID = 0;
    for (BOOL more = IDScan(table.get(), TRUE, &noteID); more; more = IDScan(table.get(), FALSE, &noteID)) {
        NOTELINK link{};
        if (NoteLinkOf(state, noteID, &link)) continue;
        Post(state, "Adding hypertext link to %s...", text);
        std::vector<BYTE> begin =
            HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_HOTLINK, 0x8, text, textLength, true);
        status = EmitPaddedRecord(begin, context);
        if (!status) {
            std::vector<BYTE> exported = LinkExport(link, comment, commentLength, "", 0, "", 0);
            status = EmitPaddedRecord(exported, context);
        }
        if (!status) {
            BYTE header[CDTEXT_HEADER_SIZE];
            TextHeader(state, header);
            FONTID id = LoadU32(header + 4);
            ApplyFontOverride(&id, nullptr, nullptr, &state->font_override[0], &state->font_apply[0]);
            StoreU32(header + 4, id);
            status = GenerateCDText(text, (int)textLength, header, context);
        }
        if (!status) {
            BYTE end[2] = {(BYTE)SIG_CD_V4HOTSPOTEND, 2};
            status = CopyCDUpdated(end, SIG_CD_V4HOTSPOTEND, 2, context);
        }
        if (status) return status;
    }
    return kOK;
}

STATUS GeneratePassthruText(const char* text, WORD length, link_builder_state* state) {
    if (!state || !state->context) return kBadArgument;
    size_t textLength = OperandLength(text, length);
    if (!Fits(textLength + CDTEXT_HEADER_SIZE)) return kBadArgument;
    cd_generation_context* context = state->context;
    if (!context->in_passthru_html) {
        std::vector<BYTE> r = Record(SIG_CD_HTMLBEGIN, 8);
        STATUS status = EmitPaddedRecord(r, context);
        if (status) return status;
        context->in_passthru_html = 1;
    }
    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(state, header);
    return GenerateCDText(text, (int)textLength, header, context);
}
