/* Item properties: the property table and its four accessors, the rule for
 * replacing a style text, the formula items of a form, the page header and
 * footer, the list of rich-text fields and the note's form name. */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "session/colours.h"
#include "records/fonts.h"
#include "records/records.h"
#include "session/dbaccess.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

// LookupItemProperty turns a name into one of these codes, and the accessors dispatch on the code.
// A new property needs a table row and also a place in SwitchOf, StyleTextOf, FormulaItemOf or an
// accessor's own switch; without the latter it reads as 0 or an empty text.
enum : WORD {
    kAutoMergeText = 1801,
    kAutoSave = 1802,
    kContainerType = 1803,
    kFieldName = 1804,
    kFilePath = 1805,
    kFontFaces = 1807,
    kHandle = 1808,
    kHighlightFont = 1809,
    kHyperlinkFont = 1810,
    kIsConnected = 1811,
    kModified = 1812,
    kNoteID = 1813,
    kPermanentPen = 1814,
    kPermanentPenFont = 1815,
    kServer = 1816,
    kURLFont = 1818,
    kDefaultTableWidth = 1819,
    kForceToWindow = 1820,
    kCacheRecords = 1821,
    kImportNativeImages = 1822,
    kImportExportFile = 1823,
    kActionHotspotFont = 1824,
    kWebQueryOpen = 1825,
    kWebQuerySave = 1826,
    kSuppressMessages = 1827,
    kCacheLinkMatching = 1828,
    kWindowTitle = 1829,
    kPopUpFont = 1831,
    kClientPreference = 1832,
    kAutoDecrypt = 1833,
    kHTMLHeadContent = 1834,
    kHTMLBodyAttributes = 1835,
    kNonStandardFonts = 1836,
    kTheme = 1837,
    kDefaultFormName = 1838,
    kFormName = 1839,
    kRTFields = 1840,
};

constexpr WORD kNumber = 3, kText = 5;

/* The CDHEADER of a page header or footer: its canonical fixed part, and the
 * longest face name it keeps. */
constexpr WORD kHeaderFixed = 43;
constexpr size_t kHeaderFaceMax = 30;
/* Longest style or face name SetHeader and SetFooter take. */
constexpr size_t kHeaderNameLimit = 31;
/* A list of fields longer than this ends the walk. */
constexpr size_t kFieldListLimit = 3964;

/* Items of a form holding compiled formulas, by property. */
const struct {
    WORD code;
    const char* item;
} kFormulaItems[] = {{kWebQueryOpen, "$WEBQueryOpen"},
                     {kWebQuerySave, "$WEBQuerySave"},
                     {kWindowTitle, "$WindowTitle"},
                     {kHTMLHeadContent, "$HTMLHeadTag"},
                     {kHTMLBodyAttributes, "$HTMLBodyTag"}};

const char* FormulaItemOf(WORD code) {
    for (const auto& f : kFormulaItems)
        if (f.code == code) return f.item;
    return nullptr;
}

// The first text is counted and need not end in a zero byte; the second must. Comparing the
// lengths first keeps a mere prefix from matching: "We" with length 2 is not "Web".
bool SameNoCase(const char* a, WORD aLength, const char* b) {
    return std::strlen(b) == aLength && strncasecmp(a, b, aLength) == 0;
}

// Cuts the text to size - 1 bytes so that the terminator fits: with size 4, "Theme" becomes "The".
// A null or zero-sized buffer is left alone.
void Copy(char* out, size_t size, const std::string& text) {
    if (!out || !size) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

}  // namespace

