/* A form equipped for a browser editor: its "$HTMLCode" item (the load and
 * submit events) and the "$HTMLHeadTag" formula that loads the editor for one
 * field; and a stored form taken out of a document. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/env.h>
#include <vadav/item.h>

#include "base/bytes.h"
#include "base/status.h"
#include "item/item_internal.h"
#include "item/rtitem.h"
#include "session/design.h"
#include "session/session.h"

namespace {

// Equips a form note so that a browser editor takes over one field. SetupAlternateEditor checks
// the names, packs two script events and their two entries into one buffer stored as "$HTMLCode",
// then stores the head formula. The two items depend on each other: the events call
// doLoadAlternateEditor and doSubmit, which the formula's scripts define. UnstoreForm is separate
// and passes its work to UnstoreFormInternal.
constexpr WORD kEventEntrySignature = 0xFF5F;
constexpr WORD kEventSize = 32, kBlobFixed = 18, kEventEntrySize = 16;
constexpr WORD kBlobMax = 16000;
constexpr WORD kJavaScriptAction = 4, kEntryAction = 7, kWebPlatform = 2;
constexpr WORD kOnLoad = 13, kOnSubmit = 16;
constexpr const char* kDefaultToolbar = "VornquillDefault";
constexpr const char* kEditorBase = "/Vornquill/DOVerizadirud.nsf/ckeditor/";

/* Names that go into script and formula text: letters, digits, "_" and "$". */
bool ScriptSafe(const char* text, size_t length) {
    // An empty name is refused like a bad one, so callers need no check of their own.
    if (!text || !length) return false;
    for (size_t i = 0; i < length; ++i) {
        // isalnum takes only unsigned char values or EOF; a plain char above 127 could arrive
        // negative.
        const unsigned char c = (unsigned char)text[i];
        if (!isalnum(c) && c != '_' && c != '$') return false;
    }
    return true;
}

/* A script as the events store it: even length (an odd one loses its last
 * character), line breaks as zero bytes. */
std::string EventScript(const char* text) {
    std::string script = text;
    // The load script has 27 characters, so its newline is dropped and 26 remain; the submit
    // script has 14 and keeps its newline, as a zero byte. With even scripts and even fixed sizes,
    // every record starts at an even offset.
    if (script.size() & 1) script.pop_back();
    for (char& c : script)
        if (c == '\r' || c == '\n') c = '\0';
    return script;
}

void AppendEvent(std::vector<BYTE>& value, WORD eventType, const std::string& script) {
    const size_t at = value.size();
    // Room for the event, the blob header and the script is added at once and zeroed, so fields
    // not set below are 0. The pointer is taken after the resize, which may move the buffer.
    value.resize(at + kEventSize + kBlobFixed + script.size(), 0);
    BYTE* event = value.data() + at;
    StoreU16(event, SIG_CD_EVENT);
    StoreU16(event + 2, kEventSize);
    StoreU16(event + offsetof(CDEVENT, EventType), eventType);
    StoreU16(event + offsetof(CDEVENT, ActionType), kJavaScriptAction);
    // The event counts the script's bytes although they lie in the blob record behind it.
    StoreU32(event + offsetof(CDEVENT, ActionLength), (DWORD)script.size());
    BYTE* blob = event + kEventSize;
    StoreU16(blob, SIG_CD_BLOBPART);
    // The record length includes the fixed part, while the Length field below counts the script
    // alone: 44 and 26 for the load script.
    StoreU16(blob + 2, WORD(kBlobFixed + script.size()));
    StoreU16(blob + offsetof(CDBLOBPART, OwnerSig), SIG_CD_EVENT);
    StoreU16(blob + offsetof(CDBLOBPART, Length), WORD(script.size()));
    StoreU16(blob + offsetof(CDBLOBPART, BlobMax), kBlobMax);
    memcpy(blob + kBlobFixed, script.data(), script.size());
}

// Appends a fixed-size entry that names the event type again, for the web platform; it carries no
// script.
void AppendEventEntry(std::vector<BYTE>& value, WORD eventType) {
    const size_t at = value.size();
    value.resize(at + kEventEntrySize, 0);
    BYTE* entry = value.data() + at;
    StoreU16(entry, kEventEntrySignature);
    StoreU16(entry + 2, kEventEntrySize);
    StoreU16(entry + 4, kWebPlatform);
    StoreU16(entry + 6, eventType);
    StoreU16(entry + 8, kEntryAction);
}

/* The head formula: three meta tags, then the editor's scripts while the
 * document is edited, or scripts that do nothing. */
