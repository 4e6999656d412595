// tolvo-admin export: connects a document's rich-text item and writes its
// note as an iCalendar file (a new file; an existing one is never replaced),
// a MIME message, the note's own MIME parts (a native run), or its stored
// MIME parts as one message file; tolvo-admin import-mime reads a message
// file into a note.
#include "export_cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/note.h>

#include "arguments.h"
#include "config_admin.h"

#include "base/status.h"
#include "collection/collection.h"
#include "export/export.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/outpaths.h"
#include "session/session.h"

using tolvo::config::Report;
using tolvo::config::ReportOpen;

namespace {

const char kUsage[] =
    "usage: tolvo-admin [--data DIR] export DB NOTE ITEM --ics OUT [--props TEXT] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --mime OUT [--props TEXT] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --native NAME [--props TEXT] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --parts OUT [--html-only] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --html OUT [--props TEXT] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --raw OUT [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --epub OUT [--props TEXT] [--user NAME]\n"
    "  OUT is a new file (an .mbox is appended to) in an output folder: the temporary directory,\n"
    "  where a relative name goes, or a folder vadav.ini KorbaneTolvoOutputDirectories names;\n"
    "  the calendar (--ics) may go wherever the tool's user may write\n";
const char kViewUsage[] =
    "usage: tolvo-admin [--data DIR] export-view DB VIEW --html OUT | --mht OUT | --epub OUT [--props TEXT] [--user NAME]\n"
    "  the view's documents, each rendered through its form: one page per document beside OUT\n"
    "  (OUT_<UNID>.html), or one web archive per document (OUT_<UNID>.mht), each a new file; or one EPUB book\n"
    "  (OUT, a new file);\n"
    "  OUT lies in an output folder: the temporary directory, where a relative name goes, or a folder\n"
    "  vadav.ini KorbaneTolvoOutputDirectories names\n";
const char kImportUsage[] =
    "usage: tolvo-admin [--data DIR] import-mime DB NOTE|new FILE [--user NAME]\n"
    "  FILE is a message file (.eml) or an .mbox (its first message); a relative FILE is read from the\n"
    "  data directory's import folder, an absolute one from there or an output folder\n";

struct Options {
    const char* data = nullptr;
    const char* positional[3] = {};
    const char* ics = nullptr;
    const char* mime = nullptr;
    const char* native = nullptr;
    const char* parts = nullptr;
    const char* html = nullptr;
    const char* raw = nullptr;
    const char* mht = nullptr;
    const char* epub = nullptr;
    bool htmlOnly = false;
    const char* props = "";
    const char* user = nullptr; /* null: the server itself */
    /* the texts the engine takes, in LMBCS: the property string, and the
     * item's (export) or the view's (export-view) name and the MIME
     * parts' name; the typed forms stay for the tool's own messages */
    std::string engineProps, engineName, engineNative;
};

/* Converts the typed texts the engine takes, once, at the tool's edge. */
void TakeTexts(Options* o, int named) {
    o->engineProps = ArgumentText(o->props);
    o->engineName = ArgumentText(o->positional[named]);
    o->engineNative = ArgumentText(o->native);
}

bool Parse(int argc, const char* const* argv, Options* o, FILE* err, bool import = false, int wanted = 3) {
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const char** slot = strcmp(a, "--data") == 0    ? &o->data
                            : strcmp(a, "--ics") == 0   ? &o->ics
                            : strcmp(a, "--mime") == 0  ? &o->mime
                            : strcmp(a, "--native") == 0 ? &o->native
                            : strcmp(a, "--parts") == 0 ? &o->parts
                            : strcmp(a, "--html") == 0  ? &o->html
                            : strcmp(a, "--raw") == 0   ? &o->raw
                            : strcmp(a, "--mht") == 0   ? &o->mht
                            : strcmp(a, "--epub") == 0  ? &o->epub
                            : strcmp(a, "--props") == 0 ? &o->props
                            : strcmp(a, "--user") == 0  ? &o->user
                                                        : nullptr;
        if (strcmp(a, "--html-only") == 0) {
            o->htmlOnly = true;
        } else if (slot) {
            if (!next) {
                fprintf(err, "%s needs a value\n", a);
                return false;
            }
            *slot = next;
            ++i;
        } else if (a[0] == '-' && a[1] == '-') {
            fprintf(err, "unknown option %s\n", a);
            return false;
        } else if (count < wanted) {
            o->positional[count++] = a;
        } else {
            fprintf(err, "too many arguments\n");
            return false;
        }
    }
    if (count < wanted) return false;
    if (import) return true;
    int outputs = 0;
    for (const char* output : {o->ics, o->mime, o->native, o->parts, o->html, o->raw, o->mht, o->epub})
        outputs += output && *output;
    if (wanted == 2) {
        if (outputs != 1 || !(o->html || o->mht || o->epub)) {
            fprintf(err, "name one output: --html OUT, --mht OUT or --epub OUT\n");
            return false;
        }
        return true;
    }
    if (outputs != 1 || o->mht) {
        fprintf(err, "name one output: --ics OUT, --mime OUT, --native NAME, --parts OUT, --html OUT, --raw OUT or --epub OUT\n");
        return false;
    }
    if (o->htmlOnly && !o->parts) {
        fprintf(err, "--html-only goes with --parts\n");
        return false;
    }
    return true;
}