// Rows must stay sorted without regard to case, since LookupItemProperty gives up at the first
// name that sorts after the one it wants; a row out of place could become impossible to find. The
// null name in the last row ends the walk.
const rtitem_property rtitem_prop_table[] = {
    {"ActionHotspotFont", kText, 0, kActionHotspotFont, 0, 0},
    {"AutoDecrypt", kNumber, 7, kAutoDecrypt, 0, 1},
    {"AutoMergeText", kNumber, 7, kAutoMergeText, 0, 1},
    {"AutoSave", kNumber, 7, kAutoSave, 0, 1},
    {"CacheLinkMatching", kNumber, 7, kCacheLinkMatching, 0, 1},
    {"CacheRecords", kNumber, 7, kCacheRecords, 0, 1},
    {"ClientPreference", kText, 0, kClientPreference, 0, 0},
    {"ContainerType", kText, 0, kContainerType, 1, 0},
    {"DefaultFormName", kText, 0, kDefaultFormName, 0, 0},
    {"DefaultTableWidth", kNumber, 7, kDefaultTableWidth, 0, 0},
    {"FieldName", kText, 0, kFieldName, 1, 0},
    {"FilePath", kText, 0, kFilePath, 1, 0},
    {"FontFaces", kText, 0, kFontFaces, 1, 0},
    {"ForceToWindow", kNumber, 7, kForceToWindow, 0, 1},
    {"FormName", kText, 0, kFormName, 0, 0},
    {"Handle", kNumber, 7, kHandle, 1, 0},
    {"HighlightFont", kText, 0, kHighlightFont, 0, 0},
    {"HTMLBodyAttributes", kText, 0, kHTMLBodyAttributes, 0, 0},
    {"HTMLHeadContent", kText, 0, kHTMLHeadContent, 0, 0},
    {"HyperlinkFont", kText, 0, kHyperlinkFont, 0, 0},
    {"ImportExportFile", kText, 0, kImportExportFile, 0, 0},
    {"ImportNativeImages", kNumber, 7, kImportNativeImages, 0, 1},
    {"IsConnected", kNumber, 7, kIsConnected, 1, 1},
    {"Modified", kNumber, 7, kModified, 0, 1},
    {"NonStandardFonts", kText, 0, kNonStandardFonts, 0, 0},
    {"NoteID", kText, 0, kNoteID, 1, 0},
    {"PermanentPen", kNumber, 7, kPermanentPen, 0, 1},
    {"PermanentPenFont", kText, 0, kPermanentPenFont, 0, 0},
    {"PopUpFont", kText, 0, kPopUpFont, 0, 0},
    {"RTFields", kText, 0, kRTFields, 1, 0},
    {"Server", kText, 0, kServer, 1, 0},
    {"SuppressMessages", kNumber, 7, kSuppressMessages, 0, 1},
    {"Theme", kText, 0, kTheme, 0, 0},
    {"URLFont", kText, 0, kURLFont, 0, 0},
    {"WebQueryOpen", kText, 0, kWebQueryOpen, 0, 0},
    {"WebQuerySave", kText, 0, kWebQuerySave, 0, 0},
    {"WindowTitle", kText, 0, kWindowTitle, 0, 0},
    {nullptr, 0, 0, 0, 0, 0},
};

const rtitem_property* LookupItemProperty(const char* name) {
    if (!name) return nullptr;
    for (const rtitem_property* row = rtitem_prop_table; row->name && row - rtitem_prop_table < 999; ++row) {
        const int order = strcasecmp(row->name, name);
        if (order == 0) return row;
        if (order > 0) return nullptr;
    }
    return nullptr;
}

/* ---- Numbers ---- */

namespace {

/* The switches: a u16 field each (ForceToWindow is the private record's). */
WORD rtitem_fields::*SwitchOf(WORD code) {
    // Pointers to members let one table serve both reading and writing through this->*field.
    // ForceToWindow is absent because its value lives behind internal, which may be null.
    static const struct {
        WORD code;
        WORD rtitem_fields::*field;
    } kSwitches[] = {{kAutoMergeText, &rtitem_fields::auto_merge_text},
                     {kAutoSave, &rtitem_fields::auto_save},
                     {kCacheRecords, &rtitem_fields::cache_records},
                     {kCacheLinkMatching, &rtitem_fields::cache_link_matching},
                     {kImportNativeImages, &rtitem_fields::import_native_images},
                     {kAutoDecrypt, &rtitem_fields::auto_decrypt},
                     {kPermanentPen, &rtitem_fields::permanent_pen},
                     {kSuppressMessages, &rtitem_fields::suppress_messages},
                     {kIsConnected, &rtitem_fields::is_connected},
                     {kModified, &rtitem_fields::modified}};
    for (const auto& s : kSwitches)
        if (s.code == code) return s.field;
    return nullptr;
}

/* The style texts with their shared defaults. */
struct style_text {
    WORD code;
    const char* rtitem_fields::*field;
    // A field may point straight at this shared text, which is why SetPropertyTextWithDefault
    // checks before it frees a current value.
    const char* default_text;
};
const style_text* StyleTextOf(WORD code) {
    static const style_text kStyleTexts[] = {
        {kHighlightFont, &rtitem_fields::highlight_font, ConstRedBold},
        {kHyperlinkFont, &rtitem_fields::hyperlink_font, ConstBlueUnderline},
        {kPermanentPenFont, &rtitem_fields::permanent_pen_font, ConstBlueBold},
        {kURLFont, &rtitem_fields::url_font, ConstBlueUnderline},
        {kActionHotspotFont, &rtitem_fields::action_hotspot_font, ConstDarkGreenUnderline},
        {kPopUpFont, &rtitem_fields::popup_font, ConstHighlight},
        {kImportExportFile, &rtitem_fields::import_export_file, ConstDefaultCD}};
    for (const style_text& t : kStyleTexts)
        if (t.code == code) return &t;
    return nullptr;
}

/* Posts the refusal of a read-only property. */
void PostReadOnly(LSXLsiSession* session, const char* name) {
    char message[512];
    std::snprintf(message, sizeof message, "%s: Unable to set read-only property '%s'",
                  session ? session->product_name : "", name);
    OrvekPostMessage(message);
}

}  // namespace

