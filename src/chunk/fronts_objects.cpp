/* Fronts that add objects: sections and links made of the chunk, links,
 * layers, hotspots (with their code in the session's code buffer) and
 * graphics. */
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/attach.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "attach/files.h"
#include "base/status.h"
#include "chunk/fronts.h"
#include "item/rtitem.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Checks the arguments of each add request, stages what the fixed argument list of AlterRichText
// cannot carry, and then calls it with one of the action numbers below. Hotspot code and a layer's
// hide formula travel in the session's scratch buffer with their count in scratch_length, while
// link texts travel in the chunk's own build state. These places are shared by later calls, so a
// front fills them just before its call, and scratch_length is set back to 0 once the call
// returns. Status is cleared before AlterRichText and holds the outcome afterwards.
constexpr WORD kImport = 2352, kLink = 2353, kMakeLink = 2387, kSection = 2404, kHotspot = 2423,
               kStorageLink = 2438, kLayer = 2442, kImageHotspot = 2447;
// The link kind follows from the arguments: a colon in the target gives kUrlLink, otherwise
// visible text gives kDoclinkText and no text gives kDoclinkIcon.
constexpr WORD kDoclinkIcon = 1, kDoclinkText = 3, kUrlLink = 4;
// Compare these as whole values, not bit by bit: kComputedText is 0x40000 plus 0x10, so a bit test
// for kFormula would match computed text too.
constexpr DWORD kFormula = 0x10, kComputedText = 0x40010, kVidedaScript = 0x100, kJavaScript = 0x200000;
constexpr WORD kPopup = 1, kAction = 2, kButton = 3, kSubform = 14, kMouseOver = 22, kFileUpload = 24;
constexpr int kAttachTries = 1000;

// Finds the word anywhere in the text and in any case; a null text has no words. Because it
// matches parts of words, the order of the tests in AppendHotspot matters.
bool Has(const char* text, const char* word) { return text && stristr(text, word); }
const char* Or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

/* The chunk's staged link pointed at the caller's texts for one call. */
class StagedLink {
public:
    StagedLink(OrvekRTChunk* chunk, WORD kind, const char* target, const char* view, const char* note,
               const char* popup, const char* hint, const char* anchor)
        : link_(chunk->internal->build.link) {
        // The struct takes the caller's pointers, so the texts must stay valid until this object
        // is destroyed.
        link_ = staged_link{kind, target, view, note, popup, hint, anchor};
        // The kind is also written to the chunk itself, and the destructor leaves it there.
        // AppendHotspot therefore sets link_kind back to 0 on its own.
        chunk->link_kind = kind;
    }
    ~StagedLink() { link_ = staged_link{}; }
    // A copy would clear the staged link when it was destroyed, while the first object still
    // needed it.
    StagedLink(const StagedLink&) = delete;
    StagedLink& operator=(const StagedLink&) = delete;

private:
    staged_link& link_;
};

/* The generated Click script around the caller's code in the code buffer. */
void ScriptIntoCodeBuffer(LSXLsiSession* session, const char* value, WORD valueLength) {
    // The text declares Click, binds a button's Click event to it in BindEvents, and ends with the
    // heading of the Click part. The caller's code must therefore follow directly.
    static const char kHeader[] =
        "'++VidedaScript Development Environment:2:5:(Options):0:66\n\n"
        "'++VidedaScript Development Environment:2:5:(Forward):0:1\n"
        "Declare Sub Click(Source As Button)\n\n"
        "'++VidedaScript Development Environment:2:5:(Declarations):0:2\n\n"
        "'++VidedaScript Development Environment:2:2:BindEvents:1:129\n"
        "Private Sub BindEvents(Byval Objectname_ As String)\n"
        "  Static Source As BUTTON\n"
        "  Set Source = Bind(Objectname_)\n"
        "  On Event Click From Source Call Click\n"
        "End Sub\n\n"
        "'++VidedaScript Development Environment:2:2:Click:1:12\n";
    std::string code = kHeader;
    // Built from the count, so the value needs no closing NUL.
    const std::string body(value, valueLength);
    // Code that already has its own Sub Click goes in as it is; wrapping it again would nest one
    // Sub in another. Plain statements such as Beep become the three lines Sub Click(Source As
    // Button), Beep and End Sub.
    if (stristr(body.c_str(), "Sub Click")) {
        code += body;
    } else {
        code += "Sub Click(Source As Button)\n" + body + "\nEnd Sub";
    }
    // One byte stays free for the NUL, which scratch_length does not count. A longer script is cut
    // to fit.
    const size_t n = code.size() < SESSION_SCRATCH_SIZE - 1 ? code.size() : SESSION_SCRATCH_SIZE - 1;
    memcpy(session->scratch, code.data(), n);
    session->scratch[n] = '\0';
    session->scratch_length = WORD(n);
}

