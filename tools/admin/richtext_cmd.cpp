// tolvo-admin richtext: connects a document's rich-text item, defines a chunk
// on it and prints where the chunk lies; optionally runs one operation of the
// chunk engine, saves the note and lists the item's records.
#include "richtext_cmd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>

#include <vadav/env.h>

#include "arguments.h"
#include "config_admin.h"

#include "base/status.h"
#include "chunk/chunk.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "records/records.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"

using tolvo::config::Report;
using tolvo::config::ReportOpen;

namespace {

// Goes to err when Parse refuses the command line, and to out ahead of kHelp for --help. That is
// why kHelp opens with an empty line and has no synopsis of its own.
const char kUsage[] =
    "usage: tolvo-admin [--data DIR] richtext DB NOTE ITEM [DEFINITION] [--op CODE] [--a1..--a4 N]\n"
    "                   [--s1 TEXT] [--s2 TEXT] [--insert] [--get NAME] [--set NAME VALUE]\n"
    "                   [--count TYPE] [--save] [--records] [--user NAME]\n"
    "                   [--replace FROM TO]\n"
    "       tolvo-admin richtext --help\n";

// Keep this text in step with the code: the options are the ones Parse accepts, and the operations
// it says the tool refuses are the rows of kNeedFront.
const char kHelp[] =
    "\n"
    "Connects the rich-text item ITEM of the document NOTE in the database DB, defines the\n"
    "chunk DEFINITION on it and prints where the chunk lies:\n"
    "    definition=TEXT exists=0|1 first=N last=N   (record numbers, counted from 1)\n"
    "  DB          a database path inside the data directory (richtext.nsf)\n"
    "  NOTE        the document's UNID (32 hex digits) or NoteID (hex), as \"list DB\" prints them\n"
    "  ITEM        the rich-text item's name (Body)\n"
    "  DEFINITION  a chunk definition (\"Table 1\", \"Paragraph 2\", \"Text 'abc' 1\"); Everything\n"
    "              when left out\n"
    "Options:\n"
    "  --op CODE   runs one operation of the chunk engine on the chunk and prints status=N\n"
    "              (0 done; another status is printed with its text, nothing is saved)\n"
    "  --a1..--a4 N  the operation's numeric operands (decimal, or hex with 0x); for the text\n"
    "              operations (2361 appends text) --a2 is the byte count of --s1 (all of it\n"
    "              when left out)\n"
    "  --s1 TEXT   the operation's first text (the text of 2361)\n"
    "  --s2 TEXT   its second text (the font of 2361, e.g. \"Arial 12pt +Bold\")\n"
    "  --insert    a flag: what the operation adds goes in front of the chunk, not after it\n"
    "  --get NAME  prints the chunk's property NAME as NAME=TEXT (TextLen, Text: the chunk's whole\n"
    "              text, Definition ...)\n"
    "  --set NAME VALUE  sets the chunk's property NAME and prints result=1 or result=0, then\n"
    "              message=TEXT, the reason, when it was refused\n"
    "  --count TYPE  prints count=N, the targets of that type in the chunk (-1 and exit 1: no\n"
    "              target type, such as \"Link\"; \"URLLink\", \"Hyperlink\" or \"Doclink\" count links)\n"
    "  --save      a flag: saves the note after an operation that answered 0 or a --set\n"
    "              that answered 1\n"
    "  --records   a flag: lists the item's records afterwards (number, signature in hex,\n"
    "              length in bytes)\n"
    "  --replace FROM TO  replaces every FROM in the chunk's text by TO and prints status=N\n"
    "              (0 done, also when nothing matched; another status is printed with its text)\n"
    "  --user NAME works as that directory user (the database's access list applies);\n"
    "              without it the tool works as the server itself, with full access\n"
    "Exit status: 0 done; 1 the item cannot be connected, the chunk is not in the item (an operation\n"
    "on it prints status=1028), the operation answered a status other than 0, the --set answered 0,\n"
    "the --count TYPE is no target type or the save failed; 2 a usage error, a bad chunk definition\n"
    "or an operation that needs its front (below).\n"
    "\n"
    "Operations (--op CODE and its operands; what one adds goes after the chunk, with --insert\n"
    "before it):\n"
    "  adding\n"
    "    2361  text: --s1 TEXT [--a2 its byte count, all of it when left out] [--s2 FONT, e.g.\n"
    "          \"Arial 12pt +Bold\"]\n"
    "    2354  line breaks: --a1 how many (at most 32) [--a2 1: each begins a paragraph]\n"
    "    2360  tabs: --a1 how many (at most 32)\n"
    "    2417  a paragraph: [--s1 PARAGRAPH STYLE, e.g. \"Justify='Center'\"] [--s2 FONT]\n"
    "    2409  a page break\n"
    "    2351  an anchor: --s1 NAME [--a2 its byte count, all of it when left out]\n"
    "    2359  a table: --a1 columns (1-64) --a2 rows (1-255) [--s1 TABLE PROPERTIES, e.g.\n"
    "          \"TableWidth='3'\"]\n"
    "    2404  a section around the chunk: --s1 TITLE [--s2 FONT]\n"
    "    2352  a file's content: --s1 FILE (in an output folder or the data directory's import\n"
    "          folder) [--s2 FORMAT, e.g. Orvek.txt for plain text]\n"
    "    2448  HTML: --a1 3 --s1 HTML [--s2 IMPORT PROPERTIES]\n"
    "  changing\n"
    "    2363  the font: --s1 FONT\n"
    "    2364  the paragraphs: --s1 PARAGRAPH STYLE, e.g. \"LeftMargin='2'\"\n"
    "    2392  text replaced: --s1 REPLACEMENT --s2 TEXT TO FIND --a3 where (1 text, 2 other\n"
    "          records, 4 formulas, 8 hide formulas, 16 URLs, added up) [--a1, --a2 byte counts\n"
    "          of --s1 and --s2; 0: the whole text]; --replace FROM TO is the same for text\n"
    "    2372  the chunk highlighted in the item's HighlightFont\n"
    "    2393  the borders of the chunk's table cells: --s1 four characters, top bottom left right\n"
    "          (0 none, 1 single, 2 double, N none)\n"
    "    2406  the chunk's merged cells split\n"
    "  removing\n"
    "    2366  the chunk's content   2389 its hotspots   2390 its links [--a1 1 keeps URL links]\n"
    "    2391  its sections          2430 fields: --s1 NAMES (separated by \",\")\n"
    "  reading\n"
    "    9     the chunk's text, printed as text=\n"
    "  checks and repairs of pictures\n"
    "    2823  count the defects, printed as number=: --a1 MODE   2822 repair them: --a1 MODE\n"
    "  with a check first\n"
    "    2405  merge cells: --a1 top row --a2 left column --a3 bottom row --a4 right column (runs\n"
    "          unchecked here; JSON-RPC rtc.mergeCells checks the cells before it merges)\n"
    "Operations that need their front, which prepares what the operation reads; the tool\n"
    "refuses them:\n"
    "    2396  sort: JSON-RPC rtc.sort (\"sortBy\") or rtc.sortByRow (\"row\", \"properties\")\n"
    "    2394  cell colour: --set CellColor COLOUR here, or JSON-RPC rtc.setCellColor\n"
    "          (\"CellColor\")\n"
    "    2386  link matching: JSON-RPC rti.linkMatching or rtc.linkMatching\n"
    "    2816  wiki links: its front (the reference database, view and field) has no member:\n"
    "          rtc.wikiMatching answers -32600\n"
    "The JSON-RPC members run on POST .../documents/UNID/rtitems/ITEM/rpc (\"subdef\" names the\n"
    "chunk).\n"
    "\n"
    "Examples on the sample database of a new data directory, NOTE being the UNID of the memo\n"
    "\"Sample: A table\" as \"tolvo-admin --data DIR list richtext.nsf\" prints it:\n"
    "  tolvo-admin --data DIR richtext richtext.nsf NOTE Body \"Table 1\" --records\n"
    "      where the memo's first table lies, and the Body's records\n"
    "  tolvo-admin --data DIR richtext richtext.nsf NOTE Body Everything --op 2361 --s1 hello --a2 5 --save\n"
    "      appends the 5 bytes \"hello\" after the whole Body and saves the memo\n"
    "  tolvo-admin --data DIR richtext richtext.nsf NOTE Body \"Table 1\" --set CellColor \"#E0F0FF\" --save\n"
    "      colours the cells of the first table\n";

/* Operations that read what their front prepares (sort rows, a parsed
 * colour, matching tables): run alone they would change nothing and answer 0. */
const struct {
    // Compared with the --op code before a database is opened, so a refused operation ends with
    // exit code 2 and touches nothing.
    WORD operation;
    // The second half of the refusal; the caller puts the operation's number in front of it.
    const char* how;
} kNeedFront[] = {
    {2396, "the sort needs its front: JSON-RPC rtc.sort or rtc.sortByRow"},
    {2394, "the cell colour needs its front: --set CellColor COLOUR, or JSON-RPC rtc.setCellColor"},
    {2386, "link matching needs its front: JSON-RPC rti.linkMatching or rtc.linkMatching"},
    {2816, "wiki matching needs its front (reference database, view and field), which no member reaches"},
};

// Filled by Parse with pointers into argv, nothing copied. Convert then points the texts meant for
// the engine at its own converted strings. The names for --get, --set and --count stay as typed,
// and --user is converted separately when the session is set up.
struct Options {
    const char* data = nullptr;
    const char* database = nullptr;
    const char* note = nullptr;
    const char* item = nullptr;
    const char* definition = "Everything";
    // Kept apart from the operation code because --op 0 is accepted too, so a code of 0 cannot
    // stand for "no operation". It is cleared again when the chunk is not in the item.
    bool run = false;
    WORD operation = 0;
    DWORD operands[4] = {};
    // Tells an operand typed as 0 from one left out. Convert reads it for --a2: left out, the
    // whole text of --s1 is counted; typed, the number stands, even when it is 0.
    bool operand_given[4] = {};
    const char* texts[2] = {};
    bool insert = false;
    bool save = false;
    bool records = false;
    bool help = false;
    const char* user = nullptr;
    const char* get = nullptr;
    const char* set = nullptr;
    const char* value = nullptr;
    const char* count = nullptr;
    const char* replace[2] = {};
};

/* The texts of the command line in the engine's form, LMBCS. */
struct EngineTexts {
    // Owns the converted strings. Convert points the pointers in Options at them, so this object
    // has to live for as long as those options are read.
    std::string definition, item, texts[2], value, replace[2];
};

/* Converts the texts the engine takes; an operand that counts the bytes
 * of --s1 or --s2 as typed counts the same text in the engine's form. */
EngineTexts Convert(Options* o) {
    const WORD csid = ArgumentCharset();
    EngineTexts e;
    // Leaves a null pointer null, so an option that was not given still reads as not given after
    // the conversion.
    auto take = [&](const char*& text, std::string& kept) {
        if (!text) return;
        kept = TextToLMBCS(text, csid);
        text = kept.c_str();
    };
    /* HTML reaches the import in UTF-8, which its parser reads (the
     * engine's LMBCS would garble every character beyond ASCII). */
    const bool html = o->operation == 2448;
    for (int i = 0; i < 2; ++i) {
        // Measured before the conversion, because afterwards the pointer refers to the converted
        // text, whose length may differ.
        const size_t typed = o->texts[i] ? strlen(o->texts[i]) : 0;
        if (i == 0 && html && o->texts[0]) {
            // Two steps: from the command line's character set to LMBCS, and from there to the
            // form the HTML import reads. Only --s1 of the HTML operation takes this way; its --s2
            // is converted like other texts.
            e.texts[0] = TextFromLMBCS(TextToLMBCS(o->texts[0], csid));
            o->texts[0] = e.texts[0].c_str();
        } else {
            take(o->texts[i], e.texts[i]);
        }
        // Corrects byte counts for the new length. If --s1 was typed in 6 bytes and takes 5 after
        // conversion, an operand of 6 becomes 5, while an operand of 3 stays as it is. The match
        // is made by value, not by the operand's position. An empty text has no count to correct.
        if (typed && typed != e.texts[i].size())
            for (DWORD& operand : o->operands)
                if (operand == typed) operand = DWORD(e.texts[i].size());
    }
    /* Text and an anchor's name without their byte count are taken whole:
     * the engine would add an empty text and answer 0. */
    if ((o->operation == 2361 || o->operation == 2351) && o->texts[0] && !o->operand_given[1])
        o->operands[1] = DWORD(e.texts[0].size());
    // The replacement pair is converted here too, so the lengths the command later measures with
    // strlen are already those of the engine's form.
    take(o->definition, e.definition);
    take(o->item, e.item);
    take(o->value, e.value);
    take(o->replace[0], e.replace[0]);
    take(o->replace[1], e.replace[1]);
    return e;
}

// Accepts a text only when the whole of it is a number: "12x" stops at the x and is refused, as is
// an empty or missing text. Base 0 lets the prefix decide, so 0x10 is 16, 10 is 10 and 010 is
// octal 8. out is written only on success.
bool Number(const char* text, unsigned long limit, unsigned long* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 0);
    if (*end || value > limit) return false;
    *out = value;
    return true;
}

