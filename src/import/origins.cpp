/* The start tags of the parser's input with the line and column the parser
 * reports for their elements (lines end at LF, CR LF or CR; a tab advances
 * to the next multiple of eight plus one; other control characters take no
 * column), and the pairing of end tags with the start tags they close. */
#include "import/origins.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "import/tree.h"

namespace {

const DWORD kTabSize = 8;

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool NameChar(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '>' && c != '/' && c != '<';
}

std::string LowerOf(const std::string& text, size_t at, size_t length) {
    std::string name(text, at, length);
    for (char& c : name) c = Lower(c);
    return name;
}

bool Verbatim(const std::string& name) {
    static const char* const kNames[] = {"script", "style", "textarea", "title", "xmp", "plaintext", nullptr};
    for (const char* const* n = kNames; *n; ++n)
        if (name[0] == (*n)[0] && name == *n) return true;
    return false;
}

bool Empty(const std::string& name) {
    const tag_row* row = name.empty() ? nullptr : LookupTag(name.c_str());
    return row && (row->model & CM_EMPTY) && row != tag_button;
}

/* Folding of named references. The parser looks a reference's name up in a
 * list of two thousand, one by one; the character itself it reads at once.
 * Where the parser would read a reference of the list below as its
 * character, the scan writes the character instead: the names of Latin-1
 * characters, which every HTML version the parser knows accepts, so that
 * its version guess, its reports and its tree stay as they were. Not nbsp,
 * which the parser reads as a blank in preformatted text (and the import
 * marks before), nor the markup characters. Only where both read plain
 * text alike: at the first markup the scan and the parser might read
 * differently, folding stops for the rest of the text. */

/* Characters 161 to 255, in order. */
constexpr const char* kLatinNames[] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",
    "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34",
    "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave",
    "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve",
    "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",
    "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",
    "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
constexpr unsigned kFirstLatin = 161;
const size_t kLongestLatin = 6;

/* A name of up to eight bytes as one word. */
constexpr unsigned long long NameKey(const char* name, size_t length) {
    unsigned long long key = 0;
    for (size_t i = 0; i < length; ++i) key |= (unsigned long long)(unsigned char)name[i] << (8 * i);
    return key;
}

struct latin_entry {
    unsigned long long key;
    unsigned code;
};
constexpr size_t kLatinCount = sizeof kLatinNames / sizeof kLatinNames[0];

/* The names' words with their characters, by word. */
constexpr std::array<latin_entry, kLatinCount> kLatinTable = [] {
    std::array<latin_entry, kLatinCount> table{};
    for (size_t i = 0; i < kLatinCount; ++i) {
        size_t length = 0;
        while (kLatinNames[i][length]) ++length;
        table[i] = {NameKey(kLatinNames[i], length), kFirstLatin + (unsigned)i};
    }
    std::sort(table.begin(), table.end(), [](const latin_entry& a, const latin_entry& b) { return a.key < b.key; });
    return table;
}();

/* The character of a name of the list, or 0. */
unsigned LatinCode(const char* name, size_t length) {
    if (length < 2 || length > kLongestLatin) return 0;
    const unsigned long long key = NameKey(name, length);
    auto found = std::lower_bound(kLatinTable.begin(), kLatinTable.end(), key,
                                  [](const latin_entry& e, unsigned long long k) { return e.key < k; });
    return found != kLatinTable.end() && found->key == key ? found->code : 0;
}

/* The parser's white space, the characters of its names and the ends of an
 * unquoted value, by byte: each tag's attributes are tested. */
enum : unsigned char { kWhite = 1, kName = 2, kValueEnd = 4 };
struct char_classes {
    unsigned char of[256] = {};
    constexpr char_classes() {
        for (unsigned char c : {' ', '\t', '\n', '\r', '\f'}) of[c] |= kWhite | kValueEnd;
        for (unsigned char c : {'>', '<', '"', '\''}) of[c] |= kValueEnd;
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == ':' || c == '_')
                of[c] |= kName;
    }
};
constexpr char_classes kClasses;

bool White(char c) {
    return kClasses.of[(unsigned char)c] & kWhite;
}
bool ParserNameChar(char c) {
    return kClasses.of[(unsigned char)c] & kName;
}

/* Where a start tag ends (after its ">"), its name ending at `at`, when the
 * parser surely ends it there too: attributes of name characters, without a
 * value, or with a quoted one, or with an unquoted one holding no quote;
 * else npos. */
