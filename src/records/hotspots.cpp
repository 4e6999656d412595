/* GenerateHotspot: the bracket, resource, begin, text, placeholder, embedded
 * element and end records of one hotspot, chosen by its type and flags and
 * by the keys of its property string. */
#include "records/hotspots.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/env.h>

#include "base/bytes.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/links.h"
#include "session/session.h"
#include "session/csslength.h"
#include "session/props.h"

namespace {

constexpr size_t kValueSize = 1024;

void Append(std::vector<BYTE>& r, const void* data, size_t length) {
    const BYTE* p = static_cast<const BYTE*>(data);
    if (length) r.insert(r.end(), p, p + length);
}
std::vector<BYTE> Record(WORD signature, size_t fixed) {
    std::vector<BYTE> r(fixed, 0);
    PutU16(r.data(), r.size(), 0, signature);
    return r;
}
/* A COLOR_VALUE: flags, then red, green and blue. */
void PutColor(std::vector<BYTE>& r, size_t offset, WORD flags, BYTE red, BYTE green, BYTE blue) {
    ByteWriter w(r.data(), r.size(), offset);
    w.U16(flags);
    w.U8(red);
    w.U8(green);
    w.U8(blue);
}

bool In(WORD type, std::initializer_list<WORD> types) {
    for (WORD t : types)
        if (t == type) return true;
    return false;
}

/* A property value; false when the key is absent. */
bool Value(const char* props, const char* key, std::string& out) {
    char value[kValueSize] = {0};
    if (!ExtractProperty_s(props, key, value, sizeof value)) return false;
    out = value;
    return true;
}
bool IsYes(const char* props, const char* key) {
    char scratch[kValueSize];
    return ExtractPropertyBOOL(props, key, scratch, 0) != 0;
}
/* Given, and with another value than the one named. */
bool GivenOtherThan(const char* props, const char* key, const char* than) {
    std::string v;
    return Value(props, key, v) && strcasecmp(v.c_str(), than) != 0;
}

/* Twips from an inch value held within its limits. */
WORD InchesToTwips(double inches, double minimum, double maximum, const char* tooSmall,
                   const char* tooLarge) {
    if (!(inches >= minimum)) {
        OrvekPostMessage(tooSmall);
        inches = minimum;
    } else if (inches > maximum) {
        OrvekPostMessage(tooLarge);
        inches = maximum;
    }
    return (WORD)(1440.0 * inches);
}

/* Parses a font text into the operation's font override and applies it; the
 * RGB colour it gives is left in the session (cleared first). */
void ApplyFontText(chunkproc_info* info, const std::string& font, FONTID* id) {
    ParseFontString(font.c_str(), nullptr, info->generation.item, info->font_override,
                    info->font_override_apply);
    _internal_SESS* s = info->session->internal;
    s->font_override_rgb = 0;
    s->font_override_color_flags = 0;
    ApplyFontOverride(id, &s->font_override_rgb, &s->font_override_color_flags, &info->font_override[0],
                      &info->font_override_apply[0]);
}

void TextHeader(chunkproc_info* info, BYTE header[CDTEXT_HEADER_SIZE]) {
    ItemTextHeader(info->generation.item, header);
}

/* Step F: the text in the default header with the operation's font. */
STATUS HotspotText(chunkproc_info* info, const char* text, WORD length) {
    BYTE header[CDTEXT_HEADER_SIZE];
    TextHeader(info, header);
    FONTID id = LoadU32(header + 4);
    ApplyFontOverride(&id, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
    StoreU32(header + 4, id);
    return GenerateCDText(text, text ? length : 0, header, &info->generation);
}

/* The engine info can carry a record: an item with its private record and a
 * session with its private block. */
bool Ready(const chunkproc_info* info) {
    if (!info || !info->session || !info->session->internal) return false;
    rtitem_fields* item = ItemFields(info->generation.item);
    return item && item->internal;
}

std::vector<BYTE> Begin(WORD signature, WORD type, DWORD flags, const char* data, size_t length,
                        bool withNul) {
    std::vector<BYTE> r = Record(signature, 16);
    PutU16(r.data(), r.size(), 4, type);
    PutU32(r.data(), r.size(), 8, flags);
    PutU16(r.data(), r.size(), 12, (WORD)(length + (withNul ? 1 : 0)));
    Append(r, data, length);
    if (withNul) r.push_back(0);
    return r;
}

STATUS Button(chunkproc_info* info, const char* label, WORD labelLength, const char* props) {
    std::vector<BYTE> r = Record(SIG_CD_BUTTON, 16);
    WORD flags = 0;
    WORD width = 2880;
    std::string v;
    if (Value(props, "ButtonWidth=", v) || Value(props, "Width=", v))
        width = InchesToTwips(atof(v.c_str()), 0.25, 22.75, "RAVIK: Minimum button width of 0.25 used.",
                              "RAVIK: Maximum button width of 22.75 used.");
    if (GivenOtherThan(props, "ButtonWrap=", "YES")) flags |= 0x0002;
    if (Value(props, "ButtonFit=", v)) {
        flags &= (WORD) ~(0x0200 | 0x0400 | 0x0800 | 0x4000);
        if (!strncasecmp(v.c_str(), "Min", 3))
            flags |= 0x0400;
        else if (!strncasecmp(v.c_str(), "Fit", 3))
            flags |= 0x0800;
        else if (!strncasecmp(v.c_str(), "Fix", 3))
            flags |= 0x0200;
    }
    FONTID font = 0;
    if (Value(props, "TextFont=", v)) ApplyFontText(info, v, &font);
    PutU16(r.data(), r.size(), 4, flags);
    PutU16(r.data(), r.size(), 6, width);
    PutU32(r.data(), r.size(), 12, font);
    Append(r, label, label ? labelLength : 0);
    return EmitPaddedRecord(r, &info->generation);
}

/* The time-zone text "GMT+5:00" from a "Z=" value. */
std::string ZoneText(const char* text, WORD length) {
    std::string all(text ? text : "", text ? strnlen(text, length) : 0);
    size_t at = all.find("Z=");
    std::string zone = at == std::string::npos ? "" : all.substr(at + 2);
    zone = zone.substr(0, zone.find('$'));
    std::string sign = "-";
    if (!zone.empty() && zone[0] == '-') {
        sign = "+";
        zone.erase(0, 1);
    } else if (!zone.empty() && zone[0] == '+') {
        zone.erase(0, 1);
    }
    std::string time;
    if (zone.size() == 1)
        time = "0" + zone + ":00";
    else if (zone.size() <= 3)
        time = zone + ":00";
    else
        time = zone.substr(2, 2) + ":" + zone.substr(0, 2);
    return "GMT" + sign + time;
}

STATUS Placeholder(chunkproc_info* info, WORD type, const char* props) {
    std::vector<BYTE> r = Record(SIG_CD_PLACEHOLDER, 64);
    char scratch[kValueSize];
    bool large = type == HOTSPOTREC_TYPE_EMBEDDEDVIEW || type == HOTSPOTREC_TYPE_EMBEDDEDEDITCTL;
    DWORD flags = 0x4408;
    if (IsYes(props, "TextCtl=")) flags |= 0x2;
    std::string v;
    if (Value(props, "Scrollbars=", v) && !strcasecmp(v.c_str(), "yes")) flags &= ~0x8u;
    WORD width = ExtractPropertyWORD(props, "CtlWidth=", scratch, HOTSPOT_TWIPS_MIN, HOTSPOT_TWIPS_MAX,
                                     large ? 5040 : 1440);
    WORD height = ExtractPropertyWORD(props, "CtlHeight=", scratch, HOTSPOT_TWIPS_MIN, HOTSPOT_TWIPS_MAX,
                                      large ? 2880 : 360);
    if (Value(props, "Width=", v))
        width =
            InchesToTwips(atof(v.c_str()), 0.25, 22.75, "RAVIK: Minimum embedded control width of 0.25 used.",
                          "RAVIK: Maximum embedded control width of 22.75 used.");
    if (Value(props, "Height=", v))
        height = InchesToTwips(atof(v.c_str()), 0.167, 22.75,
                               "RAVIK: Minimum embedded control height of 0.167 used.",
                               "RAVIK: Maximum embedded control height of 22.75 used.");
    FONTID font = FONTID_MAKE(1, 0, 0, 10);
    if (Value(props, "TextFont=", v)) ApplyFontText(info, v, &font);
    FONTID sub1 = font;
    if (Value(props, "Sub1Font=", v)) ApplyFontText(info, v, &sub1);
    FONTID sub2 = sub1;
    if (Value(props, "Sub2Font=", v)) ApplyFontText(info, v, &sub2);
    bool zone = type == 35;
    PutU16(r.data(), r.size(), 4, zone ? HOTSPOTREC_TYPE_EMBEDDEDCTL : type);
    PutU32(r.data(), r.size(), 8, flags);
    PutU16(r.data(), r.size(), 12, width);
    PutU16(r.data(), r.size(), 14, height);
    PutU32(r.data(), r.size(), 16, font);
    PutU32(r.data(), r.size(), 28, sub1);
    PutU32(r.data(), r.size(), 32, sub2);
    PutColor(r, 38, zone ? 0x9 : 0x5, 255, 255, 255);
    if (zone)
        PutColor(r, 44, 0x1, 0, 0, 0);
    else
        PutColor(r, 44, 0x5, 255, 255, 255);
    return EmitPaddedRecord(r, &info->generation);
}

/* The NOTELINK of "REPID=", "VIEWID=" and "UNID="; a value of another length gives zeros. */
NOTELINK PropertyNoteLink(const char* props) {
    NOTELINK link{};
    std::string v;
    if (Value(props, "REPID=", v) && v.size() == 16) {
        link.File.Innards[1] = HexWord(v.c_str());
        link.File.Innards[0] = HexWord(v.c_str() + 8);
    }
    UNID* unids[2] = {&link.View, &link.Note};
    const char* keys[2] = {"VIEWID=", "UNID="};
    for (int i = 0; i < 2; ++i) {
        if (Value(props, keys[i], v) && v.size() == 32) {
            unids[i]->File.Innards[1] = HexWord(v.c_str());
            unids[i]->File.Innards[0] = HexWord(v.c_str() + 8);
            unids[i]->Note.Innards[1] = HexWord(v.c_str() + 16);
            unids[i]->Note.Innards[0] = HexWord(v.c_str() + 24);
        }
    }
    return link;
}

/* Flags of a begin record as "AddBorder=" asks: Yes a box with border. */
DWORD BorderFlags(DWORD flags, const char* props) {
    return IsYes(props, "AddBorder=") ? (flags | 0x4) & ~0x8u : flags | 0xC;
}

/* The 2-byte end record, then the CDEND that closes the hotspot bracket. */
STATUS HotspotEnd(WORD signature, cd_generation_context* context) {
    BYTE end[2] = {(BYTE)signature, 2};
    STATUS status = CopyCDUpdated(end, signature, sizeof end, context);
    return status ? status : GenerateCDEnd(SIG_CD_V4HOTSPOTEND, 0, context);
}

}  // namespace

STATUS GenerateHotspot(WORD type, DWORD flags, const char* text, WORD textLength, const char* properties,
                       WORD /*ignored*/, chunkproc_info* info) {
    if (!Ready(info)) return kBadArgument;
    cd_generation_context* context = &info->generation;
    const char* props = properties ? properties : "";
    const char* data = info->session->scratch;
    size_t dataLength = std::min<size_t>(info->session->scratch_length, SESSION_SCRATCH_SIZE);
    if (dataLength + 40 > SINK_RECORD_MAX || (text && textLength + 64u > SINK_RECORD_MAX))
        return kBadArgument;
    std::string target;
    bool hasTarget = Value(props, "Target=", target);
    bool hasHTML = stristr(props, "HotspotHTML") != nullptr;
    STATUS status = kOK;

    if (In(type, {1, 2, 3, 14, 19, 22, 24, 34, 35}) || hasTarget || hasHTML)
        if ((status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context))) return status;