// Reads options and positional words in whatever order they come; an option given twice keeps its
// last value. False means a usage error, for which the caller prints the usage text, so the
// messages here name just the detail.
bool Parse(int argc, const char* const* argv, Options* o, FILE* err) {
    int positional = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long value = 0;
        // The test for a[4] being the end keeps "--a12" from passing as --a1. It and "--a5" fall
        // through to the unknown-option branch below.
        if (strcmp(a, "--op") == 0 || (strncmp(a, "--a", 3) == 0 && a[3] >= '1' && a[3] <= '4' && !a[4])) {
            bool op = a[2] == 'o';
            // The limits match the types the value is cast to below, WORD for the code and DWORD
            // for an operand, so neither cast cuts anything off. --op 65536 is refused instead of
            // running operation 0.
            if (!Number(next, op ? 0xFFFF : 0xFFFFFFFF, &value)) {
                fprintf(err, "%s needs a number\n", a);
                return false;
            }
            if (op) {
                o->run = true;
                o->operation = WORD(value);
            } else {
                o->operands[a[3] - '1'] = DWORD(value);
                o->operand_given[a[3] - '1'] = true;
            }
            ++i;
        } else if (strcmp(a, "--s1") == 0 || strcmp(a, "--s2") == 0) {
            // An empty text is allowed here, unlike for --data, --user, --get and --count, which
            // refuse one. It arrives as a non-null pointer to "".
            if (!next) {
                fprintf(err, "%s needs a text\n", a);
                return false;
            }
            o->texts[a[3] - '1'] = next;
            ++i;
        } else if (strcmp(a, "--data") == 0 || strcmp(a, "--user") == 0) {
            if (!next || !*next) {
                fprintf(err, "%s needs a value\n", a);
                return false;
            }
            (a[2] == 'd' ? o->data : o->user) = next;
            ++i;
        } else if (strcmp(a, "--get") == 0 || strcmp(a, "--count") == 0) {
            if (!next || !*next) {
                fprintf(err, "%s needs a name\n", a);
                return false;
            }
            (a[2] == 'g' ? o->get : o->count) = next;
            ++i;
        } else if (strcmp(a, "--set") == 0) {
            // Two words must follow. With argc 5 and --set at index 3, index 4 holds the name but
            // the value would be index 5, so it is refused. The name must not be empty; the value
            // may be, and it is taken as it stands even if it begins with "--".
            if (!next || !*next || i + 2 >= argc) {
                fprintf(err, "--set needs a name and a value\n");
                return false;
            }
            o->set = next;
            o->value = argv[i + 2];
            i += 2;
        } else if (strcmp(a, "--replace") == 0) {
            // The text to find must not be empty, but its replacement may be. A non-null
            // replace[0] is also what later tells that --replace was given.
            if (!next || !*next || i + 2 >= argc) {
                fprintf(err, "--replace needs the text to find and its replacement\n");
                return false;
            }
            o->replace[0] = next;
            o->replace[1] = argv[i + 2];
            i += 2;
        } else if (strcmp(a, "--help") == 0) {
            // Ends the reading at once, so --help works without DB, NOTE and ITEM and later words
            // are not looked at. A mistake before it is still reported: "--op x --help" fails on
            // the x.
            o->help = true;
            return true;
        } else if (strcmp(a, "--insert") == 0) {
            o->insert = true;
        } else if (strcmp(a, "--save") == 0) {
            o->save = true;
        } else if (strcmp(a, "--records") == 0) {
            o->records = true;
        } else if (a[0] == '-' && a[1] == '-') {
            fprintf(err, "unknown option %s\n", a);
            return false;
        } else {
            // The positional words fill these slots in order. With three words the fourth slot
            // keeps its default, Everything. A word with a single dash counts as positional, since
            // only "--" marks an option.
            const char** slots[] = {&o->database, &o->note, &o->item, &o->definition};
            if (positional >= 4) {
                fprintf(err, "too many arguments\n");
                return false;
            }
            *slots[positional++] = a;
        }
    }
    // Too few words give false without a message of their own; the usage text the caller prints is
    // the whole answer.
    return positional >= 3;
}

