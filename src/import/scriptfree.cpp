/* Script taken out of HTML (see scriptfree.h). Only whole script elements
 * and whole attributes go, each cut where a browser's reading is at text or
 * between two attributes, so what is kept reads as it did. */
#include "import/scriptfree.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "import/scripttargets.h"

namespace {

/* Elements within elements whose content is text, cleaned in turn; deeper
 * ones lose their content. */
constexpr int kDeepest = 8;

const char* const kAddressNames[] = {"href",       "src",     "action",     "formaction", "xlink:href", "data",
                                     "background", "poster",  "lowsrc",     "dynsrc",     "codebase",   nullptr};
const char* const kTextElements[] = {"style",   "title",    "textarea", "xmp",       "iframe",
                                     "noembed", "noframes", "noscript", "plaintext", nullptr};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool Among(const std::string& name, const char* const* list) {
    for (; *list; ++list)
        if (name == *list) return true;
    return false;
}

struct attribute {
    size_t name_at, name_end, value_at, value_end, end;
};

class Cleaner {
public:
    Cleaner(const std::string& text, size_t begin, size_t end, int depth, std::string* out)
        : s_(text), within_(text.data(), end), begin_(begin), end_(end), depth_(depth), out_(out), copied_(begin) {}

    /* Writes the cleaned text; false when it ends inside a tag or comment. */
    bool Run() {
        const bool text = Scan();
        Emit(end_);
        return text;
    }

private:
    void Emit(size_t upto) {
        if (upto > copied_) out_->append(s_, copied_, upto - copied_);
        if (upto > copied_) copied_ = upto;
    }
    /* What lies before upto is written and the rest to `to` left out. A "<"
     * just before, text only for the "<" that followed it, becomes "&lt;":
     * it would open a tag with what follows the cut. */
    void Cut(size_t upto, size_t to) {
        Emit(upto);
        if (!out_->empty() && out_->back() == '<') out_->replace(out_->size() - 1, 1, "&lt;");
        copied_ = to;
    }

    size_t Find(char c, size_t from) const { return within_.find(c, from); }

    std::string LowerOf(size_t at, size_t end) const {
        std::string name(s_, at, end - at);
        for (char& c : name) c = Lower(c);
        return name;
    }

    size_t NameEnd(size_t p) const {
        while (p < end_ && !Blank(s_[p]) && s_[p] != '/' && s_[p] != '>') ++p;
        return p;
    }

    /* The attributes of a tag from just after its name; the place after its
     * ">", or the end with *closed false. */
    size_t Attributes(size_t p, std::vector<attribute>* list, bool* closed) const {
        *closed = false;
        for (;;) {
            while (p < end_ && (Blank(s_[p]) || s_[p] == '/')) ++p;
            if (p >= end_) return end_;
            if (s_[p] == '>') {
                *closed = true;
                return p + 1;
            }
            attribute a{p, p + 1, 0, 0, 0};
            while (a.name_end < end_ && !Blank(s_[a.name_end]) && s_[a.name_end] != '/' && s_[a.name_end] != '>' &&
                   s_[a.name_end] != '=')
                ++a.name_end;
            a.value_at = a.value_end = a.end = a.name_end;
            size_t q = a.name_end;
            while (q < end_ && Blank(s_[q])) ++q;
            if (q < end_ && s_[q] == '=') {
                ++q;
                while (q < end_ && Blank(s_[q])) ++q;
                if (q < end_ && (s_[q] == '"' || s_[q] == '\'')) {
                    const size_t close = Find(s_[q], q + 1);
                    a.value_at = q + 1;
                    a.value_end = close == std::string::npos ? end_ : close;
                    a.end = close == std::string::npos ? end_ : close + 1;
                } else {
                    a.value_at = q;
                    while (q < end_ && !Blank(s_[q]) && s_[q] != '>') ++q;
                    a.value_end = a.end = q;
                }
            }
            if (list) list->push_back(a);
            p = a.end;
        }
    }

    bool Runs(const attribute& a) const {
        const std::string name = LowerOf(a.name_at, a.name_end);
        if (name.compare(0, 2, "on") == 0 || name == "srcdoc") return true;
        return Among(name, kAddressNames) && IsScriptTarget(s_.substr(a.value_at, a.value_end - a.value_at).c_str());
    }

