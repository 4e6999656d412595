/* Operation 2437: a property string applied to the records of the chunk's
 * target (operand1 its type, the first text the properties): borders,
 * alternative text, caption and HTML attributes of graphics, rules, layers,
 * URL links and paragraphs changed where they are, and what a graphic,
 * section or layer lacks added at the chunk's stop. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <utility>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"
#include "records/builders.h"
#include "session/colours.h"
#include "records/fonts.h"
#include "records/recprops.h"
#include "session/csslength.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kHR = TARGETTYPE_HORIZONTALRULE;
// The six texts of a CDIDNAME start here, one after the other with no terminators between them;
// their lengths sit in the fixed part from offset 4.
constexpr size_t kIdTexts = IDNAME_FIXED_SIZE;
// Sizes of the fixed parts of the alternative text, target and caption records, which are also the
// offsets where their text begins.
constexpr size_t kAltText = 12, kTargetText = 12, kCaptionText = 32;
// Offsets inside the fixed part of a caption. The colour takes six bytes from 12: a flag word,
// then red, green, blue and a zero byte.
constexpr size_t kCaptionPosition = 6, kCaptionFont = 8, kCaptionColour = 12;
constexpr size_t kPositionScheme = offsetof(CDPOSITIONING, Scheme),
                 kPositionZIndex = offsetof(CDPOSITIONING, ZIndex),
                 kPositionTop = offsetof(CDPOSITIONING, Top), kPositionLeft = offsetof(CDPOSITIONING, Left);
constexpr size_t kBrowserLeft = offsetof(CDPOSITIONING, BrowserLeftOffset),
                 kBrowserRight = offsetof(CDPOSITIONING, BrowserRightOffset),
                 kBoxWidth = offsetof(CDBOXSIZE, Width), kBoxHeight = offsetof(CDBOXSIZE, Height),
                 kLayerRepeat = 2;
// StoreLength writes a length value field by field at this size, and its static_assert ties the
// number to LENGTH_VALUE.
constexpr size_t kLengthValueSize = 24;
constexpr WORD kBorderWord = 26, kBorderWordValue = 12;
constexpr WORD kLayerRecord = SIG_CD_BACKGROUNDPROPERTIES;
/* A named image resource: type 3, class 19, the name after the fixed part,
 * an 8-byte replica id and the two hints. */
constexpr WORD kNamedElement = CDRESOURCE_TYPE_NAMEDELEMENT, kImageClass = CDRESOURCE_CLASS_IMAGE;
// The hints come between this offset and the name, so a name starts at this value plus both hint
// lengths.
constexpr size_t kResourceName = sizeof(CDRESOURCE) + 8;

// A missing text operand becomes an empty string, so the callers can search the result without a
// null check.
const char* Props(const chunkproc_info* s) { return s->text_operand1 ? s->text_operand1 : ""; }

/* The value of the key, in the session's JSON scratch; null when absent. */
const char* Value(chunkproc_info* s, const char* key) {
    // Every call writes to the same scratch buffer, so a returned pointer holds its text only
    // until the next Value call. Use or copy one value before asking for another.
    char* value = s->session->work_text;
    return ExtractProperty_s(Props(s), key, value, SESSION_WORK_TEXT_SIZE - 1) ? value : nullptr;
}

// The one buffer in which replacement and new records are built. A record in it must be written
// out or handed back before the next one is started, because the builders here overwrite it from
// the first byte.
BYTE* Message(chunkproc_info* s) { return reinterpret_cast<BYTE*>(s->session->message_buffer); }

// The range test relies on the numeric order of the target types: whatever lies between
// TEXTPARAGRAPH and PRETABLEPARAGRAPH counts as a paragraph.
bool IsParagraphKind(WORD type) {
    return type == TARGETTYPE_PARAGRAPH || type == TARGETTYPE_PARAGRAPHLIST ||
           (type >= TARGETTYPE_TEXTPARAGRAPH && type <= TARGETTYPE_PRETABLEPARAGRAPH);
}

