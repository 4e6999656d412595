/* Operations the host process calls directly: bringing a database's design
 * up to date from a resource database (elements tagged "Korbane AutoUpdate"
 * in their comment), the empty template check, and the process name. */
#include "filter/filter.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/list.h>
#include <vadav/note.h>
#include <vadav/paths.h>
#include <vadav/view.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "base/status.h"
#include "session/lmbcs.h"
#include "session/session.h"

extern "C" {
// Copies tagged design elements from a resource database into a target database, and reports the
// name of the running process. An update run first reads the whole element list, then opens each
// note for its comment and title and goes on only with comments that start with one of two tags.
// Update elements are copied by title and class; install forms, once a data directory is known,
// are only checked against the file system. That directory and its length stay in two exported
// globals, written after the design was read. Callers get 0 or 1, and the reasons go to the server
// log.
extern char* __progname;
char webeditor_filepath[256];
WORD webeditor_filepath_len;
}

namespace {

constexpr char kAutoUpdate[] = "Korbane AutoUpdate";   /* with its NUL: 19 bytes */
constexpr char kAutoInstall[] = "Korbane AutoInstall"; /* with its NUL: 20 bytes */

// One entry as ReadDesign gets it from the collection. The class later tells forms from other
// elements and narrows the title lookup in the target.
struct design_element {
    NOTEID id;
    WORD note_class;
};

/* The raw bytes of a text item, or of a text list's first entry. */
bool TextValue(NOTEHANDLE note, const char* name, std::string* out) {
    WORD type = 0;
    BLOCKID value{};
    DWORD length = 0;
    // The length counts the two-byte type word ahead of the value, so a text item of length 7
    // holds 5 characters and one below 2 holds nothing readable.
    if (NSFItemInfo(note, name, (WORD)strlen(name), nullptr, &type, &value, &length) != kOK || length < 2) return false;
    LockedValue locked(value);
    if (!locked) return false;
    const char* bytes = locked.as<char>() + 2;
    if (type == TYPE_TEXT) {
        out->assign(bytes, length - 2);
        return true;
    }
    if (type == TYPE_TEXT_LIST) {
        char* text = nullptr;
        WORD textLength = 0;
        // The pointer already stands past the type word, hence FALSE. The text is copied into *out
        // while the value is still locked.
        if (ListGetText(bytes, FALSE, 0, &text, &textLength) != kOK || !text) return false;
        out->assign(text, textLength);
        return true;
    }
    return false;
}

/* The tag with its NUL leads the comment (letters in any case). */
bool Tagged(const std::string& comment, const char* tag, size_t sizeWithNul) {
    // The size test comes first so that the byte at the NUL's place exists. The 18 letters of the
    // update tag alone are refused, and so is a 19th byte other than NUL.
    return comment.size() >= sizeWithNul && strncasecmp(comment.data(), tag, sizeWithNul - 1) == 0 &&
           comment[sizeWithNul - 1] == '\0';
}

void Log(const char* format, const char* argument, STATUS status = 0) {
    AddInLogMessageText(format, status, argument);
}

/* The design collection's elements; *opened false when it could not be
 * opened. kNotFound when a read fails or returns nothing. */
STATUS ReadDesign(DBHANDLE db, std::vector<design_element>* out, bool* opened) {
    ScopedCollection collection;
    STATUS status = NIFOpenCollection(db, db, NOTE_ID_SPECIAL | NOTE_CLASS_DESIGN, 4, NULLHANDLE, collection.Out(),
                                      nullptr, nullptr, nullptr, nullptr);
    *opened = status == kOK;
    // The open's own status goes back with *opened false, which lets the caller word its message
    // differently from a failed read.
    if (status != kOK) return status;
    COLLECTIONPOSITION position{};
    position.Tumbler[0] = 1;
    WORD skipNavigator = 0;
    DWORD skipCount = 0;
    for (;;) {
        ScopedMemory buffer;
        DWORD returned = 0;
        WORD signal = 0;
        status = NIFReadEntries(collection.get(), &position, skipNavigator, skipCount, NAVIGATE_NEXT, 0xFFFFFFFF,
                                READ_MASK_NOTEID | READ_MASK_NOTECLASS, buffer.Out(), nullptr, nullptr, &returned,
                                &signal);
        // Entries of earlier passes stay in *out, but the caller drops the list on any status
        // except kOK, so no update runs from half a design.
        if (status != kOK || !buffer) return kNotFound;
        LockedBlock block(buffer.get());
        ByteReader reader(block.get(), block.size());
        for (DWORD i = 0; i < returned; ++i) {
            design_element e{};
            // Each entry is packed as the read mask asks: a four-byte id, then a two-byte class,
            // so 10 entries take 60 bytes. The reader's check stops a buffer shorter than its
            // count.
            e.id = reader.U32();
            e.note_class = reader.U16();
            if (!reader.ok()) return reader.status();
            out->push_back(e);
        }
        if (!(signal & SIGNAL_MORE_TO_DO) || returned == 0) return kOK;
        // The first pass starts on entry 1 itself. Later passes start from the last entry returned
        // and must step over it, or it would be listed twice.
        skipNavigator = NAVIGATE_NEXT;
        skipCount = 1;
    }
}

// Only kNotFound leads to a copy. An element already there is left alone unless replace is set,
// and a successful delete turns the status into kNotFound; a failed delete or lookup error ends
// without copying, so no duplicate is added.
void CopyElement(DBHANDLE resource, DBHANDLE target, const design_element& e, const char* title, DWORD replace) {
    NOTEID found = 0;
    STATUS status = NIFFindDesignNote(target, title, e.note_class, &found);
    if (status == kOK && replace) {
        if (debug_level) Log("Korbane: Deleting existing design element '%s'", title);
        if (NSFNoteDelete(target, found, UPDATE_FORCE) == kOK) status = kNotFound;
    }
    if (status != kNotFound) return;
    Log("Korbane: Adding design element '%s'", title);
    NSFDbCopyNote(resource, nullptr, nullptr, e.id, target, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" DWORD UpdateDesignElementsInDB(DBHANDLE target, NOTEHANDLE logNote, const char* path, DWORD replace) {
    if (!target || !logNote) return 0;
    /* The log item of the note waits for the chunk's text writers: the run
     * logs to the server log only. */
    if (!path) {
        Log("Korbane: Auto update resource database not specified", nullptr);
        return 0;
    }
    ScopedDatabase resource;
    if (NSFDbOpen(path, resource.Out()) != kOK) {
        Log("Korbane: Auto update resource database '%s' not found or inaccessible", path);
        return 0;
    }
    std::vector<design_element> elements;
    bool opened = false;
    if (ReadDesign(resource.get(), &elements, &opened) != kOK) {
        Log(opened ? "Korbane: AutoInstall resource database '%s' has no design elements"
                   : "Korbane: Could not read AutoInstall resource database '%s'",
            path);
        return 0;
    }

    char directory[256] = {0};
    WORD length = OSGetDataDirectory(directory);
    // The bound leaves room for the slash and the NUL: a length of 254 puts them at 254 and 255,
    // the last two bytes. "/local/data" becomes "/local/data/", length 12.
    if (length && length < sizeof directory - 1 && directory[length - 1] != '/') {
        directory[length++] = '/';
        directory[length] = '\0';
    }
    memcpy(webeditor_filepath, directory, sizeof webeditor_filepath);
    webeditor_filepath_len = length;

    for (const design_element& e : elements) {
        ScopedNote note;
        if (NSFNoteOpen(resource.get(), e.id, 0, note.Out()) != kOK) continue;
        std::string comment, title;
        if (!TextValue(note.get(), "$Comment", &comment)) continue;
        // The install tag counts only on forms. On another class it also fails the update test
        // below, so that element is skipped.
        const bool install = (e.note_class & NOTE_CLASS_FORM) && Tagged(comment, kAutoInstall, sizeof kAutoInstall);
        if (!install && !Tagged(comment, kAutoUpdate, sizeof kAutoUpdate)) continue;
        if (!TextValue(note.get(), "$TITLE", &title)) continue;
        if (title.size() > 130) title.resize(130);
        // Only the name before the first bar is kept, so "Main|alias" gives "Main"; without a bar
        // the whole title stays.
        title = title.substr(0, title.find('|'));
        note.Close();
        if (install && webeditor_filepath_len) {
            std::string test = std::string(webeditor_filepath) + title;
            for (char& c : test)
                if (c == '\\') c = '/';
            // Tests the folder, not the file: "kit\a.js" under "/local/data/" becomes
            // "/local/data/kit". If that folder exists, the element is passed over without a log
            // line.
            test.resize(test.rfind('/'));
            if (access(test.c_str(), F_OK) == 0) continue;
            /* Unpacking needs the file-data scan: reported, not installed. */
            AddInLogMessageText("Korbane: Auto Install file resource '%s' failed during install",
                                kNotSupported, LoggedText(title).c_str());
            continue;
        }
        CopyElement(resource.get(), target, e, title.c_str(), replace);
    }
    return 1;
}

extern "C" void CheckForRecognizedTemplates(void) {}

extern "C" DWORD GetNameOfProcess(char* buffer, WORD size) {
    if (!buffer || size == 0) return 0;
    /* Never past the given size. */
    if (__progname && *__progname) {
        // At most 39 characters and the NUL, or fewer when the caller's buffer is smaller: a size
        // of 16 leaves 15.
        snprintf(buffer, size < 40 ? size : 40, "%s", __progname);
        return 1;
    }
    buffer[0] = '\0';
    char link[64];
    snprintf(link, sizeof link, "/proc/%d/exe", (int)getpid());
    // readlink writes no NUL, so one byte is held back for it. This way gives the executable's
    // full path, where __progname gives the short name.
    ssize_t n = readlink(link, buffer, (size_t)size - 1);
    if (n < 0) {
        AddInLogMessageText("Korbane: Failed to get name of process from '%s'", 0, link);
        buffer[0] = '\0';
        return 0;
    }
    buffer[n] = '\0';
    return 1;
}