    /* Where "</name" followed by a blank, "/" or ">" begins, or npos. */
    size_t EndTag(const std::string& name, size_t from) const {
        for (size_t at = Find('<', from); at != std::string::npos; at = Find('<', at + 1)) {
            const size_t after = at + 2 + name.size();
            if (after >= end_ || s_[at + 1] != '/') continue;
            if (LowerOf(at + 2, after) == name && (Blank(s_[after]) || s_[after] == '/' || s_[after] == '>'))
                return at;
        }
        return std::string::npos;
    }

    /* The end of a comment opened at lt ("<!--"), or npos. */
    size_t CommentEnd(size_t lt) const {
        const size_t body = lt + 4;
        if (body < end_ && s_[body] == '>') return body + 1;
        if (body + 1 < end_ && s_[body] == '-' && s_[body + 1] == '>') return body + 2;
        for (size_t k = within_.find("--", body); k != std::string::npos && k + 2 < end_; k = within_.find("--", k + 1)) {
            if (s_[k + 2] == '>') return k + 3;
            if (s_[k + 2] == '!' && k + 3 < end_ && s_[k + 3] == '>') return k + 4;
        }
        return std::string::npos;
    }

    bool Scan() {
        for (size_t at = begin_;;) {
            const size_t lt = Find('<', at);
            if (lt == std::string::npos || lt + 1 >= end_) return true;
            const size_t n = lt + 1;
            const char c = s_[n];
            if (c == '!' && s_.compare(lt, 4, "<!--") == 0 && lt + 4 <= end_) {
                at = CommentEnd(lt);
                if (at == std::string::npos) return false;
            } else if (c == '!' && s_.compare(lt, 9, "<![CDATA[") == 0 && lt + 9 <= end_) {
                /* a text section inside svg or math, else a comment to its ">" */
                size_t stop = no_cdata_end_ ? std::string::npos : within_.find("]]>", lt + 9);
                if (stop == std::string::npos) {
                    no_cdata_end_ = true;
                    stop = Find('>', lt + 9);
                    stop = stop == std::string::npos ? end_ : stop + 1;
                } else {
                    stop += 3;
                }
                Cut(lt, stop);
                at = stop;
            } else if (c == '/' && n + 1 < end_ && Letter(s_[n + 1])) {
                bool closed = false;
                at = Attributes(NameEnd(n + 1), nullptr, &closed);
                if (!closed) return false;
            } else if (c == '!' || c == '?' || c == '/') {
                /* a declaration, instruction or bogus comment, to its ">" */
                const size_t gt = Find('>', n);
                if (gt == std::string::npos) return false;
                at = gt + 1;
            } else if (!Letter(c)) {
                at = n;
            } else if (!StartTag(lt, &at)) {
                return false;
            }
        }
    }

    /* A start tag at lt; *at is set after what it took. False when the text
     * ends inside it. */
    bool StartTag(size_t lt, size_t* at) {
        const size_t nameEnd = NameEnd(lt + 1);
        const std::string name = LowerOf(lt + 1, nameEnd);
        std::vector<attribute> list;
        bool closed = false;
        const size_t after = Attributes(nameEnd, &list, &closed);
        if (name == "script") {
            const size_t close = EndTag(name, after);
            size_t stop = end_;
            if (close != std::string::npos) {
                bool ended = false;
                stop = Attributes(close + 2 + name.size(), nullptr, &ended);
            }
            Cut(lt, stop);
            *at = stop;
            return true;
        }
        for (const attribute& a : list)
            if (Runs(a)) Cut(a.name_at, a.end);
        *at = after;
        if (!closed) return false;
        if (!Among(name, kTextElements)) return true;
        /* Text to its end tag here, markup inside svg or math: cleaned as
         * markup, kept only when that reading ends at text too. */
        const size_t close = name == "plaintext" ? std::string::npos : EndTag(name, after);
        const size_t stop = close == std::string::npos ? end_ : close;
        Emit(after);
        std::string content;
        if (depth_ < kDeepest && Cleaner(s_, after, stop, depth_ + 1, &content).Run()) out_->append(content);
        copied_ = stop;
        *at = stop;
        return true;
    }

    const std::string& s_;
    std::string_view within_; /* the text up to the end of this run: searches stop there */
    size_t begin_, end_;
    int depth_;
    std::string* out_;
    size_t copied_;
    bool no_cdata_end_ = false;
};

}  // namespace

std::string WithoutScripts(const std::string& html) {
    std::string out;
    out.reserve(html.size());
    Cleaner(html, 0, html.size(), 0, &out).Run();
    return out;
}
