/* The records of a copied field-element graphic adjusted to the HTML
 * element: the graphic's display size, alternate text, border, vertical
 * alignment, float and the spacing in its identity record, and the records
 * the run lacks appended after it. */
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>

#include "import/fieldgraphics.h"
#include "import/styles.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/recprops.h"
#include "records/sink.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* Spacing values written into an IDNAME record are cut to this. */
const size_t kSpacingMax = 32;
/* Room of a rebuilt identity record. */
const size_t kIDNameMax = 4096;

typedef std::vector<BYTE> Bytes;

/* The element's alignment as a vertical-alignment word, -1 for none known. */
int VerticalOf(const std::string& alignment) {
    if (stristr(alignment.c_str(), "TOP")) return 2;
    if (stristr(alignment.c_str(), "middle")) return 1;
    if (stristr(alignment.c_str(), "bottom")) return 5;
    if (stristr(alignment.c_str(), "baseline")) return 0;
    return -1;
}

int FloatOf(const std::string& alignment) {
    if (stristr(alignment.c_str(), "left")) return 1;
    if (stristr(alignment.c_str(), "right")) return 2;
    return 0;
}

std::string Cut(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > kSpacingMax) s.resize(kSpacingMax);
    return s;
}


STATUS Emit(graphic_copy& c, Bytes record, WORD signature) {
    const DWORD length = (DWORD)record.size();
    if (length & 1) record.push_back(0);
    return CopyCDUpdated(record.data(), signature, length + (length & 1), &c.state->generation);
}

Bytes ByteRecord(BYTE signature, WORD value) {
    Bytes r(4, 0);
    r[0] = signature;
    r[1] = 4;
    r[2] = BYTE(value & 0xFF);
    r[3] = BYTE(value >> 8);
    return r;
}

Bytes AltRecord(const char* text) {
    const size_t n = std::min<size_t>(strlen(text), IMAGE_ALT_TEXT_MAX);
    Bytes r(sizeof(CDALTTEXT) + n, 0);
    CDALTTEXT h;
    std::memset(&h, 0, sizeof h);
    h.Header.Signature = SIG_CD_ALTTEXT;
    h.Header.Length = WORD(sizeof h + n);
    h.wLength = WORD(n);
    std::memcpy(r.data(), &h, sizeof h);
    if (n) std::memcpy(r.data() + sizeof h, text, n);
    return r;
}

Bytes IDNameRecord(const CDIDNAME& header, const std::string& before, const std::string& extra,
                   const std::string& name) {
    CDIDNAME h = header;
    h.wExtraLen = WORD(extra.size());
    const size_t length = sizeof h + before.size() + extra.size() + name.size();
    h.Header.Length = WORD(length);
    Bytes r(sizeof h, 0);
    std::memcpy(r.data(), &h, sizeof h);
    r.insert(r.end(), before.begin(), before.end());
    r.insert(r.end(), extra.begin(), extra.end());
    r.insert(r.end(), name.begin(), name.end());
    return r;
}

/* One spacing property of the IDNAME's other attributes set to the element's. */
void Respace(std::string& extra, const char* key, const char* value) {
    char current[PROPERTY_MAX_VALUE + 1] = "";
    if (!ExtractProperty_s(extra.c_str(), key, current, PROPERTY_MAX_VALUE)) return;
    const std::string wanted = Cut(value);
    if (value && strcasecmp(current, wanted.c_str()) == 0) return;
    std::vector<char> text(extra.begin(), extra.end());
    text.push_back(0);
    EliminateProperty(text.data(), key);
    extra = text.data();
    if (value) {
        std::string name(key, strlen(key) - 1);
        extra += name + "=\"" + wanted + "\" ";
    }
}

/* Case 1: the IDNAME's hspace and vspace made the element's. */
Bytes AdjustIDName(const graphic_copy& c, const record_storage* r) {
    Bytes copy(r->data, r->data + r->record_length);
    CDIDNAME h;
    if (copy.size() < sizeof h) return copy;
    std::memcpy(&h, copy.data(), sizeof h);
    const size_t before = size_t(h.wIdLength) + h.wClassLen + h.wStyleLen + h.wTitleLen;
    if (sizeof h + before + h.wExtraLen + h.wNameLen > copy.size()) return copy;
    const char* texts = reinterpret_cast<const char*>(copy.data() + sizeof h);
    std::string extra(texts + before, h.wExtraLen);
    const std::string old = extra;
    Respace(extra, "hspace=", c.image->hspace);
    Respace(extra, "vspace=", c.image->vspace);
    if (extra == old) return copy;
    if (extra.size() == old.size()) {
        std::memcpy(copy.data() + sizeof h + before, extra.data(), extra.size());
        return copy;
    }
    /* A record that would outgrow the builders' record room keeps its texts. */
    if (extra.size() > old.size() && copy.size() + extra.size() - old.size() > kIDNameMax) return copy;
    return IDNameRecord(h, std::string(texts, before), extra, std::string(texts + before + h.wExtraLen, h.wNameLen));
}

/* Adjusts and copies one record of the run (dropped records are not copied). */
}  // namespace

