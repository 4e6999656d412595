/* Design elements: CreateDesignNote writes the design items of the six
 * creatable classes (title, document record, flags, resource items);
 * UnstoreFormInternal strips stored forms and their fields from a note. */
#include "session/design.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/time.h>
#include <vadav/view.h>

#include "base/handles.h"
#include "base/status.h"
#include "session/colours.h"
#include "session/dbaccess.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Highest number the numbered stored-subform loops try: they run from 1 to 24 inclusive and
// normally end sooner, at the first number with nothing behind it.
constexpr int kMaxSubforms = 24;
constexpr WORD kFieldNameMax = 4095;

const char* const kMailFields[] = {"Body",        "Subject",          "From",        "PostedDate",
                                   "SendTo",      "CopyTo",           "BlindCopyTo", "EnterSendTo",
                                   "EnterCopyTo", "EnterBlindCopyTo", "Principal"};

// The first six values index the names table in ClassFromName, so the two orders must stay the
// same. kUnknown must stay last: it is both the loop bound there and the result when nothing
// matches.
enum DesignClass { kForm, kSubform, kPage, kSharedField, kImageResource, kFileResource, kUnknown };

// Compares whole names without regard to case and casts the matching index to the enum: "shared
// field" is found at index 3 and gives kSharedField. A null name matches nothing and gives
// kUnknown.
DesignClass ClassFromName(const char* name) {
    static const char* const names[] = {"Form",         "Subform",        "Page",
                                        "Shared Field", "Image Resource", "File Resource"};
    for (int i = 0; i < kUnknown; ++i)
        if (name && strcasecmp(name, names[i]) == 0) return (DesignClass)i;
    return kUnknown;
}

/* Text after the last '.', or "". */
const char* Extension(const char* name) {
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : "";
}

/* The file part: after the last '/', else the last '\'; the whole name when
 * there is none or nothing follows it. */
const char* FilePart(const char* name) {
    const char* slash = strrchr(name, '/');
    if (!slash) slash = strrchr(name, '\\');
    return slash && slash[1] ? slash + 1 : name;
}

// The caller passes no length; MAXWORD goes in its place, so value has to be null-terminated text.
STATUS SetText(NOTEHANDLE note, const char* item, const char* value) {
    return NSFItemSetText(note, item, value, MAXWORD);
}

STATUS SetNumber(NOTEHANDLE note, const char* item, double value) {
    NUMBER n = value;
    return NSFItemSetNumber(note, item, &n);
}

STATUS SetNow(NOTEHANDLE note, const char* item) {
    TIMEDATE now;
    OSCurrentTIMEDATE(&now);
    return NSFItemSetTime(note, item, &now);
}

/* The $Info document record, canonical form, from the BackgroundColor= option. */
STATUS AppendDocumentRecord(LSXLsiSession* session, NOTEHANDLE note, const char* properties) {
    // Cleared first, so that the fields not assigned below, among them the colour value when no
    // RGB is given, go into the record as zeros.
    CDDOCUMENT doc;
    memset(&doc, 0, sizeof doc);
    // The canonical length, not sizeof doc: the struct in memory may be padded differently. The
    // same length goes into the record header and to the item append, so the two agree.
    WORD length = ODSLength(_CDDOCUMENT);
    doc.Header.Signature = (BYTE)SIG_CD_DOCUMENT;
    doc.Header.Length = (BYTE)length;
    doc.PaperColor = 1;
    doc.FormFlags = 0x0080;
    doc.PaperColorExt = 1;

    // The option's text is extracted into the session's work_text, so whatever was there before is
    // overwritten.
    char* colour = session->work_text;
    if (properties && ExtractProperty(properties, "BackgroundColor=", colour) && colour[0]) {
        WORD index = 0, flags = 0;
        DWORD rgb = 0;
        // A colour that does not parse leaves the defaults set above in place; the record is still
        // written.
        if (ParseColorString(colour, &index, &rgb, &flags) == 0) {
            doc.PaperColor = index;
            doc.PaperColorExt = index;
            // With an RGB of 0 only the index is stored. Otherwise the value is split from the low
            // byte up: 0x336699 gives Component1 0x99, Component2 0x66 and Component3 0x33.
            if (rgb != 0) {
                doc.PaperColorValue.Flags = flags;
                doc.PaperColorValue.Component1 = (BYTE)(rgb & 0xFF);
                doc.PaperColorValue.Component2 = (BYTE)((rgb >> 8) & 0xFF);
                doc.PaperColorValue.Component3 = (BYTE)((rgb >> 16) & 0xFF);
            }
        }
    }
    // ODSWriteMemory moves the pointer it is given past the written record. It therefore gets this
    // copy, and the append below reads from the start of session->scratch.
    void* write = session->scratch;
    STATUS status = ODSWriteMemory(&write, _CDDOCUMENT, &doc, 1);
    if (status) return status;
    return NSFItemAppend(note, 0, "$Info", 5, TYPE_COMPOSITE, session->scratch, length);
}