/* A formula compiled into the code buffer; on failure "Ravik: " and the
 * compiler's text posted (and left in the session's error text). */
STATUS CompileIntoCodeBuffer(LSXLsiSession* session, const char* value, WORD valueLength, WORD* length) {
    // The compiled formula lands in scratch, but scratch_length is left alone: the caller sets it
    // from the returned length after success.
    STATUS failed = CompileFormulaInto(value, valueLength, session->scratch, SESSION_SCRATCH_SIZE, length);
    if (failed) {
        char text[256] = "";
        OSLoadString(NULLHANDLE, failed, text, sizeof text);
        snprintf(session->error_text, SESSION_ERROR_TEXT_SIZE, "Ravik: %s", text);
        OrvekPostMessage(session->error_text);
    }
    return failed;
}

/* JavaScript or plain code: the bytes and two zero bytes; the length word one more. */
void BytesIntoCodeBuffer(LSXLsiSession* session, const char* value, WORD valueLength) {
    // Two bytes stay free for the closing zeros. Five bytes of code fill places 0 to 4, zeros go
    // to 5 and 6, and scratch_length becomes 6.
    const size_t n = valueLength < SESSION_SCRATCH_SIZE - 2 ? valueLength : SESSION_SCRATCH_SIZE - 2;
    memcpy(session->scratch, value, n);
    session->scratch[n] = session->scratch[n + 1] = '\0';
    session->scratch_length = WORD(n + 1);
}

}  // namespace

WORD OrvekRTChunk::MakeSection(const char* title, const char* font, const char* fontColor) {
    title = Or(title, "Untitled section");
    font = Or(font, "Black Plain 10pt Default Sans Serif");
    std::string properties;
    // The argument is either a bare color or a full property text. Red becomes BorderColor='Red',
    // while anything with an equals sign passes through unchanged and may so carry other
    // properties.
    if (fontColor && *fontColor) {
        if (strchr(fontColor, '='))
            properties = fontColor;
        else
            properties = std::string("BorderColor='") + fontColor + "'";
    }
    // The string is declared before the staging object and so outlives it. The staging lasts until
    // AlterRichText has returned.
    StagedProperties staged(session, properties.empty() ? nullptr : properties.c_str());
    status = 0;
    return AlterRichText(kSection, 0, 0, 0, 0, title, font, nullptr, nullptr);
}