// Answers 0.0 for an unknown name and for a property that has no number, without any error, so a 0
// does not prove that a switch is off.
double OrvekRTItem::GetPropertyNumber(const char* name) {
    const rtitem_property* row = LookupItemProperty(name);
    if (!row) return 0.0;
    // The field is unsigned but is read as signed, so 0xFFFF comes back as -1, not 65535.
    if (WORD rtitem_fields::*field = SwitchOf(row->code)) return (SWORD)(this->*field);
    switch (row->code) {
        case kContainerType:
            return GetContainerType();
        case kForceToWindow:
            return internal ? internal->force_to_window : 0;
        case kHandle:
            return (double)note_handle;
        case kDefaultTableWidth:
            return default_table_width / 1440.0;
        default:
            return 0.0;
    }
}

WORD OrvekRTItem::SetPropertyNumber(const char* name, double value) {
    const rtitem_property* row = LookupItemProperty(name);
    if (!row) return 0;
    // This has to come before SwitchOf, because that table also lists IsConnected, which is
    // read-only.
    if (row->read_only) {
        PostReadOnly(session, row->name);
        return 0;
    }
    /* Switches take the value cut to a 16-bit whole number. */
    WORD on = (SWORD)(int)value != 0 ? 1 : 0;
    // A value of 0.5 is cut to 0 and 65536 has only zeros in its low 16 bits, so both turn a
    // switch off; -1 turns it on. What is stored here is 0 or 1.
    if (WORD rtitem_fields::*field = SwitchOf(row->code)) {
        this->*field = on;
    } else if (row->code == kForceToWindow) {
        if (internal) internal->force_to_window = on;
    } else if (row->code == kDefaultTableWidth) {
        // Inches become twips, held to what 16 bits can carry: 6.5 gives 9360, zero or less gives
        // 0, and 50, which would be 72000, gives 65535.
        double twips = value * 1440.0;
        default_table_width = twips <= 0 ? 0 : twips >= 65535.0 ? (WORD)65535 : (WORD)twips;
    }
    // The result is 0 on success, on an unknown name and on a refusal alike, so a caller cannot
    // learn the outcome from it.
    return 0;
}

/* ---- Texts ---- */