// These are substring tests and not lookups, so a key counts even when its value is empty. The
// "Outer" keys matter for graphics alone.
bool HasBorderKeys(const char* props, bool graphic) {
    return stristr(props, "BorderStyle=") || stristr(props, "BorderColor=") ||
           stristr(props, "BorderEffects=") || stristr(props, "BorderThickness") ||
           (graphic && strstr(props, "Outer"));
}

// Signature of the innermost open begin record. With begin_depth 2 it is entry 1; with nothing
// open, or a depth beyond what the stack array holds, it is 0.
WORD Innermost(const chunkproc_info* s) {
    return s->begin_depth > 0 && s->begin_depth <= BEGIN_STACK_SIZE ? s->begin_signatures[s->begin_depth - 1]
                                                                    : 0;
}

/* An identity record in the message buffer from the keys (prefix + "ID=",
 * "Class=", "Style=", "Title=", "Other=", "Name="), the old record's texts
 * where a key is absent; its length, 0 when it would not fit. */
DWORD RebuildIdentity(chunkproc_info* s, const char* old, DWORD oldLength, WORD signature,
                      const char* prefix) {
    // The order is part of the record format: key i belongs to the length word at 4 + 2 * i, and
    // the texts follow in the same order. With the prefix "GraphicHTML" the first key looked up is
    // "GraphicHTMLID=".
    static const char* const kKeys[6] = {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="};
    ByteView r(old, oldLength);
    size_t oldAt = kIdTexts;
    BYTE* out = Message(s);
    memset(out, 0, kIdTexts);
    size_t at = kIdTexts;
    for (int i = 0; i < 6; ++i) {
        // An absent key keeps the old text. If that text would run past the old record, or there
        // is no old record, an empty one is written instead.
        const WORD oldText = old ? r.U16Or(4 + 2 * i, 0) : 0;
        char key[64];
        snprintf(key, sizeof key, "%s%s", prefix, kKeys[i]);
        const char* value = Value(s, key);
        const char* text = value ? value : (old && r.Has(oldAt, oldText) ? old + oldAt : "");
        const size_t n = value ? strlen(value) : (old && r.Has(oldAt, oldText) ? oldText : 0);
        // The extra byte keeps room for the padding added after the loop.
        if (at + n + 1 > SESSION_MESSAGE_SIZE) return 0;
        memcpy(out + at, text, n);
        StoreU16(out + 4 + 2 * i, WORD(n));
        at += n;
        // The read position moves by the old length even when the text was replaced, otherwise the
        // later old texts would be read from the wrong place. If an old ID of 5 bytes becomes one
        // of 2, the write position moves by 2 and the read position by 5.
        oldAt += oldText;
    }
    // The record is padded to an even length, and the padded length goes into the header. The text
    // length words don't count the pad byte.
    if (at & 1) out[at++] = 0;
    StoreU16(out, signature);
    StoreU16(out + 2, WORD(at));
    return DWORD(at);
}

// Hands the record in the message buffer back as the replacement for the current one. The data is
// not copied here, so the buffer must stay untouched until the caller has used it. A length of 0
// is how the builders report a record that does not fit.
STATUS Rewritten(chunkproc_info* s, DWORD length, record_out* out) {
    if (!length) return kValueTooBig;
    out->data = Message(s);
    out->length = length;
    MarkItemModified(s);
    return 0;
}

/* A CDIDNAME of a graphic, rule or layer rebuilt when the properties name
 * any key of its prefix. */
STATUS IdentityRecord(const char* record, DWORD length, chunkproc_info* s, record_out* out,
                      const char* prefix, DWORD* done) {
    *done = 1;
    // The done flag is already set here, even if no key matches: the target has an identity
    // record, so the stop step must not add a second one.
    if (!stristr(Props(s), prefix)) return 0;
    return Rewritten(s, RebuildIdentity(s, record, length, SIG_CD_IDNAME, prefix), out);
}

// Edits a copy of an existing border; a record of another length is left as it is. Setting
// border_done keeps TargetPropertiesAtStop from adding another border to a graphic.
STATUS BorderRecord(const char* record, DWORD length, chunkproc_info* s, record_out* out) {
    if (length != BORDERINFO_SIZE) return 0;
    memcpy(Message(s), record, length);
    ApplyPropertiesToBorderRecord(s->session, SIG_CD_BORDERINFO, Message(s), Props(s), 0);
    s->border_done = 1;
    return Rewritten(s, length, out);
}

/* A new CDBORDERINFO from the properties, written now. */
STATUS WriteBorder(chunkproc_info* s) {
    // Starts from a zeroed record with its header filled in, so fields the properties don't name
    // stay zero apart from the word at kBorderWord. The last argument to
    // ApplyPropertiesToBorderRecord is 1 here and 0 for a border that already existed.
    BYTE* r = Message(s);
    memset(r, 0, BORDERINFO_SIZE);
    StoreU16(r, SIG_CD_BORDERINFO);
    StoreU16(r + 2, BORDERINFO_SIZE);
    StoreU16(r + kBorderWord, kBorderWordValue);
    ApplyPropertiesToBorderRecord(s->session, SIG_CD_BORDERINFO, r, Props(s), 1);
    STATUS status = CopyCDUpdated(r, SIG_CD_BORDERINFO, BORDERINFO_SIZE, &s->generation);
    if (!status) MarkItemModified(s);
    return status;
}

/* A text record of a fixed part and a text (alternative text, frame target). */
DWORD TextRecord(chunkproc_info* s, WORD signature, size_t fixed, const char* old, DWORD oldLength,
                 const char* text) {
    // The text must not lie in the message buffer, which is cleared before the text is copied. The
    // length is rounded up to even: a fixed part of 12 with 5 characters gives 18, with 4
    // characters 16. The word at offset 4 holds the unpadded text length.
    const size_t n = strlen(text);
    const DWORD length = DWORD(fixed + n + 1) & ~DWORD(1);
    if (length > SESSION_MESSAGE_SIZE) return 0;
    BYTE* r = Message(s);
    memset(r, 0, length);
    // Takes over the old fixed part, or as much of it as the old record has. The header and text
    // length are stored afterwards because this copy overwrites them with the old values.
    if (old) memcpy(r, old, oldLength < fixed ? oldLength : fixed);
    StoreU16(r, signature);
    StoreU16(r + 2, WORD(length));
    StoreU16(r + 4, WORD(n));
    memcpy(r + fixed, text, n);
    return length;
}

/* Position, font and colour of a caption record in the message buffer. */
STATUS StyleCaption(chunkproc_info* s, BYTE* r) {
    // The first six letters decide, in either case. Another word leaves the position as it was.
    if (const char* position = Value(s, "CaptionPosition=")) {
        if (strncasecmp(position, "Center", 6) == 0) r[kCaptionPosition] = 1;
        if (strncasecmp(position, "Bottom", 6) == 0) r[kCaptionPosition] = 0;
    }
    // Without a caption font both the font and the colour of the record stay. With one, the colour
    // below is written even if the font string names none.
    const char* given = Value(s, "CaptionFont=");
    if (!given) return 0;
    char font[PROPERTY_MAX_VALUE + 1];
    // The font string is moved out of the shared scratch before it is parsed.
    SessionCopyText(font, sizeof font, given);
    if (STATUS status =
            ParseFontString(font, nullptr, s->generation.item, s->font_override, s->font_override_apply))
        return status;
    // The override is applied on top of the font the record already has, so attributes the string
    // doesn't name are kept.
    FONTID id = LoadU32(r + kCaptionFont);
    DWORD rgb = 0;
    WORD extended = 0;
    ApplyFontOverride(&id, &rgb, &extended, &s->font_override[0], &s->font_override_apply[0]);
    StoreU32(r + kCaptionFont, id);
    const BYTE palette = FONTID_COLOR(id);
    // An rgb of 0 is taken as no explicit colour, and the colour comes from the font's palette
    // index if that is below 16.
    if (!rgb && palette < 16) rgb = RGB_TABLE[palette];
    // For a red of 255, green of 128 and blue of 0, the bytes at 14 to 17 become 255, 128, 0, 0.
    StoreU16(r + kCaptionColour, 1);
    r[kCaptionColour + 2] = RGB_RED(rgb);
    r[kCaptionColour + 3] = RGB_GREEN(rgb);
    r[kCaptionColour + 4] = RGB_BLUE(rgb);
    r[kCaptionColour + 5] = 0;
    return 0;
}

STATUS CaptionRecord(const char* record, DWORD length, chunkproc_info* s, record_out* out) {
    // One caption is changed per chunk; later ones pass unchanged. A record too short for the
    // fixed part or too long for the buffer is also left alone, and does not set caption_done.
    if (s->caption_done || length < kCaptionText || length > SESSION_MESSAGE_SIZE) return 0;
    s->caption_done = 1;
    DWORD n = length;
    BYTE* r = Message(s);
    memcpy(r, record, length);
    if (const char* caption = Value(s, "Caption=")) {
        char text[PROPERTY_MAX_VALUE + 1];
        SessionCopyText(text, sizeof text, caption);
        // TextRecord clears and refills the same buffer that r points to, reading the fixed part
        // from the original record. StyleCaption must therefore run after it, or its changes would
        // be lost.
        if ((n = TextRecord(s, SIG_CD_CAPTION, kCaptionText, record, length, text)) == 0) return kValueTooBig;
    }
    if (STATUS status = StyleCaption(s, r)) return status;
    return Rewritten(s, n, out);
}

/* The records of an image map's areas (their alternate texts, links and
 * attributes) follow the picture inside the chunk but are the areas' own. */
bool InImageMap(const chunkproc_info* s) {
    const WORD level = Innermost(s);
    return level == SIG_CD_MAPELEMENT || level == SIG_CD_AREAELEMENT;
}

STATUS GraphicRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (InImageMap(s)) return 0;
    switch (signature) {
        case SIG_CD_BORDERINFO:
            return BorderRecord(record, length, s, out);
        case SIG_CD_GRAPHIC:
            // Gives the graphic an enclosing begin record unless it already sits directly in one.
            // The begin is generated before the graphic record is handed back, and
            // graphic_begin_open tells TargetPropertiesAtStop to write the matching end.
            if (strchr(Props(s), '=') && Innermost(s) != SIG_CD_GRAPHIC) {
                if (STATUS status = GenerateCDBegin(SIG_CD_GRAPHIC, 1, &s->generation)) return status;
                s->graphic_begin_open = 1;
                MarkItemModified(s);
            }
            return 0;
        case SIG_CD_ALTTEXT: {
            // Set whether or not the text changes: the graphic has its own alternative text, so
            // none is added at the stop.
            s->alttext_done = 1;
            const char* text = Value(s, "AltText=");
            if (!text) return 0;
            char copy[PROPERTY_MAX_VALUE + 1];
            SessionCopyText(copy, sizeof copy, text);
            return Rewritten(s, TextRecord(s, SIG_CD_ALTTEXT, kAltText, record, length, copy), out);
        }
        case SIG_CD_CAPTION:
            return CaptionRecord(record, length, s, out);
        case SIG_CD_IDNAME:
            return IdentityRecord(record, length, s, out, "GraphicHTML", &s->graphic_idname_done);
        default:
            return 0;
    }
}

