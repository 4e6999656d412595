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
#include "records/chunkproc.h"
#include "records/recprops.h"
#include "session/props.h"
#include "session/selection.h"
#include "session/session.h"

namespace {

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
    /* Room for the texts most records append and the pad byte, so that
     * they are not copied again as they grow. */
    std::vector<BYTE> r;
    r.reserve(fixed + 160);
    r.resize(fixed, 0);
    PutU16(r.data(), r.size(), 0, signature);
    return r;
}

size_t Len(const char* text) { return text ? strlen(text) : 0; }
bool Empty(const char* text) { return !text || !*text; }

/* The item's fields; the builders check the generation context's item first. */
rtitem_fields* Item(chunkproc_info* info) { return ItemFields(info->generation.item); }

/* The item's default CDTEXT header, as a copy the builders may change. */
void TextHeader(chunkproc_info* info, BYTE header[CDTEXT_HEADER_SIZE]) {
    ItemTextHeader(info->generation.item, header);
}

/* Parses the font text into the operation's font override and applies it to
 * the header's FONTID; the colour it gives is left in the session. */
void ApplyFontText(chunkproc_info* info, const char* font, BYTE header[CDTEXT_HEADER_SIZE]) {
    ParseFontString(font, nullptr, info->generation.item, info->font_override, info->font_override_apply);
    FONTID id = LoadU32(header + 4);
    _internal_SESS* s = info->session->internal;
    s->font_override_rgb = 0;
    s->font_override_color_flags = 0;
    ApplyFontOverride(&id, &s->font_override_rgb, &s->font_override_color_flags, &info->font_override[0],
                      &info->font_override_apply[0]);
    StoreU32(header + 4, id);
}

/* The engine state can carry a record: a context, an item with its private
 * record, a session with its private block. */
bool Ready(const chunkproc_info* info) {
    if (!info || !info->session || !info->session->internal) return false;
    rtitem_fields* item = ItemFields(info->generation.item);
    return item && item->internal;
}

void ReadUNID(const char* digits, UNID* unid) {
    unid->File.Innards[1] = HexWord(digits);
    unid->File.Innards[0] = HexWord(digits + 8);
    unid->Note.Innards[1] = HexWord(digits + 16);
    unid->Note.Innards[0] = HexWord(digits + 24);
}

void Post(chunkproc_info* info, const char* format, const char* text) {
    if (Item(info)->suppress_messages) return;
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
    /* Eight hex digits, as a UNID text holds them, read without strtoul. */
    DWORD value = 0;
    int i = 0;
    for (; i < 8; ++i) {
        const unsigned c = (unsigned char)digits[i];
        unsigned digit = c - '0';
        if (digit > 9) {
            digit = (c | 0x20) - 'a';
            if (digit > 5) break;
            digit += 10;
        }
        value = value << 4 | digit;
    }
    if (i == 8) return value;
    char part[9] = {0};
    for (int i = 0; i < 8 && digits[i]; ++i) part[i] = digits[i];
    return (DWORD)strtoul(part, nullptr, 16);
}

STATUS GeneratePopupBeginFromReference(const char* text, const char* popup, const char* properties,
                                       chunkproc_info* info, int beginOnly) {
    if (!Ready(info)) return kBadArgument;
    size_t popupLength = Len(popup);
    if (!Fits(popupLength + 18) || !Fits(Len(text) + CDTEXT_HEADER_SIZE)) return kBadArgument;
    Post(info, "Adding popup text to %s...", text);
    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, &info->generation);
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
    status = EmitPaddedRecord(r, &info->generation);
    if (status || beginOnly) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(info, header);
    const char* font = Item(info)->popup_font;
    ApplyFontText(info, Empty(font) ? "+Highlight" : font, header);
    return GenerateCDText(text, (int)Len(text), header, &info->generation);
}

STATUS GeneratePopupFromReference(const char* text, const char* popup, const char* properties,
                                  chunkproc_info* info) {
    STATUS status = GeneratePopupBeginFromReference(text, popup, properties, info, 0);
    if (status) return status;
    return GenerateLinkEnd(&info->generation, SIG_CD_V4HOTSPOTEND, 1);
}