    std::string unid;
    if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW) {
        std::vector<BYTE> r = Record(0xFF71, 36);
        PutU16(r.data(), r.size(), 8, CDRESOURCE_TYPE_NAMEDELEMENT);
        PutU16(r.data(), r.size(), 10, CDRESOURCE_CLASS_VIEW);
        PutU16(r.data(), r.size(), 12, (WORD)dataLength);
        Append(r, data, dataLength);
        r.push_back(0);  // the name's NUL lies past the stated length
        if ((status = EmitPaddedRecord(r, context, (WORD)(dataLength + 36)))) return status;
    } else if (type == HOTSPOTREC_TYPE_EMBEDDEDEDITCTL && Value(props, "UNID=", unid)) {
        std::vector<BYTE> r = Record(0xFF71, 28);
        PutU32(r.data(), r.size(), 4, CDRESOURCE_FLAGS_NOTELINKINLINE);
        PutU16(r.data(), r.size(), 8, CDRESOURCE_TYPE_NOTELINK);
        PutU16(r.data(), r.size(), 10, CDRESOURCE_CLASS_DOCUMENT);
        NOTELINK link = PropertyNoteLink(props);
        Append(r, &link, sizeof link);
        if ((status = EmitPaddedRecord(r, context))) return status;
    }

    bool popup = type == HOTSPOTREC_TYPE_POPUP || type == HOTSPOTREC_TYPE_MOUSEOVER;
    if (In(type, {2, 3, 14, 19, 24, 34}) && (flags & 0x110)) {
        DWORD f = In(type, {14, 19, 24, 34, 35}) ? flags | 0x8 : BorderFlags(flags, props);
        std::vector<BYTE> r =
            Begin(type == HOTSPOTREC_TYPE_BUTTON ? SIG_CD_HOTSPOTBEGIN : SIG_CD_V4HOTSPOTBEGIN, type, f, data,
                  dataLength, false);
        status = EmitPaddedRecord(r, context);
        if (!status && type == HOTSPOTREC_TYPE_HOTREGION) status = HotspotText(info, text, textLength);
        if (!status && type == HOTSPOTREC_TYPE_BUTTON) status = Button(info, text, textLength, props);
    } else if ((type == 2 || type == 3) && (flags & 0x200000)) {
        std::vector<BYTE> r = Begin(SIG_CD_V4HOTSPOTBEGIN, type, flags | 0xC, nullptr, 0, false);
        status = EmitPaddedRecord(r, context);
        int copies = IsYes(props, "CommonJavaScript=") ? 2 : 1;
        for (int i = 0; i < copies && !status; ++i) {
            std::vector<BYTE> event = Record(i ? SIG_CD_EVENT_ALT : SIG_CD_EVENT, 32);
            PutU16(event.data(), event.size(), 8, 1);
            PutU16(event.data(), event.size(), 10, 4);
            PutU32(event.data(), event.size(), 12, (DWORD)dataLength);
            status = EmitPaddedRecord(event, context);
            if (status) break;
            std::vector<BYTE> blob = Record(i ? SIG_CD_BLOBPART_ALT : SIG_CD_BLOBPART, 18);
            PutU16(blob.data(), blob.size(), 4, i ? SIG_CD_EVENT_ALT : SIG_CD_EVENT);
            PutU16(blob.data(), blob.size(), 6, (WORD)((dataLength + 1) & ~1u));
            PutU16(blob.data(), blob.size(), 8, 20000);
            Append(blob, data, dataLength);
            status = EmitPaddedRecord(blob, context);
        }
        if (!status && type == HOTSPOTREC_TYPE_HOTREGION) status = HotspotText(info, text, textLength);
        if (!status && type == HOTSPOTREC_TYPE_BUTTON) {
            std::string font, only;
            if (Value(props, "TextFont=", font)) only = "TextFont='" + font + "'";
            status = Button(info, text, textLength, only.c_str());
        }
    } else if (popup && (flags & 0x10)) {
        std::vector<BYTE> r = Begin(SIG_CD_HOTSPOTBEGIN, type, flags | 0xC, data, dataLength, false);
        status = EmitPaddedRecord(r, context);
        if (!status)
            status = (flags & 0x40000) ? HotspotText(info, "", 0) : HotspotText(info, text, textLength);
    } else if (popup) {
        std::vector<BYTE> r =
            Begin(SIG_CD_HOTSPOTBEGIN, type, BorderFlags(flags, props), data, dataLength, false);
        status = EmitPaddedRecord(r, context);
        if (!status && text) status = HotspotText(info, text, textLength);
    } else if (In(type, {24, 19, 34, 35}) || (type == HOTSPOTREC_TYPE_SUBFORM && !(flags & 0x10))) {
        bool carries = type == HOTSPOTREC_TYPE_EMBEDDEDVIEW || type == HOTSPOTREC_TYPE_SUBFORM;
        std::vector<BYTE> r =
            Begin(SIG_CD_V4HOTSPOTBEGIN, type, flags | 0x8, data, carries ? dataLength : 0, carries);
        status = EmitPaddedRecord(r, context);
    }
    if (status) return status;

    if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW && !target.empty()) {
        std::vector<BYTE> r = Record(SIG_CD_TARGET, 12);
        PutU16(r.data(), r.size(), 4, (WORD)target.size());
        Append(r, target.data(), target.size());
        r.push_back(0);
        if ((status = EmitPaddedRecord(r, context))) return status;
    }

    if (type == 35) {
        std::string shown;
        if (IsYes(props, "xTimeZoneCtl=") && text &&
            strstr(std::string(text, strnlen(text, textLength)).c_str(), "Z="))
            shown = ZoneText(text, textLength);
        else
            shown.assign(text ? text : "",
                         text ? std::min<size_t>(strnlen(text, textLength), HOTSPOT_TEXT_MAX) : 0);
        BYTE header[CDTEXT_HEADER_SIZE];
        TextHeader(info, header);
        if ((status = GenerateCDText(shown.c_str(), (int)shown.size(), header, context))) return status;
    }

    if (In(type, {19, 28, 34, 35}) && (status = Placeholder(info, type, props))) return status;

    if (type == HOTSPOTREC_TYPE_EMBEDDEDEDITCTL) {
        std::vector<BYTE> r = Record(SIG_CD_EMBEDDEDEDITCTL, 64);
        DWORD f = 0x1;
        if (GivenOtherThan(props, "HideActionBar=", "Yes")) f |= 0x4;
        PutU32(r.data(), r.size(), 4, f);
        size_t length = text ? strnlen(text, textLength) : 0;
        PutU16(r.data(), r.size(), 8, (WORD)length);
        Append(r, text, length);
        status = EmitPaddedRecord(r, context);
    } else if (type == HOTSPOTREC_TYPE_EMBEDDEDVIEW) {
        std::vector<BYTE> r = Record(SIG_CD_EMBEDDEDVIEW, 32);
        PutU32(r.data(), r.size(), 4, 0x2);
        status = EmitPaddedRecord(r, context);
    } else if (type == 35) {
        std::vector<BYTE> r = Record(SIG_CD_EMBEDDEDCTL, 36);
        PutU16(r.data(), r.size(), 16, IsYes(props, "ColorCtl=") ? 7 : 6);
        PutU16(r.data(), r.size(), 22, 100);
        status = EmitPaddedRecord(r, context);
    }
    if (status) return status;
    if (hasHTML && (status = EmitIDNameFromProperties("Hotspot", props, context))) return status;

    if (type == HOTSPOTREC_TYPE_EMBEDDEDCTL) return status;
    if (In(type, {2, 3, 14, 19, 24, 34, 35}))
        return HotspotEnd(type == HOTSPOTREC_TYPE_BUTTON ? SIG_CD_HOTSPOTEND : SIG_CD_V4HOTSPOTEND, context);
    if (popup && !GivenOtherThan(props, "LeaveHotspotUnfinished=", "No"))
        return HotspotEnd(SIG_CD_HOTSPOTEND, context);
    if (hasTarget || hasHTML) status = GenerateCDEnd(SIG_CD_V4HOTSPOTEND, 0, context);
    return status;
}