/* A length value (as ParseLengthValue fills it) into a record at offset. */
void StoreLength(BYTE* r, DWORD length, size_t at, const char* text) {
    // A record too short to hold the whole value is left unchanged, without an error.
    if (at + kLengthValueSize > length) return;
    static_assert(sizeof(LENGTH_VALUE) == kLengthValueSize, "a length value as the record holds it");
    length_value_info v{};
    ParseLengthValue(&v, text, 0);
    StoreU16(r + at + offsetof(LENGTH_VALUE, Flags), v.flags);
    memcpy(r + at + offsetof(LENGTH_VALUE, Length), &v.value, sizeof v.value);
    r[at + offsetof(LENGTH_VALUE, Units)] = v.unit;
    r[at + offsetof(LENGTH_VALUE, Reserved)] = 0;
}

/* The named background image of a layer: its name replaced by
 * "BackgroundImage=", in place when the length stays. */
STATUS BackgroundImage(const char* record, DWORD length, chunkproc_info* s, record_out* out) {
    ByteView r(record, length);
    // Resource links elsewhere in the layer must keep their names, so the record has to be a
    // flagged, named image directly inside the background properties.
    if (Innermost(s) != kLayerRecord || r.U16Or(offsetof(CDRESOURCE, Type), 0) != kNamedElement ||
        r.U16Or(offsetof(CDRESOURCE, ResourceClass), 0) != kImageClass ||
        !r.U32Or(offsetof(CDRESOURCE, Flags), 0))
        return 0;
    const char* value = Value(s, "BackgroundImage=");
    if (!value) return 0;
    // The name follows both hints. With hint lengths of 3 and 0 it begins at kResourceName + 3.
    const size_t at = kResourceName + r.U16Or(offsetof(CDRESOURCE, ServerHintLength), 0) +
                      r.U16Or(offsetof(CDRESOURCE, FileHintLength), 0);
    const size_t old = r.U16Or(offsetof(CDRESOURCE, Length1), 0);
    if (at + old > length) return 0; /* a name that overruns its record stays */
    const size_t n = strlen(value);
    // Whatever follows the old name is carried over behind the new one.
    const size_t rest = length - at - old;
    // Rounded up to even: 61 bytes of content make a record of 62, 60 stay 60. The size check
    // comes before any copying, and 0xFFFF is the most the name's length word can hold.
    const DWORD total = DWORD(at + n + rest + 1) & ~DWORD(1);
    if (total > SESSION_MESSAGE_SIZE || n > 0xFFFF) return kValueTooBig;
    char name[PROPERTY_MAX_VALUE + 1];
    SessionCopyText(name, sizeof name, value);
    BYTE* w = Message(s);
    memcpy(w, record, at);
    memcpy(w + at, name, n);
    memcpy(w + at + n, record + at + old, rest);
    if ((at + n + rest) & 1) w[at + n + rest] = 0;
    StoreU16(w + offsetof(CDRESOURCE, Length1), WORD(n));
    // A name of the same length keeps the record's length exactly, even an odd one; otherwise the
    // padded total is used.
    const DWORD written = n == old ? length : total;
    StoreU16(w + 2, WORD(written));
    return Rewritten(s, written, out);
}

