/* Edge blanks: the marking of kept blanks in the staged markup before the
 * parse, and the import's trimming of element texts (leading blank moved out
 * of inline elements, trailing blank owed to the next text, table cells,
 * spans that keep their blanks) applied while the tree is copied. */
#include "import/blanks.h"

#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "import/stream.h"

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
}
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool InlineRow(const tag_row* row) {
    return row && (row->model & CM_INLINE) && row != tag_script && row != tag_br;
}
/* Elements whose content the marking leaves as written, by their rows
 * (each of these names has its row). */
bool Verbatim(const tag_row* row) {
    static const tag_row* const kRows[] = {tag_script,          tag_style,           tag_textarea,
                                           tag_pre,             LookupTag("xmp"),    LookupTag("listing"),
                                           LookupTag("plaintext"), tag_title};
    /* Each of them is a head, block or field element: inline elements, most
     * of the tags, are passed at once. */
    if (!row || !(row->model & (CM_HEAD | CM_BLOCK | CM_FIELD))) return false;
    for (const tag_row* verbatim : kRows)
        if (row == verbatim) return true;
    return false;
}

/* Bytes that end a tag's name. */
struct name_stops {
    bool stop[256] = {};
    constexpr name_stops() {
        for (char c : {' ', '\t', '\n', '\r', '\f', '<', '>', '/'}) stop[(unsigned char)c] = true;
    }
};
constexpr name_stops kNameStops;

/* What stood before the current white-space run. */
enum class Before { kOther, kText, kInlineTag, kBreak, kKeepingStart };

struct open_span {
    bool font;
    bool keeps;
};

/* One tag of the staged markup. */
struct tag_token {
    bool end = false;
    std::string face;
    std::string style;
    size_t after = 0; /* index just past the tag */
    const tag_row* row = nullptr; /* the tag table's row of the name, or null */
    size_t name_length = 0;
};

/* Whether the length bytes at from spell the lower-case name in any case. */
bool NameAt(const std::string& s, size_t from, size_t length, const char* name) {
    size_t n = std::strlen(name);
    if (length != n) return false;
    for (size_t k = 0; k < n; ++k)
        if (Lower(s[from + k]) != name[k]) return false;
    return true;
}

/* The tag table's row of the length bytes at from in lower case, up to a 0
 * byte: a name cut to the buffer is still longer than any of the table's,
 * and has none. */
const tag_row* RowOfName(const std::string& s, size_t from, size_t length) {
    char lower[24];
    const size_t kept = length < sizeof lower ? length : sizeof lower - 1;
    for (size_t k = 0; k < kept; ++k) lower[k] = Lower(s[from + k]);
    lower[kept] = 0;
    return LookupTag(lower);
}

/* RowOfName remembered for the names of up to eight bytes, by their bytes as
 * written: a document writes the same few names over and over. */
class NameRows {
public:
    const tag_row* Find(const std::string& s, size_t from, size_t length) {
        if (length > 8) return RowOfName(s, from, length);
        unsigned long long key = 0;
        if (s.size() - from >= 8) {
            /* The name's bytes lowest, those after it cleared. */
            static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
            std::memcpy(&key, s.data() + from, 8);
            if (length < 8) key &= (1ull << (8 * length)) - 1;
        } else {
            for (size_t k = 0; k < length; ++k) key |= (unsigned long long)(unsigned char)s[from + k] << (8 * k);
        }
        slot& at = slots_[(key * 0x9E3779B97F4A7C15ull) >> 58];
        if (at.length != length || at.key != key) at = {key, length, RowOfName(s, from, length)};
        return at.row;
    }

private:
    struct slot {
        unsigned long long key = 0;
        size_t length = 0; /* 0 for a slot not yet used */
        const tag_row* row = nullptr;
    };
    slot slots_[64];
};

/* Reads the tag starting at "<" (a start or end tag whose name begins with a
 * letter) into t, whose strings keep their room from tag to tag; attribute
 * values may be quoted. */