/* The design items of a new (or emptied) element; the last status. */
STATUS WriteDesignItems(LSXLsiSession* session, NOTEHANDLE note, DesignClass cls, const char* name,
                        const char* properties) {
    // Title, record and version come first, then the items of the class. Each step runs only while
    // the status is still 0, so the first failure ends the work and is what the caller gets. Image
    // and file resources get no $Info record.
    STATUS status = SetText(note, "$TITLE", name);
    if (status == kOK && cls != kImageResource && cls != kFileResource)
        status = AppendDocumentRecord(session, note, properties);
    if (status == kOK) status = SetText(note, "$DesignerVersion", "8.5.3");
    if (status) return status;

    const char* ext = Extension(name);
    // The header's flag patterns look elements up by these $Flags strings, so a string changed
    // here has to be checked against the pattern of its class and the lookups in designlookup.cpp.
    switch (cls) {
        case kForm:
        case kSharedField:
            status = SetText(note, "$Flags", "");
            break;
        case kSubform:
            status = SetText(note, "$Flags", "CUA3");
            break;
        case kPage:
            status = SetText(note, "$Flags", "C34WQ");
            break;
        // The braces give mime a scope of its own; without them the later case labels would jump
        // past its initialisation, which C++ does not allow.
        case kImageResource: {
            status = SetText(note, "$Flags", "34CiQ");
            if (!status) status = SetText(note, "$FlagsExt", "D");
            if (!status) status = SetText(note, "$ImageNames", FilePart(name));
            if (!status) status = SetNumber(note, "$ImagesWide", 1.0);
            if (!status) status = SetNumber(note, "$ImagesHigh", 1.0);
            if (!status) status = SetNumber(note, "$ImagesColorize", 0.0);
            if (!status) status = SetNow(note, "$FileModDT");
            const char* mime = nullptr;
            if (strcasecmp(ext, "jpg") == 0 || strcasecmp(ext, "jpeg") == 0)
                mime = "image/jpeg";
            else if (strcasecmp(ext, "gif") == 0)
                mime = "image/gif";
            else if (strcasecmp(ext, "png") == 0)
                mime = "image/png";
            // Another extension leaves mime null and the note without a $MimeType item: "logo.JPG"
            // gets "image/jpeg", "logo.bmp" gets none.
            if (!status && mime) status = SetText(note, "$MimeType", mime);
            break;
        }
        case kFileResource: {
            // The extension picks both flags and MIME type. "page.HTM" gets "345Cg>Q" and
            // "text/html", "notes.txt" gets "345CgQ" and "text/plain", and "site.css" gets
            // "D34C=Q" with no $MimeType item.
            bool html = strcasecmp(ext, "htm") == 0 || strcasecmp(ext, "html") == 0;
            const char* flags = strcasecmp(ext, "css") == 0 ? "D34C=Q" : html ? "345Cg>Q" : "345CgQ";
            status = SetText(note, "$Flags", flags);
            if (!status) status = SetText(note, "$FlagsExt", "D");
            if (!status) status = SetText(note, "$FileNames", FilePart(name));
            // Replaces the "8.5.3" set above for all classes, so this has to run after that step.
            if (!status) status = SetText(note, "$DesignerVersion", "6");
            const char* mime = html ? "text/html" : strcasecmp(ext, "txt") == 0 ? "text/plain" : nullptr;
            if (!status && mime) status = SetText(note, "$MimeType", mime);
            if (!status) status = SetNow(note, "$FileModDT");
            break;
        }
        default:
            return kUnusable;
    }
    return status;
}