STATUS LayerRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (signature == SIG_CD_IDNAME)
        return IdentityRecord(record, length, s, out, "LayerHTML", &s->layer_idname_done);
    // Resource records carry the SIG_CD_HREF signature, and BackgroundImage sorts out the one that
    // is the layer's background.
    if (signature == SIG_CD_HREF) return BackgroundImage(record, length, s, out);
    if ((signature != SIG_CD_POSITIONING && signature != SIG_CD_BOXSIZE && signature != kLayerRecord) ||
        length > SESSION_MESSAGE_SIZE)
        return 0;
    // The keys are applied to a copy, and fields whose key is absent keep their values. The copy
    // is returned as modified even when no key matched.
    BYTE* r = Message(s);
    memcpy(r, record, length);
    ByteView v(r, length);
    const char* value = nullptr;
    if (signature == SIG_CD_POSITIONING) {
        // A negative index is stored in two's complement, so "-1" becomes 0xFFFFFFFF. Text that is
        // not a number gives 0.
        if ((value = Value(s, "ZIndex=")) && v.Has(kPositionZIndex, 4))
            StoreU32(r + kPositionZIndex, DWORD(atol(value)));
        if ((value = Value(s, "Top="))) StoreLength(r, length, kPositionTop, value);
        if ((value = Value(s, "Left="))) StoreLength(r, length, kPositionLeft, value);
        if ((value = Value(s, "Scheme=")) && v.Has(kPositionScheme, 1)) {
            // The position in this list is the stored byte: "relative" gives 2. An unknown word
            // leaves the scheme unchanged.
            static const char* const kSchemes[4] = {"static", "absolute", "relative", "fixed"};
            for (BYTE i = 0; i < 4; ++i)
                if (strcasecmp(value, kSchemes[i]) == 0) r[kPositionScheme] = i;
        }
        for (auto [key, at] :
             {std::pair{"BrowserLeftOffset=", kBrowserLeft}, {"BrowserRightOffset=", kBrowserRight}})
            if ((value = Value(s, key)) && v.Has(at, 8)) {
                // The offsets are stored as 8-byte doubles, hence the check for 8 bytes. Text
                // without a number gives 0.
                const double offset = atof(value);
                memcpy(r + at, &offset, sizeof offset);
            }
    } else if (signature == SIG_CD_BOXSIZE) {
        if ((value = Value(s, "Width="))) StoreLength(r, length, kBoxWidth, value);
        if ((value = Value(s, "Height="))) StoreLength(r, length, kBoxHeight, value);
    } else if ((value = Value(s, "BackgroundRepeat=")) && v.Has(kLayerRepeat, 1)) {
        // A compared count of 0 asks for the whole word; otherwise that many leading letters are
        // enough. "vertical" matches "vert" and stores 2, "center" matches "cente" and stores 6.
        // The entries exclude each other, so their order doesn't matter.
        static const struct {
            const char* word;
            size_t compared;
            BYTE repeat;
        } kRepeats[] = {{"once", 0, 1},  {"tile", 0, 4},  {"vert", 4, 2},
                        {"horiz", 5, 3}, {"cente", 5, 6}, {"size", 4, 5}};
        for (const auto& k : kRepeats)
            if (k.compared ? strncasecmp(value, k.word, k.compared) == 0 : strcasecmp(value, k.word) == 0)
                r[kLayerRepeat] = k.repeat;
    }
    return Rewritten(s, length, out);
}