namespace {

bool IsMapBracket(const record_storage* node, WORD bracket) {
    return node && node->record_type == bracket && node->record_length >= 6 && node->data &&
           ByteView(node->data, node->record_length).U16Or(4, 0) == SIG_CD_MAPELEMENT;
}

/* An area's shape word, and the map element's region slot (offsets 10..16) it counts in. */
struct AreaShape {
    WORD shape;
    size_t slot;
};
AreaShape ShapeOf(const char* shape) {
    if (stristr(shape, "default")) return {4, 10};
    if (stristr(shape, "rect")) return {1, 12};
    if (stristr(shape, "circle")) return {2, 14};
    if (stristr(shape, "poly")) return {3, 16};
    return {1, 12};
}

}  // namespace

void RaiseMapRegion(char* mapElement, DWORD length, const char* shape) {
    if (!mapElement || !shape || length < 36) return;
    const size_t slot = ShapeOf(shape).slot;
    PutU16(mapElement, length, slot, (WORD)(ByteView(mapElement, length).U16Or(slot, 0) + 1));
}

STATUS GenerateImageHotspot(const char* shape, const char* coordinates, const char* url, const char* name,
                            const char* target, DWORD continueMap, int closeMap, const char* properties,
                            WORD /*ignored*/, chunkproc_info* info) {
    if (!Ready(info) || !shape) return kBadArgument;
    record_storage* node = info->current_node;
    if (!node) return kNotFound;
    cd_generation_context* context = &info->generation;
    const char* props = properties ? properties : "";
    bool importing = context->record_list_target != nullptr;

    const WORD areaShape = ShapeOf(shape).shape;
    const size_t slot = ShapeOf(shape).slot;

    STATUS status = kOK;
    bool mapFound = false;
    if (!continueMap && importing) {
        // the import opens its maps itself
    } else if (IsMapBracket(node, SIG_CD_END)) {
        mapFound = true;
    } else if (!IsMapBracket(node->next, SIG_CD_BEGIN)) {
        status = GenerateCDBegin(SIG_CD_MAPELEMENT, 1, context);
        if (!status) {
            std::vector<BYTE> map = Record(SIG_CD_MAPELEMENT, 36);
            for (size_t at = 10; at <= 16; at += 2) PutU16(map.data(), map.size(), at, at == slot ? 2 : 1);
            status = EmitPaddedRecord(map, context);
        }
    } else {
        for (record_storage* r = node->next; r && !status && !IsMapBracket(r, SIG_CD_END); r = r->next) {
            std::vector<BYTE> copy(r->data, r->data + r->record_length);
            if (r->record_type == SIG_CD_MAPELEMENT && copy.size() >= 36) {
                RaiseMapRegion(reinterpret_cast<char*>(copy.data()), (DWORD)copy.size(), shape);
                mapFound = true;
            }
            if (copy.size() & 1) copy.push_back(0);
            status = CopyCDUpdated(copy.data(), r->record_type, (DWORD)copy.size(), context);
        }
    }
    if (status) return status;

    if ((status = GenerateCDBegin(SIG_CD_AREAELEMENT, 1, context))) return status;
    std::vector<BYTE> area = Record(SIG_CD_AREAELEMENT, 32);
    PutU16(area.data(), area.size(), 8, areaShape);
    char scratch[kValueSize];
    PutU16(area.data(), area.size(), 10, ExtractPropertyWORD(props, "TabIndex=", scratch, 0, 0xFFFF, 0));
    if (areaShape != 4) {
        BYTE block[COORDS_MAX_BLOCK];
        WORD length = ParseCoords(context->output.session, shape, coordinates, block);
        Append(area, block, std::min<size_t>(length, sizeof block));
    }
    if ((status = EmitPaddedRecord(area, context))) return status;

    if (name && *name) {
        size_t length = std::min<size_t>(strlen(name), 0x3FFF);
        std::vector<BYTE> idname = Record(SIG_CD_IDNAME, 26);
        PutU16(idname.data(), idname.size(), 4, (WORD)length);
        Append(idname, name, length);
        if ((status = EmitPaddedRecord(idname, context))) return status;
    } else if ((status = EmitIDNameFromProperties("Hotspot", props, context))) {
        return status;
    }
    if (url && *url) {
        size_t length = std::min<size_t>(strlen(url), SINK_RECORD_MAX - 30);
        std::vector<BYTE> href = Record(SIG_CD_HREF, 28);
        PutU16(href.data(), href.size(), 8, CDRESOURCE_TYPE_URL);
        PutU16(href.data(), href.size(), 12, (WORD)length);
        Append(href, url, length);
        status = EmitPaddedRecord(href, context);
    } else if (info->session->internal->staged_hotspot_kind == 1) {
        size_t length = std::min<size_t>(
            std::min<size_t>(info->session->scratch_length, SESSION_SCRATCH_SIZE), SINK_RECORD_MAX - 34);
        int copies = IsYes(props, "CommonJavaScript=") ? 2 : 1;
        for (int i = 0; i < copies && !status; ++i) {
            std::vector<BYTE> event = Record(i ? SIG_CD_EVENT_ALT : SIG_CD_EVENT, 32);
            PutU16(event.data(), event.size(), 8, 1);
            PutU16(event.data(), event.size(), 10, 1);
            PutU32(event.data(), event.size(), 12, (DWORD)length);
            Append(event, info->session->scratch, length);
            status = EmitPaddedRecord(event, context);
        }
    }
    if (status) return status;
    if (target && *target) {
        size_t length = std::min<size_t>(strlen(target), SINK_RECORD_MAX - 14);
        std::vector<BYTE> r = Record(SIG_CD_TARGET, 12);
        PutU16(r.data(), r.size(), 4, (WORD)length);
        Append(r, target, length);
        r.push_back(0);
        if ((status = EmitPaddedRecord(r, context))) return status;
    }
    if ((status = GenerateCDEnd(SIG_CD_AREAELEMENT, 1, context))) return status;
    if (closeMap && !(mapFound && !importing)) status = GenerateCDEnd(SIG_CD_MAPELEMENT, 1, context);
    return status;
}