bool IsMailField(const char* name) {
    for (const char* mail : kMailFields)
        if (strcasecmp(name, mail) == 0) return true;
    return false;
}

STATUS DeleteItem(NOTEHANDLE note, const std::string& name) {
    return NSFItemDelete(note, name.c_str(), (WORD)name.size());
}

/* Deletes the fields a $Fields list names, with their "$<name>_O" items. A
 * subform list ends at the first failed "_O" delete. Returns the number of
 * entries the list had. */
WORD RemoveListedFields(NOTEHANDLE note, const std::string& list, bool subformList, int keepMail,
                        STATUS* last) {
    // The count is taken once, before any delete. The list item itself is not deleted here;
    // UnstoreFormInternal does that for $Fields after it has used the list.
    WORD entries = NSFItemGetTextListEntries(note, list.c_str());
    char field[kFieldNameMax + 1];
    for (WORD i = 0; i < entries; ++i) {
        if (!NSFItemGetTextListEntry(note, list.c_str(), i, field, sizeof field) || !field[0]) continue;
        // A kept mail field also keeps its "$<name>_O" item, because both deletes are skipped.
        if (keepMail && IsMailField(field)) continue;
        *last = DeleteItem(note, field);
        *last = DeleteItem(note, std::string("$") + field + "_O");
        // At this point *last holds the result of the "_O" delete only; that of the field's own
        // delete has been overwritten. For "City" the two items are "City" and "$City_O".
        if (*last && subformList) break;
    }
    // Skipped entries and those after an early end are counted too, so 0 means that the list was
    // empty or absent. The caller ends its run over numbered lists on that.
    return entries;
}

/* Deletes base + "_StoredSubform" + 1, 2, ... until a delete fails. */
void DeleteNumberedSubformItems(NOTEHANDLE note, const std::string& base, STATUS* last) {
    // For base "$Body" the items are "$Body_StoredSubform1", "$Body_StoredSubform2" and so on. The
    // numbers are taken to have no gaps, and a run that finds fewer than 24 ends with a nonzero
    // *last, which is its normal end.
    for (int n = 1; n <= kMaxSubforms; ++n) {
        *last = DeleteItem(note, base + "_StoredSubform" + std::to_string(n));
        if (*last) break;
    }
}

}  // namespace