void ReadTag(const std::string& s, size_t at, tag_token& t, NameRows& rows) {
    t.end = false;
    t.face.clear();
    t.style.clear();
    t.row = nullptr;
    size_t i = at + 1;
    if (i < s.size() && s[i] == '/') {
        t.end = true;
        ++i;
    }
    const size_t name = i;
    while (i < s.size() && !kNameStops.stop[(unsigned char)s[i]]) ++i;
    t.name_length = i - name;
    if (t.name_length) t.row = rows.Find(s, name, t.name_length);
    while (i < s.size() && s[i] != '>' && s[i] != '<') {
        if (IsWhite(s[i]) || s[i] == '/') {
            ++i;
            continue;
        }
        /* Names and values are read in place; only face and style are kept. */
        const size_t attr = i;
        while (i < s.size() && !IsWhite(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '<') ++i;
        const size_t attr_length = i - attr;
        while (i < s.size() && IsWhite(s[i])) ++i;
        if (i >= s.size() || s[i] != '=') continue;
        ++i;
        while (i < s.size() && IsWhite(s[i])) ++i;
        size_t value = i;
        size_t value_length = 0;
        if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            char quote = s[i++];
            value = i;
            while (i < s.size() && s[i] != quote) ++i;
            value_length = i - value;
            if (i < s.size()) ++i;
        } else {
            while (i < s.size() && !IsWhite(s[i]) && s[i] != '>' && s[i] != '<') ++i;
            value_length = i - value;
        }
        if (NameAt(s, attr, attr_length, "face")) t.face.assign(s, value, value_length);
        if (NameAt(s, attr, attr_length, "style")) t.style.assign(s, value, value_length);
    }
    t.after = i < s.size() && s[i] == '>' ? i + 1 : i;
}

/* Index just past the end tag of a verbatim element (or the end of the text). */
size_t SkipVerbatim(const std::string& s, size_t from, const std::string_view& name) {
    if (name == "plaintext") return s.size();
    for (size_t i = from; i + 1 + name.size() < s.size(); ++i) {
        if (s[i] != '<' || s[i + 1] != '/') continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = Lower(s[i + 2 + k]) == name[k];
        if (same) return i;
    }
    return s.size();
}

/* *comments_end stays true while a "-->" may still follow: once a search
 * fails none after it can succeed, and searching again for each comment
 * would take time by the square of the text. */
size_t SkipComment(const std::string& s, size_t at, bool* comments_end) {
    if (*comments_end && s.compare(at, 4, "<!--") == 0) {
        size_t close = s.find("-->", at + 4);
        if (close != std::string::npos) return close + 3;
        *comments_end = false;
    }
    size_t close = s.find('>', at + 1);
    return close == std::string::npos ? s.size() : close + 1;
}

class Marker {
public:
    explicit Marker(const std::string& s) : s_(s) {}

    /* Whether a blank was marked; the marked text is then Take's. */
    bool Run() {
        size_t i = 0;
        while (i < s_.size()) {
            char c = s_[i];
            if (IsWhite(c) && before_ == Before::kKeepingStart) {
                i = Whitespace(i);
            } else if (c == '<' && i + 1 < s_.size() && (s_[i + 1] == '!' || s_[i + 1] == '?')) {
                i = SkipComment(s_, i, &comments_end_);
            } else if (ServerSection(i)) {
                i = EscapeOpen(i);
            } else if (c == '<' && i + 2 < s_.size() && (IsLetter(s_[i + 1]) || (s_[i + 1] == '/' && IsLetter(s_[i + 2])))) {
                i = Tag(i);
            } else {
                i = Content(i);
            }
        }
        return marked_;
    }