STATUS GenerateURLBeginFromReference(const char* text, WORD textLength, const char* url, WORD urlLength,
                                     chunkproc_info* info, int beginOnly) {
    if (!Ready(info) || !url) return kBadArgument;
    size_t ulen = OperandLength(url, urlLength);
    size_t tlen = OperandLength(text, textLength);
    if (!Fits(ulen + 28) || !Fits(tlen + CDTEXT_HEADER_SIZE)) return kBadArgument;
    cd_generation_context* context = &info->generation;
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
    TextHeader(info, header);
    const char* font = ConstBlueUnderline;
    if (!Empty(info->import_link_font))
        font = info->import_link_font;
    else if (!Empty(Item(info)->url_font))
        font = Item(info)->url_font;
    ApplyFontText(info, font, header);
    const _internal_SESS* session = info->session->internal;
    if (session->font_override_rgb) {
        status = GenerateCDBegin(SIG_CD_TEXT, 0, context);
        if (!status) status = GenerateCDText(text, (int)tlen, header, context);
        if (!status)
            status = GenerateCDColorValue((BYTE)SIG_CD_COLOR, session->font_override_rgb,
                                          session->font_override_color_flags, context);
        if (!status) status = GenerateCDEnd(SIG_CD_TEXT, 0, context);
    } else {
        status = GenerateCDText(text, (int)tlen, header, context);
    }
    if (status) return status;

    const char* props = info->session->operation_properties;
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
                                chunkproc_info* info) {
    STATUS status = GenerateURLBeginFromReference(text, textLength, url, urlLength, info, 0);
    if (status) return status;
    return GenerateLinkEnd(&info->generation, SIG_CD_V4HOTSPOTEND, 1);
}

STATUS GenerateLinkBeginFromEventData(const char* text, WORD textLength, chunkproc_info* info,
                                      DWORD /*ignored*/, int beginOnly) {
    if (!Ready(info) || !info->chunk_data) return kBadArgument;
    staged_link& link = info->chunk_data->link;
    doclink_replacement& to = info->session->doclinks.to;
    NOTELINK& replacement = info->session->internal->replacement_notelink;
    if (Empty(link.link_target)) return kNotFound;
    if (text && strpbrk(link.link_target, ":/.")) link.link_kind = LINK_KIND_URL;

    replacement.File = TIMEDATE{};
    if (link.link_kind != LINK_KIND_URL) {
        if (strlen(link.link_target) != 16) return kBadArgument;
        replacement.File.Innards[1] = HexWord(link.link_target);
        replacement.File.Innards[0] = HexWord(link.link_target + 8);
        to.to_doclink[0] = 'Y';
    }
    if (link.link_kind == LINK_KIND_URL) {
        const std::string target(link.link_target, strnlen(link.link_target, 1023));
        return GenerateURLBeginFromReference(text, textLength, target.c_str(), 0, info, beginOnly);
    }

    replacement.View = UNID{};
    replacement.Note = UNID{};
    bool noteRead = false;
    if (link.link_view_unid && strlen(link.link_view_unid) == 32) {
        ReadUNID(link.link_view_unid, &replacement.View);
        to.to_doclink[1] = 'Y';
        if (link.link_note_unid && strlen(link.link_note_unid) == 32) {
            ReadUNID(link.link_note_unid, &replacement.Note);
            to.to_doclink[2] = 'Y';
            noteRead = true;
        }
    }
    to.to_popup = Empty(link.link_comment) ? "Click here to view..." : link.link_comment;
    to.to_hint = Empty(link.link_hint) || !strncasecmp(link.link_hint, "*NONE*", 6) ? "" : link.link_hint;
    to.to_anchor = !Empty(link.link_anchor) && noteRead ? link.link_anchor : "";
    size_t commentLength = OperandLength(to.to_popup, (WORD)info->operand2);
    size_t hintLength = OperandLength(to.to_hint, (WORD)info->operand3);
    size_t anchorLength = OperandLength(to.to_anchor, (WORD)info->operand4);
    if (!Fits(commentLength + hintLength + anchorLength + 68)) return kBadArgument;

    cd_generation_context* context = &info->generation;
    STATUS status = kOK;
    if (link.link_kind == LINK_KIND_DOCLINK_HOTSPOT || beginOnly) {
        status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context);
        if (!status) status = V5HotspotBegin(context);
        if (!status) {
            std::vector<BYTE> r = NoteHref(replacement, to.to_popup, commentLength, to.to_hint, hintLength,
                                           to.to_anchor, anchorLength);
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
        std::vector<BYTE> r = LinkExport(replacement, to.to_popup, commentLength, to.to_hint, hintLength,
                                         to.to_anchor, anchorLength);
        status = EmitPaddedRecord(r, context);
    }
    if (!status) status = GenerateCDEnd(SIG_CD_LINKEXPORT2, 0, context);
    if (status || link.link_kind != LINK_KIND_DOCLINK_HOTSPOT || beginOnly) return status;

    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(info, header);
    const char* font = Item(info)->hyperlink_font;
    ApplyFontText(info, Empty(font) ? ConstBlueUnderline : font, header);
    return GenerateCDText(text, (int)OperandLength(text, textLength), header, context);
}

STATUS GenerateLinkFromEventData(const char* text, WORD textLength, chunkproc_info* info, DWORD ignored) {
    STATUS status = GenerateLinkBeginFromEventData(text, textLength, info, ignored, 0);
    if (status || info->chunk_data->link.link_kind == 1) return status;
    return GenerateLinkEnd(&info->generation, SIG_CD_V4HOTSPOTEND, 0);
}