namespace {

/* The file icon: a GIF of 23 x 32 pixels in 180 bytes. */
const BYTE kFileIcon[180] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x17, 0x00, 0x20, 0x00, 0x81, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x80, 0xC0, 0xC0, 0xC0, 0x21, 0xFE, 0x45, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49,
    0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49,
    0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49,
    0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49,
    0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x49, 0x00, 0x2C, 0x00, 0x00, 0x00,
    0x00, 0x17, 0x00, 0x20, 0x00, 0x00, 0x02, 0x44, 0x8C, 0x8F, 0xA9, 0x07, 0xED, 0x0F, 0xC1, 0x8A, 0xF4,
    0xA9, 0x8A, 0x25, 0xCA, 0x78, 0xF3, 0xCA, 0x7C, 0x60, 0x20, 0x8E, 0x25, 0x65, 0x9C, 0x51, 0xDA, 0x2C,
    0xAE, 0xC3, 0xAA, 0x30, 0x29, 0xCF, 0xB5, 0xDD, 0xBA, 0x57, 0x7E, 0xF3, 0x7D, 0x5C, 0x8B, 0xE9, 0x76,
    0x9A, 0x5E, 0xF1, 0x47, 0xBB, 0x09, 0x87, 0x9E, 0xA3, 0x32, 0x19, 0x84, 0xCA, 0x96, 0xCC, 0xA5, 0x11,
    0x38, 0x95, 0xAA, 0xB0, 0xDB, 0x2A, 0xB3, 0x00, 0x00, 0x3B};