    std::string Take() {
        out_.append(s_, copied_, s_.size() - copied_);
        return std::move(out_);
    }

private:
    /* Text and blanks from at (a "<" there begins no tag) up to the next
     * "<": a run of blanks within keeps no blank, as the text after it is no
     * tag, so only the run just before that "<" is weighed. */
    size_t Content(size_t at) {
        const void* open = std::memchr(s_.data() + at + 1, '<', s_.size() - at - 1);
        const size_t next = open ? (size_t)(static_cast<const char*>(open) - s_.data()) : s_.size();
        size_t blanks = next;
        while (blanks > at && IsWhite(s_[blanks - 1])) --blanks;
        if (blanks > at) before_ = Before::kText;
        if (blanks < next) Whitespace(blanks);
        return next;
    }

    size_t Whitespace(size_t at) {
        size_t end = at;
        while (end < s_.size() && IsWhite(s_[end])) ++end;
        if (Keep(end)) {
            Replace(at, end - at, "\xEE\x80\x83"); /* the kept-blank mark, in UTF-8 */
            before_ = Before::kText;
        }
        return end;
    }

    /* Whether the run ending before next keeps its blank. */
    bool Keep(size_t next) const {
        if (before_ == Before::kKeepingStart) return true;
        if (next + 2 >= s_.size() || s_[next] != '<') return false;
        if (!IsLetter(s_[next + 1]) && !(s_[next + 1] == '/' && IsLetter(s_[next + 2]))) return false;
        const tag_token& t = Read(next);
        bool after_content = before_ == Before::kText || before_ == Before::kInlineTag;
        if (t.end) {
            if (t.row == tag_span || t.row == tag_font) {
                const open_span* open = Innermost(t.row == tag_font);
                if (open && open->keeps) return true;
            }
            if (t.row == tag_td || t.row == tag_th) return after_content;
            return after_content && InlineRow(t.row) && BreakAfterInlineEnds(t.after);
        }
        if (t.row == tag_br) return after_content;
        if (t.row == tag_td || t.row == tag_th) return after_content;
        if (before_ == Before::kBreak) {
            const tag_row* row = t.row;
            return row && (InlineRow(row) || (row->model & CM_PARAGRAPH_BLOCK));
        }
        return false;
    }

    /* Whether a "br" follows the inline end tags from at: the blank trimmed
     * from the closing elements is then owed to a text of its own before
     * the break, where it stays. */
    bool BreakAfterInlineEnds(size_t at) const {
        for (int ends = 0; ends < 16 && at + 2 < s_.size() && s_[at] == '<'; ++ends) {
            if (IsLetter(s_[at + 1])) {
                ReadTag(s_, at, ahead_, rows_);
                return ahead_.row == tag_br;
            }
            if (s_[at + 1] != '/' || !IsLetter(s_[at + 2])) return false;
            ReadTag(s_, at, ahead_, rows_);
            if (!InlineRow(ahead_.row)) return false;
            at = ahead_.after;
        }
        return false;
    }

    /* The tag at "<": a tag read ahead (to see whether the blanks before it
     * stay) is then taken without reading it again. */
    const tag_token& Read(size_t at) const {
        if (read_at_ != at) {
            ReadTag(s_, at, read_, rows_);
            read_at_ = at;
        }
        return read_;
    }

    const open_span* Innermost(bool font) const {
        for (size_t k = open_.size(); k > 0; --k)
            if (open_[k - 1].font == font) return &open_[k - 1];
        return nullptr;
    }

    size_t Tag(size_t at) {
        const tag_token& t = Read(at);
        bool span = t.row == tag_span || t.row == tag_font;
        if (t.end) {
            if (span) {
                for (size_t k = open_.size(); k > 0; --k)
                    if (open_[k - 1].font == (t.row == tag_font)) {
                        open_.erase(open_.begin() + (long)(k - 1));
                        break;
                    }
            }
            before_ = InlineRow(t.row) ? Before::kInlineTag : Before::kOther;
            return t.after;
        }
        /* A name holding a 0 byte finds the row of the name before it. */
        if (Verbatim(t.row) && t.name_length == std::strlen(t.row->name)) {
            size_t end = SkipVerbatim(s_, t.after, t.row->name);
            if (t.row == tag_pre) PreText(t.after, end);
            before_ = Before::kOther;
            return end;
        }
        if (t.row == tag_br) {
            before_ = Before::kBreak;
            return t.after;
        }
        before_ = InlineRow(t.row) ? Before::kInlineTag : Before::kOther;
        if (span && open_.size() < 2 * HTML_MAX_DEPTH) {
            bool text_first = t.after < s_.size() && s_[t.after] != '<';
            bool keeps = text_first && KeepsEdgeBlanks(t.face.c_str(), t.style.c_str());
            open_.push_back({t.row == tag_font, keeps});
            if (keeps) before_ = Before::kKeepingStart;
        }
        return t.after;
    }

