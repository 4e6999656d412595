// The server's own answers for what rendered pages link to: image resources,
// attachments, the pictures of rich text and documents as pages, read from
// the database opened as the requesting user.
#include "host_elements.h"
#include "host_text.h"

#include <vadav/attach.h>
#include <vadav/bitmap.h>
#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/names.h>
#include <vadav/note.h>

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace tolvo::host {

namespace {

// Turns a URL into an ElementAddress and that address into an HTTP answer. ParseElementAddress
// works on the text alone and opens nothing; a URL it does not recognise gives nullopt.
// ServeElement takes the parsed address, opens the database with the requesting user's names list
// and passes the open handle to one function for each kind of element. Pictures are put together
// by RecordCursor and PictureBytes from the records inside item values, attachments come through
// an extraction callback, and documents go back to the filter as a new path. MIME bodies have to
// be converted in the open note before items or attachments are looked up in it.
constexpr DWORD kMaxElementBytes = 64u << 20;
constexpr size_t kMaxName = 1024;           // bytes of a name in a URL
constexpr DWORD kFileObjectCanonical = 36;  // FILEOBJECT as stored; the file name follows
const char kNotFound[] = "The requested URL was not found on this server.";

// The sizes are compared first, so a mere prefix does not match and strncasecmp stays within both
// views, which need not end in a NUL.
bool Same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    for (size_t at = 0; at + part.size() <= text.size(); ++at)
        if (Same(text.substr(at, part.size()), part)) return true;
    return false;
}

// The text must be longer than the tail, so a segment that is just ".nsf" does not count as a
// database name.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() > tail.size() && Same(text.substr(text.size() - tail.size()), tail);
}

