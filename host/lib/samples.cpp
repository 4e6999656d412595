// The sample database of a new data directory: a small contact list with a
// form and a categorised view, built through the stand-in's own calls.
#include "host_setup.h"

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/formula.h>
#include <vadav/item.h>
#include <vadav/note.h>
#include <vadav/view.h>

#include <cstring>
#include <filesystem>

namespace tolvo::host {

namespace {

const char kDemoDatabase[] = "demo.nsf";

struct Contact {
    const char* first;
    const char* last;
    const char* company;
    const char* email;
    const char* city;
};

const Contact kContacts[] = {
    {"Ada", "Lindqvist", "Northwind Trading", "ada.lindqvist@northwind.example", "Uppsala"},
    {"Bruno", "Keller", "Northwind Trading", "bruno.keller@northwind.example", "Basel"},
    {"Chiara", "Russo", "Harbour & Sons", "chiara.russo@harbour.example", "Genova"},
    {"Dmitri", "Orlov", "Harbour & Sons", "dmitri.orlov@harbour.example", "Riga"},
    {"Émile", "Garnier", "Atelier Sud", "emile.garnier@sud.example", "Marseille"},
    {"Fatima", "Haddad", "Atelier Sud", "fatima.haddad@sud.example", "Lyon"},
};

STATUS SetText(NOTEHANDLE note, const char* name, const char* value) {
    return NSFItemSetText(note, name, value, WORD(strlen(value)));
}

STATUS AddContact(DBHANDLE db, const Contact& c) {
    NOTEHANDLE note = NULLHANDLE;
    STATUS st = NSFNoteCreate(db, &note);
    if (st) return st;
    const char* values[][2] = {{"Form", "Contact"},    {"FirstName", c.first}, {"LastName", c.last},
                               {"Company", c.company}, {"Email", c.email},     {"City", c.city}};
    for (auto& v : values)
        if ((st = SetText(note, v[0], v[1])) != NOERROR) break;
    if (!st) st = NSFNoteUpdate(note, 0);
    NSFNoteClose(note);
    return st;
}

STATUS BuildDemo(DBHANDLE db) {
    const VADAV_FORM_FIELD fields[] = {
        {"FirstName", TYPE_TEXT, 0x0002, nullptr, "@Trim(FirstName)", nullptr, "First name"},
        {"LastName", TYPE_TEXT, 0x0002, nullptr, "@Trim(LastName)",
         "@If(LastName = \"\"; @Failure(\"Enter a last name\"); @Success)", "Last name"},
        {"Company", TYPE_TEXT, 0x0002, nullptr, "@Trim(Company)", nullptr, "Company"},
        {"Email", TYPE_TEXT, 0x0002, nullptr, "@LowerCase(@Trim(Email))", nullptr, "E-mail address"},
        {"City", TYPE_TEXT, 0x0002, nullptr, nullptr, nullptr, "City"},
    };
    STATUS st =
        VadavCreateForm(db, "Contact|contact", fields, WORD(sizeof fields / sizeof fields[0]), "", nullptr);
    if (st) return st;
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
    return VadavAclSetEntry(db, "Administrator", ACL_LEVEL_MANAGER,
                            ACL_FLAG_CREATE_DOCUMENTS | ACL_FLAG_DELETE_DOCUMENTS, nullptr);
}

}  // namespace

void CreateSampleDatabases(const std::string& dataDirectory) {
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
}

}  // namespace tolvo::host