WORD OrvekRTItem::GetPropertyText(const char* name, char* out, WORD maxLength) {
    // The buffer needs maxLength + 1 bytes, since the terminator is written after up to maxLength
    // characters. It is emptied first, so an unknown name or a missing session leaves an empty
    // text.
    if (!out) return 0;
    out[0] = 0;
    const rtitem_property* row = LookupItemProperty(name);
    if (!row || !session) return 0;
    std::string value;
    char buffer[SESSION_WORK_TEXT_SIZE] = {0};
    const char* formulaItem = FormulaItemOf(row->code);
    const style_text* style = StyleTextOf(row->code);
    // Style codes have no case below and reach default, where formulaItem is null, so the value
    // taken here survives.
    if (style) value = this->*(style->field);
    switch (row->code) {
        case kFieldName:
            value = field_name ? field_name : "";
            break;
        case kFilePath:
            value = file_path ? file_path : "";
            break;
        case kServer:
            value = server ? server : "";
            break;
        case kNoteID:
            // Hexadecimal without leading zeros: 0x8F6 reads "8F6".
            std::snprintf(buffer, sizeof buffer, "%lX", (unsigned long)note_id);
            value = buffer;
            break;
        case kClientPreference:
            value = internal && internal->client_preference ? "Vadav" : "Web";
            break;
        case kFontFaces:
            // Builds the list in the session's shared scratch buffer, so whatever was there before
            // is overwritten; value then takes its own copy.
            if (is_connected && ListFontFaces(session->scratch, sizeof session->scratch))
                value = session->scratch;
            break;
        case kTheme:
            if (is_connected && db_handle) {
                NOTEID icon = 0;
                ScopedNote note;
                // The theme belongs to the database, not to this note, so the icon note is found
                // by its special ID and opened for this one read. Several values would be joined
                // with commas. If either call fails, value stays empty.
                if (NSFDbGetSpecialNoteID(db_handle, SPECIAL_ID_NOTE | NOTE_CLASS_ICON, &icon) == kOK &&
                    NSFNoteOpen(db_handle, icon, 0, note.Out()) == kOK) {
                    NSFItemConvertToText(note.get(), "$DBTheme", buffer, 64, ',');
                    value = buffer;
                }
            }
            break;
        case kDefaultFormName:
            if (is_connected && GetDefaultFormName(db_handle, buffer) == kOK) value = buffer;
            break;
        case kFormName:
            if (is_connected && GetFormName(buffer, sizeof buffer, nullptr) == kOK) value = buffer;
            break;
        case kRTFields:
            if (is_connected && GetRTFields(buffer, sizeof buffer, 0, 0) == kOK) value = buffer;
            break;
        default:
            if (formulaItem && is_connected && GetFormulaItem(formulaItem, buffer, sizeof buffer))
                value = buffer;
            break;
    }
    // The cut is silent: the result is the number of characters copied, not the full length of the
    // property.
    if (value.size() > maxLength) value.resize(maxLength);
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = 0;
    return (WORD)value.size();
}

// Returns the pointer to store in a style field and settles who owns it: the shared default,
// current itself, or a new pool copy. A path that gives up current frees it unless it is shared
// text, so the caller must store the result and not use the old pointer again.
const char* OrvekRTItem::SetPropertyTextWithDefault(const char* value, WORD length, const char* current,
                                                    const char* defaultText) {
    if (!value) value = "";
    if (SameNoCase(value, length, defaultText)) {
        if (current && current != defaultText && !IsSharedStyleText(current)) ORVEK_FREE(session, current);
        return defaultText;
    }
    // Compared without case, so a value that differs from current only in case keeps the text
    // already stored.
    if (current && SameNoCase(value, length, current)) return current;
    if (current && !IsSharedStyleText(current)) ORVEK_FREE(session, current);
    /* A pool copy of the value; an empty one keeps its own byte (the pool
     * answers one-byte requests with a shared block). */
    char* copy = static_cast<char*>(ORVEK_ALLOC(session, (DWORD)length + 2, TRUE));
    // The old text may be freed by now, so falling back to the default keeps the field from
    // pointing at freed memory.
    if (!copy) return defaultText;
    std::memcpy(copy, value, length);
    return copy;
}

WORD OrvekRTItem::SetPropertyText(const char* name, const char* value, WORD length) {
    if (!name) return 0;
    if (!value) return std::strchr(name, '=') ? 1 : 0; /* no row takes a property string */
    // Zero means "measure it", not "empty"; a property is emptied by passing an empty string. The
    // scan stops at 65535, the largest length a WORD can carry.
    if (length == 0) length = (WORD)strnlen(value, 0xFFFF);
    const rtitem_property* row = LookupItemProperty(name);
    if (!row) return 0;
    if (row->read_only) {
        PostReadOnly(session, row->name);
        return 0;
    }
    if (const style_text* style = StyleTextOf(row->code)) {
        this->*(style->field) =
            SetPropertyTextWithDefault(value, length, this->*(style->field), style->default_text);
        return 1;
    }
    if (const char* item = FormulaItemOf(row->code))
        return SetFormulaItem(item, value, length) == kOK ? 1 : 0; /* a formula that does not compile is refused */
    if (row->code == kClientPreference) {
        // Only "Web", in any case, gives 0; other text, even empty, gives 1, which GetPropertyText
        // reads back as "Vadav". The global copy is set even when this item has no private record.
        DWORD preference = SameNoCase(value, length, "Web") ? 0 : 1;
        if (internal) internal->client_preference = preference;
        global_client_preference = preference;
        return 1;
    }
    if (row->code == kNonStandardFonts) {
        /* Each non-empty portion of the comma-separated list (blanks kept). */
        std::string list(value, length);
        // "A,,B" defines A and B and skips the gap; in "A, B" the second portion is " B" with its
        // blank. After a trailing comma start equals list.size(), where substr is still valid and
        // yields an empty portion.
        for (size_t start = 0; start <= list.size();) {
            size_t comma = list.find(',', start);
            std::string portion =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!portion.empty()) DefineFont(portion.c_str());
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return 1;
    }
    // Reached for writable properties without a text setter, such as Theme or FormName, and for
    // number properties; nothing is changed.
    return 0;
}

