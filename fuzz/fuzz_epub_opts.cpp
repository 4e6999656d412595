// Fuzz target: the EPUB 3 book of a scratch collection of two documents
// with arbitrary options and document titles. Input: the options, then the
// two titles, separated by NUL bytes (what follows is not read). Whatever the input, a book that is
// made is a whole archive, its package document is well-formed XML and
// declares "scripted" the pages that hold a script.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include <vadav/database.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "collection/collection.h"
#include "export/export.h"
#include "filter/filter.h"
#include "fixture_richtext.h"
#include "fuzz_session.h"
#include "session/pool.h"

namespace {

/* The scratch database and its two documents, made once per process; an
 * input only retitles them. Two reach what three did: a book of several
 * pages, each page's context made on the block the last one left. */
struct FuzzWorld {
    LSXLsiSession* session = FuzzSession();
    DBHANDLE db = NULLHANDLE;
    NOTEID ids[2] = {};
    std::string titles[2]; /* as stored: an unchanged title is not written again */
    FuzzWorld() {
        // Room for any title an input holds: a title that outgrows its string
        // would leave the input with one more allocation than it freed, and
        // libFuzzer would run the input again to look for a leak.
        for (std::string& title : titles) title.reserve(4096);
        if (WireFilter()) std::abort();
        db = FuzzDatabase("epub.nsf");
        for (NOTEID& id : ids) {
            NOTEHANDLE note = NULLHANDLE;
            if (NSFNoteCreate(db, &note)) std::abort();
            tolvo::test::RichText body;
            body.pardef().pabref(1).text("Text of the page.");
            NSFItemSetText(note, "Subject", "", 0);
            if (body.appendTo(note, "Body") || NSFNoteUpdate(note, 0)) std::abort();
            NSFNoteGetInfo(note, _NOTE_ID, &id);
            NSFNoteClose(note);
        }
    }
};

FuzzWorld& World() {
    static FuzzWorld world;
    return world;
}

std::string Take(const uint8_t*& data, size_t& size) {
    const void* end = memchr(data, 0, size);
    const size_t n = end ? (size_t)((const uint8_t*)end - data) : size;
    std::string text((const char*)data, n);
    data += n < size ? n + 1 : n;
    size -= n < size ? n + 1 : n;
    return text;
}

/* Well-formed XML as far as a package needs: balanced elements, quoted
 * attributes, the five entities and character references only. */
bool WellFormed(const std::string& xml) {
    std::vector<std::string> open;
    size_t i = xml.find("?>");
    if (xml.compare(0, 5, "<?xml") != 0 || i == std::string::npos) return false;
    for (i += 2; i < xml.size();) {
        const char c = xml[i];
        if (c == '&') {
            const size_t semi = xml.find(';', i);
            if (semi == std::string::npos) return false;
            const std::string name = xml.substr(i + 1, semi - i - 1);
            if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos" &&
                (name.size() < 2 || name[0] != '#'))
                return false;
            i = semi + 1;
        } else if (c == '<') {
            const size_t close = xml.find('>', i);
            if (close == std::string::npos) return false;
            std::string tag = xml.substr(i + 1, close - i - 1);
            i = close + 1;
            if (!tag.empty() && tag[0] == '/') {
                if (open.empty() || open.back() != tag.substr(1)) return false;
                open.pop_back();
                continue;
            }
            const bool empty = !tag.empty() && tag.back() == '/';
            if (empty) tag.pop_back();
            const size_t space = tag.find_first_of(" \r\n");
            const std::string name = tag.substr(0, space);
            if (name.empty()) return false;
            char quote = 0;
            for (size_t k = space == std::string::npos ? tag.size() : space; k < tag.size(); k++) {
                if (quote) {
                    if (tag[k] == quote) quote = 0;
                    else if (tag[k] == '<') return false;
                } else if (tag[k] == '"' || tag[k] == '\'') {
                    quote = tag[k];
                }
            }
            if (quote) return false;
            if (!empty) open.push_back(name);
        } else if (c == '>') {
            return false;
        } else {
            i++;
        }
    }
    return open.empty();
}

/* A script element's start tag in the page. */
bool HasScript(const char* page, size_t length) {
    static const char kTag[] = "<script";
    const size_t tag = sizeof kTag - 1;
    for (size_t i = 0; i + tag < length; i++)
        if (memcmp(page + i, kTag, tag) == 0 && strchr(">/ \t\r\n", page[i + tag]) && page[i + tag]) return true;
    return false;
}

uint32_t Word(const std::string& b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | (uint8_t)b[at + i];
    return v;
}

/* Every entry of the book is whole, read here against the format rather
 * than with the library's own reader (its own target tries that): the
 * central directory and each local header name the same entry, each entry's
 * data inflates to its stated size and checksum, the first is the stored
 * "mimetype", and the package document is well-formed. */