// Each byte outside the unreserved set as %XX; '/' is kept.
std::string PercentEncoded(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += char(c);
        } else {
            // The high four bits pick the first digit and the low four the second: byte 0xC3 gives
            // 12 and 3, so "%C3".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Names from URLs go through here before they are logged: at most 200 bytes are kept, and control
// characters such as line breaks become '?', so one message stays on one line.
std::string Printable(std::string_view text) {
    std::string out(text.substr(0, 200));
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Up to `digits` hex digits, all of the text.
bool ParseHex(std::string_view text, size_t digits, DWORD* out) {
    // The length limit keeps the value within a DWORD, as eight hex digits fill exactly 32 bits.
    // On failure *out is left as it was.
    if (text.empty() || text.size() > digits) return false;
    DWORD v = 0;
    for (char c : text) {
        int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + DWORD(d);
    }
    *out = v;
    return true;
}

// Takes the 32 digits as four groups of eight, with Innards[1] before Innards[0] in both halves;
// UnidText writes the same order. A bad digit in a later group leaves the earlier groups already
// stored, so the UNID may be used only when this returns true.
bool ParseUnid(std::string_view text, UNID* unid) {
    if (text.size() != 32) return false;
    return ParseHex(text.substr(0, 8), 8, &unid->File.Innards[1]) &&
           ParseHex(text.substr(8, 8), 8, &unid->File.Innards[0]) &&
           ParseHex(text.substr(16, 8), 8, &unid->Note.Innards[1]) &&
           ParseHex(text.substr(24, 8), 8, &unid->Note.Innards[0]);
}

std::string UnidText(const UNID& unid) {
    // Four groups of eight digits and the closing NUL make 33.
    char text[33];
    snprintf(text, sizeof text, "%08X%08X%08X%08X", unsigned(unid.File.Innards[1]),
             unsigned(unid.File.Innards[0]), unsigned(unid.Note.Innards[1]), unsigned(unid.Note.Innards[0]));
    return text;
}

HttpResponse Answer(std::string contentType, std::string body) {
    HttpResponse r;
    r.status = 200;
    r.reason = ReasonPhrase(200);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    r.body = std::move(body);
    return r;
}

// An image's type by its own signature.
const char* ImageType(const std::string& bytes) {
    // compare takes at most as many bytes as there are, so data shorter than a signature, or
    // empty, is simply unequal.
    if (bytes.compare(0, 4, "GIF8") == 0) return "image/gif";
    if (bytes.compare(0, 4, "\x89PNG") == 0) return "image/png";
    if (bytes.compare(0, 2, "\xFF\xD8") == 0) return "image/jpeg";
    if (bytes.compare(0, 2, "BM") == 0) return "image/bmp";
    return nullptr;
}

// Owns the database handle for the length of a request. ServeElement's object outlives the Note
// objects of the functions it calls, so notes are closed before their database.
class Database {
public:
    ~Database() {
        if (handle_) NSFDbClose(handle_);
    }
    DBHANDLE get() const { return handle_; }
    // 0 when opened with at least Reader access; else the status (ERR_NOACCESS when refused).
    STATUS Open(const std::string& path, const ElementUser& user) {
        DHANDLE names = NULLHANDLE;
        STATUS st = NSFBuildNamesList(user.anonymous ? "" : user.canonicalName.c_str(), 0, &names);
        if (st) return st;
        // The list counts as authenticated only for a user who has logged in; an anonymous one
        // keeps the flags the list was built with.
        if (!user.anonymous)
            if (auto* list = static_cast<NAMES_LIST*>(OSLockObject(names))) {
                list->Authenticated = NAMES_LIST_AUTHENTICATED | NAMES_LIST_PASSWORD_AUTHENTICATED;
                OSUnlockObject(names);
            }
        st = NSFDbOpenExtended(path.c_str(), 0, names, nullptr, &handle_, nullptr, nullptr);
        // The names list is freed before the status is looked at, so a failed open does not leak
        // it.
        OSMemFree(names);
        if (st) return st;
        WORD level = ACL_LEVEL_NOACCESS, flags = 0;
        // An open that succeeds is not enough: the access level is read as well, and one below
        // Reader becomes ERR_NOACCESS. The handle is kept in that case too, and the destructor
        // closes it.
        st = NSFDbAccessGet(handle_, &level, &flags);
        return st ? st : level < ACL_LEVEL_READER ? ERR_NOACCESS : NOERROR;
    }

private:
    DBHANDLE handle_ = NULLHANDLE;
};

// Owns a note handle. Out() lets an open call fill it in, and the destructor closes it on each
// return path. Out() does not close a handle already held, so it is meant for one open per object.
class Note {
public:
    ~Note() {
        if (handle_) NSFNoteClose(handle_);
    }
    NOTEHANDLE get() const { return handle_; }
    NOTEHANDLE* Out() { return &handle_; }

private:
    NOTEHANDLE handle_ = NULLHANDLE;
};

// The values (type word first) of a note's items of one name, in order.
std::vector<std::string> ItemValues(NOTEHANDLE note, const std::string& name) {
    std::vector<std::string> values;
    // The upper bound matters as well: the length is passed as a WORD, and a longer name would be
    // cut to a different length by the cast.
    if (name.empty() || name.size() > 0xFFFF) return values;  // never "the note's first item"
    BLOCKID item, value;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note, name.data(), WORD(name.size()), &item, nullptr, &value, &length);
    while (!st) {
        if (const char* bytes = static_cast<const char*>(OSLockBlock(value))) {
            // The bytes are copied while the block is locked, so the returned values stay valid
            // after the unlock. Their order gives the item numbers that picture URLs refer to.
            values.emplace_back(bytes, length);
            OSUnlockBlock(value);
        }
        st = NSFItemInfoNext(note, item, name.data(), WORD(name.size()), &item, nullptr, &value, &length);
    }
    return values;
}

// The names of the note's items stored as MIME parts, each once.
std::vector<std::string> MimeItemNames(NOTEHANDLE note) {
    std::vector<std::string> names;
    BLOCKID item, value;
    WORD type = 0;
    STATUS st = NSFItemInfo(note, nullptr, 0, &item, &type, &value, nullptr);
    // The walk ends after 4096 items, whatever their type, which bounds the work on a note with
    // very many items.
    for (size_t seen = 0; !st && seen < 4096; ++seen) {
        if (type == TYPE_MIME_PART) {
            char name[256] = "";
            WORD length = 0;
            NSFItemQuery(note, item, name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr);
            // The name is limited to the 255 bytes that the buffer can hold beside its NUL,
            // whatever length is reported.
            const std::string text(name, length < sizeof name ? length : sizeof name - 1);
            bool known = false;
            for (const std::string& n : names) known = known || Same(n, text);
            if (!known && !text.empty()) names.push_back(text);
        }
        const BLOCKID previous = item;
        st = NSFItemInfoNext(note, previous, nullptr, 0, &item, &type, &value, nullptr);
    }
    return names;
}

// A body stored as MIME reads as the rich text the filter's pages show of
// it, with the message's attachments, in the open note only: the pictures
// and attachments those pages name are then there.
void ReadMimeItems(NOTEHANDLE note, const MimeReader& readMime, const std::string& only = {}) {
    if (!readMime) return;
    for (const std::string& name : MimeItemNames(note))
        if ((only.empty() || Same(name, only)) && !readMime(note, name))
            AddInLogMessageText("HTTP: The MIME body '%s' could not be read as rich text", 0, name.c_str());
}

// Walks the records of consecutive item values from a position on, across
// the items' ends (a picture's records may go on in the next item).
class RecordCursor {
public:
    RecordCursor(const std::vector<std::string>& values, size_t item, size_t at)
        : values_(&values), item_(item), at_(at) {}

    // The next record, or false at the end (or at a damaged header).
    bool Next(WORD* signature, const char** record, DWORD* length) {
        // Each following item starts after its type word. The loop also passes over items that
        // hold nothing more than that word.
        while (item_ < values_->size() && at_ >= (*values_)[item_].size()) {
            ++item_;
            at_ = sizeof(WORD);
        }
        if (item_ >= values_->size()) return false;
        const std::string& v = (*values_)[item_];
        WORD headerSize = 0;
        // A record that claims more bytes than its item has left ends the walk, so callers may
        // read `length` bytes from `record` without a further check against the item.
        if (ODSReadRecordHeader(v.data() + at_, DWORD(v.size() - at_), signature, length, &headerSize) ||
            *length > v.size() - at_)
            return false;
        *record = v.data() + at_;
        // Records begin at even offsets: one of 7 bytes moves the position by 8. After an odd last
        // record the position may lie one past the end, which the >= test above accepts.
        at_ += *length + (*length & 1);
        return true;
    }

private:
    const std::vector<std::string>* values_;
    size_t item_;
    size_t at_;
};

// A little-endian 32-bit value at the offset.
DWORD ByteAt(const char* record, size_t offset) {
    const auto* b = reinterpret_cast<const unsigned char*>(record) + offset;
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
}

// Receives the converted GIF; the context is the string that PictureBytes passes to
// ConvertVadavBitmap. It replaces the string's content instead of adding to it.
STATUS KeepGif(void* context, const BYTE* gif, DWORD length, DWORD) {
    static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(gif), length);
    return NOERROR;
}