/* A result text on one line: "\\n" for a line feed, "\\\\" for a backslash,
 * "\\xNN" for another control byte. */
void PrintEscaped(FILE* out, const char* text, size_t length) {
    // Keeps each result on its own output line. A tab comes out as \x09, and a backslash is
    // doubled so that it cannot be mistaken for the start of an escape. Bytes from 0x80 up pass
    // unchanged, which leaves multi-byte characters whole.
    for (size_t i = 0; i < length; ++i) {
        // Unsigned on purpose: where char is signed, a byte such as 0xC3 would be negative, pass
        // the test for less than 0x20 and be printed as an escape.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            fputs("\\n", out);
        else if (c == '\\')
            fputs("\\\\", out);
        else if (c < 0x20 || c == 0x7F)
            fprintf(out, "\\x%02X", c);
        else
            fputc(c, out);
    }
}

/* The engine's answers after an operation. */
void PrintResults(LSXLsiSession* session, FILE* out) {
    // Prints what the last operation left in the session. The caller clears these fields just
    // before the operation, otherwise values of the earlier step that located the chunk would show
    // up here.
    _internal_SESS* in = session->internal;
    fprintf(out, "number=%lu last=%lu pabid=%u text=", (unsigned long)in->number_result,
            (unsigned long)in->last_record_result, unsigned(in->pabid_result));
    // The scratch text has a length of its own. The two texts after it are zero-terminated, and
    // strnlen stops at the buffer's size should the terminator be absent.
    PrintEscaped(out, session->scratch, session->scratch_length);
    fputs(" message=", out);
    PrintEscaped(out, session->message_buffer, strnlen(session->message_buffer, SESSION_MESSAGE_SIZE));
    fputs(" name=", out);
    PrintEscaped(out, session->work_text, strnlen(session->work_text, SESSION_WORK_TEXT_SIZE));
    fputc('\n', out);
}