size_t PlainTagEnd(const std::string& s, size_t at) {
    const size_t size = s.size();
    for (;;) {
        while (at < size && White(s[at])) ++at;
        if (at == size) return std::string::npos;
        if (s[at] == '>') return at + 1;
        if (s[at] == '/') return at + 1 < size && s[at + 1] == '>' ? at + 2 : std::string::npos;
        if (!ParserNameChar(s[at])) return std::string::npos;
        while (at < size && ParserNameChar(s[at])) ++at;
        size_t k = at;
        while (k < size && White(s[k])) ++k;
        if (k == size || s[k] != '=') continue;
        ++k;
        while (k < size && White(s[k])) ++k;
        if (k == size) return std::string::npos;
        if (s[k] == '"' || s[k] == '\'') {
            const size_t close = s.find(s[k], k + 1);
            if (close == std::string::npos) return std::string::npos;
            at = close + 1;
            continue;
        }
        at = k;
        while (at < size && !(kClasses.of[(unsigned char)s[at]] & kValueEnd)) ++at;
        if (at == k || (at < size && (s[at] == '"' || s[at] == '\''))) return std::string::npos;
    }
}

/* The text rewritten in place: a folded reference shrinks it, so what is
 * written never overtakes what is still to be read. */
class Compactor {
public:
    explicit Compactor(std::string& text) : s_(text) {}

    /* Writes a Latin-1 character for text[from, to). */
    void Fold(size_t from, size_t to, unsigned code) {
        Flush(from);
        s_[write_++] = (char)(0xC0 | (code >> 6));
        s_[write_++] = (char)(0x80 | (code & 0x3F));
        read_ = to;
    }
    /* Moves the text read up to `to` into place. */
    void Flush(size_t to) {
        if (to <= read_) return;
        if (write_ != read_) std::memmove(&s_[write_], s_.data() + read_, to - read_);
        write_ += to - read_;
        read_ = to;
    }
    /* Where text at a place not yet moved lands. */
    size_t Landing(size_t at) const { return at - (read_ - write_); }
    void Finish() {
        Flush(s_.size());
        s_.resize(write_);
    }

private:
    std::string& s_;
    size_t read_ = 0;
    size_t write_ = 0;
};

/* How the parser reads an element's content, for folding. */
enum class Content : unsigned char {
    kMarkup,   /* markup and text */
    kRaw,      /* raw text up to the element's end tag: script, style */
    kTextOnly, /* what the scan skips as raw text, the parser reads as text */
    kOther,    /* raw to its end (server), foreign (math, svg) or without end (plaintext) */
};

Content ContentOf(const std::string& name) {
    if (name == "script" || name == "style") return Content::kRaw;
    if (name == "title" || name == "textarea" || name == "xmp") return Content::kTextOnly;
    if (name == "plaintext" || name == "server" || name == "math" || name == "svg") return Content::kOther;
    return Content::kMarkup;
}

/* The parser's line and column of places in the text, asked in ascending
 * order: the text is counted once, from the last place asked. A place never
 * falls inside a character or a CR LF pair (places are those of a "<"). */
class Places {
public:
    explicit Places(const std::string& text) : s_(text) {}

    /* Line in the high half, column in the low. */
    unsigned long long At(size_t place) {
        while (at_ < place) {
            /* Eight bytes at a time while all are printable ASCII, one
             * column each: a byte below 32 or above 127 sets a high bit of
             * the test. */
            while (place - at_ >= 8) {
                unsigned long long word;
                std::memcpy(&word, s_.data() + at_, 8);
                if (((word - 0x2020202020202020ull) | word) & 0x8080808080808080ull) break;
                at_ += 8;
                column_ += 8;
            }
            if (at_ < place) Step();
        }
        return ((unsigned long long)line_ << 32) | column_;
    }

private:
    void Step() {
        unsigned char c = (unsigned char)s_[at_++];
        if (c == '\n') {
            NewLine();
        } else if (c == '\r') {
            if (at_ < s_.size() && s_[at_] == '\n') ++at_;
            NewLine();
        } else if (c == '\t') {
            column_ += kTabSize - ((column_ - 1) % kTabSize);
        } else if (c >= 0x80) {
            /* One column per character: skip its continuation bytes. */
            while (at_ < s_.size() && ((unsigned char)s_[at_] & 0xC0) == 0x80) ++at_;
            ++column_;
        } else if (c >= 32) {
            ++column_;
        }
    }
    void NewLine() {
        ++line_;
        column_ = 1;
    }

    const std::string& s_;
    size_t at_ = 0;
    DWORD line_ = 1;
    DWORD column_ = 1;
};

}  // namespace