void Unzipped(const std::string& book) {
    // One inflater and one buffer for every input: a book allocates nothing here.
    static z_stream inflater = [] {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) std::abort();
        return z;
    }();
    static std::vector<unsigned char> data(1u << 20);

    // The book has no comment, so its end record is its last 22 bytes.
    if (book.size() < 22) std::abort();
    const size_t end = book.size() - 22;
    if (Word(book, end, 4) != 0x06054b50) std::abort();
    const uint32_t count = Word(book, end + 10, 2), size = Word(book, end + 12, 4), offset = Word(book, end + 16, 4);
    if (count == 0 || count != Word(book, end + 8, 2) || (uint64_t)offset + size != end) std::abort();
    bool package = false;
    std::string opf;
    std::vector<std::string> scripted; /* pages holding a script element */
    for (size_t at = offset, n = 0; n < count; n++) {
        if (at + 46 > end || Word(book, at, 4) != 0x02014b50) std::abort();
        const uint32_t method = Word(book, at + 10, 2), crc = Word(book, at + 16, 4);
        const uint32_t packed = Word(book, at + 20, 4), length = Word(book, at + 24, 4);
        const uint32_t nameLength = Word(book, at + 28, 2), local = Word(book, at + 42, 4);
        const size_t next = at + 46 + nameLength + Word(book, at + 30, 2) + Word(book, at + 32, 2);
        if (next > end) std::abort();
        const std::string name = book.substr(at + 46, nameLength);
        at = next;

        if ((uint64_t)local + 30 > offset || Word(book, local, 4) != 0x04034b50 ||
            Word(book, local + 26, 2) != nameLength || book.compare(local + 30, nameLength, name) != 0)
            std::abort();
        const uint64_t from = (uint64_t)local + 30 + nameLength + Word(book, local + 28, 2);
        if (from + packed > offset) std::abort();
        if (length > data.size()) data.resize(length);
        const unsigned char* bytes = (const unsigned char*)book.data() + from;
        if (method == 0) {
            if (packed != length) std::abort();
            memcpy(data.data(), bytes, length);
        } else if (method == Z_DEFLATED) {
            if (inflateReset(&inflater) != Z_OK) std::abort();
            inflater.next_in = const_cast<unsigned char*>(bytes);
            inflater.avail_in = packed;
            inflater.next_out = data.data();
            inflater.avail_out = (uInt)data.size();
            if (inflate(&inflater, Z_FINISH) != Z_STREAM_END || inflater.total_out != length ||
                inflater.avail_in != 0)
                std::abort();
        } else {
            std::abort();
        }
        if (crc32(0, data.data(), length) != crc) std::abort();
        if (n == 0 && (name != "mimetype" || method != 0 ||
                       std::string((const char*)data.data(), length) != "application/epub+zip"))
            std::abort();
        if (name == "EPUB/content.opf") {
            opf.assign((const char*)data.data(), length);
            if (!WellFormed(opf)) std::abort();
            package = true;
        } else if (name.compare(0, 11, "EPUB/xhtml/") == 0 && HasScript((const char*)data.data(), length)) {
            scripted.push_back(name.substr(5));
        }
    }
    if (!package) std::abort();
    // The package declares "scripted" exactly the pages that hold a script.
    size_t declared = 0;
    for (size_t at = 0; (at = opf.find(" properties=\"scripted\"", at)) != std::string::npos; at++) declared++;
    if (declared != scripted.size()) std::abort();
    for (const std::string& page : scripted) {
        const size_t at = opf.find("href=\"" + page + "\"");
        if (at == std::string::npos) std::abort();
        const size_t end = opf.find("/>", at);
        if (opf.substr(at, end - at).find(" properties=\"scripted\"") == std::string::npos) std::abort();
    }
}

/* One book: the options, then the titles, each ended by a NUL. */
void MakeBook(const uint8_t* data, size_t size) {
    FuzzWorld& world = World();
    const std::string options = Take(data, size);
    if (options.size() > 1000) return;
    // Each document is opened for its new title and closed again: a note
    // held open would keep every replaced value until its close.
    OrvekCollection collection(world.session);
    for (int i = 0; i < 2; i++) {
        const std::string title = Take(data, size);
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteOpen(world.db, world.ids[i], 0, &note)) std::abort();
        if (title != world.titles[i]) {
            NSFItemSetText(note, "Subject", title.data(), (WORD)title.size());
            if (NSFNoteUpdate(note, 0) == NOERROR) world.titles[i] = title;
        }
        collection.AddDocBackend(note);
        NSFNoteClose(note);
    }
    std::string book;
    BuildCollectionEPub(&collection, "fuzz.epub", options.c_str(), 0, nullptr, nullptr, nullptr, &book);
    if (book.empty()) return;

    Unzipped(book);
    // The book's blocks go: an input ends with the pool it began with, and
    // libFuzzer runs it once only.
    OrvekFreeUpExcess(world.session, TRUE, 4096);
}

}  // namespace

/* The world and one book before the first input: what the library keeps
 * between books (the spare render context, the store's caches) is made here,
 * so an input ends with the blocks it began with and the leak check after it
 * has nothing to look into. */
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const uint8_t kFirst[] = "\0Title";
    MakeBook(kFirst, sizeof kFirst - 1);
    // The store keeps the item lists of the notes let go, up to a bound, and
    // a book lets go of notes it made itself: notes made and let go here
    // fill those lists at once rather than a few more with every input.
    for (int i = 0; i < 1024; i++) {
        NOTEHANDLE note = NULLHANDLE;
        if (NSFNoteCreate(World().db, &note)) std::abort();
        NSFItemSetText(note, "Subject", "", 0);
        NSFNoteClose(note);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    MakeBook(data, size);
    return 0;
}