/* ---- Formula items ---- */

WORD OrvekRTItem::SetFormulaItem(const char* itemName, const char* formula, WORD length) {
    if (!note_handle || !itemName) return kBadArgument;
    // An empty formula removes the item, so setting WindowTitle to an empty string clears it. The
    // result of the delete is not looked at, so an item that was not there also ends in kOK.
    if (length == 0) {
        NSFItemDelete(note_handle, itemName, (WORD)std::strlen(itemName));
        return kOK;
    }
    std::vector<BYTE> compiled;
    // Compiled before the note is touched, so a formula with a syntax error leaves the existing
    // item as it was.
    STATUS status = CompileFormula(formula, length, &compiled);
    if (status) {
        char text[1001] = {0};
        OSLoadString(NULLHANDLE, ERR(status), text, sizeof text - 1);
        if (session) {
            std::string message = std::string(session->product_name) + ": " + text;
            SessionCopyText(session->error_text, sizeof session->error_text, message.c_str());
            OrvekPostMessage(session->error_text);
            AddInLogMessageText("%s", status, session->error_text);
        }
        error_detail = kClassBadArgument;
        return kBadArgument;
    }
    // Padded to an even length with one zero byte: 35 compiled bytes are stored as 36.
    if (compiled.size() & 1) compiled.push_back(0);
    return AppendReplacing(note_handle, itemName, 0, TYPE_FORMULA, compiled.data(), (DWORD)compiled.size());
}

WORD OrvekRTItem::GetFormulaItem(const char* itemName, char* out, size_t size) {
    if (!out || !size) return 0;
    out[0] = 0;
    if (!note_handle || !itemName) return 0;
    BLOCKID value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(note_handle, itemName, (WORD)std::strlen(itemName), nullptr, &type, &value, &length) ||
        type != TYPE_FORMULA || length <= 2)
        return 0;
    LockedValue locked(value);
    if (!locked) return 0;
    ScopedMemory text;
    WORD textLength = 0;
    if (NSFFormulaDecompile(locked.as<BYTE>() + 2, FALSE, text.Out(), &textLength)) return 0;
    locked.Unlock();
    LockedBlock decompiled(text.get());
    if (!decompiled) return 0;
    // The copy is held to three limits: the reported text length, the room in out less its
    // terminator, and the size of the memory block.
    size_t n = textLength < size - 1 ? textLength : size - 1;
    if (n > decompiled.size()) n = decompiled.size();
    std::memcpy(out, decompiled.get(), n);
    out[n] = 0;
    return (WORD)n;
}

/* ---- Header and footer ---- */

WORD OrvekRTItem::ResetHeaderFooter(int header, const char* text, DWORD fontID, const char* faceName) {
    if (!note_handle) return kBadArgument;
    // Caps the text at 65490 bytes so that the record length, at most 43 + 65490 + 1 = 65534,
    // still fits its 16-bit field.
    const size_t textLength = text ? strnlen(text, 0xFFFF - kHeaderFixed - 2) : 0;
    const size_t recordLength = kHeaderFixed + textLength + 1;
    // Zero-filled and of even size. "ABC" gives a record length of 47 in a buffer of 48: the
    // header states 47, and the text's terminator and the pad byte are zeros already there.
    std::vector<BYTE> record(recordLength + (recordLength & 1), 0);
    ByteWriter w(record.data(), record.size());
    w.U16(SIG_CD_HEADER);
    w.U16((WORD)recordLength);
    w.U8(0x20); /* pitch and family */
    char face[MAXFACESIZE] = {0};
    // At most 30 characters go into a zeroed array, so the name stays terminated. All MAXFACESIZE
    // bytes are then written, since the fields after it sit at fixed places.
    if (faceName) std::strncpy(face, faceName, kHeaderFaceMax);
    w.Bytes(face, MAXFACESIZE);
    w.U32(fontID);
    // This length counts the terminator, so an empty text gives 1.
    w.U16((WORD)(textLength + 1));
    w.Bytes(text, textLength);
    if (!w.ok()) return kBadArgument;
    const char* item = header ? "$Header" : "$Footer";
    return AppendReplacing(note_handle, item, 0, TYPE_COMPOSITE, record.data(), (DWORD)record.size());
}