std::string HeadFormula(const std::string& field, const std::string& toolbar) {
    std::string f;
    f += "br := @NewLine;\n";
    f += "\"<meta http-equiv='CACHE-CONTROL' content='NO-CACHE'>\" + br +\n";
    f += "\"<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>\" + br +\n";
    f += "\"<meta name='robots' content='noindex, nofollow'>\" + br +\n";
    // The formula's @If has two arms, each one concatenated string. The semicolon after the first
    // closing script tag separates them, and the final parenthesis closes the @If.
    f += "@If(@IsDocBeingEdited;\n";
    f += "\"<script type='text/javascript' src='" + std::string(kEditorBase) + "ckeditor.js'></script>\" + br +\n";
    f += "\"<script type='text/javascript'>\" + br +\n";
    f += "\"function doLoadAlternateEditor() {\" + br +\n";
    // The field name goes in unescaped, inside a script string within a formula string. This
    // relies on ScriptSafe having refused quotes and backslashes; the same holds for the toolbar
    // name.
    f += "\"var oCKeditor = new CKeditor( '" + field + "' ) ;\" + br +\n";
    f += "\"oCKeditor.BasePath = '" + std::string(kEditorBase) + "' ;\" + br +\n";
    f += "\"oCKeditor.ToolbarSet = '" + toolbar + "' ;\" + br +\n";
    f += "\"oCKeditor.Height = '500' ;\" + br +\n";
    f += "\"oCKeditor.Width = '100%' ;\" + br +\n";
    f += "\"oCKeditor.ReplaceTextarea() ;\" + br +\n";
    f += "\"}\" + br +\n";
    f += "\"function doSubmit() { return true; }\" + br +\n";
    f += "\"function CKeditor_OnComplete( editorInstance ) { window.status = editorInstance.Description ; }\" + br +\n";
    f += "\"var editmode = 'true';\" + br +\n";
    f += "\"</script>\" + br;\n";
    f += "\"<script type='text/javascript'>\" + br +\n";
    // Outside editing the events still fire, so both functions must exist here too.
    f += "\"function doLoadAlternateEditor() { return true; }\" + br +\n";
    f += "\"function doSubmit() { return true; }\" + br +\n";
    f += "\"</script>\" + br)";
    return f;
}

}  // namespace

WORD OrvekRTItem::SetupAlternateEditor(const char*, const char* fieldName, WORD fieldNameLength,
                                       const char* toolbarSet) {
    // The name ends at its first zero byte or at the given length, whichever comes first: "Body"
    // with length 10 gives 4. A null name gives 0 and is refused below.
    const size_t nameLength = fieldName ? strnlen(fieldName, fieldNameLength) : 0;
    const char* toolbar = toolbarSet && *toolbarSet ? toolbarSet : kDefaultToolbar;
    if (!ScriptSafe(fieldName, nameLength) || !ScriptSafe(toolbar, strlen(toolbar))) {
        AddInLogMessageText("%s: the browser editor was not set up: a field name or toolbar set may hold only "
                            "letters, digits, '_' and '$'",
                            kNotFound, session ? session->product_name : "");
        return (WORD)kNotFound;
    }
    // Names are checked before the note, so a bad name reports kNotFound even when there is no
    // note.
    if (!note_handle) return (WORD)kBadArgument;

    std::vector<BYTE> value(2, 0);
    StoreU16(value.data(), TYPE_COMPOSITE);
    AppendEvent(value, kOnLoad, EventScript("doLoadAlternateEditor() ; \n"));
    AppendEvent(value, kOnSubmit, EventScript("doSubmit() ; \n"));
    // Both entries follow both events, in the same order of types.
    AppendEventEntry(value, kOnLoad);
    AppendEventEntry(value, kOnSubmit);
    /* The value is the type word and the records after it. */
    STATUS status = AppendReplacing(note_handle, "$HTMLCode", 0, TYPE_COMPOSITE, value.data() + 2,
                                    (DWORD)value.size() - 2);
    // A failure here leaves "$HTMLHeadTag" untouched.
    if (status) return (WORD)status;

    // The explicit length matters, as the caller's name need not be zero-terminated.
    const std::string formula = HeadFormula(std::string(fieldName, nameLength), toolbar);
    SetFormulaItem("$HTMLHeadTag", formula.c_str(), (WORD)formula.size());
    return 0;
}

WORD OrvekRTItem::UnstoreForm(const char* properties) {
    if (!note_handle) return (WORD)kBadArgument;
    return (WORD)UnstoreFormInternal(session, note_handle, properties, 1);
}