// The picture whose image or bitmap header is the cursor's next record: its
// file bytes (an old bitmap converted to GIF), or false.
bool PictureBytes(RecordCursor cursor, std::string* bytes) {
    WORD sig = 0;
    const char* record = nullptr;
    DWORD length = 0;
    if (!cursor.Next(&sig, &record, &length)) return false;
    if (sig == SIG_CD_IMAGEHEADER) {
        CDIMAGEHEADER header{};
        if (length < ODSLength(_CDIMAGEHEADER)) return false;
        // ODSReadMemory moves the pointer it is given, so it works on a copy and `record` keeps
        // pointing at the record's start.
        void* at = const_cast<char*>(record);
        ODSReadMemory(&at, _CDIMAGEHEADER, &header, 1);
        DWORD size = header.ImageDataSize;
        // A PNG's size is in the PNG header record between the image header
        // and its segments (the image header holds 0 then).
        RecordCursor next = cursor;
        // Looks ahead with a copy and takes it over only if the record is a PNG header; otherwise
        // the cursor still stands before the first segment. The lookahead overwrites sig, record
        // and length, which is why the image header has been read out before.
        if (next.Next(&sig, &record, &length) && sig == SIG_CD_PNGHEADER) {
            if (!size && length >= 8) size = ByteAt(record, 4);
            cursor = next;
        }
        // A size still at 0 means no usable length was found. The upper limit is applied before
        // any segment is copied.
        if (!size || size > kMaxElementBytes) return false;
        while (bytes->size() < size && cursor.Next(&sig, &record, &length) && sig == SIG_CD_IMAGESEGMENT) {
            CDIMAGESEGMENT segment{};
            // The length of the structure as stored, which may differ from sizeof in memory; the
            // picture's bytes start right after it.
            const DWORD fixed = ODSLength(_CDIMAGESEGMENT);
            if (length < fixed) return false;
            at = const_cast<char*>(record);
            ODSReadMemory(&at, _CDIMAGESEGMENT, &segment, 1);
            // Written as a subtraction, since adding to DataSize could overflow; `length < fixed`
            // was ruled out above, so this cannot wrap.
            if (segment.DataSize > length - fixed) return false;
            bytes->append(record + fixed, segment.DataSize);
        }
        // The total has to match exactly. With a size of 25000, segments of 10000, 10000 and 5000
        // succeed; a missing segment falls short, and a last one of 6000 overshoots to 26000, and
        // both give false.
        return bytes->size() == size;
    }
    if (sig != SIG_CD_BITMAPHEADER) return false;
    void* bitmap = nullptr;
    STATUS st = ConvertVadavBitmapRead(&bitmap, sig, record, length);
    // The header has started the conversion; the records that belong to it are fed in until
    // another kind appears. A skipped record is forgiven here, but not for the header itself.
    while (!st && cursor.Next(&sig, &record, &length) &&
           (sig == SIG_CD_BITMAPSEGMENT || sig == SIG_CD_COLORTABLE || sig == SIG_CD_PATTERNTABLE ||
            sig == SIG_CD_TRANSPARENTTABLE)) {
        st = ConvertVadavBitmapRead(&bitmap, sig, record, length);
        if (st == ERR_BITMAP_SKIPPED) st = NOERROR;
    }
    if (!st) st = ConvertVadavBitmap(bitmap, 0, 0, KeepGif, bytes);
    // Runs on success and on failure alike, so whatever the reader has built up is released.
    ConvertVadavBitmapFree(&bitmap);
    return !st && !bytes->empty();
}

