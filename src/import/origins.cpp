/* The start tags of the parser's input with the line and column the parser
 * reports for their elements (lines end at LF, CR LF or CR; a tab advances
 * to the next multiple of eight plus one; other control characters take no
 * column), and the pairing of end tags with the start tags they close. */
#include "import/origins.h"

#include <algorithm>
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

/* Walks the text keeping the parser's line and column of the next character. */
class Cursor {
public:
    explicit Cursor(const std::string& text) : s_(text) {}
    size_t at = 0;
    DWORD line = 1;
    DWORD column = 1;

    bool End() const { return at >= s_.size(); }
    char Peek(size_t ahead = 0) const { return at + ahead < s_.size() ? s_[at + ahead] : 0; }
    void Step() {
        unsigned char c = (unsigned char)s_[at++];
        if (c == '\n') {
            NewLine();
        } else if (c == '\r') {
            if (Peek() == '\n') ++at;
            NewLine();
        } else if (c == '\t') {
            column += kTabSize - ((column - 1) % kTabSize);
        } else if (c >= 0x80) {
            /* One column per character: skip its continuation bytes. */
            while (at < s_.size() && ((unsigned char)s_[at] & 0xC0) == 0x80) ++at;
            ++column;
        } else if (c >= 32) {
            ++column;
        }
    }
    void StepTo(size_t end) {
        const size_t stop = end < s_.size() ? end : s_.size();
        while (at < stop) {
            const unsigned char c = (unsigned char)s_[at];
            if (c >= 32 && c < 0x80) {
                /* Printable ASCII, most of the text: one column each. */
                ++at;
                ++column;
                continue;
            }
            Step();
        }
    }

private:
    void NewLine() {
        ++line;
        column = 1;
    }
    const std::string& s_;
};

}  // namespace

void SourceTags::Scan(const std::string& staged, bool xml) {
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
    };
    std::unordered_map<std::string, name_info> names;
    std::vector<std::vector<size_t>> open_by_name;
    Cursor cur(staged);
    while (!cur.End()) {
        if (cur.Peek() != '<') {
            const void* next = std::memchr(staged.data() + cur.at, '<', staged.size() - cur.at);
            cur.StepTo(next ? (size_t)(static_cast<const char*>(next) - staged.data()) : staged.size());
            continue;
        }
        char c = cur.Peek(1);
        if (c == '!' || c == '?') {
            size_t end = std::string::npos;
            if (staged.compare(cur.at, 4, "<!--") == 0) {
                end = staged.find("-->", cur.at + 4);
                if (end != std::string::npos) end += 3;
            }
            if (end == std::string::npos) {
                end = staged.find('>', cur.at + 1);
                end = end == std::string::npos ? staged.size() : end + 1;
            }
            cur.StepTo(end);
            continue;
        }
        bool closing = c == '/';
        size_t name_at = cur.at + (closing ? 2 : 1);
        if (name_at >= staged.size() || !IsLetter(staged[name_at])) {
            cur.Step();
            continue;
        }
        size_t name_end = name_at;
        while (name_end < staged.size() && NameChar(staged[name_end])) ++name_end;
        size_t end = name_end;
        char quote = 0;
        while (end < staged.size() && (quote || (staged[end] != '>' && staged[end] != '<'))) {
            if (quote && staged[end] == quote) quote = 0;
            else if (!quote && !closing && (staged[end] == '"' || staged[end] == '\'')) quote = staged[end];
            ++end;
        }
        bool self_closing = end < staged.size() && staged[end] == '>' && end > name_end && staged[end - 1] == '/';
        std::string name = xml ? std::string(staged, name_at, name_end - name_at) : LowerOf(staged, name_at, name_end - name_at);
        if (closing) {
            auto found = names.find(name);
            if (found != names.end() && !open_by_name[found->second.id].empty()) {
                size_t depth = open_by_name[found->second.id].back();
                while (open.size() > depth) {
                    tags_[open.back().tag].closed = open.size() - 1 == depth;
                    open_by_name[open.back().name].pop_back();
                    open.pop_back();
                }
            }
        } else if (name_end - name_at < 0xFFFFu && name_at < 0xFFFFFFFFu) {
            unsigned long long place = ((unsigned long long)cur.line << 32) | cur.column;
            tags_.push_back({place, (DWORD)name_at, (WORD)(name_end - name_at), false});
            auto info = names.find(name);
            if (info == names.end()) {
                info = names.emplace(name, name_info{open_by_name.size(), !xml && Empty(name)}).first;
                open_by_name.emplace_back();
            }
            if (!self_closing && !info->second.empty) {
                open_by_name[info->second.id].push_back(open.size());
                open.push_back({tags_.size() - 1, info->second.id});
            }
        }
        size_t after = end < staged.size() && staged[end] == '>' ? end + 1 : end;
        if (!closing && !self_closing && !xml && Verbatim(name)) {
            /* Raw text runs to the element's end tag. */
            std::string close = "</" + name;
            size_t k = after;
            for (; k + close.size() <= staged.size(); ++k) {
                if (staged[k] != '<') continue;
                if (LowerOf(staged, k, close.size()) == close) break;
            }
            after = k + close.size() <= staged.size() ? k : staged.size();
        }
        cur.StepTo(after);
    }
}

const source_tag* SourceTags::At(DWORD line, DWORD column) const {
    unsigned long long place = ((unsigned long long)line << 32) | column;
    auto found = std::lower_bound(tags_.begin(), tags_.end(), place,
                                  [](const source_tag& tag, unsigned long long p) { return tag.place < p; });
    return found != tags_.end() && found->place == place ? &*found : nullptr;
}

int SourceTags::Names(const source_tag* tag, const char* name) const {
    if (!tag || !name || !text_) return 0;
    if (std::strlen(name) != tag->name_length) return 0;
    for (DWORD i = 0; i < tag->name_length; ++i)
        if (Lower((*text_)[tag->name_at + i]) != Lower(name[i])) return 0;
    return 1;
}

std::string SourceTags::LowerName(const source_tag* tag) const {
    return tag && text_ ? LowerOf(*text_, tag->name_at, tag->name_length) : std::string();
}

/* Inferred elements share the place of the tag that made the parser infer
 * them and come before its element in document order; an element whose name
 * the parser changed is the last of its place. */
void SetOrigins(const SourceTags& tags, std::vector<placed_element>& placed, bool xml) {
    const auto by_place = [](const placed_element& a, const placed_element& b) { return a.place < b.place; };
    /* Document order mostly is source order already. */
    if (!std::is_sorted(placed.begin(), placed.end(), by_place))
        std::stable_sort(placed.begin(), placed.end(), by_place);
    for (size_t i = 0; i < placed.size();) {
        size_t end = i;
        while (end < placed.size() && placed[end].place == placed[i].place) ++end;
        const source_tag* tag = tags.At((DWORD)(placed[i].place >> 32), (DWORD)(placed[i].place & 0xFFFFFFFFu));
        size_t written = end;
        if (tag) {
            for (size_t k = i; k < end && written == end; ++k)
                if (tags.Names(tag, placed[k].node->element)) written = k;
            if (written == end) {
                written = end - 1;
                if (!xml) placed[written].node->was = LookupTag(tags.LowerName(tag).c_str());
            }
        }
        for (size_t k = i; k < end; ++k) {
            Node* node = placed[k].node;
            node->implicit = k == written ? 0 : 1;
            node->closed = k == written && tag->closed ? 1 : 0;
        }
        i = end;
    }
}