// Builds the item's record list, prints it and releases it again. When no list can be built it
// prints nothing and the exit code stays as it was.
void ListRecords(OrvekRTItem* item, FILE* out) {
    rtitem_fields* fields = ItemFields(item);
    body_context* records = StoreItemsAndRecords(item, 0, fields->internal->client_preference, nullptr, 0, 0,
                                                 NULLHANDLE, nullptr);
    if (!records) return;
    DWORD number = 0;
    // The number is raised before it is printed, so the first record is 1. This is the same
    // counting as first= and last= in the chunk's line, and the two can be compared directly.
    for (record_storage* n = records->first_node; n; n = n->next)
        fprintf(out, "%lu %04X %lu\n", (unsigned long)++number, unsigned(n->record_type),
                (unsigned long)n->record_length);
    DeleteBodyContext(item->session, records);
}

}  // namespace

// Runs in a fixed order, whatever the order on the command line: locate the chunk, then --op,
// --get, --count, --set, --replace, --save, --records. A failing step sets rc, which skips the
// steps after it except the record listing. Usage errors and a bad chunk definition return 2;
// failures of the database, the item or the engine return 1.
int AdminRichTextCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err)) {
        fputs(kUsage, err);
        return 2;
    }
    if (o.help) {
        fputs(kUsage, out);
        fputs(kHelp, out);
        return 0;
    }
    for (const auto& front : kNeedFront) {
        if (o.run && o.operation == front.operation) {
            fprintf(err, "tolvo-admin: operation %u: %s (see richtext --help)\n", unsigned(o.operation), front.how);
            return 2;
        }
    }
    if (STATUS st = VadavInit(o.data))
        return Report(err, st, std::string("data directory ") + (o.data ? o.data : "($VADAV_DATA or ./data)"));
    if (const char* missing = WireFilter()) {
        fprintf(err, "tolvo-admin: the %s service is not wired\n", missing);
        return 1;
    }
    const EngineTexts texts = Convert(&o);
    // Declared before the item and the chunk, which work with it, so that on every return, early
    // ones included, it is destroyed after them.
    auto session = std::make_unique<LSXLsiSession>();
    if (o.user) {
        /* The name in the form access lists and reader items store it. */
        const std::string user = ArgumentText(o.user);
        // The >= leaves room for the terminating zero: a name exactly as long as the buffer is
        // already too long. It is refused because snprintf would cut it, and a shortened name
        // would be a different user.
        if (user.size() >= sizeof session->user_name) {
            fprintf(err, "tolvo-admin: the user name is too long\n");
            return 2;
        }
        snprintf(session->user_name, sizeof session->user_name, "%s", user.c_str());
    } else {
        session->server_identity = 1;
    }
    auto item = std::make_unique<OrvekRTItem>(session.get());
    // Two outcomes have to be checked below: a status other than 0, and a status of 0 with
    // is_connected still false, which is reported as an item that was not found.
    WORD status = item->Connect(nullptr, o.database, o.note, o.item, 0, nullptr);
    /* A body stored as MIME is worked on as the rich text made from it. */
    if (!status && item->is_connected && GetFieldDatatype(item->note_handle, o.item) == TYPE_MIME_PART) {
        item->ConnectBackendInternal(item.get(), o.item);
        status = item->last_status;
    }
    if (status) return ReportOpen(err, status, o.database, "cannot connect " + TextFromLMBCS(o.item) + " in " + o.database);
    if (!item->is_connected)
        return Report(err, kItemNotFound, "cannot connect " + TextFromLMBCS(o.item) + " in " + o.database);
    std::unique_ptr<OrvekRTChunk> chunk(item->DefineChunk(o.definition));
    // No chunk means the definition could not be used, which counts as a usage error. Report's own
    // result of 1 is therefore dropped and 2 returned.
    if (!chunk) {
        Report(err, kNotFound, "bad chunk definition \"" + TextFromLMBCS(o.definition) + "\"");
        return 2;
    }
    _internal_SESS* in = session->internal;
    // Cleared so that a 0 after the next call can only mean the chunk was not found; record
    // numbers are counted from 1.
    in->number_result = in->last_record_result = 0;
    chunk->AlterRichText(1, 2321, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // A chunk in records 4 to 9 prints exists=1 first=4 last=9; one the item does not hold prints
    // exists=0 first=0. The definition is printed as the chunk holds it, not as it was typed.
    fprintf(out, "definition=%s exists=%d first=%lu last=%lu\n",
            TextFromLMBCS(chunk->definition ? chunk->definition : "").c_str(),
            in->number_result ? 1 : 0, (unsigned long)in->number_result, (unsigned long)in->last_record_result);
    int rc = 0;
    /* An operation on a chunk the item does not hold would change nothing
     * and answer 0: refused instead. The whole item (Everything) may be
     * empty and still take what is appended. */
    const bool exists = in->number_result != 0;
    if (o.run && !exists && chunk->target_type != 0) {
        fprintf(out, "status=%u\n", unsigned(kNotFound));
        fprintf(err, "tolvo-admin: operation %u: the chunk \"%s\" is not in the item; nothing done\n",
                unsigned(o.operation), TextFromLMBCS(chunk->definition ? chunk->definition : "").c_str());
        // With rc at 1 the later steps are skipped as well, but --records still lists the item,
        // which helps to find the right chunk.
        o.run = false;
        o.save = false;
        rc = 1;
    }
    if (o.run) {
        // Holds for this one operation: it is set back to appending right after the call, so
        // --insert does not reach a --set or --replace that follows.
        if (o.insert) chunk->append_at_end = CHUNK_INSERT;
        in->number_result = in->last_record_result = 0;
        in->pabid_result = 0;
        session->scratch[0] = session->message_buffer[0] = session->work_text[0] = '\0';
        session->scratch_length = 0;
        // The operands and texts go in as Convert left them, with counts corrected and texts in
        // the engine's form.
        status = chunk->AlterRichText(o.operation, o.operands[0], o.operands[1], o.operands[2], o.operands[3],
                                      o.texts[0], o.texts[1], nullptr, nullptr);
        chunk->append_at_end = CHUNK_APPEND;
        fprintf(out, "status=%u\n", unsigned(status));
        PrintResults(session.get(), out);
        /* A failed operation is never saved. */
        if (status) rc = Report(err, status, "operation " + std::to_string(o.operation));
    }
    if (!rc && o.get) {
        std::string text;
        if (strcasecmp(o.get, "Text") == 0) {
            text = chunk->WholeText(); /* every run, as rtc.getText answers it */
        } else {
            // 0xFFFF is the largest size a WORD can state, so this is the biggest buffer the call
            // can be offered. The length it returns then cuts the string: an answer of 5 leaves 5
            // bytes.
            text.assign(0xFFFF, '\0');
            text.resize(chunk->GetPropertyText(o.get, &text[0], WORD(text.size())));
        }
        fprintf(out, "%s=", o.get);
        const std::string shown = TextFromLMBCS(text);
        PrintEscaped(out, shown.data(), shown.size());
        fputc('\n', out);
    }
    if (!rc && o.count) {
        // The count is printed before it is judged, so an unknown target type shows count=-1 on
        // out as well as the message on err.
        const long count = chunk->GetCount(o.count);
        fprintf(out, "count=%ld\n", count);
        /* A name that is no target type ("Link") counts nothing: refused. */
        if (count < 0) rc = Report(err, kBadArgument, std::string("count of \"") + o.count + "\" (no target type)");
    }
    if (!rc && o.set) {
        // Both texts are emptied because an operation run just before may have left a message
        // there, which would be printed below as the reason for this --set.
        session->message_buffer[0] = session->error_text[0] = '\0';
        // strnlen stops at 65535 so that the cast to WORD cannot wrap; a plain length of 65536
        // would turn into 0.
        const BOOL set = chunk->SetPropertyText(o.set, o.value, WORD(strnlen(o.value, 0xFFFF)));
        fprintf(out, "result=%d\n", set ? 1 : 0);
        /* The message buffer is also the engine's record scratch: it holds a
         * message only for a property that cannot be set; a formula that
         * does not compile leaves its message in the error text. */
        const rtchunk_property* row = LookupChunkProperty(o.set);
        // True for a property in the table that is read-only or has neither its own handling nor
        // an operation to set it. A name missing from the table gives no row, and then the error
        // text is the one consulted.
        const bool refused = row && (row->read_only || (!row->own && !row->set_operation));
        const char* message = refused ? session->message_buffer : session->error_text;
        const size_t room = refused ? sizeof session->message_buffer : sizeof session->error_text;
        if (message[0]) {
            fputs("message=", out);
            PrintEscaped(out, message, strnlen(message, room));
            fputc('\n', out);
        }
        /* A property that was not set is never saved. */
        if (!set) rc = Report(err, chunk->status ? chunk->status : kBadArgument, std::string("set ") + o.set);
    }
    if (!rc && o.replace[0]) {
        const size_t from = strlen(o.replace[0]), to = strlen(o.replace[1]);
        // The engine takes the lengths as WORD, so longer texts cannot be passed on. This returns
        // at once, without saving or listing records.
        if (from > 0xFFFF || to > 0xFFFF) {
            fprintf(err, "tolvo-admin: --replace texts are at most 65535 bytes\n");
            return 2;
        }
        status = chunk->ReplaceText(o.replace[0], WORD(from), o.replace[1], WORD(to), "TEXT");
        fprintf(out, "status=%u\n", unsigned(status));
        if (status) rc = Report(err, status, "replace");
    }
    // Reached with rc still 0, so a failure in an earlier step leaves the changes unsaved.
    if (!rc && o.save && (status = item->Save()) != 0) rc = Report(err, status, "save");
    if (o.records) ListRecords(item.get(), out);
    // The chunk goes before the item it was defined on; the session both worked with is released
    // last, on return.
    chunk.reset();
    item.reset();
    return rc;
}