void SourceTags::Scan(std::string& staged, bool xml) {
    text_ = &staged;
    tags_.clear();
    /* Open elements, and per name the stack positions of its open elements,
     * so that an end tag finds its start without searching. */
    struct open_element {
        size_t tag;
        size_t name;
    };
    std::vector<open_element> open;
    struct name_info {
        size_t id;
        bool empty;
        bool verbatim;
        Content content;
    };
    /* Names by their bytes (lower case outside XML): a short one packed
     * with its length into one word, which hashes and compares at once. */
    std::unordered_map<unsigned long long, name_info> short_names;
    std::unordered_map<std::string, name_info> long_names;
    std::vector<std::vector<size_t>> open_by_name;
    /* The short names last met, by a hash of their words: a page uses few
     * names over and over. A word holds its length, so none is 0. */
    struct recent_name {
        unsigned long long key = 0;
        const name_info* info = nullptr;
    };
    recent_name recent[64];
    const auto find_name = [&](size_t at, size_t length, bool add) -> const name_info* {
        unsigned long long key = 0;
        std::string name;
        if (length < 8) {
            key = (unsigned long long)length << 56;
            for (size_t k = 0; k < length; ++k) {
                const char c = xml ? staged[at + k] : Lower(staged[at + k]);
                key |= (unsigned long long)(unsigned char)c << (8 * k);
            }
            recent_name& slot = recent[(key * 0x9E3779B97F4A7C15ull) >> 58];
            if (slot.key == key) return slot.info;
            auto found = short_names.find(key);
            if (found != short_names.end()) {
                slot = {key, &found->second};
                return slot.info;
            }
        } else {
            name = xml ? std::string(staged, at, length) : LowerOf(staged, at, length);
            auto found = long_names.find(name);
            if (found != long_names.end()) return &found->second;
        }
        if (!add) return nullptr;
        if (length < 8) name = xml ? std::string(staged, at, length) : LowerOf(staged, at, length);
        const name_info info{open_by_name.size(), !xml && Empty(name), !xml && Verbatim(name),
                             xml ? Content::kMarkup : ContentOf(name)};
        open_by_name.emplace_back();
        if (length < 8) return &short_names.emplace(key, info).first->second;
        return &long_names.emplace(std::move(name), info).first->second;
    };
    Compactor compactor(staged);
    /* Folding goes on while the parser surely reads what the scan reads;
     * fold_from passes over a character the parser takes as it stands. */
    bool folding = !xml;
    size_t fold_from = 0;
    /* The parser reads a tab as blanks up to the next multiple of eight
     * columns: a reference folded before a tab of its line would change
     * them. The next tab and line end, searched on from where asked. */
    size_t next_tab = 0;
    size_t next_line = 0;
    const auto tab_follows = [&](size_t at) {
        const auto next = [&](char c) {
            const void* found = std::memchr(staged.data() + at, c, staged.size() - at);
            return found ? (size_t)(static_cast<const char*>(found) - staged.data()) : staged.size();
        };
        if (next_tab <= at) next_tab = next('\t');
        if (next_line <= at) next_line = next('\n');
        return next_tab < next_line;
    };
    /* Folds the references of the plain text [at, end). */
    const auto next_amp_from = [&](size_t at) {
        const void* found = std::memchr(staged.data() + at, '&', staged.size() - at);
        return found ? (size_t)(static_cast<const char*>(found) - staged.data()) : staged.size();
    };
    /* The next "&", searched on from where asked: most runs of text hold none. */
    size_t next_amp = folding ? next_amp_from(0) : staged.size();
    const auto fold_text = [&](size_t at, size_t end) {
        for (at = std::max(at, fold_from); at < end; ++at) {
            if (next_amp < at) next_amp = next_amp_from(at);
            if (next_amp >= end) return;
            at = next_amp;
            size_t name_end = at + 1;
            while (name_end < end && name_end - at <= kLongestLatin + 1 && ParserNameChar(staged[name_end])) ++name_end;
            if (name_end == end || staged[name_end] != ';') continue;
            const unsigned code = LatinCode(staged.data() + at + 1, name_end - at - 1);
            if (code && !tab_follows(at)) compactor.Fold(at, name_end + 1, code);
            at = name_end;
        }
    };
    Places places(staged);
    const size_t size = staged.size();
    /* Once no "-->" follows a comment's start, none follows a later one:
     * searching again for each would take time by the square of the text. */
    bool comments_end = true;
    size_t at = 0;
    while (at < size) {
        if (staged[at] != '<') {
            const void* next = std::memchr(staged.data() + at, '<', size - at);
            const size_t text_end = next ? (size_t)(static_cast<const char*>(next) - staged.data()) : size;
            if (folding) fold_text(at, text_end);
            at = text_end;
            continue;
        }
        char c = at + 1 < size ? staged[at + 1] : 0;
        if (c == '!' || c == '?') {
            size_t end = std::string::npos;
            if (comments_end && staged.compare(at, 4, "<!--") == 0) {
                end = staged.find("-->", at + 4);
                if (end != std::string::npos) end += 3;
                else comments_end = false;
            }
            if (end == std::string::npos) {
                end = staged.find('>', at + 1);
                end = end == std::string::npos ? size : end + 1;
                /* A comment read to the end, or a declaration other than
                 * a document type without quotes or subset. */
                const auto plain_doctype = [&] {
                    if (c != '!' || at + 2 >= end || Lower(staged[at + 2]) != 'd') return false;
                    for (size_t k = at + 2; k < end; ++k)
                        if (staged[k] == '"' || staged[k] == '\'' || staged[k] == '[' || staged[k] == '<') return false;
                    return true;
                };
                if (folding && !plain_doctype()) folding = false;
            }
            at = end;
            continue;
        }
        bool closing = c == '/';
        size_t name_at = at + (closing ? 2 : 1);
        if (name_at >= size || !IsLetter(staged[name_at])) {
            /* "<" or "</" before anything but a letter is text, though the
             * parser takes the character after it as it stands. */
            if (c == '%' || c == '#') folding = false;
            fold_from = name_at + 1;
            ++at;
            continue;
        }
        size_t name_end = name_at;
        while (name_end < size && NameChar(staged[name_end])) ++name_end;
        /* A plain start tag, while folding, ends where the loop below
         * would end it: its quotes only delimit values. */
        const size_t plain_end = folding && !closing ? PlainTagEnd(staged, name_end) : std::string::npos;
        size_t end = plain_end != std::string::npos ? plain_end - 1 : name_end;
        char quote = 0;
        while (plain_end == std::string::npos && end < size && (quote || (staged[end] != '>' && staged[end] != '<'))) {
            if (quote && staged[end] == quote) quote = 0;
            else if (!quote && !closing && (staged[end] == '"' || staged[end] == '\'')) quote = staged[end];
            ++end;
        }
        bool self_closing = end < size && staged[end] == '>' && end > name_end && staged[end - 1] == '/';
        const size_t name_length = name_end - name_at;
        const name_info* info = nullptr;
        if (closing) {
            /* The parser reads an end tag to its first ">". */
            if (end == size || staged[end] != '>') folding = false;
            const name_info* found = find_name(name_at, name_length, false);
            if (found && !open_by_name[found->id].empty()) {
                size_t depth = open_by_name[found->id].back();
                while (open.size() > depth) {
                    tags_[open.back().tag].closed = open.size() - 1 == depth;
                    open_by_name[open.back().name].pop_back();
                    open.pop_back();
                }
            }
        } else {
            info = find_name(name_at, name_length, true);
            if (folding) {
                bool plain = info->content == Content::kMarkup ||
                             ((info->content == Content::kRaw || info->content == Content::kTextOnly) && !self_closing);
                for (size_t k = name_at; plain && k < name_end; ++k) plain = ParserNameChar(staged[k]);
                if (!plain || plain_end == std::string::npos) folding = false;
            }
            const size_t written_at = compactor.Landing(at);
            const size_t written_name_at = compactor.Landing(name_at);
            if (name_length < 0xFFFFu && written_name_at < 0xFFFFFFFFu) {
                compactor.Flush(at + 1);
                const unsigned long long place = places.At(written_at);
                tags_.push_back({place, (DWORD)written_name_at, (WORD)name_length, false});
                if (!self_closing && !info->empty) {
                    open_by_name[info->id].push_back(open.size());
                    open.push_back({tags_.size() - 1, info->id});
                }
            }
        }
        size_t after = end < size && staged[end] == '>' ? end + 1 : end;
        if (!closing && !self_closing && info->verbatim) {
            /* Raw text runs to the element's end tag. */
            std::string close = "</" + LowerOf(staged, name_at, name_length);
            size_t k = after;
            for (; k + close.size() <= size; ++k) {
                if (staged[k] != '<') continue;
                if (LowerOf(staged, k, close.size()) == close) break;
            }
            const size_t raw_end = k + close.size() <= size ? k : size;
            if (folding) {
                /* The parser reads raw text to the same end tag unless it
                 * meets a tag before any but white space; the text of the
                 * other elements, with no markup, it reads as text. */
                const size_t first_tag = staged.find('<', after);
                if (raw_end == size) {
                    folding = false;
                } else if (info->content == Content::kRaw) {
                    size_t w = after;
                    while (w < first_tag && White(staged[w])) ++w;
                    if (w == first_tag && first_tag != raw_end) folding = false;
                } else if (first_tag != raw_end) {
                    folding = false;
                }
            }
            after = raw_end;
        }
        at = after;
    }
    compactor.Finish();
}