namespace {

/* SetHeader and SetFooter: the face name and style make the FONTID. */
WORD HeaderFont(OrvekRTItem* item, const char*& style, const char*& faceName, DWORD* font) {
    // The two names are passed by reference so that a default chosen here reaches SetHeader and
    // SetFooter, which hand the face name on to ResetHeaderFooter. A name of 30 characters passes,
    // one of 31 is refused.
    if (!style || !*style) style = "Plain Black";
    if (std::strlen(style) >= kHeaderNameLimit) return kBadArgument;
    if (!faceName || !*faceName) faceName = "Default Sans Serif";
    if (std::strlen(faceName) >= kHeaderNameLimit) return kBadArgument;
    // The face comes first, then the style: with both left out the string is "Default Sans Serif
    // Plain Black". Only the first of the two parsed specs goes into the FONTID.
    std::string text = std::string(faceName) + " " + style;
    font_spec fspec[2];
    font_apply_flags apply[2];
    ParseFontString(text.c_str(), nullptr, item, fspec, apply);
    *font = FONTID_MAKE(fspec[0].face, fspec[0].attributes, fspec[0].color, fspec[0].size);
    return kOK;
}

}  // namespace

WORD OrvekRTItem::SetHeader(const char* text, const char* style, const char* faceName) {
    DWORD font = 0;
    WORD status = HeaderFont(this, style, faceName, &font);
    return status ? status : ResetHeaderFooter(1, text, font, faceName);
}

WORD OrvekRTItem::SetFooter(const char* text, const char* style, const char* faceName) {
    DWORD font = 0;
    WORD status = HeaderFont(this, style, faceName, &font);
    return status ? status : ResetHeaderFooter(0, text, font, faceName);
}

/* ---- Rich-text fields and the form name ---- */

WORD OrvekRTItem::GetRTFields(char* out, size_t size, DWORD includeMime, DWORD includeDollarNames) {
    if (!is_connected) return kNotConnected;
    if (!out || !size) return kClassBadArgument;
    out[0] = 0;
    std::string list;
    std::string previous;
    BLOCKID item{};
    STATUS status = NSFItemInfo(note_handle, nullptr, 0, &item, nullptr, nullptr, nullptr);
    while (status == kOK || ERR(status) == kItemNextWarning) {
        char name[132] = {0};
        WORD nameLength = 0, type = 0;
        NSFItemQuery(note_handle, item, name, 131, &nameLength, nullptr, &type, nullptr, nullptr);
        name[nameLength < 131 ? nameLength : 131] = 0;
        bool wanted = type == TYPE_COMPOSITE || (type == TYPE_MIME_PART && includeMime);
        // The comparison is with the last name listed, so a field stored as several items in a row
        // appears once, but a name that returns after another appears again: Body, Body, Notes,
        // Body gives "Body,Notes,Body". Names starting with "$" are taken only when asked for.
        if (wanted && name[0] && previous != name && (includeDollarNames || name[0] != '$')) {
            // Tested before adding, so the list can still grow by a comma and a name of up to 131
            // bytes, to 4096 at most.
            if (list.size() > kFieldListLimit) break;
            if (!list.empty()) list += ',';
            list += name;
            previous = name;
        }
        BLOCKID next{};
        status = NSFItemInfoNext(note_handle, item, nullptr, 0, &next, nullptr, nullptr, nullptr);
        item = next;
    }
    Copy(out, size, list);
    return kOK;
}

WORD OrvekRTItem::GetFormName(char* out, size_t size, DWORD* isDefault) {
    if (!is_connected) return kNotConnected;
    if (!out || !size) return kClassBadArgument;
    out[0] = 0;
    if (isDefault) *isDefault = 0;
    char form[DEFAULT_FORM_NAME_SIZE] = {0};
    // When the Form item is missing or empty, the database's default form is used instead.
    // isDefault becomes 1 only if that lookup succeeds; if it fails, out stays empty and the
    // lookup's status is returned.
    if (NSFItemGetText(note_handle, "Form", form, sizeof form) > 0) {
        Copy(out, size, form);
        return kOK;
    }
    STATUS status = GetDefaultFormName(db_handle, form);
    if (status == kOK) {
        Copy(out, size, form);
        if (isDefault) *isDefault = 1;
    }
    return status;
}
