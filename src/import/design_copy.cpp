/* A design element copied into another database with what its XPage source
 * names and the style sheets of its database's theme, or those dependencies
 * only reported. Written with the dependency scan it runs. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/list.h>
#include <vadav/note.h>

#include "base/handles.h"
#include "base/status.h"
#include "import/depscan.h"
#include "item/rtitem.h"
#include "records/scans.h"
#include "session/dbaccess.h"
#include "session/design.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr WORD kIconNote = SPECIAL_ID_NOTE | 0x0010;
constexpr WORD kNameRoom = 64;

/* Posted and written to the server log. */
void Report(STATUS status, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Report(STATUS status, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OrvekPostMessage(text);
    AddInLogMessageText("%s", status, text);
}

void Post(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Post(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    OrvekPostMessage(text);
}

bool OverwriteAsked(LSXLsiSession* session, const char* properties) {
    const char* value = properties ? session->GetProperty(properties, "Overwrite") : nullptr;
    return value && strcasecmp(value, "yes") == 0;
}

std::string TextItem(NOTEHANDLE note, const char* name) {
    char text[kNameRoom] = {0};
    NSFItemGetText(note, name, text, sizeof text);
    return text;
}

/* The XPage source of the element ("$FileData") through the scan. */
STATUS ScanSource(LSXLsiSession* session, NOTEHANDLE note, DBHANDLE source, DBHANDLE target, DBID* targetId,
                  DBID* sourceReplica, DBID* targetReplica, const char* properties, DWORD* length) {
    char* text = nullptr;
    DWORD size = 0;
    STATUS status = RetrieveAllText(note, "$FileData", &text, &size, 0, 1, 0, 0);
    if (length) *length = size;
    if (!status && text && size)
        status = FindDependenciesInXSPInline(session, source, target, targetId, sourceReplica, targetReplica, text,
                                             size, properties);
    free(text);
    return status;
}

/* The theme of the source database and its style sheets: reported, and with
 * a target copied there (replaced only with overwrite). The theme's name
 * goes to the session's result text. */
STATUS ThemeStyleSheets(LSXLsiSession* session, DBHANDLE source, DBHANDLE target, DBID* targetId,
                        DBID* sourceReplica, DBID* targetReplica, bool overwrite) {
    session->scratch[0] = '\0';
    session->scratch_length = 0;
    NOTEID iconId = 0;
    ScopedNote icon;
    if (NSFDbGetSpecialNoteID(source, kIconNote, &iconId) || NSFNoteOpen(source, iconId, 0, icon.Out()))
        return kOK;
    std::string theme = TextItem(icon.get(), "$DBTheme");
    SessionCopyText(session->scratch, SESSION_SCRATCH_SIZE, theme.c_str());
    session->scratch_length = (WORD)theme.size();
    if (theme.empty()) return kOK;
    NOTEID themeId = 0;
    if (ThemeExists(session, source, theme.c_str(), &themeId)) {
        Post("Theme(1) for database ='%s' exists", theme.c_str());
    } else if (theme.find('.') == std::string::npos) {
        const std::string named = theme + ".theme";
        if (!ThemeExists(session, source, named.c_str(), &themeId)) {
            Post("Theme for database ='%.*s' does not exist", int(theme.size()), theme.c_str());
            return kOK;
        }
        Post("Theme(2) for database ='%s' exists", named.c_str());
    } else {
        Post("Theme for database ='%s' does not exist", theme.c_str());
        return kOK;
    }
    ScopedNote themeNote;
    if (STATUS status = NSFNoteOpen(source, themeId, 0, themeNote.Out())) {
        Report(status, "Unable to determine CSS files");
        return status;
    }
    STATUS last = kOK;
    const WORD count = NSFItemGetTextListEntries(themeNote.get(), "$CSSFILES");
    for (WORD i = 0; i < count; ++i) {
        char css[kNameRoom] = {0};
        NSFItemGetTextListEntry(themeNote.get(), "$CSSFILES", i, css, sizeof css);
        NOTEID sourceId = 0;
        if (!StyleSheetExists(session, source, css, &sourceId)) {
            Post("%s stylesheet does not exist", css);
            continue;
        }
        if (!target) {
            Post("%s stylesheet exists", css);
            continue;
        }
        NOTEID targetNoteId = 0;
        const bool there = StyleSheetExists(session, target, css, &targetNoteId);
        if (there && !overwrite) {
            Report(kOK, "Style sheet '%s' exists - not overwritten.", css);
            continue;
        }
        if (there && (last = NSFNoteDelete(target, targetNoteId, UPDATE_FORCE)) != kOK) {
            Report(last, "Attempt to overwrite style sheet '%s' - deletion failed.", css);
            continue;
        }
        last = NSFDbCopyNote(source, nullptr, sourceReplica, sourceId, target, targetId, targetReplica, nullptr,
                             nullptr);
        if (last)
            Report(last, "Attempt to overwrite style sheet '%s' - copy failed.", css);
        else
            Report(kOK, "Successfully overwrote style sheet '%s'.", css);
    }
    return last;
}

}  // namespace

WORD OrvekRTItem::CopyWithDependencies(const char* server, const char* targetPath, const char* name,
                                       const char* properties) {
    Report(kOK, "CwD: Entering with '%s'", name ? name : "");
    if (!internal || !internal->is_design_element || !note_handle || !targetPath || !*targetPath)
        return (WORD)kBadArgument;
    Report(kOK, "CwD: Step 1");
    const bool overwrite = OverwriteAsked(session, properties);
    Report(kOK, "CwD: Step 2");
    DBREPLICAINFO sourceInfo{};
    NSFDbReplicaInfoGet(db_handle, &sourceInfo);
    DBHANDLE opened = NULLHANDLE;
    STATUS status = OpenDB(session, server ? server : "", targetPath, &opened);
    if (status) {
        Report(status, "RAVIK: CopyWithDependencies unable to open destination database");
        return (WORD)status;
    }
    ScopedDatabase target(opened);
    Report(kOK, "CwD: Step 3");
    DBREPLICAINFO targetInfo{};
    DBID targetId{};
    NSFDbReplicaInfoGet(target.get(), &targetInfo);
    NSFDbIDGet(target.get(), &targetId);
    if (memcmp(&sourceInfo.ID, &targetInfo.ID, sizeof sourceInfo.ID) == 0) {
        Report(kSameReplica, "RAVIK: CopyWithDependencies source and target databases must not be same or replicas");
        return (WORD)kSameReplica;
    }
    Report(kOK, "CwD: Step 4 - properties=%s", properties ? properties : "");

    std::string element = name ? name : "";
    if (element.empty()) {
        element = TextItem(note_handle, "$TITLE");
        const size_t comma = element.find(',');
        if (comma != std::string::npos) element.resize(comma);
    }
    Report(kOK, "CwD: Step 5");
    if (element.empty()) return 0;
    Report(kOK, "CwD: Step 9 formname='%s'", element.c_str());

    NOTEID existing = 0;
    const bool found = internal->is_image_resource &&
                       ImageResourceExists(session, target.get(), element.c_str(), &existing);
    Report(kOK, "CwD: Step 10 - found=%s", found ? "True" : "False");
    if (found && !overwrite) {
        Report(kOK, "CwD: Step 13 - Aborting since no overwrite");
        Report(kOK, "Design element '%s' was found, but not overwritten.", element.c_str());
        return 0;
    }
    if (found) {
        Report(kOK, "CwD: Step 11 - About to delete existing design element");
        if ((status = NSFNoteDelete(target.get(), existing, UPDATE_FORCE)) != kOK) {
            Report(status, "Attempt to delete design element '%s' failed.", element.c_str());
            return (WORD)status;
        }
        Report(kOK, "CwD: Step 12 - Deleted existing design element");
    }

    Report(kOK, "CwD: Step 14 - Ready to copy main design element");
    NOTEID id = 0;
    NSFNoteGetInfo(note_handle, _NOTE_ID, &id);
    status = NSFDbCopyNote(db_handle, nullptr, &sourceInfo.ID, id, target.get(), &targetId, &targetInfo.ID, nullptr,
                           nullptr);
    if (status) {
        Report(status, "RAVIK: CopyWithDependencies could not copy '%s'", element.c_str());
        return (WORD)status;
    }
    Report(kOK, "CwD: Step 15 - Ready to retrieve XSP");
    DWORD length = 0;
    status = ScanSource(session, note_handle, db_handle, target.get(), &targetId, &sourceInfo.ID, &targetInfo.ID,
                        properties, &length);
    Report(kOK, "CwD: Step 16 - Retrieved XSP with total length of %ld", long(length));
    const STATUS themes = ThemeStyleSheets(session, db_handle, target.get(), &targetId, &sourceInfo.ID,
                                           &targetInfo.ID, overwrite);
    return (WORD)(themes ? themes : status);
}

WORD OrvekRTItem::FindDependencies(const char* properties) {
    if (!note_handle || !db_handle) return (WORD)kBadArgument;
    STATUS status = ScanSource(session, note_handle, db_handle, NULLHANDLE, nullptr, nullptr, nullptr, properties,
                               nullptr);
    const STATUS themes = ThemeStyleSheets(session, db_handle, NULLHANDLE, nullptr, nullptr, nullptr, false);
    return (WORD)(themes ? themes : status);
}
