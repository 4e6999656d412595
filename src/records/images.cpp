/* Image resource, storage-link and layer builders. Every record is checked
 * against the room it is assembled in before the first one is written, and
 * the records are written in order until one fails, whose status is
 * returned. */
#include "records/images.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "records/paragraphs.h"
#include "records/services.h"
#include "session/colours.h"
#include "records/links.h"
#include "records/recprops.h"
#include "records/records_internal.h"
#include "session/csslength.h"
#include "session/props.h"
#include "session/session.h"

namespace {

using Bytes = std::vector<BYTE>;

// The names ending in Fixed are the bytes before a record's variable text, so that text starts at
// that offset. The names ending in Size are whole records that never grow. The builders below fill
// fields by literal offsets, so a changed size needs those offsets checked as well.
constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kImageClass = CDRESOURCE_CLASS_IMAGE;
constexpr DWORD kGraphicSize = 32, kImageHeaderSize = 32, kBitmapHeaderSize = 40, kAltTextFixed = 12,
                kCaptionFixed = 32, kResourceFixed = 28, kStorageLinkFixed = 24, kLayerSize = 20,
                kPositioningSize = 120, kBoxSizeSize = 168, kBackgroundSize = 72, kPlacementSize = 4,
                kCellBackgroundSize = 12, kPabHideFixed = 14;

// Compares without regard to case and only over the prefix's length, so "JP" accepts "jpeg" and
// "JPG" alike.
bool Starts(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}
bool Same(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

/* A byte-form (BSIG) record of that size, zeroed. */
Bytes ByteRecord(BYTE signature, DWORD size) {
    Bytes r(size, 0);
    r[0] = signature;
    // The length has a single byte here, so this form can only hold records up to 255 bytes; the
    // largest one built in this way is the box size at 168.
    r[1] = (BYTE)size;
    return r;
}
/* A long-form (LSIG) record in host form: the length at offset 4. */
Bytes LongRecord(WORD signature, DWORD size) {
    Bytes r(size, 0);
    PutU16(r.data(), size, 0, signature);
    // The record must be at least 8 bytes, since the length takes offsets 4 to 7; the first
    // payload field then sits at 8.
    PutU32(r.data(), size, 4, size);
    return r;
}
/* A word-form (WSIG) record of a fixed part, zeroed; its length is set when written. */
Bytes WordRecord(WORD signature, DWORD fixed) {
    Bytes r(fixed, 0);
    PutU16(r.data(), fixed, 0, signature);
    return r;
}
// The length test keeps pointer arithmetic away from a null pointer that comes with an empty text.
// The vector may move when it grows, so callers take r.data() afresh after each append.
void Append(Bytes& r, const void* data, size_t length) {
    const BYTE* p = static_cast<const BYTE*>(data);
    if (length) r.insert(r.end(), p, p + length);
}

/* A record of fixed size (byte or long form) as it is. */
STATUS Write(const Bytes& record, WORD signature, cd_generation_context* context) {
    return CopyCDUpdated(record.data(), signature, (DWORD)record.size(), context);
}
/* A word-form record whose length is its size, padded to even. */
STATUS WriteWord(Bytes record, cd_generation_context* context) { return EmitPaddedRecord(record, context); }

}  // namespace

// Splits a replica ID of exactly 16 hex digits: the first eight go to high, the last eight to low.
// On other input both outputs stay untouched, which is why callers start them at zero and may
// ignore the result.
bool ReplicaWords(const std::string& text, DWORD* low, DWORD* high) {
    if (text.size() != 16 || !IsAllHex(text.c_str(), 16)) return false;
    *high = HexWord(text.c_str());
    *low = HexWord(text.c_str() + 8);
    return true;
}

namespace {

/* ---- Image attributes shared by the resource and storage-link builders ---- */

/* The value of an "ImageHTML" key: the character after '=' delimits it. */
std::string DelimitedValue(const char* props, const char* key) {
    const char* at = props ? stristr(props, key) : nullptr;
    if (!at) return {};
    at += std::strlen(key);
    if (!*at) return {};
    // Whatever character follows '=' is taken as the quote, so ImageHTMLID='logo' and
    // ImageHTMLID=|logo| both give logo. A value written without quotes would lose its first
    // character. When the closing quote is missing, the value runs to the end of the properties.
    char delimiter = *at++;
    const char* end = std::strchr(at, delimiter);
    return end ? std::string(at, (size_t)(end - at)) : std::string(at);
}

/* The CDIDNAME of the image's HTML attributes, from the raw property string. */
Bytes ImageIdName(const char* props, const char* hspace, const char* vspace) {
    // The order of the keys is the record's layout: key i has its length at 4 + 2 * i, and the
    // texts follow the fixed part in the same order. Reordering the array would file a text under
    // another attribute.
    static const char* const keys[6] = {"ImageHTMLID=",    "ImageHTMLClass=", "ImageHTMLStyle=",
                                        "ImageHTMLTitle=", "ImageHTMLOther=", "ImageHTMLName="};
    Bytes r = WordRecord(SIG_CD_IDNAME, IDNAME_FIXED_SIZE);
    for (int i = 0; i < 6; ++i) {
        std::string v = DelimitedValue(props, keys[i]);
        // Index 4 is ImageHTMLOther=. The spacing arguments are used only when that key is absent,
        // so an explicit value replaces them. For hspace "5" and vspace "3" the text becomes
        // hspace='5' vspace='3' with a closing space, 22 characters, and its length is stored at
        // offset 12.
        if (i == 4 && !(props && stristr(props, keys[i]))) {
            if (hspace && *hspace) v += "hspace='" + std::string(hspace) + "' ";
            if (vspace && *vspace) v += "vspace='" + std::string(vspace) + "' ";
        }
        // Only the stored length is capped; the whole text is still appended. Fit measures the
        // real size of the record, so an overlong text is judged there and not by this field.
        PutU16(r.data(), r.size(), 4 + 2 * i, (WORD)std::min<size_t>(v.size(), 0xFFFF));
        Append(r, v.data(), v.size());
    }
    return r;
}

Bytes AltText(const std::string& text) {
    Bytes r = WordRecord(SIG_CD_ALTTEXT, kAltTextFixed);
    // The length counts the text alone, without the 12 fixed bytes before it or a pad byte after
    // it.
    PutU16(r.data(), r.size(), 4, (WORD)text.size());
    Append(r, text.data(), text.size());
    return r;
}

/* The caption record: text, position, font (10 point unless CaptionFont=
 * changes it) and its colour. */
Bytes Caption(chunkproc_info* info, const char* props, const std::string& text) {
    Bytes r = WordRecord(SIG_CD_CAPTION, kCaptionFixed);
    PutU16(r.data(), r.size(), 4, (WORD)text.size());
    std::string v;
    // Byte 6 is already zero, so a missing or unknown position ends up the same as "Bottom".
    if (PropertyText(props, "CaptionPosition=", &v)) {
        if (Starts(v, "Center"))
            r[6] = 1;
        else if (Starts(v, "Bottom"))
            r[6] = 0;
    }
    FONTID font = FONTID_MAKE(0, 0, 0, 10);
    // Offset 12 starts a colour value: a flag word, then red, green and blue. Without CaptionFont=
    // the flag 0x8 stays with zero colour bytes; with it, the writer below replaces the flag by
    // 0x1 and fills offsets 14 to 16.
    PutU16(r.data(), r.size(), 12, 0x8);
    if (PropertyText(props, "CaptionFont=", &v)) {
        // The parse works in the operation's own override slots in info, not in a local copy, so
        // what it stores there is still present for later code that reads them.
        ParseFontString(v.c_str(), nullptr, info->generation.item, info->font_override,
                        info->font_override_apply);
        ApplyFontOverride(&font, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
        DWORD rgb = info->font_override[0].rgb;
        // The caption holds its colour as red, green and blue, so a font that names one of the
        // first 16 palette colours is translated through the table. A non-zero rgb in the override
        // takes precedence over the index.
        if (FONTID_COLOR(font) < 16 && !rgb) rgb = RGB_TABLE[FONTID_COLOR(font)];
        ByteWriter color(r.data(), r.size(), 12);
        color.U16(0x1);
        color.U8(RGB_RED(rgb));
        color.U8(RGB_GREEN(rgb));
        color.U8(RGB_BLUE(rgb));
    }
    // Stored only now because ApplyFontOverride may have changed the font above.
    PutU32(r.data(), r.size(), 8, font);
    Append(r, text.data(), text.size());
    return r;
}

/* Text wrap or vertical alignment of the image; an empty record when none. */
Bytes Placement(const std::string& v, bool resource) {
    // Turns one word into either a float record or a vertical alignment record. The tests run from
    // exact to loose, and the first that matches decides. A storage link (resource false) accepts
    // only the WRAP and ALIGN words, so a plain "left" gives it no record.
    if (v.empty()) return {};
    if (resource && (Same(v, "left") || Same(v, "right"))) {
        Bytes r = ByteRecord(SIG_CD_FLOAT, kPlacementSize);
        r[2] = Same(v, "left") ? 1 : 2;
        return r;
    }
    // WRAP_AROUND is kept out here because it becomes a vertical alignment below. The other WRAP
    // words give a float: 1 for WRAP_FLOAT_LEFT, 2 for WRAP_FLOAT_RIGHT, and 0 for the rest.
    if (Starts(v, "WRAP") && !Starts(v, "WRAP_AROUND")) {
        Bytes r = ByteRecord(SIG_CD_FLOAT, kPlacementSize);
        r[2] = Same(v, "WRAP_FLOAT_LEFT") ? 1 : Same(v, "WRAP_FLOAT_RIGHT") ? 2 : 0;
        return r;
    }
    // HTML alignments are matched by the word they contain, so "texttop" gives 2 and "absmiddle"
    // gives 1. An ALIGN word that none of the tests below knows still yields a record, with the
    // value 0.
    bool contains = resource && (stristr(v.c_str(), "top") || stristr(v.c_str(), "middle") ||
                                 stristr(v.c_str(), "bottom"));
    if (Starts(v, "ALIGN") || Starts(v, "WRAP_AROUND") || contains) {
        Bytes r = ByteRecord(SIG_CD_VERTICALALIGN, kPlacementSize);
        if (Same(v, "ALIGN_TOP") || Starts(v, "WRAP_AROUND") || (resource && stristr(v.c_str(), "top")))
            r[2] = 2;
        else if (Same(v, "ALIGN_CENTER") || (resource && stristr(v.c_str(), "middle")))
            r[2] = 1;
        else if (Same(v, "ALIGN_BOTTOM") || (resource && stristr(v.c_str(), "bottom")))
            r[2] = 5;
        return r;
    }
    return {};
}

Bytes BorderRecord(LSXLsiSession* session, const char* props, const char* width) {
    Bytes r = WordRecord(SIG_CD_BORDERINFO, BORDERINFO_SIZE);
    // This record goes out through Write, which leaves it as it is, so the length must be filled
    // in here rather than by WriteWord.
    PutU16(r.data(), r.size(), 2, BORDERINFO_SIZE);
    if (width) {
        WORD thickness = (WORD)std::atoi(width);
        PutU16(r.data(), r.size(), 8, 1);
        // One width serves all four sides, at offsets 10, 12, 14 and 16; "2px" reads as 2. Border
        // properties are applied afterwards and so can change what the width has set.
        for (size_t at = 10; at <= 16; at += 2) PutU16(r.data(), r.size(), at, thickness);
        if (props && stristr(props, "Border"))
            ApplyPropertiesToBorderRecord(session, SIG_CD_BORDERINFO, r.data(), props, 0);
    } else {
        ApplyPropertiesToBorderRecord(session, SIG_CD_BORDERINFO, r.data(), props, 1);
    }
    return r;
}

/* The reference to an image resource (0xFFF6), or a background (0xFF5A). */
Bytes Reference(WORD signature, WORD type, WORD resourceClass, const std::string& name, const char* props,
                bool storage) {
    // Chooses between three forms. A storage background is type 6 of the image file class and has
    // no replica ID. A FilePath= adds the flag 0x8 and also switches to the image file class.
    // Otherwise the caller's type and class stand.
    std::string path, replica;
    bool hasPath = PropertyText(props, "FilePath=", &path);
    DWORD words[2] = {0, 0};
    // A malformed ReplicaID= leaves both words zero, and NamedResource then still appends the
    // eight bytes, as it does when the key is absent.
    if (!storage && PropertyText(props, "ReplicaID=", &replica)) ReplicaWords(replica, &words[0], &words[1]);
    return NamedResource(signature, hasPath ? 0x8 : 0, storage ? 6 : type,
                         storage || hasPath ? CDRESOURCE_CLASS_IMAGEFILE : resourceClass, "", path,
                         storage ? nullptr : words, name);
}
/* True when every record fits the room it is assembled in. */
bool Fit(std::initializer_list<const Bytes*> records) {
    for (const Bytes* r : records)
        if (r->size() + (r->size() & 1) > IMAGE_RECORD_MAX) return false;
    return true;
}

/* The image resource's records through the engine's append, the size in
 * the engine's third and fourth operands, the walk's position kept. */
STATUS CopyInLine(chunkproc_info* info, const char* props, WORD width, WORD height) {
    // append_records takes its input from info, so the size and properties are lent to it through
    // fields that belong to the running operation. All of them are put back even after a failure;
    // otherwise the caller's walk would go on from the wrong node or counter.
    const DWORD counter = info->record_counter;
    record_storage* node = info->current_node;
    const DWORD operand3 = info->operand3, operand4 = info->operand4;
    info->operand3 = width;
    info->operand4 = height;
    info->inline_image_properties = props;
    STATUS status = BuilderEngine().append_records(info, 0);
    // The pointer refers to the caller's string, so it must not outlive this call.
    info->inline_image_properties = nullptr;
    info->operand3 = operand3;
    info->operand4 = operand4;
    info->record_counter = counter;
    info->current_node = node;
    return status;
}

// The common entry check of the three builders. They use info->session and the item's internal
// part without testing them again, so the check has to come before the first use of either.
bool Ready(const chunkproc_info* info) {
    if (!info || !info->session || !info->session->internal) return false;
    rtitem_fields* item = ItemFields(info->generation.item);
    return item && item->internal;
}

}  // namespace

// The lengths are stored in the order name, server, file, but the data follows as server, file,
// replica ID, name. With only the name "logo.gif" and a replica ID, the ID is at 28, the name at
// 36 and the record is 44 bytes long.
Bytes NamedResource(WORD signature, DWORD flags, WORD type, WORD resourceClass, const std::string& server,
                    const std::string& file, const DWORD* replica, const std::string& name) {
    Bytes r = WordRecord(signature, kResourceFixed);
    PutU32(r.data(), r.size(), 4, flags);
    PutU16(r.data(), r.size(), 8, type);
    PutU16(r.data(), r.size(), 10, resourceClass);
    PutU16(r.data(), r.size(), 12, (WORD)std::min<size_t>(name.size(), 0xFFFF));
    PutU16(r.data(), r.size(), 14, (WORD)std::min<size_t>(server.size(), 0xFFFF));
    PutU16(r.data(), r.size(), 16, (WORD)std::min<size_t>(file.size(), 0xFFFF));
    Append(r, server.data(), server.size());
    Append(r, file.data(), file.size());
    if (replica) {
        BYTE id[8];
        // The low word goes first, matching the order in which ReplicaWords fills the pair.
        StoreU32(id, replica[0]);
        StoreU32(id + 4, replica[1]);
        Append(r, id, sizeof id);
    }
    Append(r, name.data(), name.size());
    // Padded before the length is stored, so the field at offset 2 includes the pad byte while the
    // name length at 12 does not.
    if (r.size() & 1) r.push_back(0);
    PutU16(r.data(), r.size(), 2, (WORD)std::min<size_t>(r.size(), 0xFFFF));
    return r;
}

STATUS GenerateResource(WORD type, WORD resourceClass, const char* name, const char* properties,
                        DWORD background, chunkproc_info* info, WORD width, WORD height, const char* altText,
                        const char* alignment, const char* hspace, const char* vspace,
                        const char* borderWidth) {
    // Other classes count as success with nothing written, and this is decided before the
    // arguments are checked.
    if (resourceClass != kImageClass) return kOK;
    if (!Ready(info) || !name) return kBadArgument;
    const char* props = properties ? properties : "";
    cd_generation_context* c = &info->generation;
    /* The name without a query ("logo.gif?open"); the caller's text is not touched. */
    std::string image = name;
    // The last '?' wins, and '!' is tried only when there is no '?', so "logo.gif!x" becomes
    // "logo.gif".
    size_t cut = image.rfind('?');
    if (cut == std::string::npos) cut = image.rfind('!');
    if (cut != std::string::npos) image.resize(cut);
    std::string v;

    // A background is complete with two records, the reference and its repeat mode, without the
    // begin and end pair of a graphic. Size, alternate text, caption and border are not looked at
    // on this path. For BackgroundStorage= it is the presence of the key that counts, not its
    // value.
    if (background) {
        Bytes reference = Reference(SIG_CD_RESOURCE_BACKGROUND, type, resourceClass, image, props,
                                    PropertyText(props, "BackgroundStorage=", &v));
        if (!Fit({&reference})) return kBadArgument;
        Bytes repeat = WordRecord(SIG_CD_CELLBACKGROUNDDATA, kCellBackgroundSize);
        PutU16(repeat.data(), repeat.size(), 2, kCellBackgroundSize);
        repeat[4] = 4;
        if (PropertyText(props, "Repeat=", &v)) {
            static const struct {
                const char* prefix;
                BYTE value;
            } kRepeats[] = {{"REPEAT_O", 1}, {"REPEAT_V", 2}, {"REPEAT_H", 3},
                            {"TILE", 4},     {"SIZE_TO", 5},  {"CENTER", 6}};
            // Prefixes are enough: "REPEAT_ONCE" matches REPEAT_O and gives 1. A word that matches
            // none keeps the 4 set above, the same as TILE.
            for (const auto& k : kRepeats)
                if (Starts(v, k.prefix)) {
                    repeat[4] = k.value;
                    break;
                }
        }
        STATUS status = WriteWord(reference, c);
        return status ? status : Write(repeat, SIG_CD_CELLBACKGROUNDDATA, c);
    }

    char scratch[PROPERTY_SCRATCH_SIZE];
    /* An image made in-line is the resource's own records, copied by the
     * chunk engine's record append. */
    const bool inLine = ExtractPropertyBOOL(props, "MakeInLine=", scratch, 0);

    /* Every variable record first, so that none is refused halfway. */
    std::string alt = altText && *altText ? altText : PropertyText(props, "AltText=", &v) ? v : std::string();
    Bytes altRecord = alt.empty() ? Bytes() : AltText(alt);
    std::string captionText;
    PropertyText(props, "Caption=", &captionText);
    Bytes caption = captionText.empty() ? Bytes() : Caption(info, props, captionText);
    Bytes reference = Reference(SIG_CD_HREF, type, resourceClass, image, props, false);
    bool attributes = stristr(props, "ImageHTML") || (hspace && *hspace) || (vspace && *vspace);
    Bytes idname = attributes ? ImageIdName(props, hspace, vspace) : Bytes();
    if (!Fit({&altRecord, &caption, &reference, &idname})) return kBadArgument;

    std::string wrap;
    PropertyText(props, "WrapText=", &wrap);
    // The alignment argument replaces WrapText= for the placement record, while the flag byte of
    // the graphic below still looks at both.
    std::string align = alignment && *alignment ? std::string(alignment) : wrap;

    Bytes graphic = LongRecord(SIG_CD_GRAPHIC, kGraphicSize);
    if (width) PutU16(graphic.data(), graphic.size(), 8, width);
    if (height) PutU16(graphic.data(), graphic.size(), 10, height);
    graphic[26] = 2;
    // Bit 0x01 is set in every case, and 0x02 is added for a left or right argument or a WRAP
    // word. So "left" gives 0x03, and "top" without WrapText= gives 0x01.
    graphic[27] = (BYTE)(0x01 | ((alignment && (Same(alignment, "left") || Same(alignment, "right"))) ||
                                         Starts(wrap, "WRAP")
                                     ? 0x02
                                     : 0));
    Bytes header = LongRecord(SIG_CD_IMAGEHEADER, kImageHeaderSize);
    PutU16(header.data(), header.size(), 8, PropertyText(props, "ImageType=", &v) && Starts(v, "JP") ? 2 : 1);
    WORD w = width ? width : 100, h = height ? height : 100;
    // The properties override the arguments for the header only: with width 50 and ImageWidth=120
    // the graphic record keeps 50 and the header gets 120. GraphicWidth= is read only when
    // ImageWidth= is absent.
    if (PropertyText(props, "ImageWidth=", &v) || PropertyText(props, "GraphicWidth=", &v))
        w = (WORD)std::atoi(v.c_str());
    if (PropertyText(props, "ImageHeight=", &v) || PropertyText(props, "GraphicHeight=", &v))
        h = (WORD)std::atoi(v.c_str());
    PutU16(header.data(), header.size(), 10, w);
    PutU16(header.data(), header.size(), 12, h);

    // From here each step runs only while status is zero, so the order of the lines is the order
    // of the records. After a failure the end record is not written either.
    STATUS status = GenerateCDBegin(SIG_CD_GRAPHIC, 1, c);
    if (inLine) {
        // The in-line copy takes the place of the graphic and header records here and of the
        // reference further down. A non-zero argument wins for its size; otherwise the header's
        // value is used, which is 100 when no property gives one.
        if (!status) status = CopyInLine(info, props, width ? width : w, height ? height : h);
    } else {
        if (!status) status = Write(graphic, SIG_CD_GRAPHIC, c);
        if (!status) status = Write(header, SIG_CD_IMAGEHEADER, c);
    }
    if (!status && !altRecord.empty()) status = WriteWord(altRecord, c);
    if (!status && (borderWidth || stristr(props, "Border")))
        status = Write(BorderRecord(info->session, props, borderWidth), SIG_CD_BORDERINFO, c);
    if (!status && !caption.empty()) status = WriteWord(caption, c);
    Bytes placement = Placement(align, true);
    // Placement can return two kinds of record, so the signature is taken from the record's first
    // byte.
    if (!status && !placement.empty()) status = Write(placement, placement[0], c);
    if (!status && !inLine) status = WriteWord(reference, c);
    if (!status && attributes) status = WriteWord(idname, c);
    if (!status) status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, c);
    return status;
}

// Writes an image that is linked by URL: an empty text run, then a begin and end pair around the
// graphic, the link, the bitmap header and the optional records. As in GenerateResource, the
// variable records are built and measured before the first write.
STATUS GenerateStorageLink(WORD kind, const char* url, const char* properties, chunkproc_info* info) {
    if (!Ready(info) || !url) return kBadArgument;
    const char* props = properties ? properties : "";
    cd_generation_context* c = &info->generation;
    std::string v;

    /* The URL and its NUL from 24; the stated length is the URL's plus 24,
     * made even. */
    size_t urlLength = std::strlen(url);
    DWORD linkLength = (DWORD)(kStorageLinkFixed + urlLength);
    // A URL of 9 bytes gives 33, rounded to 34, while the field at offset 10 keeps 9.
    linkLength += linkLength & 1;
    Bytes link(linkLength, 0);
    // The second test keeps the URL length from wrapping in its 16-bit field. Nothing has been
    // written yet, so a refusal leaves the item as it was.
    if (link.size() > IMAGE_RECORD_MAX || urlLength > 0xFFFF) return kBadArgument;
    PutU16(link.data(), link.size(), 0, SIG_CD_STORAGELINK);
    PutU16(link.data(), link.size(), 2, (WORD)linkLength);
    PutU16(link.data(), link.size(), 4, kind == 2 ? 4 : 1);
    // A missing or empty LoadType= leaves the field zero, "Deferred" gives 1 and other text gives
    // 2.
    if (PropertyText(props, "LoadType=", &v) && !v.empty())
        PutU16(link.data(), link.size(), 6, Same(v, "Deferred") ? 1 : 2);
    PutU16(link.data(), link.size(), 10, (WORD)urlLength);
    std::memcpy(link.data() + kStorageLinkFixed, url, urlLength);

    std::string alt, captionText, wrap;
    PropertyText(props, "AltText=", &alt);
    PropertyText(props, "Caption=", &captionText);
    PropertyText(props, "WrapText=", &wrap);
    Bytes altRecord = alt.empty() ? Bytes() : AltText(alt);
    Bytes caption = captionText.empty() ? Bytes() : Caption(info, props, captionText);
    bool attributes = stristr(props, "ImageHTML") != nullptr;
    Bytes idname = attributes ? ImageIdName(props, nullptr, nullptr) : Bytes();
    if (!Fit({&altRecord, &caption, &idname})) return kBadArgument;

    Bytes graphic = LongRecord(SIG_CD_GRAPHIC, kGraphicSize);
    graphic[26] = 2;
    graphic[27] = Starts(wrap, "WRAP") ? 0x02 : 0;
    Bytes bitmap = LongRecord(SIG_CD_BITMAPHEADER, kBitmapHeaderSize);
    WORD w = 100, h = 100;
    // A size that atoi reads as 0, such as "auto", leaves the default of 100 in place.
    if (PropertyText(props, "ImageWidth=", &v) && std::atoi(v.c_str())) w = (WORD)std::atoi(v.c_str());
    if (PropertyText(props, "ImageHeight=", &v) && std::atoi(v.c_str())) h = (WORD)std::atoi(v.c_str());
    PutU16(bitmap.data(), bitmap.size(), 24, w);
    PutU16(bitmap.data(), bitmap.size(), 26, h);

    BYTE text[CDTEXT_HEADER_SIZE];
    ItemTextHeader(c->item, text);
    // The empty text run takes its header from the item and must come before the begin record,
    // outside the graphic's pair.
    STATUS status = GenerateCDText("", 0, text, c);
    if (!status) status = GenerateCDBegin(SIG_CD_GRAPHIC, 1, c);
    if (!status) status = Write(graphic, SIG_CD_GRAPHIC, c);
    if (!status) status = Write(link, SIG_CD_STORAGELINK, c);
    if (!status) status = Write(bitmap, SIG_CD_BITMAPHEADER, c);
    if (!status && !altRecord.empty()) status = WriteWord(altRecord, c);
    if (!status && !caption.empty()) status = WriteWord(caption, c);
    // With false, HTML words such as "left" or "middle" are not recognised; only the WRAP and
    // ALIGN forms of WrapText= give a record.
    Bytes placement = Placement(wrap, false);
    if (!status && !placement.empty()) status = Write(placement, placement[0], c);
    if (!status && attributes) status = WriteWord(idname, c);
    /* This one search for the word respects case. */
    if (!status && std::strstr(props, "Border"))
        status = Write(BorderRecord(info->session, props, nullptr), SIG_CD_BORDERINFO, c);
    if (!status) status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, c);
    return status;
}