const source_tag* SourceTags::AtFrom(unsigned long long place, size_t* from) const {
    size_t k = *from;
    while (k < tags_.size() && tags_[k].place < place) ++k;
    *from = k;
    return k < tags_.size() && tags_[k].place == place ? &tags_[k] : nullptr;
}

int SourceTags::Names(const source_tag* tag, const char* name) const {
    if (!tag || !name || !text_) return 0;
    const char* written = text_->data() + tag->name_at;
    for (DWORD i = 0; i < tag->name_length; ++i)
        if (!name[i] || Lower(written[i]) != Lower(name[i])) return 0;
    return name[tag->name_length] == 0;
}

std::string SourceTags::LowerName(const source_tag* tag) const {
    return tag && text_ ? LowerOf(*text_, tag->name_at, tag->name_length) : std::string();
}

void SourceTags::KeepNames() {
    if (!text_ || text_ == &names_) return;
    size_t length = 0;
    for (const source_tag& tag : tags_) length += tag.name_length;
    std::string names;
    names.reserve(length);
    for (source_tag& tag : tags_) {
        const DWORD at = (DWORD)names.size();
        names.append(*text_, tag.name_at, tag.name_length);
        tag.name_at = at;
    }
    names_.swap(names);
    text_ = &names_;
}

/* Inferred elements share the place of the tag that made the parser infer
 * them and come before its element in document order; an element whose name
 * the parser changed is the last of its place. */