namespace {

/* The NOTELINK of a note of the link database; false when the note is not found. */
STATUS NoteLinkOf(const chunkproc_info* info, NOTEID noteID, NOTELINK* link) {
    const _internal_SESS* session = info->session->internal;
    ORIGINATORID oid{};
    STATUS status = NSFDbGetNoteInfo(session->match_database, noteID, &oid, nullptr, nullptr);
    if (status) return status;
    link->File = session->match_replica_info.ID;
    link->View.File = session->match_view_oid.File;
    link->View.Note = session->match_view_oid.Note;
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
                                    const char* properties, chunkproc_info* info) {
    if (!Ready(info) || !text) return kBadArgument;
    if (Empty(comment)) comment = text;
    NOTELINK link{};
    STATUS status = NoteLinkOf(info, noteID, &link);
    if (status) return status;
    Post(info, "Adding hypertext link to %s...", text);

    bool withProps = !Empty(properties);
    char anchor[kValueSize] = {0};
    if (withProps) ExtractProperty_s(properties, "Anchor=", anchor, sizeof anchor);
    size_t commentLength = strlen(comment), anchorLength = strlen(anchor), textLength = strlen(text);
    if (!Fits(commentLength + anchorLength + 68) || !Fits(textLength + 18)) return kBadArgument;

    cd_generation_context* context = &info->generation;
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
    TextHeader(info, header);
    FONTID id = LoadU32(header + 4);
    ApplyFontOverride(&id, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
    StoreU32(header + 4, id);
    if ((status = GenerateCDText(text, (int)textLength, header, context))) return status;
    if (withProps) {
        std::vector<BYTE> idname = LinkIDName(properties, text, comment, info->text_operand2);
        if ((status = EmitPaddedRecord(idname, context))) return status;
    }
    std::vector<BYTE> end = {(BYTE)SIG_CD_V4HOTSPOTEND, 2};
    if ((status = CopyCDUpdated(end.data(), SIG_CD_V4HOTSPOTEND, 2, context))) return status;
    if (withProps) status = GenerateCDEnd(SIG_CD_V4HOTSPOTEND, 0, context);
    return status;
}

STATUS GenerateHyperlinksFromReference(const char* view, const char* text, const char* comment,
                                       chunkproc_info* info) {
    if (!Ready(info) || !text) return kBadArgument;
    if (Empty(comment)) comment = text;
    size_t textLength = strlen(text), commentLength = strlen(comment);
    if (!Fits(textLength + 18) || !Fits(commentLength + 48)) return kBadArgument;
    cd_generation_context* context = &info->generation;
    LSXLsiSession* session = info->session;
    DHANDLE selected = NULLHANDLE;
    STATUS status = ViewSelection(session, session->internal->match_database, view, text, nullptr, &selected, 0);
    ScopedIdTable table(selected);
    /* The selection leaves its view open for the next keyed one; read
     * later, it would answer for another view. */
    session->CloseViewCollection();
    if (status) return status;
    NOTEID noteID = 0;
    for (BOOL more = IDScan(table.get(), TRUE, &noteID); more; more = IDScan(table.get(), FALSE, &noteID)) {
        NOTELINK link{};
        if (NoteLinkOf(info, noteID, &link)) continue;
        Post(info, "Adding hypertext link to %s...", text);
        std::vector<BYTE> begin =
            HotspotBegin(SIG_CD_V4HOTSPOTBEGIN, HOTSPOTREC_TYPE_HOTLINK, 0x8, text, textLength, true);
        status = EmitPaddedRecord(begin, context);
        if (!status) {
            std::vector<BYTE> exported = LinkExport(link, comment, commentLength, "", 0, "", 0);
            status = EmitPaddedRecord(exported, context);
        }
        if (!status) {
            BYTE header[CDTEXT_HEADER_SIZE];
            TextHeader(info, header);
            FONTID id = LoadU32(header + 4);
            ApplyFontOverride(&id, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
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

STATUS GeneratePassthruText(const char* text, WORD length, chunkproc_info* info) {
    if (!Ready(info)) return kBadArgument;
    size_t textLength = OperandLength(text, length);
    if (!Fits(textLength + CDTEXT_HEADER_SIZE)) return kBadArgument;
    cd_generation_context* context = &info->generation;
    if (!context->in_passthru_html) {
        std::vector<BYTE> r = Record(SIG_CD_HTMLBEGIN, 8);
        STATUS status = EmitPaddedRecord(r, context);
        if (status) return status;
        context->in_passthru_html = 1;
    }
    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(info, header);
    return GenerateCDText(text, (int)textLength, header, context);
}