/* ---- Layers ---- */

namespace {

/* A LENGTH_VALUE (host form: flags, the length as a double at 8, the unit at
 * 16) at an offset of the record. */
void PutLength(Bytes& r, size_t at, const char* text) {
    // The value already in the record is loaded first and written back after the parse, so what
    // the parse leaves alone survives. The offset must leave at least 17 bytes in the record,
    // because the reads of the length and the unit are not bounds-checked.
    length_value_info value{};
    value.flags = ByteView(r.data(), r.size()).U16Or(at, 0);
    std::memcpy(&value.value, r.data() + at + 8, sizeof value.value);
    value.unit = r[at + 16];
    ParseLengthValue(&value, text, 0);
    ByteWriter w(r.data(), r.size(), at);
    w.U16(value.flags);
    w.Seek(at + 8);
    w.Bytes(&value.value, sizeof value.value);
    // Writing the eight bytes of the double has moved the writer to at + 16, where the unit
    // belongs.
    w.U8(value.unit);
}

void PutDouble(Bytes& r, size_t at, double value) {
    ByteWriter w(r.data(), r.size(), at);
    w.Bytes(&value, sizeof value);
}

/* The geometry "top;left;width;height": its values, empty where not given. */
std::vector<std::string> Geometry(const char* text) {
    // The result has four entries in all cases, so callers can index it without checks.
    // "10px;20px;;50px" gives an empty width and a height of 50px; text after a fourth semicolon
    // is ignored.
    std::vector<std::string> parts(4);
    if (!text) return parts;
    std::string g = text;
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = g.find(';', start);
        parts[i] = g.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Looks for a property under two spellings; the second is tried only when the first is absent, and
// may be null.
bool Key(const char* props, const char* first, const char* second, std::string* out) {
    return PropertyText(props, first, out) || (second && PropertyText(props, second, out));
}

}  // namespace

// Writes a layer in a fixed order: begin, the layer record, attributes, position, box size,
// background, an anchor paragraph of its own, the text, and end. The first failure returns at
// once, and the records already written stay in place.
STATUS GenerateLayer(DWORD zIndex, chunkproc_info* info, const char* properties, const char* geometry) {
    if (!Ready(info)) return kBadArgument;
    const char* props = properties ? properties : "";
    cd_generation_context* c = &info->generation;
    rtitem_fields* item = ItemFields(c->item);
    LSXLsiSession* session = info->session;
    std::string v;
    std::vector<std::string> geo = Geometry(geometry);

    /* The background reference is the one variable record: checked first. */
    std::string image;
    bool hasImage = Key(props, "BackgroundImage=", "background-image=", &image);
    Bytes reference;
    if (hasImage) {
        std::string serverHint, fileHint, replica;
        PropertyText(props, "BackgroundServer=", &serverHint);
        bool hasPath = PropertyText(props, "BackgroundFilePath=", &fileHint);
        DWORD flags = hasPath ? 0xC : 0;
        // TempOption= replaces the flags altogether, including the 0xC that a file path sets, and
        // only its low 16 bits count.
        if (PropertyText(props, "TempOption=", &v))
            flags = (DWORD)(std::strtoul(v.c_str(), nullptr, 10) & 0xFFFF);
        DWORD words[2] = {0, 0};
        if (PropertyText(props, "BackgroundReplica=", &replica)) ReplicaWords(replica, &words[0], &words[1]);
        reference =
            NamedResource(SIG_CD_HREF, flags, kNamedElement, kImageClass, serverHint, fileHint, words, image);
        if (!Fit({&reference})) return kBadArgument;
    }

    Bytes idname;
    if (stristr(props, "LayerHTML")) {
        // The helper fills a buffer of fixed size, so there must be room for six values of the
        // greatest property length. On success the record is cut to the length it states at offset
        // 2; otherwise it is emptied, and the write below is skipped.
        idname.assign(IDNAME_FIXED_SIZE + 6 * PROPERTY_MAX_VALUE, 0);
        PutU16(idname.data(), idname.size(), 0, SIG_CD_IDNAME);
        if (ApplyPropertiesToIDNAMERecord(session, idname.data(), (DWORD)idname.size(), nullptr, "Layer",
                                          props, nullptr))
            idname.resize(ByteView(idname.data(), idname.size()).U16Or(2, IDNAME_FIXED_SIZE));
        else
            idname.clear();
        if (!Fit({&idname})) return kBadArgument;
    }

    STATUS status = GenerateCDBegin(SIG_CD_LAYER, 2, c);
    if (!status) status = Write(ByteRecord(SIG_CD_LAYER, kLayerSize), SIG_CD_LAYER, c);
    if (!status && !idname.empty()) status = WriteWord(idname, c);
    if (status) return status;

    Bytes position = ByteRecord(SIG_CD_POSITIONING, kPositioningSize);
    // The value 1 stays when no scheme is given or the word is none of those tested below.
    position[2] = 1;
    if (Key(props, "Scheme=", "position=", &v)) {
        if (Same(v, "static"))
            position[2] = 0;
        else if (Same(v, "relative"))
            position[2] = 2;
        else if (Same(v, "fixed"))
            position[2] = 3;
    }
    PutU32(position.data(), position.size(), 4, zIndex);
    // Position is settled in two passes: the geometry first, then the named properties, so
    // "top=5px" wins over a geometry that starts with 10px. What neither gives stays zero.
    if (!geo[0].empty()) PutLength(position, 8, geo[0].c_str());
    if (!geo[1].empty()) PutLength(position, 32, geo[1].c_str());
    static const struct {
        const char* key;
        size_t at;
    } kOffsets[] = {{"top=", 8}, {"left=", 32}, {"bottom=", 56}, {"right=", 80}};
    for (const auto& o : kOffsets)
        if (PropertyText(props, o.key, &v)) PutLength(position, o.at, v.c_str());
    // The four lengths are 24 bytes apart from offset 8, so they end at 104. These two doubles
    // fill the remaining 16 bytes of the record.
    PutDouble(position, 104, PropertyText(props, "BrowserLeftOffset=", &v) ? std::atof(v.c_str()) : 0.0);
    PutDouble(position, 112, PropertyText(props, "BrowserRightOffset=", &v) ? std::atof(v.c_str()) : 0.0);
    if ((status = Write(position, SIG_CD_POSITIONING, c)) != 0) return status;

    Bytes box = ByteRecord(SIG_CD_BOXSIZE, kBoxSizeSize);
    // The width is at 8 and the height at 32. Later writes win: the default of 100px, then the
    // geometry, then the width= and height= properties.
    PutLength(box, 8, "100px");
    PutLength(box, 32, "100px");
    if (!geo[2].empty()) PutLength(box, 8, geo[2].c_str());
    if (!geo[3].empty()) PutLength(box, 32, geo[3].c_str());
    if (PropertyText(props, "width=", &v)) PutLength(box, 8, v.c_str());
    if (PropertyText(props, "height=", &v)) PutLength(box, 32, v.c_str());
    if ((status = Write(box, SIG_CD_BOXSIZE, c)) != 0) return status;

    // The begin and end pair is written only for an image. A colour together with an image
    // therefore lies inside the pair, and a colour alone stands without one.
    if (hasImage && (status = GenerateCDBegin(SIG_CD_BACKGROUNDPROPERTIES, 1, c)) != 0) return status;
    if (Key(props, "BackgroundColor=", "background-color=", &v)) {
        WORD index = 0, flags = 0;
        DWORD rgb = 0;
        // A colour that cannot be parsed is skipped without failing the layer; only a failed write
        // ends it.
        if (ParseColorString(v.c_str(), &index, &rgb, &flags) == 0 &&
            (status = GenerateCDColorValue((BYTE)SIG_CD_LAYER_COLOR, rgb, flags, c)) != 0)
            return status;
    }
    if (hasImage) {
        if ((status = WriteWord(reference, c)) != 0) return status;
        Bytes repeat = ByteRecord(SIG_CD_BACKGROUNDPROPERTIES, kBackgroundSize);
        // The values follow the same numbering as the repeat table in GenerateResource, though the
        // words differ. Without a known word the value stays 4, tile.
        repeat[2] = 4;
        if (PropertyText(props, "BackgroundRepeat=", &v)) {
            if (Same(v, "once"))
                repeat[2] = 1;
            else if (Same(v, "tile"))
                repeat[2] = 4;
            else if (Starts(v, "vert"))
                repeat[2] = 2;
            else if (Starts(v, "horiz"))
                repeat[2] = 3;
            else if (Starts(v, "cente"))
                repeat[2] = 6;
            else if (Starts(v, "size"))
                repeat[2] = 5;
        }
        if ((status = Write(repeat, SIG_CD_BACKGROUNDPROPERTIES, c)) != 0) return status;
        if ((status = GenerateCDEnd(SIG_CD_BACKGROUNDPROPERTIES, 1, c)) != 0) return status;
    }

    /* The anchor paragraph: a new definition above every PABID the item has,
     * the template with the operation's paragraph change. */
    if ((status = CopyCDUpdated(info->paragraph_template, SIG_CD_PARAGRAPH, 2, c)) != 0) return status;
    WORD templateLength = ByteView(c->pabdef_template, PABDEF_TEMPLATE_SIZE).U16Or(2, 0);
    // The PABID occupies bytes 4 and 5, so a template length below 6 cannot be real and the full
    // size is used instead. A length beyond the buffer is treated in the same way.
    if (templateLength < 6 || templateLength > PABDEF_TEMPLATE_SIZE) templateLength = PABDEF_TEMPLATE_SIZE;
    BYTE pab[PABDEF_TEMPLATE_SIZE];
    std::memcpy(pab, c->pabdef_template, PABDEF_TEMPLATE_SIZE);
    PutU16(pab, sizeof pab, 0, SIG_CD_PABDEFINITION);
    PutU16(pab, sizeof pab, 2, templateLength);
    // Must run before the increment, which relies on highest_pabid being current: from 7, the new
    // paragraph gets 8.
    SetLastPABID(info);
    WORD pabid = ++info->highest_pabid;
    PutU16(pab, sizeof pab, 4, pabid);
    ApplyParagraphChange(info->paragraphs, info->set_implied_properties, pab);
    // The paragraph change works on the whole record, so the signature, length and PABID are set
    // again afterwards. The hide record and the reference below depend on this same PABID.
    PutU16(pab, sizeof pab, 0, SIG_CD_PABDEFINITION);
    PutU16(pab, sizeof pab, 2, templateLength);
    PutU16(pab, sizeof pab, 4, pabid);
    item->modified = 1;
    // The session's scratch text, when there is any, is the hide formula of this paragraph. A
    // length that would not fit the scratch buffer counts as none.
    WORD hideLength = session->scratch_length < SESSION_SCRATCH_SIZE ? session->scratch_length : 0;
    // The flag announces the hide record written below, so the two must depend on the same
    // condition.
    if (hideLength) PutU16(pab, sizeof pab, 62, (WORD)(ByteView(pab, sizeof pab).U16Or(62, 0) | 0x0800));
    if ((status = CopyCDUpdated(pab, SIG_CD_PABDEFINITION, templateLength, c)) != 0) return status;
    if (hideLength) {
        Bytes hide = WordRecord(SIG_CD_PABHIDE, kPabHideFixed);
        PutU16(hide.data(), hide.size(), 4, pabid);
        Append(hide, session->scratch, hideLength);
        if ((status = WriteWord(hide, c)) != 0) return status;
        // Noted only after the hide record has been written, so a failure does not leave info
        // claiming that it exists.
        info->changed_pabid = pabid;
        info->hide_written = 1;
    }
    BYTE ref[4];
    std::memcpy(ref, c->pabref_template, sizeof ref);
    ref[0] = (BYTE)SIG_CD_PABREFERENCE;
    ref[1] = 4;
    PutU16(ref, sizeof ref, 2, pabid);
    // The reference makes the new definition the current paragraph for the text that follows, so
    // it has to come after the definition and before the text.
    if ((status = CopyCDUpdated(ref, SIG_CD_PABREFERENCE, 4, c)) != 0) return status;

    /* The layer's text; "TextFont=" changes the item's own default font. */
    BYTE* own = item->internal->text_template;
    FONTID font = LoadU32(own + 4);
    if (PropertyText(props, "TextFont=", &v)) {
        ParseFontString(v.c_str(), nullptr, c->item, info->font_override, info->font_override_apply);
        ApplyFontOverride(&font, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
    } else if (item->permanent_pen) {
        ApplyFontOverride(&font, nullptr, nullptr, &info->font_override[0], &info->font_override_apply[0]);
    }
    StoreU32(own + 4, font);
    std::string text;
    PropertyText(props, "Text=", &text);
    // Without Text= an empty run is still written, so the anchor paragraph is followed by text in
    // every case.
    if ((status = GenerateCDText(text.data(), (int)text.size(), own, c)) != 0) return status;
    return GenerateCDEnd(SIG_CD_LAYER, 2, c);
}