// The same keys as in RebuildIdentity with an empty prefix. The two lists must agree, or a key
// would be written without triggering the rebuild, or trigger one without being written.
bool AnyLinkKey(chunkproc_info* s) {
    for (const char* key : {"ID=", "Class=", "Style=", "Title=", "Other=", "Name="})
        if (Value(s, key)) return true;
    return false;
}

STATUS UrlLinkRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    // This pointer is into the shared scratch. The branches that use it copy it before AnyLinkKey
    // or RebuildIdentity fetch other values over it.
    const char* frame = Value(s, "Target=");
    if (signature == SIG_CD_V4HOTSPOTBEGIN) {
        // Reset at each link's begin, so that several links in one chunk are each checked for an
        // identity record of their own.
        s->link_idname_seen = 0;
        // If a target record follows the begin, nothing is added here; it is rewritten when its
        // own turn comes.
        const record_storage* next = s->current_node ? s->current_node->next : nullptr;
        if (!frame || (next && next->record_type == SIG_CD_TARGET)) return 0;
        char copy[PROPERTY_MAX_VALUE + 1];
        SessionCopyText(copy, sizeof copy, frame);
        // The new target has to come after the begin, so the begin is written here first. Setting
        // out->length to 0 below then keeps it from being written a second time.
        if (STATUS status = CopyCDUpdated(record, signature, length, &s->generation)) return status;
        const DWORD n = TextRecord(s, SIG_CD_TARGET, kTargetText, nullptr, 0, copy);
        if (!n) return kValueTooBig;
        if (STATUS status = CopyCDUpdated(Message(s), SIG_CD_TARGET, n, &s->generation)) return status;
        out->length = 0;
        MarkItemModified(s);
        return 0;
    }
    if (signature == SIG_CD_TARGET && frame) {
        char copy[PROPERTY_MAX_VALUE + 1];
        SessionCopyText(copy, sizeof copy, frame);
        return Rewritten(s, TextRecord(s, SIG_CD_TARGET, kTargetText, record, length, copy), out);
    }
    if (signature == SIG_CD_IDNAME) {
        s->link_idname_seen = 1;
        if (!AnyLinkKey(s)) return 0;
        return Rewritten(s, RebuildIdentity(s, record, length, SIG_CD_IDNAME, ""), out);
    }
    // The end of the link is the last place for its identity. If none was seen since the begin and
    // the properties name one, it is written ahead of the end record.
    if (signature == SIG_CD_V4HOTSPOTEND && !s->link_idname_seen && AnyLinkKey(s)) {
        const DWORD n = RebuildIdentity(s, nullptr, 0, SIG_CD_IDNAME, "");
        if (!n) return kValueTooBig;
        if (STATUS status = CopyCDUpdated(Message(s), SIG_CD_IDNAME, n, &s->generation)) return status;
        s->link_idname_seen = 1;
        MarkItemModified(s);
    }
    return 0;
}