std::vector<BYTE> LongRecord(WORD signature, size_t fixed) {
    std::vector<BYTE> r(fixed, 0);
    PutU16(r.data(), r.size(), 0, signature);
    return r;
}

STATUS EmitLong(std::vector<BYTE>& r, cd_generation_context* context) {
    PutU32(r.data(), r.size(), 4, (DWORD)r.size());
    if (r.size() & 1) r.push_back(0);
    WORD signature = ByteView(r.data(), r.size()).U16Or(0, 0);
    return CopyCDUpdated(r.data(), signature, (DWORD)r.size(), context);
}

}  // namespace

STATUS GenerateFileHotspot(const char* path, const char* attachmentName, const char* displayText,
                           DWORD /*ignored*/, const char* properties, chunkproc_info* info) {
    if (!Ready(info) || !path || !*path) return kBadArgument;
    cd_generation_context* context = &info->generation;
    const char* props = properties ? properties : "";
    if (!displayText) {
        const char* slash = strrchr(path, '/');
        displayText = slash ? slash + 1 : path;
    }
    const char* name = attachmentName && *attachmentName ? attachmentName : displayText;
    size_t nameLength = strlen(name), textLength = strlen(displayText);
    if (nameLength + textLength + 20 > SINK_RECORD_MAX) return kBadArgument;

    if (!IsYes(props, "AlreadyAttached=")) {
        STATUS status = NSFNoteAttachFile(info->note_handle, "$FILE", 5, path, name, 0);
        if (status) {
            AddInLogMessageText("Failed to attach '%s'", status, path);
            return status;
        }
    }
    STATUS status = GenerateCDBegin(SIG_CD_V4HOTSPOTBEGIN, 0, context);
    if (status) return status;
    std::vector<BYTE> begin = Begin(SIG_CD_HOTSPOTBEGIN, HOTSPOTREC_TYPE_FILE, 0x8, name, nameLength, true);
    Append(begin, displayText, textLength);
    begin.push_back(0);
    PutU16(begin.data(), begin.size(), 12, (WORD)(nameLength + textLength + 2));
    EmitPaddedRecord(begin, context);

    std::string graphic;
    if (!Value(props, "UseGraphic=", graphic)) {
        std::vector<BYTE> g = LongRecord(SIG_CD_GRAPHIC, 32);
        PutU8(g.data(), g.size(), 26, 2);
        std::vector<BYTE> header = LongRecord(SIG_CD_IMAGEHEADER, 32);
        PutU16(header.data(), header.size(), 8, CDIMAGETYPE_GIF);
        PutU16(header.data(), header.size(), 10, 23);
        PutU16(header.data(), header.size(), 12, 32);
        PutU32(header.data(), header.size(), 16, sizeof kFileIcon);
        PutU32(header.data(), header.size(), 20, 1);
        std::vector<BYTE> segment = LongRecord(SIG_CD_IMAGESEGMENT, 12);
        PutU16(segment.data(), segment.size(), 8, sizeof kFileIcon);
        PutU16(segment.data(), segment.size(), 10, sizeof kFileIcon);
        Append(segment, kFileIcon, sizeof kFileIcon);
        if ((status = EmitLong(g, context)) || (status = EmitLong(header, context)) ||
            (status = EmitLong(segment, context)))
            return status;
        BYTE textHeader[CDTEXT_HEADER_SIZE];
        TextHeader(info, textHeader);
        std::string shown = std::string(" - ") + displayText;
        if ((status = GenerateCDText(shown.c_str(), (int)shown.size(), textHeader, context))) return status;
    }
    std::string useText;
    if (Value(props, "UseText=", useText) && !useText.empty()) {
        BYTE textHeader[CDTEXT_HEADER_SIZE];
        TextHeader(info, textHeader);
        if ((status = GenerateCDText(useText.c_str(), (int)useText.size(), textHeader, context)))
            return status;
    }
    return HotspotEnd(SIG_CD_HOTSPOTEND, context);
}