    /* "<%" and "<#" open no tag for a browser, which shows them as text;
     * the parser would take what follows up to "%>" or "#>" as a server
     * section and drop it. */
    bool ServerSection(size_t at) const {
        return s_[at] == '<' && at + 1 < s_.size() && (s_[at + 1] == '%' || s_[at + 1] == '#');
    }
    /* The "<" at `at` written as a reference; the index after it. */
    size_t EscapeOpen(size_t at) {
        Replace(at, 1, "&lt;");
        before_ = Before::kText;
        return at + 1;
    }
    /* The text before `at` goes across as it is, then `with` in place of
     * the `length` bytes there. */
    void Replace(size_t at, size_t length, std::string_view with) {
        if (!marked_) out_.reserve(s_.size() + s_.size() / 16 + 16);
        marked_ = true;
        out_.append(s_, copied_, at - copied_);
        out_.append(with);
        copied_ = at + length;
    }

    /* Preformatted text from `from` to its end tag at `end`: server
     * sections as above, and the line end that follows a comment, which the
     * parser drops ("set<!-- c -->\nshift" would read "setshift"), moved
     * before the comment, where it stays. */
    void PreText(size_t from, size_t end) {
        for (size_t at = from; at < end;) {
            const void* found = std::memchr(s_.data() + at, '<', end - at);
            if (!found) return;
            const size_t open = (size_t)(static_cast<const char*>(found) - s_.data());
            if (ServerSection(open)) {
                at = EscapeOpen(open);
                continue;
            }
            if (s_.compare(open, 4, "<!--") != 0) {
                at = open + 1;
                continue;
            }
            const size_t close = s_.find("-->", open + 4);
            if (close == std::string::npos || close >= end) return;
            const size_t after = close + 3;
            const size_t line_end = s_.compare(after, 2, "\r\n") == 0 ? 2 : s_.compare(after, 1, "\n") == 0 ? 1 : 0;
            at = after + line_end;
            if (!line_end) continue;
            Replace(open, after + line_end - open, std::string(s_, after, line_end) + std::string(s_, open, after - open));
        }
    }

    const std::string& s_;
    std::string out_;
    size_t copied_ = 0; /* the text before this index is in out_; the rest goes across as it is */
    std::vector<open_span> open_;
    mutable tag_token read_;
    mutable size_t read_at_ = std::string::npos;
    mutable tag_token ahead_; /* the tags after inline end tags */
    mutable NameRows rows_;
    bool marked_ = false;
    Before before_ = Before::kOther;
    bool comments_end_ = true; /* a "-->" may still follow */
};

}  // namespace

int KeepsEdgeBlanks(const char* face, const char* style) {
    if (face && EqualsNoCase(face, "monospace")) return 1;
    /* Styles are short: one pass, comparing only where a word could begin. */
    for (const char* p = style; p && *p; ++p)
        if ((*p == 'm' && std::strncmp(p, "monospace", 9) == 0) || (*p == 'b' && std::strncmp(p, "background", 10) == 0))
            return 1;
    return 0;
}

std::string MarkEdgeBlanks(std::string staged) {
    Marker marker(staged);
    /* Most text keeps no blank apart: it then goes on as it came. */
    if (!marker.Run()) return staged;
    return marker.Take();
}

/* ---- Trimming while the tree is copied. ---- */