/* The session of a command: the server itself unless a user is named. */
std::unique_ptr<LSXLsiSession> StartSession(const Options& o, FILE* err, int* rc) {
    *rc = 0;
    if (STATUS st = VadavInit(o.data)) {
        *rc = Report(err, st, std::string("data directory ") + (o.data ? o.data : "($VADAV_DATA or ./data)"));
        return nullptr;
    }
    if (const char* missing = WireFilter()) {
        fprintf(err, "tolvo-admin: the %s service is not wired\n", missing);
        *rc = 1;
        return nullptr;
    }
    auto session = std::make_unique<LSXLsiSession>();
    if (STATUS started = session->Start()) {
        *rc = Report(err, started, "the session could not start");
        return nullptr;
    }
    /* The name in the form access lists and reader items store it. */
    const std::string user = ArgumentText(o.user);
    if (user.size() >= sizeof session->user_name) {
        fprintf(err, "tolvo-admin: the user name is too long\n");
        *rc = 2;
        return nullptr;
    }
    if (o.user)
        snprintf(session->user_name, sizeof session->user_name, "%s", user.c_str());
    else
        session->server_identity = 1;
    return session;
}

/* Where an output goes: a relative name into the temporary directory, as
 * the library's writers take one; an absolute path as it stands. */
std::string OutputPath(const char* out) {
    if (!out || !*out || out[0] == '/') return out ? out : "";
    return std::string(temp_directory) + out;
}

/* Why an output path is refused before anything is made, "" when it may be
 * written: it lies outside the output folders, or (unless mayExist) a file
 * of that name is there. */
std::string PathRefusal(const std::string& path, bool mayExist) {
    if (path == ".." || path.find("/../") != std::string::npos || path.rfind("../", 0) == 0 ||
        (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0))
        return "a path may not climb with \"..\"";
    char resolved[PATH_MAX];
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved))
        return std::string("it lies outside the output folders: the temporary directory ") + temp_directory +
               " and the folders vadav.ini KorbaneTolvoOutputDirectories names";
    /* the writers below would only say the file was refused: the folder's
     * own trouble is told here, with what to do */
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "the folder " + folder + " does not exist (" + strerror(errno) +
                   "); make it first, or name a folder that is there";
        return "the folder " + folder + " cannot be written (" + strerror(errno) +
               "); name a folder you may write to";
    }
    struct stat st;
    if (!mayExist && lstat(resolved, &st) == 0) return "a file of that name is there already; an export writes a new file";
    return std::string();
}

/* A refused output: its reason, no status text. */
int Refuse(FILE* err, const std::string& path, std::string reason) {
    if (reason.rfind("RAVIK: ", 0) == 0) reason.erase(0, 7);
    fprintf(err, "tolvo-admin: cannot write %s: %s\n", path.c_str(), reason.c_str());
    return 1;
}