STATUS CopyOne(graphic_copy& c, const record_storage* r) {
    const image_element& image = *c.image;
    Bytes copy(r->data, r->data + r->record_length);
    switch (r->record_type) {
        case SIG_CD_GRAPHIC: {
            CDGRAPHIC g;
            if (c.graphic_done || copy.size() < sizeof g) break;
            if (!((image.width && image.height) || c.context->allow_zero_size)) break;
            std::memcpy(&g, copy.data(), sizeof g);
            g.bFlags |= 0x01;
            g.Version = 2;
            g.DestSize.width = image.width;
            g.DestSize.height = image.height;
            g.fResize = (image.width && image.height) ? 1 : 0;
            std::memcpy(copy.data(), &g, sizeof g);
            c.graphic_done = true;
            if (debug_level.load() >= 3)
                AddInLogMessageText(c.case1 ? "Updating graphic record #2a width=%ld height=%ld"
                                            : "Looking for graphic record #4 width=%ld height=%ld",
                                    0, (long)image.width, (long)image.height);
            break;
        }
        case SIG_CD_ALTTEXT:
            if (!image.alt || !*image.alt) break;
            if (c.alt_written) return kOK;
            c.alt_written = true;
            return Emit(c, AltRecord(image.alt), SIG_CD_ALTTEXT);
        case SIG_CD_BORDERINFO: {
            c.border_met = true;
            CDBORDERINFO b;
            if (!image.border_given || copy.size() < sizeof b) break;
            std::memcpy(&b, copy.data(), sizeof b);
            if (image.border_width && b.BorderStyle == 0) b.BorderStyle = 1;
            if (!image.border_width) b.BorderStyle = 0;
            b.BorderWidthTop = b.BorderWidthLeft = b.BorderWidthBottom = b.BorderWidthRight = image.border_width;
            std::memcpy(copy.data(), &b, sizeof b);
            break;
        }
        case SIG_CD_VERTICALALIGN:
            c.valign_met = true;
            if (!image.alignment.empty() && copy.size() >= 4) {
                const int v = VerticalOf(image.alignment);
                if (v < 0) return kOK;
                copy[2] = BYTE(v);
                copy[3] = 0;
            }
            break;
        case SIG_CD_FLOAT:
            c.float_met = true;
            if (!image.alignment.empty() && copy.size() >= 4) {
                copy[2] = BYTE(FloatOf(image.alignment));
                copy[3] = 0;
            }
            if (copy.size() >= 4 && copy[2] == 0 && copy[3] == 0) return kOK;
            break;
        case SIG_CD_IDNAME:
            if (!c.case1) break;
            c.idname_met = true;
            copy = AdjustIDName(c, r);
            break;
        default:
            break;
    }
    return Emit(c, copy, r->record_type);
}

STATUS AppendMissing(graphic_copy& c, bool idnameBeforeFloat) {
    const image_element& image = *c.image;
    HTMLImportContext* context = c.context;
    STATUS status = kOK;
    if (image.alt && *image.alt && !c.alt_written && (status = Emit(c, AltRecord(image.alt), SIG_CD_ALTTEXT))) return status;
    char settings[IMAGE_URL_PROPS_SIZE] = "";
    CalculateBorderSettingFromHTML(context, image.node, settings, sizeof settings, FALSE);
    if (!c.border_met && (image.border_given || settings[0])) {
        CDBORDERINFO b;
        std::memset(&b, 0, sizeof b);
        b.Header.Signature = SIG_CD_BORDERINFO;
        b.Header.Length = BORDERINFO_SIZE;
        if (image.border_given) {
            if (image.border_width) b.BorderStyle = 1;
            b.BorderWidthTop = b.BorderWidthLeft = b.BorderWidthBottom = b.BorderWidthRight = image.border_width;
        }
        Bytes r(BORDERINFO_SIZE, 0);
        std::memcpy(r.data(), &b, std::min<size_t>(sizeof b, r.size()));
        if (settings[0]) ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, r.data(), settings, 0);
        if ((status = Emit(c, r, SIG_CD_BORDERINFO))) return status;
    }
    const int vertical = image.alignment.empty() ? -1 : VerticalOf(image.alignment);
    if (vertical >= 0 && !c.valign_met &&
        (status = Emit(c, ByteRecord(BYTE(SIG_CD_VERTICALALIGN), WORD(vertical)), SIG_CD_VERTICALALIGN)))
        return status;
    auto idname = [&]() -> STATUS {
        if (!(image.hspace || image.vspace) || (c.case1 && c.idname_met)) return kOK;
        std::string extra;
        if (image.hspace) extra += "hspace='" + Cut(image.hspace) + "' ";
        if (image.vspace) extra += "vspace='" + Cut(image.vspace) + "'";
        CDIDNAME h;
        std::memset(&h, 0, sizeof h);
        h.Header.Signature = SIG_CD_IDNAME;
        return Emit(c, IDNameRecord(h, "", extra, ""), SIG_CD_IDNAME);
    };
    const int side = image.alignment.empty() ? 0 : FloatOf(image.alignment);
    auto floating = [&]() -> STATUS {
        if (!side || c.float_met) return kOK;
        return Emit(c, ByteRecord(BYTE(SIG_CD_FLOAT), WORD(side)), SIG_CD_FLOAT);
    };
    if (idnameBeforeFloat) {
        if ((status = idname())) return status;
        return floating();
    }
    if ((status = floating())) return status;
    return idname();
}