void OriginSetter::SetRun(size_t begin, size_t end) {
    const source_tag* tag = tags_.AtFrom(placed_[begin].place, &from_);
    size_t written = end;
    if (tag) {
        for (size_t k = begin; k < end && written == end; ++k)
            if (tags_.Names(tag, placed_[k].node->element)) written = k;
        if (written == end) {
            written = end - 1;
            if (!xml_) placed_[written].node->was = LookupTag(tags_.LowerName(tag).c_str());
        }
    }
    for (size_t k = begin; k < end; ++k) {
        Node* node = placed_[k].node;
        node->implicit = k == written ? 0 : 1;
        node->closed = k == written && tag->closed ? 1 : 0;
    }
}

void OriginSetter::Add(unsigned long long place, Node* node) {
    if (!placed_.empty() && place != placed_.back().place) {
        if (place < placed_.back().place) sorted_ = false;
        if (sorted_) {
            SetRun(run_, placed_.size());
            run_ = placed_.size();
        }
    }
    placed_.push_back({place, node});
}

/* Stably by place. The elements come in a few stretches of source order
 * (mostly one, after the few the parser inferred at the start): those are
 * merged, each merge keeping the earlier stretch first on a tie, which is
 * what a stable sort gives; many stretches are sorted as a whole. */
void OriginSetter::SortByPlace() {
    const auto before = [](const placed_element& a, const placed_element& b) { return a.place < b.place; };
    size_t starts[33];
    size_t count = 0;
    for (size_t k = 0; k < placed_.size(); ++k) {
        if (k && !before(placed_[k], placed_[k - 1])) continue;
        if (count == 32) {
            std::stable_sort(placed_.begin(), placed_.end(), before);
            return;
        }
        starts[count++] = k;
    }
    starts[count] = placed_.size();
    /* Pairs of neighbouring stretches, until one is left. */
    while (count > 1) {
        size_t kept = 0;
        for (size_t i = 0; i < count; i += 2) {
            if (i + 1 < count)
                std::inplace_merge(placed_.begin() + starts[i], placed_.begin() + starts[i + 1],
                                   placed_.begin() + starts[i + 2], before);
            starts[kept++] = starts[i];
        }
        starts[kept] = placed_.size();
        count = kept;
    }
}

void OriginSetter::Finish() {
    if (!sorted_) {
        /* Every run again, by place; an earlier tag set for a run that
         * has grown since is taken back first. */
        for (size_t k = 0; k < run_; ++k) placed_[k].node->was = nullptr;
        SortByPlace();
        run_ = 0;
        from_ = 0;
    }
    for (size_t i = run_; i < placed_.size();) {
        size_t end = i;
        while (end < placed_.size() && placed_[end].place == placed_[i].place) ++end;
        SetRun(i, end);
        i = end;
    }
    run_ = placed_.size();
}