HttpResponse ImageAnswer(std::string bytes) {
    const char* type = ImageType(bytes);
    // Bytes without a known signature are sent as plain binary data, and the nosniff header below
    // tells browsers not to guess a type of their own.
    HttpResponse r = Answer(type ? type : "application/octet-stream", std::move(bytes));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

// Answers a refusal: anonymous users are asked to log in, others are told no.
HttpResponse Refusal(const ElementUser& user) {
    return user.anonymous ? HostPage(401, "Authorization required.")
                          : HostPage(403, "You are not authorized to access this resource.");
}

// A failed read: refused, absent, or the server's own failure (logged).
HttpResponse Failure(STATUS st, const ElementUser& user, const char* what, const ElementAddress& address) {
    if (st == ERR_NOACCESS) return Refusal(user);
    if (st == ERR_MEMORY || st == ERR_FILE_IO) {
        AddInLogMessageText("HTTP: Could not read %s of %s", st, what, Printable(address.database).c_str());
        return HostPage(500, "The server could not complete the request.");
    }
    return HostPage(404, kNotFound);
}

// The id is either a UNID of 32 hex digits or a note ID of one to eight, such as "8FA". Both ways
// fill *unid, which ServeDocument needs for its path, and both open the note by it. A 32-digit
// text with a bad digit fails the second parse too, being longer than eight.
STATUS OpenDocument(DBHANDLE db, const std::string& id, NOTEHANDLE* note, UNID* unid) {
    DWORD noteId = 0;
    if (!ParseUnid(id, unid)) {
        ORIGINATORID oid{};
        WORD noteClass = 0;
        if (!ParseHex(id, 8, &noteId) || !noteId) return ERR_NOT_FOUND;
        STATUS st = NSFDbGetNoteInfo(db, noteId, &oid, nullptr, &noteClass);
        if (st) return st;
        // A note ID can point at any class of note, so only documents are let through here.
        if (!(noteClass & NOTE_CLASS_DOCUMENT)) return ERR_NOT_FOUND;
        unid->File = oid.File;
        unid->Note = oid.Note;
    }
    return NSFNoteOpenByUNID(db, unid, 0, note);
}

HttpResponse ServeImageResource(DBHANDLE db, const ElementAddress& address, const ElementUser& user) {
    NOTEID id = 0;
    STATUS st = NIFFindDesignNoteExt(db, ToLmbcs(address.name).c_str(), NOTE_CLASS_FORM, "+i", &id, 0);
    Note note;
    if (!st) st = NSFNoteOpen(db, id, 0, note.Out());
    if (st) return Failure(st, user, "an image resource", address);
    std::vector<std::string> values = ItemValues(note.get(), "$ImageData");
    // Starts behind the type word of the first value. If the note has no such item the vector is
    // empty, the first Next returns false, and the request ends in the log message and a 404.
    RecordCursor cursor(values, 0, sizeof(WORD));
    WORD sig = 0;
    const char* record = nullptr;
    DWORD length = 0;
    // The picture is the first image or bitmap header of the item.
    for (RecordCursor before = cursor; cursor.Next(&sig, &record, &length); before = cursor) {
        if (sig != SIG_CD_IMAGEHEADER && sig != SIG_CD_BITMAPHEADER) continue;
        std::string bytes;
        if (PictureBytes(before, &bytes)) return ImageAnswer(std::move(bytes));
        // Only the first header counts; if its picture cannot be read, later ones are not tried.
        break;
    }
    AddInLogMessageText("HTTP: The image resource '%s' of %s holds no readable picture", 0,
                        Printable(address.name).c_str(), Printable(address.database).c_str());
    return HostPage(404, kNotFound);
}

HttpResponse ServePicture(DBHANDLE db, const ElementAddress& address, const ElementUser& user,
                          const MimeReader& readMime) {
    Note note;
    UNID unid{};
    STATUS st = OpenDocument(db, address.document, note.Out(), &unid);
    if (st) return Failure(st, user, "a document", address);
    // Must come before ItemValues: the item number and offset in the URL refer to the converted
    // rich text, not to the MIME parts.
    ReadMimeItems(note.get(), readMime, ToLmbcs(address.name));
    std::vector<std::string> values = ItemValues(note.get(), ToLmbcs(address.name));
    size_t item = address.itemIndex, at = address.offset;
    // Both numbers come from the URL. The offset counts from the start of the value, type word
    // included, so anything under 2 is invalid. An offset equal to the size is let through: for a
    // first item of 40000 bytes, 0x9C40 makes the cursor go on at byte 2 of the second.
    if (item >= values.size() || at < sizeof(WORD) || at > values[item].size())
        return HostPage(404, kNotFound);
    std::string bytes;
    // At the very end of an item the picture's header opens the next one.
    if (!PictureBytes(RecordCursor(values, item, at), &bytes)) return HostPage(404, kNotFound);
    return ImageAnswer(std::move(bytes));
}

// Reads the attachment's bytes.
STATUS CollectBytes(const BYTE* bytes, DWORD length, void* context) {
    auto* out = static_cast<std::string*>(context);
    // Tested before appending, so the string does not grow past the limit; the portion that would
    // exceed it is refused with an error status.
    if (out->size() + length > kMaxElementBytes) return ERR_MEMORY;
    out->append(reinterpret_cast<const char*>(bytes), length);
    return NOERROR;
}

// The $FILE item whose stored name, in UTF-8, is `name` (case ignored).
bool FindAttachment(NOTEHANDLE note, const std::string& name, BLOCKID* found) {
    BLOCKID item, value;
    DWORD length = 0;
    STATUS st = NSFItemInfo(note, "$FILE", 5, &item, nullptr, &value, &length);
    for (; !st; st = NSFItemInfoNext(note, item, "$FILE", 5, &item, nullptr, &value, &length)) {
        const char* base = static_cast<const char*>(OSLockBlock(value));
        // The `continue` still runs the loop's own step, so an item that cannot be locked is
        // passed over and the search goes on.
        if (!base) continue;
        bool match = false;
        // The type word and the stored FILEOBJECT take 2 + 36 bytes, so a shorter value has no
        // room for a name and is not read.
        if (length >= sizeof(WORD) + kFileObjectCanonical) {
            FILEOBJECT object{};
            void* at = const_cast<char*>(base + sizeof(WORD));
            ODSReadMemory(&at, _FILEOBJECT, &object, 1);
            // ODSReadMemory has moved `at` past the structure, to the file name.
            const char* stored = static_cast<const char*>(at);
            // The name must end within the value: in one of 50 bytes it starts at 38, so at most
            // 12 bytes are accepted.
            if (object.FileNameLength <= length - DWORD(stored - base)) {
                std::string utf8 = ToUtf8(std::string_view(stored, object.FileNameLength));
                match = !utf8.empty() && Same(utf8, name);
            }
        }
        // Reached with or without a match, so the block is unlocked before the function returns or
        // goes to the next item.
        OSUnlockBlock(value);
        if (match) {
            *found = item;
            return true;
        }
    }
    return false;
}

// "attachment" always (the bytes never open as a page of this server), the
// name in ASCII and, when it has more, in UTF-8 as well.
std::string Disposition(const std::string& name) {
    std::string plain;
    bool ascii = true;
    for (unsigned char c : name) {
        // A quote or backslash would break the quoted form, and a control character could break
        // the header line, so these become '_' as well and also bring in the encoded form.
        bool safe = c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        ascii = ascii && safe;
        // UTF-8 continuation bytes have the top bits 10 and add nothing. "Zürich.pdf" becomes
        // "Z_rich.pdf" in the plain form and "Z%C3%BCrich.pdf" in the encoded one.
        if ((c & 0xC0) != 0x80) plain += safe ? char(c) : '_';  // one '_' for a whole character
    }
    std::string value = "attachment; filename=\"" + plain + "\"";
    if (!ascii) value += "; filename*=UTF-8''" + PercentEncoded(name);
    return value;
}

HttpResponse ServeAttachment(DBHANDLE db, const ElementAddress& address, const ElementUser& user,
                             const std::string& htmlDirectory, const MimeReader& readMime) {
    Note note;
    UNID unid{};
    STATUS st = OpenDocument(db, address.document, note.Out(), &unid);
    if (st) return Failure(st, user, "a document", address);
    // Converts all MIME items, not one by name, because the URL of an attachment does not say
    // which body it came with.
    ReadMimeItems(note.get(), readMime);
    BLOCKID item{};
    // The full name is looked up first, so an attachment really called "plan.pdf.icon.gif" wins
    // over the icon for "plan.pdf".
    if (!FindAttachment(note.get(), address.name, &item)) {
        // A page shows an attachment with its icon "<name>.icon.gif"; a note
        // that keeps none gets the server's file icon.
        static const char kIcon[] = ".icon.gif";
        // For a name shorter than the suffix the subtraction wraps to a huge count, and substr
        // then returns the whole name; the EndsWith test below turns such names away before `file`
        // is used.
        std::string file = address.name.substr(0, address.name.size() - (sizeof kIcon - 1));
        BLOCKID base{};
        if (!EndsWith(address.name, kIcon) || !FindAttachment(note.get(), file, &base) ||
            htmlDirectory.empty())
            return HostPage(404, kNotFound);
        std::ifstream in(htmlDirectory + "/icons/attachment.gif", std::ios::binary);
        std::ostringstream icon;
        icon << in.rdbuf();
        // The stream state shows a file that could not be opened, the empty string one without
        // content.
        if (!in || icon.str().empty()) return HostPage(404, kNotFound);
        return ImageAnswer(icon.str());
    }
    std::string bytes;
    st = NSFNoteExtractWithCallback(note.get(), item, nullptr, 0, CollectBytes, &bytes);
    // An attachment past the size limit ends here too, because CollectBytes reports an error; the
    // partly filled string is dropped.
    if (st) {
        AddInLogMessageText("HTTP: Could not read the attachment '%s' of %s", st,
                            Printable(address.name).c_str(), Printable(address.database).c_str());
        return HostPage(500, "The server could not complete the request.");
    }
    HttpResponse r = Answer(ContentTypeFor(address.name), std::move(bytes));
    r.headers.emplace_back("Content-Disposition", Disposition(address.name));
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

HttpResponse ServeDocument(DBHANDLE db, const ElementAddress& address, const ElementUser& user,
                           const FilterPage& renderPage) {
    Note note;
    UNID unid{};
    // The note is not rendered from here. Opening it applies the user's access before the filter
    // is called and turns a short note ID into the UNID that the path needs.
    STATUS st = OpenDocument(db, address.document, note.Out(), &unid);
    if (st) return Failure(st, user, "a document", address);
    // The filter renders the Body as it does for its own route.
    return renderPage("/" + PercentEncoded(address.database) + "/api/tolvo/documents/" + UnidText(unid) +
                      "/rtitems/Body?format=html");
}

}  // namespace

std::optional<ElementAddress> ParseElementAddress(std::string_view url) {
    const size_t mark = url.find('?');
    // Without the test for npos, mark + 1 would wrap to 0 and the whole URL would be taken as the
    // query.
    const std::string_view query = mark == std::string_view::npos ? "" : url.substr(mark + 1);
    // No part can end in ".nsf" (a static file's path, mostly); a path
    // without '%' is its own decoded form.
    const std::string_view path = url.substr(0, mark);
    if (path.find('%') == std::string_view::npos && !ContainsNoCase(path, ".nsf")) return std::nullopt;
    auto relative = SafeRelativePath(path);
    if (!relative || !ContainsNoCase(*relative, ".nsf")) return std::nullopt;
    std::vector<std::string> segments;
    // Using <= keeps the empty segment after a closing '/', so "crm.nsf/" gives two segments and
    // does not pass for "crm.nsf".
    for (size_t at = 0; at <= relative->size();) {
        size_t slash = relative->find('/', at);
        if (slash == std::string::npos) slash = relative->size();
        segments.push_back(relative->substr(at, slash - at));
        at = slash + 1;
    }
    // The first segment ending in ".nsf" closes the database path and the rest addresses the
    // element. "sales/crm.nsf/0/8FA/$FILE/plan.pdf" gives nsf = 1, the database "sales/crm.nsf"
    // and four remaining segments.
    size_t nsf = 0;
    while (nsf < segments.size() && !EndsWith(segments[nsf], ".nsf")) ++nsf;
    if (nsf == segments.size()) return std::nullopt;

    for (const std::string& segment : segments)
        if (segment.size() > kMaxName) return std::nullopt;
    ElementAddress a;
    for (size_t i = 0; i <= nsf; ++i) a.database += (i ? "/" : "") + segments[i];
    std::vector<std::string> rest(segments.begin() + long(nsf) + 1, segments.end());
    const std::string_view command = query.substr(0, query.find('&'));
    // The leading '&' means the parameter counts only after the command, not in its place. The
    // copy to a string supplies the closing NUL that strcasestr needs and a view lacks.
    const bool fieldFormat = strcasestr(std::string(query).c_str(), "&FieldElemFormat=") != nullptr;

    if (rest.size() == 1 && Same(command, "OpenImageResource")) {
        a.kind = ElementAddress::Kind::ImageResource;
        a.name = rest[0];
        return a;
    }
    if (rest.size() == 2 && Same(command, "OpenDocument")) {
        a.kind = ElementAddress::Kind::Document;
        a.view = rest[0];
        a.document = rest[1];
        return a;
    }
    if (rest.size() != 4) return std::nullopt;
    a.view = rest[0];
    a.document = rest[1];
    // A "$FILE" segment together with FieldElemFormat is not an attachment; it falls through and
    // is read as a picture in an item of that name.
    if (Same(rest[2], "$FILE") && !fieldFormat && (command.empty() || Same(command, "OpenElement"))) {
        a.kind = ElementAddress::Kind::Attachment;
        a.name = rest[3];
        return a;
    }
    // <item>/<n>.<offset>: the item's number in decimal, the offset in hex.
    const size_t point = rest[3].find('.');
    // The first character that is not a digit must be the point, with one to four digits before
    // it. The number is therefore at most 9999, and stoul below can neither throw nor exceed an
    // unsigned. "1.9C40" gives item 1 and offset 40000.
    if (!Same(command, "OpenElement") || !fieldFormat || point == 0 || point == std::string::npos ||
        point > 4 || rest[3].find_first_not_of("0123456789") != point)
        return std::nullopt;
    DWORD offset = 0;
    if (!ParseHex(std::string_view(rest[3]).substr(point + 1), 8, &offset)) return std::nullopt;
    a.kind = ElementAddress::Kind::Picture;
    a.name = rest[2];
    a.itemIndex = unsigned(std::stoul(rest[3].substr(0, point)));
    a.offset = offset;
    return a;
}

// Checks run from cheap to costly: the method, then anonymous access, then opening the database,
// so a refused request does not reach the database. HEAD takes the same path as GET, and the
// response returned for it carries its body.
HttpResponse ServeElement(const ElementAddress& address, const HttpRequest& request, const ElementUser& user,
                          const std::string& htmlDirectory, const FilterPage& renderPage,
                          const MimeReader& readMime) {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse r = HostPage(405, "The method is not allowed for this URL.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    // The same rule as the filter's routes: anonymous only where allowed.
    if (user.anonymous && OSGetEnvironmentLong("KorbaneDSAPIAllowAnonymous") == 0) return Refusal(user);
    Database db;
    if (STATUS st = db.Open(address.database, user)) return Failure(st, user, "the database", address);
    switch (address.kind) {
        case ElementAddress::Kind::ImageResource:
            return ServeImageResource(db.get(), address, user);
        case ElementAddress::Kind::Attachment:
            return ServeAttachment(db.get(), address, user, htmlDirectory, readMime);
        case ElementAddress::Kind::Picture:
            return ServePicture(db.get(), address, user, readMime);
        case ElementAddress::Kind::Document:
            // Leaves the switch for the call at the end, so the function closes with a return.
            break;
    }
    return ServeDocument(db.get(), address, user, renderPage);
}

}  // namespace tolvo::host