STATUS ParagraphRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s, record_out* out) {
    if (signature == SIG_CD_BORDERINFO) return BorderRecord(record, length, s, out);
    if (signature != SIG_CD_PABREFERENCE) return 0;
    // The record after the reference shows whether the paragraph already has a border, either
    // directly or inside a begin record for one. Such a border is left to BorderRecord, and adding
    // one here would give the paragraph two. A reference with no record after it gets nothing.
    const record_storage* next = s->current_node ? s->current_node->next : nullptr;
    if (!next || next->record_type == SIG_CD_BORDERINFO) return 0;
    if (next->record_type == SIG_CD_BEGIN &&
        ByteView(next->data, next->record_length).U16Or(offsetof(CDBEGINRECORD, Signature), 0) ==
            SIG_CD_BORDERINFO)
        return 0;
    if (!HasBorderKeys(Props(s), false)) return 0;
    // border_done is not consulted, so each paragraph reference in the chunk is judged by its own
    // successor.
    return WriteBorder(s);
}

}  // namespace

// Takes the records of the chunk one at a time and picks the handler by target type. A handler
// that changes nothing returns 0 and leaves out as the caller set it. Sections have no handler
// here; their additions are made in TargetPropertiesAtStop.
STATUS TargetPropertyRecord(const char* record, WORD signature, DWORD length, chunkproc_info* s,
                            record_out* out) {
    const WORD type = WORD(s->operand1);
    if (type == TARGETTYPE_GRAPHIC) return GraphicRecord(record, signature, length, s, out);
    if (IsParagraphKind(type)) return ParagraphRecord(record, signature, length, s, out);
    if (type == kHR) {
        // The flag is thrown away, because nothing is added for a rule at the stop.
        DWORD handled = 0;
        if (signature == SIG_CD_IDNAME) return IdentityRecord(record, length, s, out, "HRHTML", &handled);
        if (signature != SIG_CD_HORIZONTALRULE || length > SESSION_MESSAGE_SIZE) return 0;
        memcpy(Message(s), record, length);
        ApplyPropertiesToHRuleRecord(s->session, signature, Message(s), Props(s), 0);
        return Rewritten(s, length, out);
    }
    if (type == TARGETTYPE_LAYER) return LayerRecord(record, signature, length, s, out);
    if (type == TARGETTYPE_URLLINK) return UrlLinkRecord(record, signature, length, s, out);
    return 0;
}