// The three unnamed counts are not used: popup, hint and anchor are staged as pointers alone, and
// AlterRichText gets zeros for their lengths.
WORD OrvekRTChunk::MakeLink(const char* target, const char* viewUnid, const char* noteUnid, const char* popup, WORD,
                            const char* hint, WORD, const char* anchor, WORD) {
    if (!target || !*target) return status = kNotFound;
    // There is no icon kind here, since no text is added that could be present or absent.
    StagedLink link(this, strchr(target, ':') ? kUrlLink : kDoclinkText, target, viewUnid, noteUnid, popup, hint,
                    anchor);
    status = 0;
    return AlterRichText(kMakeLink, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Shared body of AppendLink and InsertLink, which differ just in the mode they hand over. Once the
// call has been made it returns 0, and the outcome of the call is in the chunk's status.
static WORD AppendLinkInternal(OrvekRTChunk* chunk, DWORD append, const char* text, WORD textLength,
                               const char* target, const char* viewUnid, const char* noteUnid, const char* popup,
                               WORD popupLength, const char* hint, WORD hintLength, const char* anchor,
                               WORD anchorLength) {
    // Slots count from 1, so the last one is CHUNK_EVENT_SLOTS itself.
    for (WORD slot = 1; slot <= CHUNK_EVENT_SLOTS; ++slot) chunk->CleanupEventRetString(slot);
    AppendScope scope(chunk, append);
    if (!target || !*target) return kNotFound;
    WORD kind = text && *text ? kDoclinkText : kDoclinkIcon;
    // The colon test comes last because it overrides both other kinds: a link with or without text
    // is a URL link when its target holds a colon.
    if (strchr(target, ':')) kind = kUrlLink;
    StagedLink link(chunk, kind, target, viewUnid, noteUnid, popup, hint, anchor);
    chunk->status = 0;
    chunk->AlterRichText(kLink, textLength, popupLength, hintLength, anchorLength, text, nullptr, nullptr, nullptr);
    return 0;
}

WORD OrvekRTChunk::AppendLink(const char* text, WORD textLength, const char* target, const char* viewUnid,
                              const char* noteUnid, const char* popup, WORD popupLength, const char* hint,
                              WORD hintLength, const char* anchor, WORD anchorLength) {
    return AppendLinkInternal(this, CHUNK_APPEND, text, textLength, target, viewUnid, noteUnid, popup, popupLength,
                              hint, hintLength, anchor, anchorLength);
}

WORD OrvekRTChunk::InsertLink(const char* text, WORD textLength, const char* target, const char* viewUnid,
                              const char* noteUnid, const char* popup, WORD popupLength, const char* hint,
                              WORD hintLength, const char* anchor, WORD anchorLength) {
    return AppendLinkInternal(this, CHUNK_INSERT, text, textLength, target, viewUnid, noteUnid, popup, popupLength,
                              hint, hintLength, anchor, anchorLength);
}

WORD OrvekRTChunk::AppendLayer(const char* top, const char* left, const char* height, const char* width, WORD zIndex,
                               const char* properties, const char* paragraphStyle, const char* hideFormula,
                               WORD hideFormulaLength) {
    // The text member is a reference to the parameter, so a fallback stored in the loop changes
    // top, left, height or width itself, and the position text below uses it.
    struct Value {
        const char*& text;
        const char* name;
        const char* fallback;
    } values[] = {{top, "top", "auto"}, {left, "left", "auto"}, {height, "height", "150px"}, {width, "width", "250px"}};
    for (Value& v : values) {
        // The four values are joined with semicolons below, so a semicolon inside one would shift
        // the values after it. A width of "10 px" is refused for its space, "10px" is accepted.
        if (v.text && *v.text && strpbrk(v.text, " ;")) {
            error_detail = kClassBadArgument;
            snprintf(session->message_buffer, SESSION_MESSAGE_SIZE,
                     "RAVIK: Invalid '%s' for AppendLayer. No spaces or semicolons!", v.name);
            OrvekPostMessage(session->message_buffer);
            return kClassBadArgument;
        }
        v.text = Or(v.text, v.fallback);
    }
    // A count of 0 tells the call that no hide formula is staged, and keeps an earlier call's code
    // from being taken for one.
    session->scratch_length = 0;
    status = 0;
    /* A hide formula that does not compile refuses the layer: one added
     * without the formula asked for would show what was to be hidden. */
    if (hideFormula && hideFormulaLength) {
        WORD length = 0;
        if (CompileFormulaInto(hideFormula, hideFormulaLength, session->scratch, SESSION_SCRATCH_SIZE, &length)) {
            error_detail = kClassBadArgument;
            return status = kBadArgument;
        }
        // Set after the compiler has succeeded, so a refused formula leaves the count at 0.
        session->scratch_length = length;
    }
    // Width comes before height here, the reverse of the parameter order. With no values given the
    // text is "auto;auto;250px;150px;" with an empty style at the end.
    const std::string position = std::string(top) + ";" + left + ";" + width + ";" + height + ";" +
                                 (paragraphStyle ? paragraphStyle : "");
    status = 0;
    AlterRichText(kLayer, zIndex, 0, 0, 0, properties, position.c_str(), nullptr, nullptr);
    session->scratch_length = 0;
    // Says that the request was accepted; the outcome of the call itself is in status.
    return 0;
}

// The type text holds both what to add and the language of its code, in any case and order.
// "Button JavaScript" gives kButton with kJavaScript. Refusals come before the hotspot kind and
// flags are staged, so a refused request leaves those two as they were.
WORD OrvekRTChunk::AppendHotspot(const char* type, const char* value, WORD valueLength, const char* properties,
                                 const char* title, WORD titleLength) {
    _internal_SESS* in = session->internal;
    // Font overrides and the link kind left by earlier calls would otherwise still be set while
    // this hotspot is added.
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    link_kind = 0;
    // Formula is the default language, so "BUTTON" alone has its value compiled.
    DWORD flags = kFormula;
    WORD kind;
    // The first match wins, so a type naming both ACTION and BUTTON becomes an action hotspot.
    if (Has(type, "ACTION"))
        kind = kAction;
    else if (Has(type, "BUTTON"))
        kind = kButton;
    else if (Has(type, "POPUP"))
        kind = kPopup;
    else if (Has(type, "MOUSEOVER"))
        kind = kMouseOver;
    else if (Has(type, "COMPUTEDTEXT"))
        kind = kPopup;
    else if (Has(type, "SUBFORM"))
        kind = kSubform;
    else if (Has(type, "FILEUPLOAD") || Has(type, "FILE UPLOAD"))
        kind = kFileUpload;
    else
        return kNotFound;
    // COMPUTEDTEXT must be tested before TEXT, which it contains. FORMULA comes before SUBFORM, so
    // "SUBFORM FORMULA" has its value compiled, while "SUBFORM" alone takes the value as a plain
    // name.
    if (Has(type, "COMPUTEDTEXT"))
        flags = kComputedText;
    else if (Has(type, "FORMULA"))
        flags = kFormula;
    else if (Has(type, "VIDEDASCRIPT") || Has(type, "VIDEDSCRIPT"))
        flags = kVidedaScript;
    else if (Has(type, "JAVASCRIPT"))
        flags = kJavaScript;
    else if (Has(type, "FILEUPLOAD") || Has(type, "FILE UPLOAD") || Has(type, "SUBFORM") || Has(type, "TEXT"))
        flags = 0;
    const bool script = flags == kVidedaScript || flags == kJavaScript;
    rtitem_fields* fields = ItemFields(item);
    // An item without fields or internal data counts as a data document, where subforms and file
    // uploads are refused.
    const bool design = fields && fields->internal && fields->internal->is_design_element;
    /* Only the HTML import leaves a popup open, to write its text and close it
     * itself; a popup asked for here would stay open in the stored item. */
    char leave[16] = "";
    // Any value other than "no", in any case, counts as a request to leave the hotspot open.
    const bool leftOpen = properties &&
                          ExtractProperty_s(properties, "LeaveHotspotUnfinished=", leave, sizeof leave) &&
                          strcasecmp(leave, "No") != 0;
    // The first reason that applies is the one posted.
    const char* refused = nullptr;
    if ((kind == kPopup || kind == kMouseOver) && script)
        refused = "Ravik: Error in argument #1";
    else if (leftOpen)
        refused = "Ravik: Error in argument #3";
    else if (kind == kSubform && !design)
        refused = "Ravik: Attempt to add subform to data document failed";
    else if (kind == kFileUpload && !design)
        refused = "Ravik: Attempt to add file upload to data document failed";
    else if (kind == kSubform && script)
        refused = "Ravik: Subform specified by other than simple name or formula";
    if (refused) {
        OrvekPostMessage(refused);
        error_detail = kClassBadArgument;
        return kNotFound;
    }
    // Without a value the count stays 0 and the hotspot carries no code.
    session->scratch_length = 0;
    if (value) {
        if (flags == kFormula || flags == kComputedText) {
            WORD length = 0;
            if (CompileIntoCodeBuffer(session, value, valueLength, &length)) {
                error_detail = kClassBadArgument;
                return kNotFound;
            }
            // A formula that compiles to nothing adds no hotspot.
            if (!length) return kNotFound;
            session->scratch_length = length;
        } else if (flags == kVidedaScript) {
            ScriptIntoCodeBuffer(session, value, valueLength);
        } else {
            // Takes JavaScript and also the plain values with flags 0, such as a subform name or
            // popup text.
            BytesIntoCodeBuffer(session, value, valueLength);
        }
    }
    // A title needs both its text and its count; if either is missing the default is used, with a
    // count of 14.
    if (!titleLength || !title) {
        title = "Action Hotspot";
        titleLength = WORD(strlen(title));
    }
    in->staged_hotspot_type = kind;
    in->staged_hotspot_flags = flags;
    status = 0;
    // valueLength is the count of the source text, while the count of the prepared code goes by
    // scratch_length.
    AlterRichText(kHotspot, 0, 0, valueLength, titleLength, properties, title, nullptr, nullptr);
    session->scratch_length = 0;
    return status;
}

WORD OrvekRTChunk::InsertHotspot(const char* type, const char* value, WORD valueLength, const char* properties,
                                 const char* title, WORD titleLength) {
    // AppendHotspot opens no scope of its own, so this insert mode holds through its whole call.
    AppendScope scope(this, CHUNK_INSERT);
    return AppendHotspot(type, value, valueLength, properties, title, titleLength);
}

WORD OrvekRTChunk::AppendGraphic(const char* imageType, const char* value, const char* properties) {
    WORD kind;
    // A missing or empty type means a file.
    if (!imageType || !*imageType || strcasecmp(imageType, "FILE") == 0)
        kind = 1;
    else if (strcasecmp(imageType, "URL") == 0)
        kind = 2;
    else if (strcasecmp(imageType, "ATTACHMENT") == 0)
        kind = 4;
    else if (strcasecmp(imageType, "BUFFER") == 0)
        kind = 5;
    else
        return kNotFound;
    status = 0;
    if (kind == 2) return AlterRichText(kStorageLink, 2, 0, 0, 0, value, properties, nullptr, nullptr);
    if (kind != 1) return 0;
    char attach[8] = "";
    // Any value of Attach= except "no" asks for the file to be stored in the note; without the
    // property it is imported as a picture.
    const bool attached = properties && ExtractProperty_s(properties, "Attach=", attach, sizeof attach - 1) &&
                          strcasecmp(attach, "no") != 0;
    if (!attached) {
        session->internal->append_pabid_base = 0;
        StagedProperties staged(session, properties);
        return AlterRichText(kImport, 1, 0, 0, 1, value, nullptr, nullptr, nullptr);
    }
    /* The file is read here: only from the import folder, as the import reads. */
    char path[4096];
    // path gets the full place to read from. The value is still used below, but just to form the
    // attachment's name.
    if (STATUS refused = ConfinedPath(IMPORT_FOLDER, value, path, sizeof path)) return status = WORD(refused);
    rtitem_fields* fields = ItemFields(item);
    if (!fields || !fields->note_handle) return status = kNotSupported;
    // The attachment is named by the part after the last slash: "pics/logo.gif" becomes
    // "logo.gif".
    const char* base = strrchr(value, '/');
    std::string name = base ? base + 1 : value;
    if (name.size() > 2047) name.resize(2047);
    const char* dot = strrchr(value, '.');
    char found[256];
    // A result of 0 means the note already has an attachment of that name, so another is tried:
    // "logo.gif", then "Att0.gif", then "Att1.gif". The loop ends at the first free name.
    for (int n = 0; n < kAttachTries && ExternalFileNameFromInternal(fields->note_handle, name.c_str(), 0, found) == 0; ++n) {
        char numbered[64];
        snprintf(numbered, sizeof numbered, "Att%d", n);
        // A dot with a slash after it belongs to a folder, not to an extension: "v1.2/readme"
        // gives "Att0" and not "Att0.2/readme".
        name = std::string(numbered) + (dot && !strchr(dot, '/') ? dot : "");
    }
    // The file is attached before the link is made, because the link refers to it by name; if
    // attaching fails, no link is added.
    if (STATUS failed = NSFNoteAttachFile(fields->note_handle, "$FILE", 5, path, name.c_str(), 0))
        return status = WORD(failed);
    return AlterRichText(kStorageLink, 1, 0, 0, 0, name.c_str(), properties, nullptr, nullptr);
}

WORD OrvekRTChunk::SetImageHotspot(const char* hotspotType, const char* value, WORD valueLength,
                                   const char* properties, const char* coordinates, WORD coordinatesLength) {
    _internal_SESS* in = session->internal;
    in->font_override_rgb = 0;
    in->font_override_color_flags = 0;
    // The copy is declared before the staging object, so it stays valid until the staging ends, on
    // the early returns too.
    const std::string typeCopy = hotspotType ? hotspotType : "";
    StagedProperties staged(session, hotspotType ? typeCopy.c_str() : nullptr);
    DWORD kind;
    // The type must be exactly one of these words, in any case, unlike the word search in
    // AppendHotspot.
    if (hotspotType && strcasecmp(hotspotType, "FORMULA") == 0)
        kind = 1;
    else if (hotspotType &&
             (strcasecmp(hotspotType, "VIDEDASCRIPT") == 0 || strcasecmp(hotspotType, "VIDEDSCRIPT") == 0))
        kind = 3;
    else if (hotspotType && strcasecmp(hotspotType, "JAVASCRIPT") == 0)
        kind = 4;
    else
        return kBadArgument;
    session->scratch_length = 0;
    if (value) {
        if (kind == 3) {
            ScriptIntoCodeBuffer(session, value, valueLength);
        } else if (kind == 4) {
            BytesIntoCodeBuffer(session, value, valueLength);
        } else {
            // For a formula, a count of 0 means the whole text. The limit of 0xFFFF keeps the
            // measured length within a WORD.
            const size_t whole = strnlen(value, 0xFFFF);
            WORD length = 0;
            if (CompileIntoCodeBuffer(session, value, valueLength ? valueLength : WORD(whole), &length))
                return kClassBadArgument;
            // A formula that compiles to nothing leaves the picture as it is and counts as
            // success.
            if (!length) return 0;
            session->scratch_length = length;
        }
    }
    // Without coordinates the text "Default" is sent, with its own count in place of the caller's.
    if (!coordinates || !*coordinates) {
        coordinates = "Default";
        coordinatesLength = WORD(strlen(coordinates));
    }
    in->staged_hotspot_kind = kind;
    status = 0;
    AlterRichText(kImageHotspot, 0, 0, valueLength, coordinatesLength, properties, coordinates, nullptr, nullptr);
    // The kind and the code count are cleared so that a later call does not find this hotspot
    // still staged.
    in->staged_hotspot_kind = 0;
    session->scratch_length = 0;
    return status;
}
