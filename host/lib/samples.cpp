// The sample databases of a new data directory: a small contact list with a
// form and a categorised view, built through the stand-in's own calls, and a
// database of rich-text memos whose documents the filter library writes
// through its own rich-text code (the host looks up its set-up function).
#include "host_setup.h"
#include "host_text.h"

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace tolvo::host {

namespace {

// The bare name is joined to the data directory for the existence test but passed as it is to
// VadavDbCreate and NSFDbOpen. The library must therefore already be working in that same
// directory.
const char kDemoDatabase[] = "demo.nsf";
const char kRichTextDatabase[] = "richtext.nsf";
// The filter library's exported set-up function (src/filter/samples.h): it
// writes the memos into the open database.
const char kRichTextWriter[] = "TolvoWriteRichTextSamples";
using RichTextWriter = STATUS (*)(DBHANDLE);

// Holds borrowed pointers to string literals, so nothing here is freed. The member order must
// match the initialisers in kContacts.
struct Contact {
    const char* first;
    const char* last;
    const char* company;
    const char* email;
    const char* city;
};

// Three companies with two people each give the categorised view groups to show. "Émile" has a
// letter outside ASCII, so the conversion in SetText matters for it.
const Contact kContacts[] = {
    {"Ada", "Lindqvist", "Northwind Trading", "ada.lindqvist@northwind.example", "Uppsala"},
    {"Bruno", "Keller", "Northwind Trading", "bruno.keller@northwind.example", "Basel"},
    {"Chiara", "Russo", "Harbour & Sons", "chiara.russo@harbour.example", "Genova"},
    {"Dmitri", "Orlov", "Harbour & Sons", "dmitri.orlov@harbour.example", "Riga"},
    {"Émile", "Garnier", "Atelier Sud", "emile.garnier@sud.example", "Marseille"},
    {"Fatima", "Haddad", "Atelier Sud", "fatima.haddad@sud.example", "Lyon"},
};

// Texts here are written in UTF-8; items hold LMBCS.
STATUS SetText(NOTEHANDLE note, const char* name, const char* value) {
    const std::string lmbcs = ToLmbcs(value);
    // An empty result from a non-empty text is taken as a failed conversion; an empty text passes
    // and is stored with length 0.
    if (*value && lmbcs.empty()) return ERR_MEMORY;
    // The length is that of the converted bytes, which can differ from the UTF-8 length: "É" is
    // two bytes in UTF-8.
    return NSFItemSetText(note, name, lmbcs.data(), WORD(lmbcs.size()));
}

// Once the note exists, each way out runs through NSFNoteClose, and the first error is the one
// returned.
STATUS AddContact(DBHANDLE db, const Contact& c) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteCreate(db, &note);
    if (st) return st;
    // The item names repeat the field names of the form in BuildDemo, and the Form value is what
    // the view's selection formula compares with. Renaming one side alone would leave the contacts
    // out of the view or their columns empty.
    const char* values[][2] = {{"Form", "Contact"},    {"FirstName", c.first}, {"LastName", c.last},
                               {"Company", c.company}, {"Email", c.email},     {"City", c.city}};
    for (auto& v : values)
        if ((st = SetText(note, v[0], v[1])) != NOERROR) break;
    // Saves the note only if each item was set, so a half-filled contact is not written.
    if (!st) st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return st;
}

// The title a form gives its documents' pages: a compiled formula item.
STATUS SetWindowTitle(DBHANDLE db, NOTEID formId, const char* formula) {
    FORMULAHANDLE compiled = NULLHANDLE;
    WORD length = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errorLength = 0;
    // Only the returned status decides success here; the error position and length are received
    // but not read.
    STATUS st = NSFFormulaCompile(nullptr, 0, formula, WORD(strlen(formula)), &compiled, &length, &error, &line,
                                  &column, &offset, &errorLength);
    if (st) return st;
    NOTEHANDLE form = NULLHANDLE;
    if ((st = NSFNoteOpen(db, formId, 0, &form)) == NOERROR) {
        // The name is passed with its length: "$WindowTitle" has 12 characters. The locked pointer
        // is valid only until the unlock that follows, so the append has to come between the two.
        st = NSFItemAppend(form, 0, "$WindowTitle", 12, TYPE_FORMULA, OSLockObject(compiled), length);
        OSUnlockObject(compiled);
        if (!st) st = NSFNoteUpdate(form, 0);
        NSFNoteClose(form);
    }
    // Reached whether or not the form could be opened, so the compiled formula is released on both
    // paths.
    OSMemFree(compiled);
    return st;
}

// Builds the form, its title, the view, the contacts and the access entry in turn and returns at
// the first error. The title has to follow the form because it needs the note ID that
// VadavCreateForm hands back.
STATUS BuildDemo(DBHANDLE db) {
    const VADAV_FORM_FIELD fields[] = {
        {"FirstName", TYPE_TEXT, 0x0002, nullptr, "@Trim(FirstName)", nullptr, "First name"},
        {"LastName", TYPE_TEXT, 0x0002, nullptr, "@Trim(LastName)",
         "@If(LastName = \"\"; @Failure(\"Enter a last name\"); @Success)", "Last name"},
        {"Company", TYPE_TEXT, 0x0002, nullptr, "@Trim(Company)", nullptr, "Company"},
        {"Email", TYPE_TEXT, 0x0002, nullptr, "@LowerCase(@Trim(Email))", nullptr, "E-mail address"},
        {"City", TYPE_TEXT, 0x0002, nullptr, nullptr, nullptr, "City"},
    };
    NOTEID formId = 0;
    STATUS st =
        VadavCreateForm(db, "Contact|contact", fields, WORD(sizeof fields / sizeof fields[0]), "", &formId);
    if (!st) st = SetWindowTitle(db, formId, "FirstName + \" \" + LastName");
    if (st) return st;
    // Column order sets the sort order: company first, then last name. Under "Harbour & Sons",
    // Orlov therefore comes before Russo although kContacts lists them the other way round.
    const VADAV_VIEW_COLUMN columns[] = {
        {"Company", "Company", nullptr, VCF1_M_Sort | VCF1_M_SortCategorize, 20},
        {"Last name", "LastName", nullptr, VCF1_M_Sort, 16},
        {"First name", "FirstName", nullptr, 0, 16},
        {"E-mail", "Email", nullptr, 0, 28},
        {"City", "City", nullptr, 0, 14},
    };
    st = VadavCreateView(db, "Contacts|contacts", "SELECT Form = \"Contact\"", columns,
                         WORD(sizeof columns / sizeof columns[0]), 0, "", nullptr);
    if (st) return st;
    for (const Contact& c : kContacts)
        if ((st = AddContact(db, c)) != NOERROR) return st;
    // The database is created with ACL_LEVEL_READER, so this entry is what gives the administrator
    // manager access with the right to create and delete documents.
    return VadavAclSetEntry(db, "Administrator", ACL_LEVEL_MANAGER,
                            ACL_FLAG_CREATE_DOCUMENTS | ACL_FLAG_DELETE_DOCUMENTS, nullptr);
}

// The rich-text database's design (a form "Memo", a view "Memos" and a view
// "By Topic" categorised by the part of the subject before its ":"), then
// its documents written by the filter library.
STATUS BuildRichText(DBHANDLE db, RichTextWriter write) {
    const VADAV_FORM_FIELD fields[] = {
        {"Subject", TYPE_TEXT, 0x0002, nullptr, "@Trim(Subject)", nullptr, "Subject"},
        {"Body", TYPE_COMPOSITE, 0x0002, nullptr, nullptr, nullptr, "Body"},
    };
    STATUS st = VadavCreateForm(db, "Memo|memo", fields, WORD(sizeof fields / sizeof fields[0]), "", nullptr);
    if (st) return st;
    const VADAV_VIEW_COLUMN columns[] = {{"Subject", "Subject", nullptr, VCF1_M_Sort, 48}};
    st = VadavCreateView(db, "Memos|memos", "SELECT Form = \"Memo\"", columns, 1, 0, "", nullptr);
    // The first column is computed: a subject "Lists: nested" gives the category "Lists", while
    // the second column still shows the whole subject.
    const VADAV_VIEW_COLUMN topics[] = {
        {"Topic", "Topic", "@Trim(@Left(Subject; \":\"))", VCF1_M_Sort | VCF1_M_SortCategorize, 20},
        {"Subject", "Subject", nullptr, VCF1_M_Sort, 48},
    };
    if (!st) st = VadavCreateView(db, "By Topic|bytopic", "SELECT Form = \"Memo\"", topics, 2, 0, "", nullptr);
    // The writer runs only after the form and both views were created, and its status counts like
    // that of the other steps.
    if (!st) st = write(db);
    if (st) return st;
    return VadavAclSetEntry(db, "Administrator", ACL_LEVEL_MANAGER,
                            ACL_FLAG_CREATE_DOCUMENTS | ACL_FLAG_DELETE_DOCUMENTS, nullptr);
}

// Returns nothing: problems are logged and do not stop the caller. An empty filter path or an
// existing database ends it without a message.
void CreateRichTextDatabase(const std::string& dataDirectory, const std::string& filterPath) {
    std::error_code ec;
    if (filterPath.empty() ||
        std::filesystem::exists(std::filesystem::path(dataDirectory) / kRichTextDatabase, ec))
        return;
    // RTLD_NOW resolves the library's functions at load time, so an unresolved one fails here and
    // not halfway through writing memos. RTLD_LOCAL keeps its symbols out of the lookup for
    // libraries loaded later.
    void* filter = dlopen(filterPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto write = filter ? reinterpret_cast<RichTextWriter>(dlsym(filter, kRichTextWriter)) : nullptr;
    // Checked before VadavDbCreate, so a filter library without the writer leaves no empty
    // database behind.
    if (!write) {
        AddInLogMessageText("HTTP: Could not build the sample database %s: no rich-text writer in '%s'", 0,
                            kRichTextDatabase, filterPath.c_str());
        if (filter) dlclose(filter);
        return;
    }
    STATUS st = VadavDbCreate(kRichTextDatabase, "Korbane Tolvo Rich Text", nullptr, ACL_LEVEL_READER);
    DBHANDLE db = NULLHANDLE;
    if (!st) st = NSFDbOpen(kRichTextDatabase, &db);
    if (!st) {
        st = BuildRichText(db, write);
        NSFDbClose(db);
    }
    // The library may be unloaded only now, since write points into its code and BuildRichText
    // calls it.
    dlclose(filter);
    if (st)
        AddInLogMessageText("HTTP: Could not build the sample database %s", st, kRichTextDatabase);
    else
        AddInLogMessageText("HTTP: Created the sample database %s", 0, kRichTextDatabase);
}

}  // namespace

// An existing demo database ends the whole function, so the rich-text database is not tried
// either. When the demo is missing, a failure to build it is logged and the rich-text database is
// still attempted.
void CreateSampleDatabases(const std::string& dataDirectory, const std::string& filterPath) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(dataDirectory) / kDemoDatabase, ec)) return;
    STATUS st = VadavDbCreate(kDemoDatabase, "Korbane Tolvo Demo", nullptr, ACL_LEVEL_READER);
    DBHANDLE db = NULLHANDLE;
    if (!st) st = NSFDbOpen(kDemoDatabase, &db);
    if (!st) {
        st = BuildDemo(db);
        NSFDbClose(db);
    }
    if (st)
        AddInLogMessageText("HTTP: Could not build the sample database %s", st, kDemoDatabase);
    else
        AddInLogMessageText("HTTP: Created the sample database %s", 0, kDemoDatabase);
    CreateRichTextDatabase(dataDirectory, filterPath);
}

}  // namespace tolvo::host