namespace {

bool Inline(const Node* element) {
    return element && element->tag && (element->tag->model & CM_INLINE) && !(element->tag->model & CM_FIELD);
}

const char* AttrValue(Node* node, const char* name) {
    AttVal* attr = GetAttrByName(node, name);
    return attr ? attr->value : nullptr;
}

/* Bytes of a trailing blank: a blank, or the non-breaking space (the byte
 * 0xA0 of raw text, the whole character U+00A0 otherwise). */
size_t TrailingBlank(const std::string& bytes, DWORD encoding) {
    if (bytes.empty()) return 0;
    unsigned char last = (unsigned char)bytes.back();
    if (last == ' ') return 1;
    if (last != 0xA0) return 0;
    if (encoding == ENC_RAW) return 1;
    return bytes.size() >= 2 && (unsigned char)bytes[bytes.size() - 2] == 0xC2 ? 2 : 0;
}

void LinkBefore(Node* element, Node* node) {
    node->parent = element->parent;
    node->next = element;
    node->prev = element->prev;
    if (element->prev)
        element->prev->next = node;
    else if (element->parent)
        element->parent->content = node;
    element->prev = node;
}

}  // namespace

STATUS EdgeBlanks::BlankBefore(Node* element) {
    Node* blank = NewNode();
    if (!blank) return kNoMemory;
    blank->type = TextNode;
    blank->start = lexer_->lexsize;
    STATUS status = AddBytesToLexer(lexer_, " ", 1);
    if (status) {
        FreeNode(blank);
        return status;
    }
    blank->end = lexer_->lexsize;
    LinkBefore(element, blank);
    return kOK;
}

/* The library's move of an inline element's leading blank: onto the end of
 * the text before the element (when it lies last in the buffer), or into a
 * text of its own before the element. */
STATUS EdgeBlanks::MoveLeadingBlank(Node* element) {
    Node* prev = element->prev;
    if (prev && prev->type == TextNode && prev->end == lexer_->lexsize) {
        if (prev->end > prev->start && lexer_->lexbuf[prev->end - 1] == ' ') return kOK;
        STATUS status = AddBytesToLexer(lexer_, " ", 1);
        if (status) return status;
        prev->end = lexer_->lexsize;
        return kOK;
    }
    return BlankBefore(element);
}

STATUS EdgeBlanks::Text(Node* parent, bool first, bool last, bool trailing_only, bool starts_white,
                        std::string& bytes, bool* drop) {
    *drop = false;
    if (owed_ && !starts_white) bytes.insert(bytes.begin(), ' ');
    owed_ = false;
    if (!IsElement(parent)) return kOK;
    bool keeps = (parent->tag == tag_span || parent->tag == tag_font) && parent->content &&
                 parent->content->type == TextNode &&
                 KeepsEdgeBlanks(AttrValue(parent, "face"), AttrValue(parent, "style"));
    if (keeps) return kOK;
    if (first && !trailing_only && !bytes.empty() && bytes[0] == ' ') {
        bytes.erase(0, 1);
        if (Inline(parent)) {
            STATUS status = MoveLeadingBlank(parent);
            if (status) return status;
        }
    }
    if (!last || parent->tag == tag_br) return kOK;
    size_t blank = TrailingBlank(bytes, encoding_);
    if (!blank) return kOK;
    if (parent->tag == tag_td || parent->tag == tag_th) {
        if (bytes.size() > blank) bytes.resize(bytes.size() - blank);
        return kOK;
    }
    bytes.resize(bytes.size() - blank);
    /* The blank is owed to the next text of the same line of inline content. */
    owed_ = Inline(parent) && !trailing_only;
    *drop = bytes.empty();
    return kOK;
}

STATUS EdgeBlanks::Enter(Node* element) {
    if (!owed_) return kOK;
    owed_ = false;
    return Inline(element) ? BlankBefore(element) : kOK;
}

void EdgeBlanks::Leave(const Node* element) {
    if (!Inline(element)) owed_ = false;
}
