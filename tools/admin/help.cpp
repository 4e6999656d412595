// tolvo-admin's help: the list of commands, and for each command what it does,
// its operands and options, and an example on the sample databases.
#include "help.h"

#include <string.h>

#include <string>

namespace {

// Prints command-line help from one constant table, so the command list, the check whether a
// command exists and the help of a single command draw on the same entries. A private lookup turns
// a name into a table entry or null; the check and the single-command help both go through it,
// while the list walks the table directly. Nothing is changed after start-up, so the functions can
// be called in any order. Output goes to streams the caller passes in, and an unknown name is
// answered with the whole list on the error stream.
struct CommandHelp {
    // Compared byte for byte, case included, and used to start a std::string, so it must not be
    // null.
    const char* name;
    // A short form is enough here, as the full syntax stands in the command's own text: for create
    // the list shows only --title, while its text adds --replica and --default. A longer string
    // can push the summary onto a second line of the list.
    const char* operands; /* of the list's line */
    // Printed by the list alone, after the padded command column; the command's own help does not
    // repeat it, so that text has to make sense without it.
    const char* summary;  /* what it does, in a few words */
    // May be null, as it is for richtext; the printing code has to allow for that. It is written
    // out unformatted, so a % in it needs no doubling, and it must bring its own final newline.
    const char* text;     /* the command's own help */
};

// The order here is the order of the printed list. Entries are filled by position: name, operands,
// summary, text. Adjacent string literals join into one, which is how a text spans many source
// lines, and how the config-db example stays one output line although it is split in two here. For
// the same reason a comma lost between summary and text would merge them and leave text null
// without a compile error. A new command needs an entry here to be listed and to be found by name.
const CommandHelp kCommands[] = {
    {"create", "PATH [--title TEXT]", "a new database",
     "usage: tolvo-admin [--data DIR] create PATH [--title TEXT] [--replica HEX16] [--default LEVEL]\n"
     "Creates the database PATH (a path inside the data directory, ending in .nsf). Its access\n"
     "control list lets no one in until acl-set gives access (--default LEVEL gives -Default- a level).\n"
     "  PATH             the new database, e.g. notes.nsf or apps/orders.nsf\n"
     "  --title TEXT     its title (UTF-8)\n"
     "  --replica HEX16  its replica ID, 16 hexadecimal digits (a new one when left out)\n"
     "  --default LEVEL  the level of -Default-: noaccess depositor reader author editor designer manager\n"
     "Example: tolvo-admin --data ./data create notes.nsf --title 'Notizen Grüße'\n"},
    {"acl", "PATH", "the access control list",
     "usage: tolvo-admin [--data DIR] acl PATH\n"
     "Lists the access control list of the database PATH: name, level, create and delete rights, roles.\n"
     "Example: tolvo-admin --data ./data acl demo.nsf\n"},
    {"acl-set", "PATH NAME LEVEL [--create] [--delete] [--roles R,...]", "access given in a database",
     "usage: tolvo-admin [--data DIR] acl-set PATH NAME LEVEL [--create] [--delete] [--roles ROLE,...]\n"
     "Gives NAME (a user, a group, a server or -Default-) the access LEVEL in the database PATH,\n"
     "replacing what it had.\n"
     "  LEVEL            noaccess depositor reader author editor designer manager\n"
     "  --create         may create documents   --delete  may delete documents\n"
     "  --roles R,...    its roles, separated by ','\n"
     "Example: tolvo-admin --data ./data acl-set notes.nsf Administrator manager --delete\n"},
    {"acl-remove", "PATH NAME", "an entry of the access control list removed",
     "usage: tolvo-admin [--data DIR] acl-remove PATH NAME\n"
     "Removes NAME from the access control list of the database PATH.\n"
     "Example: tolvo-admin --data ./data acl-remove notes.nsf 'CN=Old User/O=Local'\n"},
    {"user-add", "FULLNAME [--short NAME] [--internet ADDRESS]", "a directory user",
     "usage: tolvo-admin [--data DIR] user-add FULLNAME [--short NAME] [--internet ADDRESS] [--no-password]\n"
     "Adds or changes the user FULLNAME in the directory database; the password is the first line\n"
     "of standard input (stored as a yescrypt hash).\n"
     "  --short NAME        the short name a login may use\n"
     "  --internet ADDRESS  the mail address (calendar and mail exports)\n"
     "  --no-password       no password: the user cannot log in\n"
     "Example: echo 'secret' | tolvo-admin --data ./data user-add 'Jürgen Groß' --short jgross\n"},
    {"group-set", "NAME MEMBER,...", "a directory group",
     "usage: tolvo-admin [--data DIR] group-set NAME MEMBER,...\n"
     "Sets the members of the group NAME in the directory database (separated by ',').\n"
     "Example: tolvo-admin --data ./data group-set Editors 'Jürgen Groß,Administrator'\n"},
    {"server-set", "NAME HOSTDOMAIN", "a server and its SMTP host domain",
     "usage: tolvo-admin [--data DIR] server-set NAME HOSTDOMAIN\n"
     "Sets the server NAME and its SMTP host domain in the directory database; mail and calendar\n"
     "exports take the Internet domain from it when vadav.ini ServerName names the server.\n"
     "Example: tolvo-admin --data ./data server-set 'CN=Tolvo/O=Local' example.org\n"},
    {"list", "PATH", "the notes of a database",
     "usage: tolvo-admin [--data DIR] list PATH\n"
     "Lists the notes of the database PATH: NoteID, class, UNID (the 32-digit column) and a title.\n"
     "Example: tolvo-admin --data ./data list demo.nsf\n"},
    {"dump", "PATH NOTEID|UNID", "the items of one note",
     "usage: tolvo-admin [--data DIR] dump PATH NOTEID|UNID\n"
     "Prints the items of one note of the database PATH: name, type, flags, length and value.\n"
     "  NOTEID|UNID      the NoteID (hexadecimal) or UNID (32 hexadecimal digits) as list prints them\n"
     "Example: tolvo-admin --data ./data dump demo.nsf 0001\n"},
    {"design", "PATH FILE.json", "forms, views and agents from JSON",
     "usage: tolvo-admin [--data DIR] design PATH FILE.json   (FILE - reads standard input)\n"
     "Creates the forms (with their fields and formulas), views (selection, sorted and\n"
     "categorised columns) and formula agents a JSON description names, in that order; the first\n"
     "failure stops the command (elements already created stay).\n"
     "  {\"forms\": [{\"name\": \"Order\", \"fields\": [{\"name\": \"Qty\", \"type\": \"number\",\n"
     "      \"kind\": \"editable\", \"default\": \"1\"}]}],\n"
     "   \"views\": [{\"name\": \"By Status\", \"selection\": \"SELECT Form = \\\"Order\\\"\",\n"
     "      \"columns\": [{\"title\": \"Status\", \"item\": \"Status\", \"sort\": \"ascending\"}]}],\n"
     "   \"agents\": [{\"name\": \"Stamp\", \"formula\": \"FIELD Done := 1\"}]}\n"
     "  field types: text textlist number numberlist time timelist richtext names authors readers;\n"
     "  kinds: editable computed computedwhencomposed computedfordisplay\n"
     "Example: tolvo-admin --data ./data design notes.nsf design.json\n"},
    {"richtext", "DB NOTE ITEM [DEFINITION] [...]", "a chunk of a rich-text item", nullptr},
    {"export", "DB NOTE ITEM --ics|--mime|--html|--raw|--epub OUT", "a note written out",
     "usage: tolvo-admin [--data DIR] export DB NOTE ITEM OUTPUT [--props TEXT] [--user NAME]\n"
     "Writes the note NOTE (UNID or NoteID) of the database DB, with its rich-text item ITEM:\n"
     "  --ics OUT        as an iCalendar file (its form decides VEVENT, VTODO or VJOURNAL)\n"
     "  --mime OUT       as a MIME message (OUT ending in .eml or .mht; .mbox is appended to)\n"
     "  --native NAME    as the note's own MIME parts, stored under NAME\n"
     "  --parts OUT [--html-only]  the note's stored MIME parts as one message, or its HTML alone\n"
     "  --html OUT, --raw OUT, --epub OUT  the item as a page, its records, an EPUB book\n"
     "  --props TEXT     the renderer's options   --user NAME  works as that directory user\n"
     "OUT is a new file in an output folder: the temporary directory (where a relative OUT goes)\n"
     "or one vadav.ini KorbaneTolvoOutputDirectories names; the calendar goes wherever the tool's\n"
     "user may write. An existing file is never replaced.\n"
     "Example: tolvo-admin --data ./data export richtext.nsf UNID Body --mime mail.eml\n"},
    {"export-view", "DB VIEW --html OUT | --mht OUT | --epub OUT", "a view's documents",
     "usage: tolvo-admin [--data DIR] export-view DB VIEW --html OUT | --mht OUT | --epub OUT [--props TEXT]\n"
     "                   [--user NAME]\n"
     "Writes the documents of the view VIEW of the database DB, each rendered through its form: one\n"
     "page (OUT_<UNID>.html) or web archive (OUT_<UNID>.mht) per document beside OUT, or one EPUB\n"
     "book OUT. Each is a new file in an output folder (a relative OUT goes to the temporary\n"
     "directory); a name taken is named in the log and the run exits 1, replacing nothing.\n"
     "Example: tolvo-admin --data ./data export-view demo.nsf Contacts --epub contacts.epub\n"},
    {"import-mime", "DB NOTE|new FILE", "a mail message file read into a note",
     "usage: tolvo-admin [--data DIR] import-mime DB NOTE|new FILE [--user NAME]\n"
     "Reads a message file (.eml) or the first message of an .mbox into the note NOTE (UNID or\n"
     "NoteID), or a new note, of the database DB: its mail items and MIME parts.\n"
     "  FILE             a relative FILE is read from the data directory's import folder\n"
     "                   (DIR/import/FILE); an absolute one from there or an output folder\n"
     "Example: cp mail.eml ./data/import/ && tolvo-admin --data ./data import-mime richtext.nsf new mail.eml\n"},
    {"config-create", "PATH [--title TEXT] [--ini]", "a configuration database",
     "usage: tolvo-admin [--data DIR] config-create PATH [--title TEXT] [--ini]\n"
     "Creates the configuration database PATH (the view \"Servers\"); --ini names it in vadav.ini\n"
     "as KorbaneConfigurationDB.\n"
     "Example: tolvo-admin --data ./data config-create tolvoconfig.nsf --ini\n"},
    {"config-server", "PATH NAME", "a server document",
     "usage: tolvo-admin [--data DIR] config-server PATH NAME\n"
     "Adds a server document to the configuration database PATH; a NAME beginning with '*' stands\n"
     "for any server.\n"
     "Example: tolvo-admin --data ./data config-server tolvoconfig.nsf '*'\n"},
    {"config-db", "PATH SERVER DBPATH [SWITCHES]", "a database enabled, with its switches",
     "usage: tolvo-admin [--data DIR] config-db PATH SERVER DBPATH [SWITCHES]\n"
     "Adds or changes the database DBPATH under the server SERVER of the configuration database PATH.\n"
     "SWITCHES (only those given change):\n"
     "  --enable REST,RPC|none    --power Node,Python|none\n"
     "  --discoverable yes|no  --forms all|listed  --views all|listed  --design all|none\n"
     "  --create yes|no  --update yes|no  --delete yes|no  --system-fields yes|no\n"
     "A change takes effect at the next GET of /api/tolvo, or a restart.\n"
     "Example: tolvo-admin --data ./data config-db tolvoconfig.nsf '*' notes.nsf --enable REST,RPC "
     "--discoverable yes\n"},
    {"config-form", "PATH SERVER DBPATH NAME [SWITCHES]", "a form of a configured database",
     "usage: tolvo-admin [--data DIR] config-form PATH SERVER DBPATH NAME [SWITCHES] [--query-open AGENT]\n"
     "                   [--query-save AGENT]\n"
     "Adds or changes the form NAME of the configured database DBPATH.\n"
     "SWITCHES: --enable REST,RPC|none  --power Node,Python|none  --create yes|no  --update yes|no\n"
     "  --delete yes|no  --system-fields yes|no  --caller-agents yes|no\n"
     "Example: tolvo-admin --data ./data config-form tolvoconfig.nsf '*' demo.nsf Contact --enable REST "
     "--create yes\n"},
    {"config-view", "PATH SERVER DBPATH NAME [SWITCHES]", "a view of a configured database",
     "usage: tolvo-admin [--data DIR] config-view PATH SERVER DBPATH NAME [--enable REST,RPC|none]\n"
     "                   [--power Node,Python|none]\n"
     "Adds or changes the view NAME of the configured database DBPATH.\n"
     "Example: tolvo-admin --data ./data config-view tolvoconfig.nsf '*' demo.nsf Contacts --enable REST\n"},
    {"config-list", "PATH", "the configuration as a tree",
     "usage: tolvo-admin [--data DIR] config-list PATH\n"
     "Lists the configuration database PATH: servers, their databases, forms and views, with switches.\n"
     "Example: tolvo-admin --data ./data config-list tolvoconfig.nsf\n"},
};

// Linear search by exact name; the result points into the constant table, so it stays valid for
// the whole run and must not be freed. Null means no such command.
const CommandHelp* Find(const char* name) {
    // The first match wins, so a second entry with the same name would be listed but its help
    // could never be reached. The null test on the name comes before strcmp, which must not be
    // given a null pointer.
    for (const CommandHelp& c : kCommands)
        if (name && strcmp(c.name, name) == 0) return &c;
    // Reached for an unknown name and also for a null one, so callers need no null check of their
    // own before the lookup.
    return nullptr;
}

}  // namespace