// Must run after the chunk's records have gone through TargetPropertyRecord, whose done flags say
// what the target already has. What is still lacking and named in the properties is built in the
// message buffer and written piece by piece, each before the next reuses the buffer.
STATUS TargetPropertiesAtStop(chunkproc_info* s) {
    const WORD type = WORD(s->operand1);
    // Points at the operand itself and not at the scratch, so it stays valid across the Value
    // calls below.
    const char* props = Props(s);
    if (type == TARGETTYPE_LAYER) {
        if (s->layer_idname_done || !stristr(props, "LayerHTML")) return 0;
        s->layer_idname_done = 1;
        const DWORD n = RebuildIdentity(s, nullptr, 0, SIG_CD_IDNAME, "LayerHTML");
        STATUS status = n ? CopyCDUpdated(Message(s), SIG_CD_IDNAME, n, &s->generation) : kValueTooBig;
        if (!status) MarkItemModified(s);
        return status;
    }
    if (type != TARGETTYPE_GRAPHIC && type != TARGETTYPE_SECTION) return 0;
    cd_generation_context* g = &s->generation;
    STATUS status = 0;
    if (!s->alttext_done && Value(s, "AltText=")) {
        char copy[PROPERTY_MAX_VALUE + 1];
        // The value is fetched again inside the block because the pointer from the condition was
        // not kept.
        SessionCopyText(copy, sizeof copy, Value(s, "AltText="));
        const DWORD n = TextRecord(s, SIG_CD_ALTTEXT, kAltText, nullptr, 0, copy);
        if ((status = n ? CopyCDUpdated(Message(s), SIG_CD_ALTTEXT, n, g) : kValueTooBig) != 0) return status;
        s->alttext_done = 1;
        MarkItemModified(s);
    }
    if (!s->caption_done && Value(s, "Caption=")) {
        char copy[PROPERTY_MAX_VALUE + 1];
        SessionCopyText(copy, sizeof copy, Value(s, "Caption="));
        /* A new caption starts zeroed in the item's text font. */
        BYTE header[CDTEXT_HEADER_SIZE];
        // Only the font id is taken from this header; the rest of the fixed part stays zero.
        ItemTextHeader(g->item, header);
        BYTE fixed[kCaptionText] = {};
        memcpy(fixed + kCaptionFont, header + offsetof(CDTEXT, FontID), sizeof(FONTID));
        // The prepared fixed part is passed as the old record, so TextRecord carries the font
        // over. StyleCaption then changes it if the properties name a caption font.
        const DWORD n = TextRecord(s, SIG_CD_CAPTION, kCaptionText, reinterpret_cast<const char*>(fixed),
                                   sizeof fixed, copy);
        if (!n) return kValueTooBig;
        if ((status = StyleCaption(s, Message(s))) != 0) return status;
        if ((status = CopyCDUpdated(Message(s), SIG_CD_CAPTION, n, g)) != 0) return status;
        s->caption_done = 1;
        MarkItemModified(s);
    }
    if (!s->graphic_idname_done && stristr(props, "GraphicHTML")) {
        const DWORD n = RebuildIdentity(s, nullptr, 0, SIG_CD_IDNAME, "GraphicHTML");
        if ((status = n ? CopyCDUpdated(Message(s), SIG_CD_IDNAME, n, g) : kValueTooBig) != 0) return status;
        s->graphic_idname_done = 1;
        MarkItemModified(s);
    }
    // For a section the "Outer" keys alone don't call for a border.
    if (!s->border_done && HasBorderKeys(props, type == TARGETTYPE_GRAPHIC)) {
        if ((status = WriteBorder(s)) != 0) return status;
        s->border_done = 1;
    }
    // The end comes last so that the records added above lie inside the graphic's begin and end.
    // It is written only if GraphicRecord opened the begin; clearing the flag prevents a second
    // end.
    if (s->graphic_begin_open) {
        if ((status = GenerateCDEnd(SIG_CD_GRAPHIC, 1, g)) != 0) return status;
        s->graphic_begin_open = 0;
    }
    return 0;
}