STATUS UnstoreFormInternal(LSXLsiSession* session, NOTEHANDLE note, const char* properties,
                           int keepMailFields) {
    STATUS last = kOK;
    char local[PROPERTY_MAX_VALUE + 1];
    // Without a session the option values go into the local buffer, so a null session is allowed
    // here.
    char* value = session ? session->work_text : local;
    // Field removal has to come before the deletes below: it reads the names from $Fields, which
    // is itself deleted further down.
    if (properties && ExtractProperty(properties, "RemoveFields=", value) && strcasecmp(value, "Yes") == 0) {
        RemoveListedFields(note, "$Fields", false, keepMailFields, &last);
        RemoveListedFields(note, "$Fields_StoredForm", false, keepMailFields, &last);
        // Goes through "$Fields_StoredSubform1", "$Fields_StoredSubform2" and so on, and stops at
        // the first list without entries.
        for (int n = 1; n <= kMaxSubforms; ++n) {
            std::string list = "$Fields_StoredSubform" + std::to_string(n);
            if (RemoveListedFields(note, list, true, keepMailFields, &last) == 0) break;
        }
    }

    // From here each delete overwrites last and none is checked, so an item the note does not have
    // does not keep the others from being removed.
    last = DeleteItem(note, "$Body");
    DeleteNumberedSubformItems(note, "$Body", &last);
    last = DeleteItem(note, "$Body_StoredForm");
    last = DeleteItem(note, "$StoredFormCRC");
    last = DeleteItem(note, "$Info");
    last = DeleteItem(note, "$Info_StoredForm");
    DeleteNumberedSubformItems(note, "$Info", &last);
    // For these bases only the suffixed copies go, such as "$Comment_StoredForm" and
    // "$Comment_StoredSubform1". Of the plain items only "$$ScriptName" is deleted, in the next
    // loop.
    for (const char* base : {"$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"}) {
        last = DeleteItem(note, std::string(base) + "_StoredForm");
        DeleteNumberedSubformItems(note, base, &last);
    }
    for (const char* item : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O",
                             "$$FormAction", "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
        last = DeleteItem(note, item);

    // Runs after field removal, so a "Form" item deleted as a listed field counts as absent and
    // can be set again from the Form= option. An existing item is left as it is.
    if (!NSFItemIsPresent(note, "Form", 4) && properties && ExtractProperty(properties, "Form=", value))
        last = SetText(note, "Form", value);
    // The status of the last step alone: the write of "Form" if there was one, otherwise the final
    // delete.
    return last;
}

STATUS CreateDesignNote(LSXLsiSession* session, const char* className, const char* server, const char* path,
                        const char* name, const char* pattern, const char* bodyItem, int overwrite,
                        const char* properties) {
    if (!session || !name || !name[0]) return kBadArgument;
    ScopedDatabase db;
    // A database that does not open is reported by message, unless messages are suppressed, and
    // not through the status.
    if (OpenDB(session, server, path, db.Out()) != kOK) {
        if (!MessagesSuppressed(session)) {
            snprintf(session->message_buffer, sizeof session->message_buffer,
                     "RAVIK: Database '%s' on server '%s' could not be accessed.", path ? path : "",
                     server ? server : "");
            OrvekPostMessage(session->message_buffer);
        }
        return kOK;
    }
    const char* p = pattern ? pattern : "";
    // The pattern, not className, decides the note class: "*" means a shared field, and everything
    // else, pages and resources included, is a form-class note.
    WORD noteClass = strcmp(p, "*") == 0 ? NOTE_CLASS_FIELD : NOTE_CLASS_FORM;
    DesignClass cls = ClassFromName(className);

    /* Declared after the database: the note closes first. */
    ScopedNote note;
    NOTEID existing = 0;
    STATUS status = kOK;
    bool writeItems = true;
    if (NIFFindDesignNoteExt(db.get(), name, noteClass, p, &existing, 0) != kOK) {
        if (NSFNoteCreate(db.get(), note.Out()) != kOK) return kOK;
    } else if (!overwrite) {
        if (!MessagesSuppressed(session)) {
            snprintf(session->message_buffer, sizeof session->message_buffer,
                     "RAVIK: %s '%s' already exists.", className ? className : "", name);
            OrvekPostMessage(session->message_buffer);
        }
        return kOK;
    } else {
        status = NSFNoteOpen(db.get(), existing, 0, note.Out());
        if (status) return status;
        if (cls == kForm || cls == kSubform) {
            // An existing form or subform is emptied and then written like a new one. The 0 means
            // that mail fields such as "Subject" are not spared.
            UnstoreFormInternal(session, note.get(), "RemoveFields='yes' ", 0);
        } else {
            // The other classes lose only the named body item. Their title, flags and remaining
            // items stay, and properties is not used for them.
            if (bodyItem && bodyItem[0]) NSFItemDelete(note.get(), bodyItem, (WORD)strlen(bodyItem));
            writeItems = false;
        }
    }

    if (writeItems) {
        status = cls == kUnknown ? kUnusable : WriteDesignItems(session, note.get(), cls, name, properties);
        if (status) return status;
        WORD designClass = noteClass;
        // The call takes the address of the value, hence the local WORD.
        NSFNoteSetInfo(note.get(), _NOTE_CLASS, &designClass);
    }
    // The changes so far exist only in the open note; this call writes them to the database. A
    // return before it leaves the stored element as it was.
    return NSFNoteUpdate(note.get(), 0);
}

STATUS RefreshDesignCollection(DBHANDLE database) {
    ScopedCollection design;
    // Opens the database's own design collection by its special note ID. The same handle serves as
    // the database of the view and of the data.
    STATUS status = NIFOpenCollection(database, database, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 0, NULLHANDLE,
                                      design.Out(), nullptr, nullptr, nullptr, nullptr);
    if (status) return status;
    status = NIFUpdateCollection(design.get());
    // Closed here on the normal path. The status returned is that of the update, not of the close.
    design.Close();
    return status;
}