/* The stored MIME parts written to a new file that passes the output check. */
int WriteParts(LSXLsiSession* session, OrvekRTItem* item, const Options& o, FILE* out, FILE* err) {
    const std::string path = OutputPath(o.parts);
    const std::string refused = PathRefusal(path, false);
    if (!refused.empty()) return Refuse(err, path, refused);
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(path.c_str(), &status, kCreateNew);
    if (!file) return Report(err, status, "cannot write " + path);
    status = ExportMimePartsToFile(session, item->note_handle, o.engineName.c_str(), file, o.htmlOnly ? 1 : 0);
    const bool failed = ferror(file) != 0;
    const bool empty = ftell(file) == 0;
    if (fclose(file) != 0 || failed || status || empty) {
        unlink(path.c_str());
        /* nothing selected is no export: said so, no empty file left */
        if (!failed && !status && empty) {
            fprintf(err, "tolvo-admin: cannot write %s: the item holds no %s\n", path.c_str(),
                    o.htmlOnly ? "HTML part" : "MIME part");
            return 1;
        }
        return Report(err, status ? status : kFileIO, "cannot write " + path);
    }
    fprintf(out, "wrote %s\n", path.c_str());
    return 0;
}

/* A made book written to a new file that passes the output check; a file
 * cut short is removed. 0, or the tool's failure code (reported). */
int WriteBookFile(const std::string& path, const std::string& book, FILE* err) {
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(path.c_str(), &status, kCreateNew);
    if (!file) return Report(err, status, "cannot write " + path);
    const bool written = fwrite(book.data(), 1, book.size(), file) == book.size();
    if (fclose(file) != 0 || !written) {
        unlink(path.c_str());
        return Report(err, kFileIO, "cannot write " + path);
    }
    return 0;
}

/* The item's EPUB book written to a new file that passes the output check;
 * the note is left as it was. */
int WriteEPub(OrvekRTItem* item, const Options& o, FILE* out, FILE* err) {
    const std::string path = OutputPath(o.epub);
    const std::string refused = PathRefusal(path, false);
    if (!refused.empty()) return Refuse(err, path, refused);
    std::string book;
    STATUS status = BuildItemEPub(item, o.engineProps.c_str(), 0, nullptr, &book);
    if (status) return Report(err, status, std::string("cannot make the book of ") + o.positional[2]);
    if (int failed = WriteBookFile(path, book, err)) return failed;
    fprintf(out, "wrote %s\n", path.c_str());
    return 0;
}

/* The collection's EPUB book written to a new file that passes the output
 * check; nothing is written when the book cannot be made. */
int WriteCollectionEPub(OrvekCollection* collection, const Options& o, FILE* out, FILE* err) {
    const std::string path = OutputPath(o.epub);
    std::string refused = EPubExtensionRefusal(path.c_str());
    if (refused.empty()) refused = PathRefusal(path, false);
    if (!refused.empty()) return Refuse(err, path, refused);
    std::string book;
    STATUS status = BuildCollectionEPub(collection, path.c_str(), o.engineProps.c_str(), 0, nullptr, nullptr, nullptr, &book);
    if (!status && book.empty()) status = kNotFound;
    if (status) return Report(err, status, std::string("cannot make the book of view ") + o.positional[1]);
    if (int failed = WriteBookFile(path, book, err)) return failed;
    fprintf(out, "wrote %lu documents into %s\n", (unsigned long)collection->EntriesProcessed, path.c_str());
    return 0;
}

}  // namespace

int AdminExportCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err)) {
        fputs(kUsage, err);
        return 2;
    }
    TakeTexts(&o, 2);
    int rc = 0;
    auto session = StartSession(o, err, &rc);
    if (!session) return rc;
    auto item = std::make_unique<OrvekRTItem>(session.get());
    const WORD status = item->Connect(nullptr, o.positional[0], o.positional[1], o.engineName.c_str(), 0, nullptr);
    if (o.parts) {
        /* the stored parts need the note only */
        if (status)
            return ReportOpen(err, status, o.positional[0],
                              std::string("cannot open ") + o.positional[1] + " in " + o.positional[0]);
        if (!item->note_handle)
            return Report(err, kItemNotFound, std::string("cannot open ") + o.positional[1] + " in " + o.positional[0]);
        rc = WriteParts(session.get(), item.get(), o, out, err);
        item.reset();
        return rc;
    }
    if (status)
        return ReportOpen(err, status, o.positional[0],
                          std::string("cannot connect ") + o.positional[2] + " in " + o.positional[0]);
    if (!item->is_connected)
        return Report(err, kItemNotFound, std::string("cannot connect ") + o.positional[2] + " in " + o.positional[0]);
    if (o.html || o.raw) {
        /* the page and record writers check and make the file themselves;
         * they would replace one that is there, the tool writes a new one */
        const std::string path = OutputPath(o.html ? o.html : o.raw);
        const std::string refused = PathRefusal(path, false);
        if (!refused.empty()) return Refuse(err, path, refused);
        WORD written = 0;
        if (o.html) {
            ExportItemToHTML(item.get(), path.c_str(), "HTML", o.engineProps.c_str(), 0, nullptr);
            written = item->last_status;
        } else {
            written = ExportItemToFile(item.get(), path.c_str(), ".cd");
        }
        if (written) return Report(err, written, "cannot write " + path);
        fprintf(out, "wrote %s\n", path.c_str());
        item.reset();
        return 0;
    }
    if (o.epub) {
        rc = WriteEPub(item.get(), o, out, err);
        item.reset();
        return rc;
    }
    if (o.native) {
        /* the note's own MIME parts under the name, the note then saved */
        std::string props = o.engineProps;
        props.resize(props.size() + 64, '\0');
        ConvertToMIME(item.get(), o.engineNative.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, 0, nullptr);
        STATUS saved = item->last_status;
        if (!saved) saved = NSFNoteUpdate(item->note_handle, 0);
        if (saved) return Report(err, saved, std::string("cannot store the MIME parts ") + o.native);
        fprintf(out, "stored %s\n", o.native);
        item.reset();
        return 0;
    }
    if (o.mime) {
        /* the MIME writer checks and makes the file itself; an .mbox is appended to */
        const std::string path = OutputPath(o.mime);
        const std::string refused = PathRefusal(path, strstr(o.mime, ".mbox") != nullptr);
        if (!refused.empty()) return Refuse(err, path, refused);
        std::string props = o.engineProps;
        props.resize(props.size() + 64, '\0');
        ExportToMIME(item.get(), path.c_str(), nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        if (const WORD failed = item->last_status) {
            /* 546 is the file refused; another status is the message's own, and
             * a new file made for it goes (an mbox is only appended to when
             * the message is whole) */
            if (failed == kItemNotFound)
                return Report(err, failed,
                              "cannot write " + path + ": the path must be a new file (or an .mbox) in an output folder");
            if (!strcasestr(path.c_str(), ".mbox")) unlink(path.c_str());
            return Report(err, failed, std::string("cannot make the message of ") + o.positional[2]);
        }
        fprintf(out, "wrote %s\n", path.c_str());
        item.reset();
        return 0;
    }
    /* The calendar is written by the tool itself, wherever its user may write. */
    const std::string path = OutputPath(o.ics);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        fprintf(err, "tolvo-admin: cannot write %s: %s (the output must be a new file)\n", path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    DWORD header = 1;
    SaveAsICSInternal(item.get(), path.c_str(), nullptr, o.engineProps.c_str(), 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                      nullptr, 0, file, &header, nullptr, 1);
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed || item->last_status) {
        unlink(path.c_str());
        if (item->last_status)
            return Report(err, item->last_status, std::string("cannot make the calendar of ") + o.positional[2]);
        fprintf(err, "tolvo-admin: cannot write %s\n", path.c_str());
        return 1;
    }
    fprintf(out, "wrote %s\n", path.c_str());
    item.reset();
    return 0;
}

int AdminExportViewCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err, false, 2)) {
        fputs(kViewUsage, err);
        return 2;
    }
    TakeTexts(&o, 1);
    int rc = 0;
    auto session = StartSession(o, err, &rc);
    if (!session) return rc;
    auto collection = std::make_unique<OrvekCollection>(session.get());
    collection->AddByView(nullptr, o.positional[0], o.engineName.c_str(), nullptr, o.engineProps.c_str());
    if (collection->last_error || collection->Count == 0) {
        const STATUS status = collection->last_error ? collection->last_error : (STATUS)kNotFound;
        return ReportOpen(err, status, o.positional[0],
                          std::string("no documents in view ") + o.positional[1] + " of " + o.positional[0]);
    }
    std::vector<char> props(COLLECTION_ARCHIVE_PROPERTY_ROOM, '\0');
    snprintf(props.data(), props.size(), "%s", o.engineProps.c_str());
    if (o.epub) {
        rc = WriteCollectionEPub(collection.get(), o, out, err);
        collection.reset();
        return rc;
    }
    const std::string target = OutputPath(o.html ? o.html : o.mht);
    std::string refused = ArchiveExtensionRefusal(o.html ? ARCHIVE_KIND_HTML : ARCHIVE_KIND_WEB, target.c_str());
    if (refused.empty()) refused = PathRefusal(target, true);
    if (!refused.empty()) return Refuse(err, target, refused);
    const BOOL done = o.html ? collection->ExportToHTML(target.c_str(), "HTML", props.data(), 0)
                             : collection->ExportToWebArchive(target.c_str(), nullptr, "HTML", nullptr, 0, props.data(),
                                                              0, nullptr, nullptr, nullptr);
    /* 546 is a document's file refused: a file of its name is there (never
     * replaced) or it cannot be made; the log lines above name each */
    if (!done && collection->last_error == kItemNotFound)
        return Refuse(err, target,
                      "not every document's file could be written beside it: a file of that name is there already "
                      "(an export writes new files, never over one) or cannot be made; the log names each");
    if (!done) return Report(err, collection->last_error ? collection->last_error : (STATUS)kBadArgument,
                             "cannot write " + target);
    fprintf(out, "wrote %lu documents beside %s\n", (unsigned long)collection->EntriesProcessed, target.c_str());
    collection.reset();
    return 0;
}

int AdminImportMimeCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err, true) || o.ics || o.mime || o.native || o.parts || o.htmlOnly) {
        fputs(kImportUsage, err);
        return 2;
    }
    int rc = 0;
    auto session = StartSession(o, err, &rc);
    if (!session) return rc;
    /* A relative FILE is read from the data directory's import folder, where
     * the engine's imports read theirs; an absolute one must lie there or in
     * an output folder. Checked before any note is made. */
    std::string path = o.positional[2];
    if (path[0] != '/') {
        char resolved[PATH_MAX];
        if (ConfinedPath(IMPORT_FOLDER, path.c_str(), resolved, sizeof resolved) != kOK) {
            fprintf(err, "tolvo-admin: cannot import %s: a relative FILE names a file in the data directory's "
                         "import folder, and this name leads out of it\n",
                    o.positional[2]);
            return 1;
        }
        path = resolved;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            fprintf(err, "tolvo-admin: cannot import %s: no file %s (a relative FILE is read from the data "
                         "directory's import folder)\n",
                    o.positional[2], path.c_str());
            return 1;
        }
    }
    auto item = std::make_unique<OrvekRTItem>(session.get());
    NOTEHANDLE note = NULLHANDLE;
    DBHANDLE db = NULLHANDLE;
    bool made = false;
    if (strcmp(o.positional[1], "new") == 0) {
        /* the database as the session's user: a new note is theirs to make, or refused */
        STATUS status = OpenDB(session.get(), "", o.positional[0], &db);
        if (!status) status = NSFNoteCreate(db, &note);
        if (status) {
            if (db) NSFDbClose(db);
            return ReportOpen(err, status, o.positional[0], std::string("cannot make a note in ") + o.positional[0]);
        }
        made = true;
    } else {
        const WORD status = item->Connect(nullptr, o.positional[0], o.positional[1], "Body", 0, nullptr);
        if (status)
            return ReportOpen(err, status, o.positional[0],
                              std::string("cannot open ") + o.positional[1] + " in " + o.positional[0]);
        if (!item->note_handle)
            return Report(err, kItemNotFound, std::string("cannot open ") + o.positional[1] + " in " + o.positional[0]);
        note = item->note_handle;
        db = item->db_handle;
    }
    std::string reason;
    const WORD status = ImportMIMEFile(session.get(), db, note, path.c_str(), 0, &reason);
    ORIGINATORID oid{};
    NSFNoteGetInfo(note, _NOTE_OID, &oid);
    if (made) {
        NSFNoteClose(note);
        NSFDbClose(db);
    }
    item.reset();
    if (status)
        return Report(err, status,
                      std::string("cannot import ") + o.positional[2] + (reason.empty() ? "" : ": " + reason));
    fprintf(out, "imported %s into %08X%08X%08X%08X\n", o.positional[2], (unsigned)oid.File.Innards[1],
            (unsigned)oid.File.Innards[0], (unsigned)oid.Note.Innards[1], (unsigned)oid.Note.Innards[0]);
    return 0;
}
