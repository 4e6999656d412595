/* The parser adapter over HTML Tidy (public API only). The whole input is
 * first read through the import's character stream into UTF-8, where the
 * characters the import treats apart from Tidy are replaced by private-use
 * marks: non-breaking-space entities, the LMBCS non-breaking byte, numeric
 * references to 160, the blanks the import keeps at element edges and, for
 * raw input, every byte above 127. The nesting of the markup and the
 * attributes of its tags are measured before Tidy sees a byte; Tidy then
 * parses the staged text, its tree is copied into the import's nodes and
 * text buffer (where the marks are resolved, element edges trimmed by the
 * import's rules, and each element matched with its start tag in the
 * source) and the Tidy document is released. */
#include "import/parser.h"

#include <strings.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "import/blanks.h"
#include "import/origins.h"
#include "render/entities.h"

html_parser_settings html_settings = {};

namespace {

/* Private-use marks of the staged text. */
const DWORD kMarkNbspEntity = 0xE000; /* "&nbsp;" or a reference to 32 */
const DWORD kMarkNbspByte = 0xE001;   /* the byte 0xFF of LMBCS text */
const DWORD kMarkRef160 = 0xE002;     /* a numeric reference to 160 */
const DWORD kMarkKeptBlank = HTML_MARK_KEPT_BLANK; /* a blank the parser must not trim */
const DWORD kRawByteBase = 0xF700;    /* raw input: byte b (0x80..0xFF) as 0xF700 + b */

struct process_start {
    process_start() { html_settings.char_encoding = ENC_UTF8; }
} const set_process_defaults;

void AppendUtf8(std::string& out, DWORD c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back((char)c);
    } else if (c < 0x800) {
        out.push_back((char)(0xC0 | (c >> 6)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back((char)(0xE0 | (c >> 12)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    } else {
        out.push_back((char)(0xF0 | (c >> 18)));
        out.push_back((char)(0x80 | ((c >> 12) & 0x3F)));
        out.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        out.push_back((char)(0x80 | (c & 0x3F)));
    }
}

bool IsDigits(const std::string& text, size_t from, bool hex) {
    if (from >= text.size()) return false;
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return false;
    }
    return true;
}

/* The mark a character reference stands for, or 0 for one Tidy reads. */
DWORD MarkOfReference(const std::string& name) {
    if (name == "nbsp") return kMarkNbspEntity;
    unsigned long value = 0;
    if (name.size() > 2 && name[0] == '#' && name[1] == 'x' && IsDigits(name, 2, true) && name.size() < 12)
        value = std::strtoul(name.c_str() + 2, nullptr, 16);
    else if (name.size() > 1 && name[0] == '#' && IsDigits(name, 1, false) && name.size() < 12)
        value = std::strtoul(name.c_str() + 1, nullptr, 10);
    else
        return 0;
    if (value == 32) return kMarkNbspEntity;
    if (value == 160) return kMarkRef160;
    return 0;
}

bool IsNameChar(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#';
}

const unsigned long long kLowBits = 0x0101010101010101ull;
const unsigned long long kHighBits = 0x8080808080808080ull;

/* The high bit of each byte of the word that is 0; the lowest one set is
 * always right (a wrong one can only follow a 0 byte). */
unsigned long long ZeroBytes(unsigned long long word) {
    return (word - kLowBits) & ~word & kHighBits;
}

/* How many of the word's bytes, first byte lowest, come before the first
 * that is above 127, "&" or a line feed (8 for none). */
DWORD PlainBytes(unsigned long long word) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    const unsigned long long stops =
        (word & kHighBits) | ZeroBytes(word ^ (kLowBits * '&')) | ZeroBytes(word ^ (kLowBits * '\n'));
    return stops ? (DWORD)std::countr_zero(stops) / 8 : 8;
}

/* Reads the whole stream into UTF-8 with the marks. */
class Stager {
public:
    Stager(html_input* in, std::string& out) : in_(in), out_(out) {}

    void Run() {
        for (;;) {
            if (!has_pending_) CopyPlainRun();
            int c = Next();
            if (c == END_OF_STREAM) return;
            if (c == '&' && !in_->nbsp) {
                Reference();
                continue;
            }
            Put(c, in_->nbsp && !in_->end_of_file);
        }
    }

private:
    /* Text in memory: a run of ASCII bytes goes across as the character
     * loop below would copy it, with the stream's place kept; so do the
     * references in it that Tidy reads as written (one per word of accented
     * text), the marked ones being left to the loop. */
    void CopyPlainRun() {
        html_input* in = in_;
        if (in->file || !in->text || in->pushed || in->encoding == ENC_ISO2022) return;
        const char* text = in->text;
        const DWORD start = in->position;
        DWORD at = start;
        DWORD line = in->curline, column = in->curcol;
        const DWORD length = in->text_length;
        for (; at < length; ++at) {
            /* Eight bytes at a time up to the first above 127, "&" or line
             * feed: those before it take one column each. */
            while (length - at >= 8) {
                unsigned long long word;
                std::memcpy(&word, text + at, 8);
                const DWORD plain = PlainBytes(word);
                at += plain;
                column += plain;
                if (plain < 8) break;
            }
            if (at == length) break;
            const unsigned char b = (unsigned char)text[at];
            if (b == '&') {
                const DWORD after = PlainReferenceEnd(text, at, length);
                if (!after) break;
                column += after - at;
                at = after - 1;
                continue;
            }
            if (b >= 0x80) break;
            if (b == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        if (at == start) return;
        out_.append(text + start, at - start);
        in->position = at;
        in->curline = line;
        in->curcol = column;
        in->nbsp = 0;
        in->end_of_file = 0;
    }
    /* After the "&" at at: the end of a reference that goes to Tidy as
     * written (as Reference would copy it, its name read the same way), when
     * the character after it lies in the text; else 0. */
    static DWORD PlainReferenceEnd(const char* text, DWORD at, DWORD length) {
        DWORD end = at + 1;
        while (end < length && end - at <= 11 && IsNameChar((unsigned char)text[end])) ++end;
        if (end == length) return 0;
        const DWORD name_length = end - at - 1;
        if (name_length && text[at + 1] == '#') return 0;
        if (name_length == 4 && std::memcmp(text + at + 1, "nbsp", 4) == 0) return 0;
        return end;
    }
    int Next() {
        if (has_pending_) {
            has_pending_ = false;
            in_->nbsp = pending_nbsp_;
            in_->end_of_file = pending_end_;
            return pending_;
        }
        return ReadCharFromStream(in_);
    }
    void Put(int c, bool nbsp) {
        if (nbsp) {
            AppendUtf8(out_, kMarkNbspByte);
        } else if (in_->encoding == ENC_RAW && c >= 0x80 && c <= 0xFF) {
            AppendUtf8(out_, kRawByteBase + (DWORD)c);
        } else if (c >= (int)kMarkNbspEntity && c <= (int)kMarkKeptBlank) {
            AppendUtf8(out_, 0xFFFD);
        } else {
            AppendUtf8(out_, (DWORD)c);
        }
    }
    /* After "&": a reference the import reads itself becomes its mark;
     * anything else goes on to Tidy as written. */
    void Reference() {
        std::string name;
        int c;
        for (;;) {
            c = Next();
            if (c == END_OF_STREAM || in_->nbsp || !IsNameChar(c) || name.size() > 10) break;
            name.push_back((char)c);
        }
        DWORD mark = MarkOfReference(name);
        if (mark) {
            AppendUtf8(out_, mark);
            if (c == ';') return;
        } else {
            out_.push_back('&');
            out_.append(name);
        }
        if (c != END_OF_STREAM) {
            pending_ = c;
            pending_nbsp_ = in_->nbsp;
            pending_end_ = in_->end_of_file;
            has_pending_ = true;
        }
    }

    html_input* in_;
    std::string& out_;
    int pending_ = 0;
    DWORD pending_nbsp_ = 0;
    DWORD pending_end_ = 0;
    bool has_pending_ = false;
};

/* A set of lower-case element names filed by their first byte: every tag of
 * the markup is tested, as written, and the first byte leaves one or two
 * names to compare. */
template <size_t N>
class NameSet {
public:
    explicit NameSet(const std::string_view (&names)[N]) {
        for (const std::string_view& name : names) by_first_[(unsigned char)name[0]].push_back(name);
    }
    /* Whether the set holds the name, ignoring its case. */
    bool Holds(const char* name, size_t length) const {
        if (!length) return false;
        for (const std::string_view& n : by_first_[(unsigned char)Lower(name[0])])
            if (n.size() == length && Same(n.data(), name, length)) return true;
        return false;
    }

private:
    static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }
    /* Names are short: compared inline rather than by a call. */
    static bool Same(const char* lower, const char* written, size_t length) {
        for (size_t i = 0; i < length; ++i)
            if (lower[i] != Lower(written[i])) return false;
        return true;
    }

    std::vector<std::string_view> by_first_[256];
};

/* Elements that do not deepen the nesting: those whose end the parser
 * infers, which never nest by themselves, and the empty ones; the name as
 * written, in any case. */
bool Uncounted(const char* name, size_t length) {
    static constexpr std::string_view kNames[] = {
        /* The end inferred. */
        "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th", "thead", "tbody", "tfoot", "colgroup", "rb",
        "rt", "rp", "rtc",
        /* Empty. */
        "br", "img", "hr", "input", "meta", "link", "area", "base", "col", "param", "embed", "source", "track",
        "wbr", "frame", "basefont", "isindex", "keygen", "spacer", "bgsound", "v:imagedata", "w:wrap", "button"};
    static const NameSet set(kNames);
    return set.Holds(name, length);
}

/* Report counting: the errors that keep an import from converting. Tidy 5
 * reports as errors what the import's documents routinely hold (elements it
 * does not know, elements of other HTML versions, the checks of HTML5):
 * those count as warnings. */
struct report_counts {
    DWORD errors = 0;
    DWORD warnings = 0;
};

bool ErrorForgiven(uint code) {
    switch (code) {
    case UNKNOWN_ELEMENT:
    case UNKNOWN_ELEMENT_LOOKS_CUSTOM:
    case PROPRIETARY_ELEMENT:
    case ELEMENT_VERS_MISMATCH_ERROR:
    case REMOVED_HTML5:
    case BAD_SUMMARY_HTML5:
    case MISSING_TITLE_ELEMENT:
        return true;
    default:
        return false;
    }
}

Bool TIDY_CALL CountReport(TidyMessage message) {
    TidyDoc doc = tidyGetMessageDoc(message);
    report_counts* counts = static_cast<report_counts*>(tidyGetAppData(doc));
    if (counts) {
        TidyReportLevel level = tidyGetMessageLevel(message);
        if (level == TidyError || level == TidyBadDocument || level == TidyFatal) {
            if (ErrorForgiven(tidyGetMessageCode(message)))
                ++counts->warnings;
            else
                ++counts->errors;
        } else if (level == TidyWarning) {
            ++counts->warnings;
        }
    }
    return no; /* reports go nowhere */
}

/* The tidy input source over the staged text. */
struct staged_source {
    const unsigned char* begin;
    const unsigned char* at;
    const unsigned char* end;
};
int TIDY_CALL StagedByte(void* data) {
    staged_source* source = static_cast<staged_source*>(data);
    if (source->at == source->end) return (int)EndOfStream;
    return *source->at++;
}
void TIDY_CALL StagedUnget(void* data, byte) {
    staged_source* source = static_cast<staged_source*>(data);
    if (source->at != source->begin) --source->at;
}
Bool TIDY_CALL StagedEnd(void* data) {
    staged_source* source = static_cast<staged_source*>(data);
    return source->at == source->end ? yes : no;
}

/* Raw input: a character reference's value as the NLS translation gives it. */
void AppendTranslated(std::string& out, DWORD value) {
    NLS_PINFO info = nullptr;
    BYTE source[6] = {0, 0, 0, 0, 0, 0};
    std::memcpy(source, &value, 4);
    BYTE target[6] = {0, 0, 0, 0, 0, 0};
    WORD size = 6;
    if (NLS_load_charset(NLS_CS_UTF8, &info) == 0 && info) {
        NLS_STATUS status = NLS_translate(source, NLS_NULLTERM, target, &size, NLS_SOURCEISUNICODE, info);
        NLS_unload_charset(info);
        if (status == 0) {
            out.append(reinterpret_cast<const char*>(target), size > 6 ? 6 : size);
            return;
        }
    }
    out.push_back((char)(value & 0xFF));
}

/* The library's memory for one document. Small blocks are carved from large
 * chunks and kept on free lists by size, larger ones come from the heap and
 * are linked so that none outlives the arena: releasing the document is then
 * dropping a few chunks instead of freeing block by block. Without memory the
 * parse is left (the library cannot go on after a failed allocation) and
 * everything it held goes with the arena.
 *
 * Once the parse is over (Freeze), the tree copy tells the arena of each
 * block it has read for the last time (Passed): a chunk whose every live
 * block is passed goes back at once, so that the library's document shrinks
 * while the import's own tree grows. Blocks the copy never names (the
 * document's own tables) keep their chunks to the end. */
class TidyArena {
public:
    TidyArena() : handle_{{&kVtbl}, this} {}
    ~TidyArena() {
        Drop();
        CoolArenaChunks(); /* what the tree did not take of those handed on */
    }
    TidyArena(const TidyArena&) = delete;
    TidyArena& operator=(const TidyArena&) = delete;

    TidyAllocator* Allocator() { return &handle_.base; }

    /* Where a failed allocation leaves the parse to, while guarded is set. */
    std::jmp_buf jump;
    bool guarded = false;

    /* The most the document may hold, chunks and heap blocks together. The
     * library loops on some malformed markup, taking memory on every turn:
     * past this the parse is abandoned (runaway set) as if memory had run out. */
    void SetBudget(size_t bytes) { budget_ = bytes; }
    bool runaway = false;

    /* The parse is over: freed blocks are not handed out again, and a later
     * block (none is expected) comes from a chunk of its own, so that the
     * chunks of the document can go as the copy passes them. */
    void Freeze() {
        for (void*& head : free_) head = nullptr;
        chunk_at_ = chunk_end_ = nullptr;
        frozen_ = true;
    }

    /* The copy has read the block at p for the last time. Anything but a
     * small block of a chunk of this arena, and a block named twice, is
     * left alone. */
    void Passed(const void* p) {
        if (!frozen_ || !p || chunks_.empty()) return;
        const char* at = static_cast<const char*>(p);
        /* The chunk holding p: the last one starting at or before it. The
         * copy passes blocks mostly in the order they were taken, so the
         * chunk of the block before is tried first; a released one may
         * share its place with a later chunk, and is searched past. */
        size_t index = last_passed_;
        if (index >= chunks_.size() || chunks_[index].released || at < chunks_[index].start ||
            at >= chunks_[index].start + chunks_[index].size) {
            size_t low = 0, high = by_address_.size();
            while (high - low > 1) {
                const size_t mid = (low + high) / 2;
                if (chunks_[by_address_[mid]].start <= at)
                    low = mid;
                else
                    high = mid;
            }
            index = last_passed_ = by_address_[low];
        }
        chunk_info& chunk = chunks_[index];
        if (at < chunk.start + sizeof(size_t) || at >= chunk.start + chunk.size || chunk.released) return;
        size_t& word = Word(const_cast<void*>(p));
        if ((word & kLargeFlag) || (word & kPassedFlag) || (word >> kIndexShift) != index) return;
        const size_t room = word & kRoomMask;
        if (!room || room > kSmallMax || at + room > chunk.start + chunk.size) return;
        word |= kPassedFlag;
        if (chunk.live && --chunk.live == 0) Release(chunk);
    }

private:
    /* What the library hands back to the callbacks. */
    struct handle {
        TidyAllocator base;
        TidyArena* arena;
    };
    static constexpr size_t kGrain = 8;
    /* The library takes and gives back a 2048-byte buffer for every message
     * it formats: blocks of that size are small, so that they come from the
     * free lists rather than the heap. */
    static constexpr size_t kSmallMax = 2048;
    static constexpr size_t kClasses = kSmallMax / kGrain + 1;
    /* A block's word, just before it: a heap block's room with kLargeFlag
     * (its links before the word), or a small block's room, kPassedFlag once
     * the copy has passed it, and the index of its chunk from kIndexShift on. */
    static constexpr size_t kLargeFlag = 1;
    static constexpr size_t kPassedFlag = 2;
    static constexpr size_t kRoomMask = 0xFFFFFFF8u;
    static constexpr unsigned kIndexShift = 32;

    struct large_header {
        large_header* prev;
        large_header* next;
        size_t word;
    };

    static size_t& Word(void* block) { return static_cast<size_t*>(block)[-1]; }
    static large_header* LargeOf(void* block) {
        return reinterpret_cast<large_header*>(static_cast<char*>(block) - sizeof(large_header));
    }
    static size_t Room(size_t word) { return (word & kLargeFlag) ? word & ~kLargeFlag : word & kRoomMask; }

    void* Alloc(size_t size) {
        if (size > kSmallMax) return AllocLarge(size);
        size_t cls = size ? (size + kGrain - 1) / kGrain : 1;
        if (void* block = free_[cls]) {
            free_[cls] = *static_cast<void**>(block);
            ++chunks_[Word(block) >> kIndexShift].live;
            return block;
        }
        size_t need = sizeof(size_t) + cls * kGrain;
        if ((size_t)(chunk_end_ - chunk_at_) < need && !NewChunk()) return Fail();
        void* block = chunk_at_ + sizeof(size_t);
        chunk_at_ += need;
        const size_t index = chunks_.size() - 1;
        Word(block) = cls * kGrain | (index << kIndexShift);
        ++chunks_[index].live;
        return block;
    }

    void* AllocLarge(size_t size) {
        if (size > (size_t)-1 / 2 || !Within(size)) return Fail();
        large_header* h = static_cast<large_header*>(std::malloc(sizeof(large_header) + size));
        if (!h) return Fail();
        h->word = size | kLargeFlag;
        large_bytes_ += size;
        Link(h);
        return h + 1;
    }

    void* Realloc(void* block, size_t size) {
        if (!block) return Alloc(size);
        size_t word = Word(block);
        size_t room = Room(word);
        if (size <= room) return block;
        if (!(word & kLargeFlag) || size <= kSmallMax) {
            void* moved = Alloc(size);
            if (!moved) return nullptr;
            std::memcpy(moved, block, room);
            Free(block);
            return moved;
        }
        if (size > (size_t)-1 / 2 || !Within(size - room)) return Fail();
        large_header* h = LargeOf(block);
        Unlink(h);
        large_header* grown = static_cast<large_header*>(std::realloc(h, sizeof(large_header) + size));
        if (!grown) {
            Link(h);
            return Fail();
        }
        grown->word = size | kLargeFlag;
        large_bytes_ += size - room;
        Link(grown);
        return grown + 1;
    }

    void Free(void* block) {
        if (!block) return;
        size_t word = Word(block);
        if (word & kLargeFlag) {
            large_header* h = LargeOf(block);
            large_bytes_ -= word & ~kLargeFlag;
            Unlink(h);
            std::free(h);
            return;
        }
        chunk_info& chunk = chunks_[word >> kIndexShift];
        if (!(word & kPassedFlag) && chunk.live) --chunk.live;
        if (frozen_) {
            if (!chunk.live && !chunk.released) Release(chunk);
            return;
        }
        size_t cls = (word & kRoomMask) / kGrain;
        *static_cast<void**>(block) = free_[cls];
        free_[cls] = block;
    }

    struct chunk_info {
        char* start;
        size_t size;
        size_t live; /* blocks handed out and neither freed nor passed */
        bool released;
    };

    bool NewChunk() {
        size_t size = 0;
        if (chunks_.size() >= ((size_t)1 << 31)) return false;
        try {
            if (chunks_.size() == chunks_.capacity()) {
                chunks_.reserve(2 * chunks_.size() + 16);
                by_address_.reserve(chunks_.capacity());
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        char* chunk = static_cast<char*>(TakeArenaChunk(held_, &size));
        if (!chunk) return false;
        if (!Within(size)) {
            GiveArenaChunk(chunk, size);
            return false;
        }
        chunks_.push_back({chunk, size, 0, false});
        /* Kept in address order for Passed. */
        const size_t index = chunks_.size() - 1;
        auto place = by_address_.end();
        while (place != by_address_.begin() && chunks_[*(place - 1)].start > chunk) --place;
        by_address_.insert(place, index);
        held_ += size;
        chunk_at_ = chunk;
        chunk_end_ = chunk + size;
        return true;
    }

    /* Once frozen, a chunk goes while the tree copy runs: the tree's next
     * chunk takes its pages as they are. */
    void Release(chunk_info& chunk) {
        chunk.released = true;
        GiveArenaChunk(chunk.start, chunk.size, frozen_);
    }

    void Link(large_header* h) {
        h->prev = nullptr;
        h->next = large_;
        if (large_) large_->prev = h;
        large_ = h;
    }
    void Unlink(large_header* h) {
        if (h->prev)
            h->prev->next = h->next;
        else
            large_ = h->next;
        if (h->next) h->next->prev = h->prev;
    }

    /* Whether more bytes stay within the budget; marks the parse runaway when not. */
    bool Within(size_t more) {
        if (held_ + large_bytes_ + more <= budget_) return true;
        runaway = true;
        return false;
    }

    void* Fail() {
        if (guarded) {
            guarded = false;
            std::longjmp(jump, 1);
        }
        return nullptr;
    }

    void Drop() {
        frozen_ = false; /* no tree takes these: their pages go at once */
        for (chunk_info& chunk : chunks_)
            if (!chunk.released) Release(chunk);
        chunks_.clear();
        by_address_.clear();
        held_ = 0;
        large_bytes_ = 0;
        while (large_) {
            large_header* next = large_->next;
            std::free(large_);
            large_ = next;
        }
        chunk_at_ = chunk_end_ = nullptr;
    }

    static TidyArena* Of(TidyAllocator* self) { return reinterpret_cast<handle*>(self)->arena; }
    static void* TIDY_CALL VAlloc(TidyAllocator* self, size_t size) { return Of(self)->Alloc(size); }
    static void* TIDY_CALL VRealloc(TidyAllocator* self, void* block, size_t size) {
        return Of(self)->Realloc(block, size);
    }
    static void TIDY_CALL VFree(TidyAllocator* self, void* block) { Of(self)->Free(block); }
    static void TIDY_CALL VPanic(TidyAllocator* self, ctmbstr) { Of(self)->Fail(); }
    static const TidyAllocatorVtbl kVtbl;
    static_assert(std::is_standard_layout<handle>::value, "the allocator leads its handle");

    handle handle_;
    std::vector<chunk_info> chunks_;
    std::vector<size_t> by_address_; /* indexes of chunks_, by start address */
    size_t held_ = 0;
    size_t large_bytes_ = 0;
    size_t budget_ = (size_t)-1;
    char* chunk_at_ = nullptr;
    char* chunk_end_ = nullptr;
    large_header* large_ = nullptr;
    size_t last_passed_ = 0; /* the chunk of the block Passed last */
    bool frozen_ = false;
    void* free_[kClasses] = {};
};
const TidyAllocatorVtbl TidyArena::kVtbl = {TidyArena::VAlloc, TidyArena::VRealloc, TidyArena::VFree,
                                            TidyArena::VPanic};

/* How a text's marks are resolved. */
enum class TextKind { kContent, kLiteral };

class TreeCopy {
public:
    TreeCopy(TidyDoc doc, TidyArena& arena, Lexer* lexer, DWORD encoding, bool xml, const SourceTags& origins)
        : doc_(doc), arena_(arena), lexer_(lexer), encoding_(encoding), xml_(xml), origins_(origins, xml) {
        tidyBufInit(&buffer_);
    }
    ~TreeCopy() { tidyBufFree(&buffer_); }

    STATUS Run(Node** root_out) {
        Node* root = NewPooledNode(lexer_);
        if (!root) return kNoMemory;
        root->type = RootNode;
        *root_out = root;
        struct frame {
            TidyNode next; /* the library's next child to copy */
            Node* parent;
            bool in_pre;     /* the children are preformatted content */
            bool outer_pre;  /* the parent itself stands in preformatted content */
            bool reparented; /* the children of a button, moved after it */
            bool first;      /* next is the first child */
        };
        std::vector<frame> stack;
        stack.push_back({tidyGetChild(tidyGetRoot(doc_)), root, false, false, false, true});
        while (!stack.empty()) {
            frame& top = stack.back();
            TidyNode source = top.next;
            if (!source) {
                if (!xml_ && !top.reparented) blanks_.Leave(top.parent);
                stack.pop_back();
                continue;
            }
            top.next = tidyGetNext(source);
            Node* parent = top.parent;
            text_place place{top.in_pre, top.outer_pre, top.reparented, top.first, !top.next};
            top.first = false;
            Node* node = NewPooledNode(lexer_);
            if (!node) return kNoMemory;
            InsertNodeAtEnd(parent, node);
            bool drop = false;
            STATUS status = Fill(source, node, parent, place, &drop);
            if (status) return status;
            TidyNode child = tidyGetChild(source);
            if (drop) {
                RemoveNode(node);
                FreeNode(node);
                if (!child) Pass(source);
                continue;
            }
            if (!xml_ && IsElement(node)) {
                status = blanks_.Enter(node);
                if (status) return status;
            }
            Pass(source);
            if (child) {
                bool child_pre = place.in_pre || (!xml_ && (node->tag == tag_pre || node->tag == tag_textarea));
                /* What is written between button tags follows the button. */
                bool button = !xml_ && node->tag == tag_button;
                stack.push_back({child, button ? parent : node, child_pre, place.in_pre, button, true});
            } else if (!xml_ && IsElement(node)) {
                blanks_.Leave(node);
            }
        }
        origins_.Finish();
        return kOK;
    }

private:
    /* The copy is done with the library's node: its blocks (the node, its
     * name, its attributes and their names and values) may go, each after
     * the last read of it. */
    void Pass(TidyNode source) {
        arena_.Passed(tidyNodeGetName(source));
        for (TidyAttr attr = tidyAttrFirst(source); attr;) {
            TidyAttr next = tidyAttrNext(attr);
            arena_.Passed(tidyAttrName(attr));
            arena_.Passed(tidyAttrValue(attr));
            arena_.Passed(attr);
            attr = next;
        }
        arena_.Passed(source);
    }

    /* Where a text stands, for the trimming of its element's edges. */
    struct text_place {
        bool in_pre;
        bool outer_pre;
        bool reparented;
        bool first;
        bool last;
    };

    STATUS Fill(TidyNode source, Node* node, Node* parent, const text_place& place, bool* drop) {
        TidyNodeType type = tidyNodeGetType(source);
        node->type = type == TidyNode_XmlDecl ? (DWORD)ProcInsTag : (DWORD)type;
        if (node->type == StartTag || node->type == StartEndTag || node->type == DocTypeTag) {
            ctmbstr name = tidyNodeGetName(source);
            if (name) {
                node->element = Resolved(name, std::strlen(name), TextKind::kLiteral, true);
                if (!node->element) return kNoMemory;
                if (!xml_ && node->type != DocTypeTag) node->tag = LookupTag(node->element);
            }
            if (node->type != DocTypeTag) Place(source, node);
        }
        AttVal** slot = &node->attributes;
        for (TidyAttr attr = tidyAttrFirst(source); attr; attr = tidyAttrNext(attr)) {
            AttVal* copy = NewPooledAttribute(lexer_);
            if (!copy) return kNoMemory;
            *slot = copy;
            slot = &copy->next;
            copy->delim = '"';
            ctmbstr name = tidyAttrName(attr);
            ctmbstr value = tidyAttrValue(attr);
            copy->attribute = Resolved(name ? name : "", name ? std::strlen(name) : 0, TextKind::kLiteral, true);
            if (!copy->attribute) return kNoMemory;
            if (value) {
                copy->value = Resolved(value, std::strlen(value), TextKind::kLiteral, false);
                if (!copy->value) return kNoMemory;
            }
        }
        /* Values of texts, comments and CDATA only: the library's value of a
         * processing instruction can end before it starts, which its value
         * call copies as four gigabytes. */
        bool valued = node->type == TextNode || node->type == CommentTag || node->type == CDATATag;
        if (valued && tidyNodeGetValue(doc_, source, &buffer_)) {
            bool literal = node->type != TextNode ||
                           (parent && (parent->tag == tag_script || parent->tag == tag_style)) || xml_;
            return AddText(node, parent, reinterpret_cast<const char*>(buffer_.bp), buffer_.size,
                           literal ? TextKind::kLiteral : TextKind::kContent, place, drop);
        }
        return kOK;
    }

    /* Notes the parser's place of an element, for its origin. */
    void Place(TidyNode source, Node* node) {
        origins_.Add(((unsigned long long)tidyNodeLine(source) << 32) | tidyNodeColumn(source), node);
    }

    /* A text's bytes with the marks resolved. */
    void Resolve(const char* text, size_t length, TextKind kind, bool in_pre, std::string& out) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
        bool eat_white = false;
        bool after_white = false; /* the previous character was white space as parsed */
        for (size_t at = 0; at < length;) {
            unsigned char b = bytes[at];
            if (b < 0x80) {
                ++at;
                bool white = b == ' ' || b == '\t' || b == '\n' || b == '\r';
                after_white = white;
                if (eat_white && white && !in_pre) continue;
                eat_white = false;
                out.push_back((char)b);
                continue;
            }
            size_t begin = at;
            DWORD c = NextUtf8(bytes, length, &at);
            eat_white = false;
            /* A kept blank collapses into the blank the library owed before it. */
            bool collapses = after_white && !in_pre;
            after_white = false;
            if (c == kMarkNbspEntity) {
                out.append(kind == TextKind::kLiteral ? "&nbsp;" : " ");
            } else if (c == kMarkKeptBlank) {
                if (!collapses) out.push_back(' ');
            } else if (c == kMarkNbspByte) {
                out.push_back(' ');
                eat_white = kind == TextKind::kContent;
            } else if (c == kMarkRef160) {
                if (kind == TextKind::kLiteral) {
                    out.append("&#160;");
                } else if (in_pre || encoding_ == ENC_RAW || encoding_ == ENC_ASCII || encoding_ == ENC_LATIN1) {
                    if (in_pre || !PreviousIsWhite(out)) out.push_back(' ');
                } else {
                    out.append("\xC2\xA0");
                }
            } else if (encoding_ == ENC_RAW && c >= kRawByteBase + 0x80 && c <= kRawByteBase + 0xFF) {
                out.push_back((char)(c - kRawByteBase));
            } else if (encoding_ == ENC_RAW) {
                AppendTranslated(out, c);
            } else {
                out.append(text + begin, at - begin);
            }
        }
    }

    bool PreviousIsWhite(const std::string& out) const {
        char last;
        if (!out.empty())
            last = out.back();
        else if (lexer_->lexsize > 0)
            last = lexer_->lexbuf[lexer_->lexsize - 1];
        else
            return false;
        return last == ' ' || last == '\t' || last == '\n' || last == '\r';
    }

    /* Whether a byte of the word is 0xEE or above (the lead byte of a mark):
     * its top bit set and its low seven bits plus 0x12 carrying into it
     * (which the low bits of no byte can carry out of). */
    static bool MarkBytes(unsigned long long word) {
        return (((word & ~kHighBits) + kLowBits * 0x12) & word & kHighBits) != 0;
    }

    bool NeedsResolving(const char* text, size_t length) const {
        if (encoding_ == ENC_RAW) return true;
        size_t i = 0;
        unsigned long long word;
        for (; length - i >= 8; i += 8) {
            std::memcpy(&word, text + i, 8);
            if (MarkBytes(word)) return true;
        }
        if (i < length && length >= 8) {
            /* The last eight bytes, some of them seen already. */
            std::memcpy(&word, text + length - 8, 8);
            return MarkBytes(word);
        }
        if (length >= 4) {
            /* The first four bytes and the last four, which may overlap. */
            uint32_t first, last;
            std::memcpy(&first, text, 4);
            std::memcpy(&last, text + length - 4, 4);
            return MarkBytes(first | (unsigned long long)last << 32);
        }
        for (; i < length; ++i)
            if ((unsigned char)text[i] >= 0xEE) return true;
        return false;
    }

    /* A copy with the marks resolved: in the lexer's arena when pooled, on
     * the heap for what may be replaced (attribute values). */
    char* Resolved(const char* text, size_t length, TextKind kind, bool pooled) {
        scratch_.clear();
        const char* from = text;
        if (NeedsResolving(text, length)) {
            Resolve(text, length, kind, false, scratch_);
            from = scratch_.data();
            length = scratch_.size();
        }
        if (pooled) return PooledText(lexer_, from, length);
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (!copy) return nullptr;
        std::memcpy(copy, from, length);
        copy[length] = 0;
        return copy;
    }

    STATUS AddText(Node* node, Node* parent, const char* text, size_t length, TextKind kind, const text_place& place,
                   bool* drop) {
        if (length > 0xFFFFFFFFu) return kNoMemory;
        const char* from = text;
        bool trims = !xml_ && kind == TextKind::kContent && node->type == TextNode && !place.reparented &&
                     (!place.in_pre || (parent->tag == tag_pre && !place.outer_pre));
        if (trims) {
            scratch_.clear();
            if (NeedsResolving(text, length))
                Resolve(text, length, kind, place.in_pre, scratch_);
            else
                scratch_.assign(text, length);
            bool starts_white = length > 0 && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' || text[0] == '\r' ||
                                               (length >= 3 && (unsigned char)text[0] == 0xEE &&
                                                (unsigned char)text[1] == 0x80 && (unsigned char)text[2] == 0x83));
            bool pre = parent->tag == tag_pre;
            STATUS status = blanks_.Text(parent, place.first, place.last, pre, starts_white, scratch_, drop);
            if (status || *drop) return status;
            from = scratch_.data();
            length = scratch_.size();
        } else {
            if (!xml_ && node->type == TextNode) blanks_.Untouched();
            if (NeedsResolving(text, length)) {
                scratch_.clear();
                Resolve(text, length, kind, place.in_pre, scratch_);
                from = scratch_.data();
                length = scratch_.size();
            }
        }
        if (length > 0xFFFFFFFFu) return kNoMemory;
        node->start = node->end = lexer_->lexsize;
        STATUS status = AddBytesToLexer(lexer_, from, (DWORD)length);
        if (status) return status;
        node->end = lexer_->lexsize;
        return kOK;
    }

    TidyDoc doc_;
    TidyArena& arena_;
    Lexer* lexer_;
    DWORD encoding_;
    bool xml_;
    TidyBuffer buffer_;
    std::string scratch_;
    EdgeBlanks blanks_{lexer_, encoding_};
    OriginSetter origins_;
};

/* Word documents' own elements, declared so that they are not errors. */
const char kEmptyTags[] = "v:imagedata w:wrap o:lock v:stroke v:path v:f w:anchorlock o:wrapblock";
const char kInlineTags[] =
    "o:p v:shape v:shapetype v:formulas v:textbox v:group v:rect v:line v:oval v:roundrect v:fill "
    "v:shadow o:smarttagtype st1:place st1:city st1:country-region st1:personname st1:date";

TidyDoc NewTidyDoc(TidyArena& arena, report_counts* counts, bool library_clean, bool word2000) {
    /* A language of the library's own choosing stops each new document from
     * asking the environment for one: that is a setlocale(LC_ALL, "") per
     * document, which sets the whole process's locale (numbers written with
     * the environment's decimal mark) under every other thread. The reports'
     * texts go nowhere. */
    static const bool language_chosen = tidySetLanguage("en");
    (void)language_chosen;
    TidyDoc doc = tidyCreateWithAllocator(arena.Allocator());
    if (!doc) return nullptr;
    tidySetAppData(doc, counts);
    tidySetMessageCallback(doc, CountReport);
    tidySetInCharEncoding(doc, "utf8");
    tidyOptSetBool(doc, TidyXmlTags, html_settings.xml_tags ? yes : no);
    tidyOptSetBool(doc, TidyQuiet, yes);
    tidyOptSetBool(doc, TidyShowWarnings, yes);
    tidyOptSetInt(doc, TidyShowErrors, 0x7FFFFFFF);
    tidyOptSetBool(doc, TidyMark, no);
    tidyOptSetBool(doc, TidyDropEmptyElems, no);
    tidyOptSetBool(doc, TidyDropEmptyParas, no);
    tidyOptSetBool(doc, TidyLiteralAttribs, yes);
    tidyOptSetBool(doc, TidyFixUri, no);
    tidyOptSetBool(doc, TidyJoinClasses, no);
    tidyOptSetBool(doc, TidyJoinStyles, no);
    tidyOptSetBool(doc, TidyMakeClean, library_clean ? yes : no);
    tidyOptSetBool(doc, TidyWord2000, word2000 ? yes : no);
    tidyOptSetBool(doc, TidyLogicalEmphasis, no);
    tidyOptSetValue(doc, TidyEmptyTags, kEmptyTags);
    tidyOptSetValue(doc, TidyInlineTags, kInlineTags);
    return doc;
}

/* What the guarded parse gives when memory ran out, and when the document
 * outgrew its budget. */
const int kParseOutOfMemory = -1000;
const int kParseRunaway = -1001;

/* A document's budget: the densest markup takes about 70 bytes per source
 * byte; twice that, plus room for the library's own tables and the smallest
 * pages. Kept small, since a looping parse runs until it is reached. */
const size_t kBudgetPerByte = 128;
const size_t kBudgetBase = (size_t)8 << 20;

/* The document, its parse and the library's passes (nested emphasis, lists
 * and block quotes, the Word 2000 clean-up when asked, the clean-up of
 * presentational markup with "clean", and the document type). Without
 * memory: kParseOutOfMemory, with the document abandoned to its arena.
 * Only the library's frames lie between here and the allocator. */
int GuardedParse(TidyArena& arena, report_counts* counts, bool library_clean, bool word2000, bool repair,
                 TidyInputSource* source, TidyDoc* doc_out) {
    *doc_out = nullptr;
    if (setjmp(arena.jump)) return arena.runaway ? kParseRunaway : kParseOutOfMemory;
    arena.guarded = true;
    TidyDoc doc = NewTidyDoc(arena, counts, library_clean, word2000);
    int result = kParseOutOfMemory;
    if (doc) {
        *doc_out = doc;
        result = tidyParseSource(doc, source);
        if (result >= 0 && repair) tidyCleanAndRepair(doc);
    }
    arena.guarded = false;
    return result;
}

}  // namespace

DWORD NextUtf8(const unsigned char* text, size_t length, size_t* at) {
    unsigned char lead = text[*at];
    int count = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    if (lead >= 0x80 && lead < 0xC0) count = 0;
    DWORD value = count == 0 ? lead : count == 1 ? (lead & 0x1Fu) : count == 2 ? (lead & 0x0Fu) : (lead & 0x07u);
    ++*at;
    for (int i = 0; i < count && *at < length; ++i, ++*at) value = (value << 6) | (text[*at] & 0x3Fu);
    return value;
}

namespace {

/* The bytes that end a tag's name and a tag, for the nesting count. */
struct depth_stops {
    bool name_end[256] = {};
    bool tag_end[256] = {};
    constexpr depth_stops() {
        for (char c : {' ', '\t', '\n', '\r', '/', '>', '<'}) name_end[(unsigned char)c] = true;
        tag_end[(unsigned char)'>'] = tag_end[(unsigned char)'<'] = true;
    }
};
constexpr depth_stops kDepthStops;

/* The index of the first "<" from i, or length. Texts between tags are short:
 * eight bytes at a time, inline, where a call would cost more than the search. */
size_t NextOpen(const char* bytes, size_t i, size_t length) {
    for (; length - i >= 8; i += 8) {
        unsigned long long word;
        std::memcpy(&word, bytes + i, 8);
        const unsigned long long found = ZeroBytes(word ^ (kLowBits * '<'));
        if (found) return i + (size_t)(std::countr_zero(found) / 8);
    }
    for (; i < length; ++i)
        if (bytes[i] == '<') return i;
    return length;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

/* The attributes of the start tag whose name ends at i, read as the parser
 * reads them (quoted values may hold ">" and "<"). */
DWORD TagAttributes(const char* bytes, size_t i, size_t length) {
    DWORD count = 0;
    while (i < length) {
        while (i < length && (IsBlank(bytes[i]) || bytes[i] == '/')) ++i;
        if (i >= length || bytes[i] == '>' || bytes[i] == '<') break;
        ++count;
        while (i < length && !IsBlank(bytes[i]) && bytes[i] != '=' && bytes[i] != '>' && bytes[i] != '<') ++i;
        while (i < length && IsBlank(bytes[i])) ++i;
        if (i >= length || bytes[i] != '=') continue;
        ++i;
        while (i < length && IsBlank(bytes[i])) ++i;
        if (i < length && (bytes[i] == '"' || bytes[i] == '\'')) {
            const void* close = std::memchr(bytes + i + 1, bytes[i], length - i - 1);
            i = close ? (size_t)(static_cast<const char*>(close) - bytes) + 1 : length;
        } else {
            while (i < length && !IsBlank(bytes[i]) && bytes[i] != '>') ++i;
        }
    }
    return count;
}

bool RawText(const char* name, size_t length) {
    return (length == 6 && strncasecmp(name, "script", 6) == 0) || (length == 5 && strncasecmp(name, "style", 5) == 0);
}

/* Where the raw text that begins at i ends: at its end tag ("</" and the
 * element's name), or the markup's end. */
size_t RawTextEnd(const char* bytes, size_t i, size_t length, size_t name_start, size_t name_end) {
    const size_t n = name_end - name_start;
    for (; i + 2 + n <= length; ++i)
        if (bytes[i] == '<' && bytes[i + 1] == '/' && strncasecmp(bytes + i + 2, bytes + name_start, n) == 0) return i;
    return length;
}

}  // namespace

DWORD MarkupNestingDepth(const char* bytes, size_t length, DWORD cap, markup_attributes* attributes) {
    /* Counts conservatively: quotes are not honoured inside tags and raw
     * text is not skipped, so markup is never counted less deep than the
     * parser will build it. */
    DWORD depth = 0;
    DWORD deepest = 0;
    bool xml = html_settings.xml_tags != 0;
    bool comments_end = true; /* a "-->" may still follow */
    size_t i = 0;
    while (i < length) {
        if (bytes[i] != '<') {
            i = NextOpen(bytes, i, length);
            if (i == length) break;
        }
        if (i + 1 >= length) break;
        char c = bytes[i + 1];
        if (c == '!' || c == '?') {
            size_t end = i + 2;
            if (comments_end && c == '!' && i + 3 < length && bytes[i + 2] == '-' && bytes[i + 3] == '-') {
                /* A comment runs to "-->"; an unclosed one is ended at its first ">". */
                const char* close = nullptr;
                for (size_t k = i + 4; k + 2 < length; ++k)
                    if (bytes[k] == '-' && bytes[k + 1] == '-' && bytes[k + 2] == '>') {
                        close = bytes + k + 3;
                        break;
                    }
                if (close) {
                    i = (size_t)(close - bytes);
                    continue;
                }
                /* None follows a later comment either: searching again for
                 * each would take time by the square of the text. */
                comments_end = false;
            }
            while (end < length && bytes[end] != '>') ++end;
            i = end + 1;
            continue;
        }
        bool closing = c == '/';
        size_t name_start = i + (closing ? 2 : 1);
        char first = name_start < length ? bytes[name_start] : 0;
        bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
        if (!letter) {
            i = name_start;
            continue;
        }
        size_t name_end = name_start;
        while (name_end < length && !kDepthStops.name_end[(unsigned char)bytes[name_end]]) ++name_end;
        size_t end = name_end;
        while (end < length && !kDepthStops.tag_end[(unsigned char)bytes[end]]) ++end;
        bool self_closing = end < length && bytes[end] == '>' && end > name_end && bytes[end - 1] == '/';
        i = end < length && bytes[end] == '>' ? end + 1 : end;
        if (attributes && !closing) {
            const DWORD held = TagAttributes(bytes, name_end, length);
            if (held > attributes->most) attributes->most = held;
            attributes->all += held;
            attributes->squares += (unsigned long long)held * held;
            /* A script's or style's text is no markup: its "a<b c d" holds no tag. */
            if (!xml && RawText(bytes + name_start, name_end - name_start)) i = RawTextEnd(bytes, i, length, name_start, name_end);
        }
        bool counted = xml || !Uncounted(bytes + name_start, name_end - name_start);
        if (!counted || (self_closing && !closing)) continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        if (++depth > deepest) {
            deepest = depth;
            if (deepest > cap) return deepest;
        }
    }
    return deepest;
}

void InitHTMLExtract(int mode) {
    if (mode) {
        html_settings.initialized = 1;
        return;
    }
    html_settings.total_warnings = 0;
    html_settings.total_errors = 0;
    html_settings.only_errors = 0;
    html_settings.write_back = 0;
    html_settings.make_clean = 0;
    html_settings.upper_case_tags = 0;
    html_settings.hide_end_tags = 0;
    html_settings.xml_out = 0;
    html_settings.xml_tags = 0;
}

void DeInitHTMLExtract() {
    html_settings.initialized = 0;
}

STATUS ParseIntoTree(Lexer* lexer, Node** root, bool word2000_cleanup) {
    *root = nullptr;
    if (!lexer || !lexer->in) return kBadArgument;
    try {
        std::string staged;
        if (lexer->in->text) staged.reserve((size_t)lexer->in->text_length + lexer->in->text_length / 8 + 64);
        Stager(lexer->in, staged).Run();
        /* A carriage return alone ends a line as a line feed does; the parser
         * reads it so, but counts its places apart. */
        for (size_t i = staged.find('\r'); i != std::string::npos; i = staged.find('\r', i + 1))
            if (i + 1 == staged.size() || staged[i + 1] != '\n') staged[i] = '\n';
        markup_attributes attributes;
        if (MarkupNestingDepth(staged.data(), staged.size(), HTML_MAX_DEPTH, &attributes) > HTML_MAX_DEPTH) {
            AddInLogMessageText("%s", 0, HTML_DEPTH_REFUSAL);
            return kBadArgument;
        }
        if (attributes.most > HTML_MAX_ATTRIBUTES || attributes.squares > HTML_MAX_ATTRIBUTE_SQUARES ||
            attributes.all > HTML_MAX_ALL_ATTRIBUTES) {
            AddInLogMessageText("%s", 0,
                                attributes.most > HTML_MAX_ATTRIBUTES ? HTML_ATTRIBUTES_REFUSAL : HTML_ATTRIBUTE_WORK_REFUSAL);
            return kBadArgument;
        }
        if (!html_settings.xml_tags) staged = MarkEdgeBlanks(std::move(staged));
        /* The scan may write some references shorter: what is budgeted
         * follows the text as staged. */
        const size_t staged_size = staged.size();
        SourceTags origins;
        origins.Scan(staged, html_settings.xml_tags != 0);
        report_counts counts;
        bool library_clean = !html_settings.xml_tags && (html_settings.make_clean || html_settings.drop_font_tags);
        const unsigned char* staged_bytes = reinterpret_cast<const unsigned char*>(staged.data());
        staged_source data{staged_bytes, staged_bytes, staged_bytes + staged.size()};
        TidyInputSource source;
        tidyInitSource(&source, &data, StagedByte, StagedUnget, StagedEnd);
        /* Declared before the document, whose memory it holds. */
        TidyArena arena;
        arena.SetBudget(kBudgetBase + kBudgetPerByte * staged_size);
        TidyDoc doc = nullptr;
        int result = GuardedParse(arena, &counts, library_clean, word2000_cleanup && !html_settings.xml_tags,
                                  !html_settings.xml_tags, &source, &doc);
        arena.SetBudget((size_t)-1); /* what follows only reads the document */
        arena.Freeze();
        if (result == kParseOutOfMemory) return kNoMemory;
        if (result == kParseRunaway) {
            AddInLogMessageText("%s", 0, HTML_RUNAWAY_REFUSAL);
            return kBadArgument;
        }
        /* The parser has read its input: only the tags' names are kept. */
        origins.KeepNames();
        std::string().swap(staged);
        STATUS status = kOK;
        if (result < 0 && !tidyGetRoot(doc)) status = kBadArgument;
        /* The texts take no more room than the staged bytes, give or take the marks. */
        if (!status && staged_size > lexer->lexlength && staged_size < 0xFFFFFFFFu) {
            char* room = static_cast<char*>(std::realloc(lexer->lexbuf, staged_size));
            if (room) {
                lexer->lexbuf = room;
                lexer->lexlength = (DWORD)staged_size;
            }
        }
        if (!status) status = TreeCopy(doc, arena, lexer, lexer->in->encoding, html_settings.xml_tags != 0, origins).Run(root);
        /* The library takes all of a document's memory from its allocator:
         * the document goes with the arena, without a walk over its tree. */
        lexer->errors += counts.errors;
        lexer->warnings += counts.warnings;
        if (status) {
            FreeNode(*root);
            *root = nullptr;
        }
        return status;
    } catch (const std::bad_alloc&) {
        FreeNode(*root);
        *root = nullptr;
        return kNoMemory;
    }
}