// Serves both as requested help and as the follow-up to an unknown command, which is why the
// stream is a parameter and not fixed to standard output.
void AdminCommandList(FILE* out) {
    fputs("usage: tolvo-admin [--data DIR] COMMAND [OPERANDS] [OPTIONS]\n"
          "       tolvo-admin COMMAND --help   what COMMAND does, its operands and an example\n"
          "The data directory is DIR, else $VADAV_DATA, else ./data. Commands:\n",
          out);
    // Lays the list out in two columns: two spaces, a field of 44 characters, two more spaces,
    // then the summary, which therefore starts after 48 characters whichever branch below prints
    // it.
    for (const CommandHelp& c : kCommands) {
        // The name is made a std::string first because two plain character pointers cannot be
        // joined with +. The joined length is what decides the layout.
        const std::string line = std::string(c.name) + " " + c.operands;
        // The limit must equal the 44 in both format strings, since printf pads a short field but
        // never cuts a long one. "acl PATH" is 8 characters, so it gets 36 spaces of padding and
        // its summary on the same line. "config-form PATH SERVER DBPATH NAME [SWITCHES]" is 46, so
        // it takes a line of its own, and an empty string padded to 44 brings the summary to the
        // same column on the next line.
        if (line.size() <= 44)
            fprintf(out, "  %-44s  %s\n", line.c_str(), c.summary);
        else
            fprintf(out, "  %s\n  %-44s  %s\n", line.c_str(), "", c.summary);
    }
    // These meanings are shared with the command functions, and the help function below keeps to
    // them when it returns 0 or 2.
    fputs("Exit status: 0 done, 1 failed (the reason is printed), 2 a usage error.\n", out);
}

// Uses the same lookup as the help function, so a name accepted here never ends in that function's
// unknown-command branch. A null name gives false.
bool AdminCommandKnown(const char* name) { return Find(name) != nullptr; }

// Returns a value in the tool's exit status scheme: 0 when the name is in the table, 2 when it is
// not. Only one of the two streams is written to in a call.
int AdminCommandHelp(const char* name, FILE* out, FILE* err) {
    const CommandHelp* c = Find(name);
    // Must come before the entry is used below, as the lookup gives null for a name it does not
    // have.
    if (!c) {
        // A null name is replaced by an empty string because passing null for %s is undefined; the
        // message then simply ends after "command".
        fprintf(err, "tolvo-admin: no command %s\n", name ? name : "");
        // Goes to the error stream, after the reason, so that standard output captured by a script
        // does not receive a list in place of the help asked for.
        AdminCommandList(err);
        return 2;
    }
    // fputs requires a real string, so a null text becomes an empty one: for richtext nothing is
    // printed here and the result is still 0, since the command itself was found.
    fputs(c->text ? c->text : "", out);
    return 0;
}
