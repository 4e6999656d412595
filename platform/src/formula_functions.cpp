/* The @functions of the formula language that the stand-in runs, and those
 * it knows by name but cannot run on a server (they compile, and evaluating
 * them reports ERR_FORMULA_UNSUPPORTED). */
#include "formula_eval.h"

#include <vadav/formula.h>
#include <vadav/nls.h>
#include <vadav/time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <type_traits>
#include <utility>
#include <map>
#include <set>

namespace vadav::formula {

namespace {

using Fn = Value (*)(Evaluator&, const Node&);

// Evaluates argument i into a new local and leaves the enclosing function with the error value if
// there is one. It expects locals named ev and call, and it expands to two statements, so it needs
// its own line inside braces. Each use evaluates the argument again, side effects included, and
// the order of the ARG lines is the order in which arguments run.
#define ARG(var, i)                       \
    Value var = ev.Eval(*call.kids[(i)]); \
    if (var.IsError()) return var

// The three NEED_ checks return a type error from the enclosing function when the kind differs.
// They follow ARG, so an error value has already been passed on and is not reported as a wrong
// type. Each expands to a bare if, so an else written after one would bind to it.
#define NEED_TEXT(v) \
    if ((v).kind != Kind::Text) return TypeError("Text")
#define NEED_NUM(v) \
    if ((v).kind != Kind::Number) return TypeError("Number")
#define NEED_TIME(v) \
    if ((v).kind != Kind::Time) return TypeError("Time")

// Failures are returned as values, not thrown, so that @IsError can test them and callers can pass
// them on.
Value BadArg(const std::string& what) { return Value::Err(ERR_FORMULA_BAD_ARGUMENT, what); }

/* A number as a whole number, clamped so that no conversion overflows (NaN: 0). */
long Whole(double d) {
    // NaN is the one value that differs from itself. It has to be caught first, because both range
    // tests below are false for it and the cast would be undefined.
    if (!(d == d)) return 0;
    if (d > 1e9) return 1000000000L;
    if (d < -1e9) return -1000000000L;
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. After the clamp the
    // result also fits an int, which the date functions rely on.
    return (long)d;
}

/* A key that is equal for equal elements (for sets of list elements). */
std::string ElementKey(const Value& v, size_t i) {
    // The leading letter keeps kinds apart: the text "1" becomes "t1" and the number 1 becomes
    // "n1". Numbers are equal here when their text forms are equal, and times when their
    // TimeSeconds values are, which can differ from the direct comparison in SameElement.
    switch (v.kind) {
        case Kind::Text:
            return "t" + v.text[i];
        case Kind::Number:
            return "n" + NumberToText(v.num[i]);
        case Kind::Time:
            return "d" + NumberToText(TimeSeconds(v.time[i]));
        default:
            return "e";
    }
}

// Built once per call so that a membership test over two lists costs one lookup per element, not a
// comparison of every pair.
std::set<std::string> KeySet(const Value& v) {
    std::set<std::string> keys;
    for (size_t i = 0; i < v.size(); ++i) keys.insert(ElementKey(v, i));
    return keys;
}

// A list of one empty text stands for the empty list. @Elements uses this to answer 0 where @Count
// answers 1.
bool IsEmptyText(const Value& v) { return v.kind == Kind::Text && v.text.size() == 1 && v.text[0].empty(); }

/* Keyword arguments such as [CN] or [DESCENDING] arrive as text. */
std::string KeywordOf(const Value& v) {
    // Only the first entry counts, in upper case, so keywords compare without regard to case. A
    // value that is not text gives "" and no error; the caller has to deal with that.
    if (v.kind != Kind::Text || v.text.empty()) return "";
    return ToUpper(v.text[0]);
}

/* Byte offsets of each character of an LMBCS text, and its end. */
std::vector<size_t> CharStarts(const std::string& t) {
    // The result has one entry more than the text has characters, because the end offset is added
    // last. An empty text gives {0}, and "abc" gives {0, 1, 2, 3}. CharCount, CharSlice and
    // @Middle depend on that last entry.
    std::vector<size_t> out;
    size_t pos = 0;
    while (pos < t.size()) {
        out.push_back(pos);
        unsigned char c = (unsigned char)t[pos];
        WORD bytes = 1;
        // Bytes 0x20 to 0x7F are taken as one-byte characters without a library call. The others
        // may begin a longer character, so the library is asked for the length.
        if (c < 0x20 || c >= 0x80) {
            size_t left = t.size() - pos;
            // On failure, or a reported length of zero, the byte counts as one character. Without
            // this pos would not advance and the loop would not end.
            if (NLS_string_bytes(reinterpret_cast<const BYTE*>(t.data() + pos), 1, &bytes, nullptr) ||
                bytes == 0)
                bytes = 1;
            // A character cut off by the end of the text is shortened to what is left, so no
            // offset passes the end.
            if (bytes > left) bytes = (WORD)left;
        }
        pos += bytes;
    }
    out.push_back(t.size());
    return out;
}

// Walks the whole text on each call, so the cost grows with the length of the text.
size_t CharCount(const std::string& t) { return CharStarts(t).size() - 1; }

/* Characters [from, from + n) of t, cut to the text. */
std::string CharSlice(const std::string& t, size_t from, size_t n) {
    std::vector<size_t> starts = CharStarts(t);
    size_t count = starts.size() - 1;
    if (from > count) from = count;
    // Written as a comparison with count - from because from + n could overflow for a huge n. With
    // 5 characters, from 3 and n 10, the slice ends at 5 and holds 2 characters.
    size_t to = n > count - from ? count : from + n;
    return t.substr(starts[from], starts[to] - starts[from]);
}

std::string Translate(const std::string& t, WORD mode) {
    if (t.empty()) return t;
    // The translated text may be longer than the source, so the buffer has room for twice the
    // bytes plus 16: 10 bytes get 36. The cap of 0xFFFF is there because OSTranslate takes its
    // lengths as WORD; it equals kMaxTextBytes.
    std::string out(std::min<size_t>(t.size() * 2 + 16, 0xFFFF), '\0');
    WORD n =
        OSTranslate(mode, t.data(), (WORD)std::min<size_t>(t.size(), 0xFFFF), out.data(), (WORD)out.size());
    // A result length of 0 for a text that is not empty is taken as a failed translation, and the
    // text is kept unchanged.
    if (n == 0) return t;
    out.resize(n);
    return out;
}

// Applies f to each text entry of a copy and keeps the number and order of entries. Callers check
// the kind first.
Value MapText(const Value& v, std::string (*f)(const std::string&)) {
    Value r = v;
    for (auto& t : r.text) t = f(t);
    return r;
}

std::string Upper(const std::string& s) { return Translate(s, OS_TRANSLATE_LOWER_TO_UPPER); }
std::string Lower(const std::string& s) { return Translate(s, OS_TRANSLATE_UPPER_TO_LOWER); }
// Works byte by byte, unlike Upper and Lower, which go through Translate. A letter is capital at
// the start and after a blank, tab, newline, hyphen or opening parenthesis; other characters clear
// the flag. "JEAN-LUC" becomes "Jean-Luc", while "3RD" becomes "3rd" because the digit has already
// cleared it.
std::string Proper(const std::string& s) {
    std::string r = s;
    bool start = true;
    for (auto& c : r) {
        if (std::isalpha((unsigned char)c)) {
            c = (char)(start ? std::toupper((unsigned char)c) : std::tolower((unsigned char)c));
            start = false;
        } else {
            start = c == ' ' || c == '\t' || c == '\n' || c == '-' || c == '(';
        }
    }
    return r;
}
// Drops blanks and tabs at both ends and turns each run inside into one blank. A run is only
// remembered in blank and written when the next other character arrives, so nothing trails. "  a
// \t b  " becomes "a b". Newlines are kept as ordinary characters.
std::string TrimOne(const std::string& s) {
    std::string r;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t') {
            // Leading blanks are forgotten here, since r is still empty while they are read.
            blank = !r.empty();
            continue;
        }
        if (blank) r += ' ';
        blank = false;
        r += c;
    }
    return r;
}

std::string UnidText(const UNID& u) {
    // Four words of 8 hexadecimal digits make 32 characters and the terminator. In both halves
    // Innards[1] is written before Innards[0]; changing that order would change the identifier
    // text.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X%08X%08X%08X", (unsigned)u.File.Innards[1],
                  (unsigned)u.File.Innards[0], (unsigned)u.Note.Innards[1], (unsigned)u.Note.Innards[0]);
    return buf;
}

/* ---- control ---- */

Value FnTrue(Evaluator&, const Node&) { return Value::Num(1); }
Value FnFalse(Evaluator&, const Node&) { return Value::Num(0); }

// Arguments are pairs of condition and result, with a final default. With 5 arguments, 0 and 2 are
// conditions, 1 and 3 their results and 4 the default. Only the conditions up to the first true
// one and the single chosen result are evaluated, so side effects in the other branches do not
// happen.
Value FnIf(Evaluator& ev, const Node& call) {
    size_t n = call.kids.size();
    // An even count would leave the last condition without a result or the call without a default,
    // so it is refused before anything is evaluated.
    if (n % 2 == 0) return Value::Err(ERR_FORMULA_ARGCOUNT, "@If needs an odd number of arguments");
    for (size_t i = 0; i + 1 < n; i += 2) {
        Value c = ev.Statement(*call.kids[i]);
        Value err;
        bool t = Truth(c, &err);
        // A condition that is not a number ends the whole @If with an error; it is not treated as
        // false.
        if (err.IsError()) return err;
        if (t) return ev.Statement(*call.kids[i + 1]);
    }
    return ev.Statement(*call.kids[n - 1]);
}

// Runs its arguments in order and gives the value of the last one. The first error stops the
// sequence, but the side effects of earlier arguments remain.
Value FnDo(Evaluator& ev, const Node& call) {
    Value last = Value::Text("");
    for (const auto& k : call.kids) {
        last = ev.Statement(*k);
        if (last.IsError()) return last;
    }
    return last;
}

Value FnReturn(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    // The exception leaves every nested call at once and carries the value to whoever runs the
    // formula, which must catch ReturnSignal. If the argument is an error, ARG returns it as an
    // ordinary value and nothing is thrown.
    throw ReturnSignal{v};
}

Value FnError(Evaluator&, const Node&) { return Value::Err(ERR_FORMULA_ERROR_VALUE, "@Error"); }

Value FnIsError(Evaluator& ev, const Node& call) {
    // Calls Eval directly, because ARG would return the error from this function instead of
    // letting it be tested.
    Value v = ev.Eval(*call.kids[0]);
    return Value::Bool(v.IsError());
}

// Hands its argument back unchanged; the value is the message itself, not an error value.
Value FnFailure(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    return v;
}

// Answers 1 at once without showing anything. Its arguments are not evaluated, so side effects in
// them do not happen.
Value FnPrompt(Evaluator&, const Node&) { return Value::Num(1); }

// Shared by all table entries that cannot run here. The name for the message comes from the call
// node, and the arguments are not evaluated.
Value FnUnavailable(Evaluator&, const Node& call) {
    return Value::Err(ERR_FORMULA_UNSUPPORTED, call.name + " is not available on the server");
}

Value FnSet(Evaluator& ev, const Node& call) {
    ARG(name, 0);
    NEED_TEXT(name);
    ARG(v, 1);
    // Stores the value among the variables of this evaluation and leaves the document alone,
    // unlike @SetField. An error value does not get here, since ARG has already returned it.
    ev.vars[name.text[0]] = v;
    return v;
}

Value FnGetField(Evaluator& ev, const Node& call) {
    ARG(name, 0);
    NEED_TEXT(name);
    // Resolves the computed name through the evaluator's own GetName, the same call that
    // @ThisValue uses.
    return ev.GetName(name.text[0]);
}

Value FnSetField(Evaluator& ev, const Node& call) {
    ARG(name, 0);
    NEED_TEXT(name);
    ARG(v, 1);
    // Checked after both arguments, so their errors are reported before the missing document.
    if (!ev.doc) return Value::Err(ERR_FORMULA_CONTEXT, "@SetField needs a document");
    STATUS st = ev.doc->WriteItem(name.text[0], v);
    if (st) return Value::Err(st, "Cannot write field " + name.text[0]);
    // Runs only after a successful write. Removing the variable of the same name keeps an older
    // value from staying in vars beside the new field value.
    ev.vars.erase(name.text[0]);
    // Tells the caller through the outcome that the document has changed. A failed write returns
    // earlier and leaves the flag as it was.
    ev.out.modified = true;
    return v;
}

Value FnDeleteField(Evaluator&, const Node&) { return Value::Text(""); }

Value FnDeleteDocument(Evaluator& ev, const Node&) {
    // Only raises a flag in the outcome. The evaluation goes on, and acting on the flag is left to
    // the caller.
    ev.out.deleteNote = true;
    return Value::Num(1);
}

/* ---- type tests and conversions ---- */

Value FnIsText(Evaluator& ev, const Node& call) {
    // An error in the argument is passed on by ARG here and in the two tests below, so the answer
    // is 1, 0 or that error.
    ARG(v, 0);
    return Value::Bool(v.kind == Kind::Text);
}
Value FnIsNumber(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    return Value::Bool(v.kind == Kind::Number);
}
Value FnIsTime(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    return Value::Bool(v.kind == Kind::Time);
}

/* Number formats of @Text: G (general), F<n> fixed, S<n> scientific,
 * C<n> currency, "," thousands, "%" percent, "(" negatives in parentheses. */
bool FormatNumber(double d, const std::string& fmt, std::string* out) {
    // Returns false for a format it does not know and leaves *out untouched, so the caller can
    // name the format in its error. Parts may come in any order, and a later kind letter replaces
    // an earlier one.
    char kind = 'G';
    int digits = -1;
    bool comma = false, percent = false, parens = false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = (char)std::toupper((unsigned char)fmt[i]);
        if (c == 'G' || c == 'F' || c == 'S' || c == 'C') {
            kind = c;
            if (i + 1 < fmt.size() && std::isdigit((unsigned char)fmt[i + 1])) {
                digits = fmt[++i] - '0';
                // At most two digits are read. "F12" means 12 places, but in "F123" the 3 is then
                // read as a format character of its own and the format is refused.
                if (i + 1 < fmt.size() && std::isdigit((unsigned char)fmt[i + 1]))
                    digits = digits * 10 + (fmt[++i] - '0');
            }
        } else if (c == ',') {
            comma = true;
        } else if (c == '%') {
            percent = true;
        } else if (c == '(' || c == ')') {
            parens = true;
        } else if (c != ' ') {
            return false;
        }
    }
    // With at most 15 places the longest fixed text is a sign, 309 digits, a point and 15
    // decimals, 326 characters in all, which fits in buf.
    if (digits > 15) digits = 15;
    double v = percent ? d * 100 : d;
    bool negative = v < 0;
    // The sign is removed only when parentheses will show it. -1234.5 with "C2(" is printed as
    // 1234.50, grouped to 1,234.50, prefixed to $1,234.50 and finally wrapped as ($1,234.50).
    double a = negative && parens ? -v : v;
    char buf[400];  // room for the widest double in fixed notation
    if (kind == 'S')
        std::snprintf(buf, sizeof buf, "%.*E", digits < 0 ? 2 : digits, a);
    else if (kind == 'F' || kind == 'C')
        std::snprintf(buf, sizeof buf, "%.*f", digits < 0 ? 2 : digits, a);
    else
        std::snprintf(buf, sizeof buf, "%s", NumberToText(a).c_str());
    std::string text = buf;
    // Currency is grouped even without a comma in the format. Scientific notation is not grouped.
    if ((comma || kind == 'C') && kind != 'S') {
        size_t start = text[0] == '-' ? 1 : 0;
        size_t end = text.find_first_of(".E");
        if (end == std::string::npos) end = text.size();
        // Commas go in from right to left so that the positions still to come do not shift. For
        // "1234567.50" end is 7, so they go in at 4 and then at 1, giving "1,234,567.50". Starting
        // after the sign keeps "-123" from becoming "-,123".
        for (long k = (long)end - 3; k > (long)start; k -= 3) text.insert((size_t)k, ",");
    }
    // The currency sign goes between the minus and the digits, and only after grouping, which
    // counts positions from the start of the number.
    if (kind == 'C') text = (text[0] == '-' ? "-$" + text.substr(1) : "$" + text);
    // The percent sign comes before the parentheses, so it ends up inside them, as in (5%).
    if (percent) text += "%";
    if (negative && parens) text = "(" + text + ")";
    *out = text;
    return true;
}

/* Time formats of @Text: D0-D3 date parts, T0-T1 time parts, Z0-Z2 zone,
 * S0-S3 structure (date, time, both, Today/Yesterday). */
bool FormatTime(const TIMEDATE& t, const std::string& fmt, std::string* out) {
    // These defaults hold for every part the format does not mention. If a part is given twice,
    // the last one counts.
    TFMT f{TDFMT_FULL4, TTFMT_FULL, TZFMT_NEVER, TSFMT_DATETIME};
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = (char)std::toupper((unsigned char)fmt[i]);
        if (c == ' ') continue;
        // Each letter must be followed by exactly one digit, so "D" alone is refused.
        if (i + 1 >= fmt.size() || !std::isdigit((unsigned char)fmt[i + 1])) return false;
        int n = fmt[++i] - '0';
        // The D digits go through a table. The Z and S digits are stored as they are, so they have
        // to match the numeric values of the library's zone and structure constants.
        static const BYTE dates[] = {TDFMT_FULL4, TDFMT_CPARTIAL4, TDFMT_PARTIAL, TDFMT_DPARTIAL4};
        if (c == 'D' && n <= 3)
            f.Date = dates[n];
        else if (c == 'T' && n <= 1)
            f.Time = n == 0 ? TTFMT_FULL : TTFMT_PARTIAL;
        else if (c == 'Z' && n <= 2)
            f.Zone = (BYTE)n;
        else if (c == 'S' && n <= 3)
            f.Structure = (BYTE)n;
        else
            return false;
    }
    char buf[96] = {0};
    WORD len = 0;
    // A status other than zero means failure. The text is then built from the returned length, not
    // from a terminator.
    if (ConvertTIMEDATEToText(nullptr, &f, &t, buf, sizeof buf, &len)) return false;
    *out = std::string(buf, len);
    return true;
}

Value FnText(Evaluator& ev, const Node& call) {
    // Text comes back unchanged, but a format argument is still evaluated and must be text. For
    // numbers and times one format serves the whole list, and one it does not accept fails the
    // call.
    ARG(v, 0);
    std::string fmt;
    if (call.kids.size() > 1) {
        ARG(f, 1);
        NEED_TEXT(f);
        fmt = f.text[0];
    }
    Value r;
    switch (v.kind) {
        case Kind::Text:
            return v;
        case Kind::Number:
            for (double d : v.num) {
                std::string t;
                if (fmt.empty())
                    t = NumberToText(d);
                else if (!FormatNumber(d, fmt, &t))
                    return BadArg("@Text: unsupported number format " + fmt);
                r.text.push_back(t);
            }
            return r;
        case Kind::Time:
            for (const auto& tm : v.time) {
                std::string t;
                if (fmt.empty())
                    t = TimeToText(tm);
                else if (!FormatTime(tm, fmt, &t))
                    return BadArg("@Text: unsupported time format " + fmt);
                r.text.push_back(t);
            }
            return r;
        default:
            return v;
    }
}

// Converts every entry or fails as a whole: one bad entry makes the result an error and not a
// shorter list. Numbers pass through unchanged.
Value FnTextToNumber(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    if (v.kind == Kind::Number) return v;
    NEED_TEXT(v);
    std::vector<double> out;
    for (const auto& t : v.text) {
        std::string s = TrimOne(t);
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        // The text must be used up completely, so "12 abc" and "1 2" are refused while "1e5" is
        // accepted. "1e999" overflows to infinity and is refused as well. The test of the first
        // character turns away words that strtod would take as numbers.
        if (s.empty() || end == s.c_str() || *end != '\0' || std::isnan(d) || std::isinf(d) ||
            std::isalpha((unsigned char)s[0]))
            return Value::Err(ERR_FORMULA_DATATYPE, "The value cannot be converted to a Number");
        out.push_back(d);
    }
    return Value::Nums(std::move(out));
}

Value FnTextToTime(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    if (v.kind == Kind::Time) return v;
    NEED_TEXT(v);
    std::vector<TIMEDATE> out;
    for (const auto& t : v.text) {
        TIMEDATE td;
        // One text that cannot be read as a time makes the whole result an empty text, not an
        // error, unlike @TextToNumber. A formula has to compare with "" to notice it.
        if (!ParseTimeTextAnyForm(t, &td)) return Value::Text("");
        out.push_back(td);
    }
    return Value::Times(out);
}

/* ---- text ---- */

Value FnUpper(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    return MapText(v, Upper);
}
Value FnLower(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    return MapText(v, Lower);
}
Value FnProper(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    return MapText(v, Proper);
}

Value FnTrim(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    std::vector<std::string> out;
    for (const auto& t : v.text) {
        std::string s = TrimOne(t);
        // Blank entries are dropped from a list, but a single value stays as an empty text so that
        // trimming "" still gives "".
        if (!s.empty() || v.text.size() == 1) out.push_back(s);
    }
    return Value::Texts(std::move(out));
}

/* @Left, @Right, @LeftBack, @RightBack: a count or a search text. */
Value LeftRight(Evaluator& ev, const Node& call, bool left, bool back) {
    // With a count of 2, "abcde" gives "ab" for @Left, "de" for @Right, "abc" for @LeftBack and
    // "cde" for @RightBack. With a search text, the plain forms split at its first occurrence and
    // the Back forms at its last, and the found text belongs to neither side.
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(k, 1);
    Value r;
    for (const auto& t : v.text) {
        if (k.kind == Kind::Number) {
            double d = k.num[0];
            size_t count = CharCount(t);
            // A count below zero acts as 0 and one past the end as the full length. The
            // subtraction count - n below relies on this, as it is unsigned.
            size_t n = d <= 0 ? 0 : d >= (double)count ? count : (size_t)d;
            if (!back)
                r.text.push_back(left ? CharSlice(t, 0, n) : CharSlice(t, count - n, n));
            else
                r.text.push_back(left ? CharSlice(t, 0, count - n) : CharSlice(t, n, count - n));
        } else if (k.kind == Kind::Text) {
            const std::string& sub = k.text[0];
            // The work is charged before the search runs, so an expensive search is stopped before
            // it starts.
            Spend(SearchWork(t.size(), sub.size()));
            size_t p = back ? t.rfind(sub) : t.find(sub);
            // An empty search text would be found at once, so it is handled like one that is
            // missing, and both give "".
            if (p == std::string::npos || sub.empty())
                r.text.push_back("");
            else
                r.text.push_back(left ? t.substr(0, p) : t.substr(p + sub.size()));
        } else {
            return TypeError("Number");
        }
    }
    return r;
}
Value FnLeft(Evaluator& ev, const Node& c) { return LeftRight(ev, c, true, false); }
Value FnRight(Evaluator& ev, const Node& c) { return LeftRight(ev, c, false, false); }
Value FnLeftBack(Evaluator& ev, const Node& c) { return LeftRight(ev, c, true, true); }
Value FnRightBack(Evaluator& ev, const Node& c) { return LeftRight(ev, c, false, true); }

Value FnMiddle(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(off, 1);
    ARG(cnt, 2);
    Value r;
    for (const auto& t : v.text) {
        // Offsets and counts are in characters; a text offset ends after the found text.
        std::vector<size_t> starts = CharStarts(t);
        // One less than the number of offsets, because CharStarts adds the end of the text.
        long count = (long)starts.size() - 1;
        long start = 0;
        if (off.kind == Kind::Number) {
            start = Whole(off.num[0]);
        } else if (off.kind == Kind::Text) {
            Spend(SearchWork(t.size(), off.text[0].size()));
            size_t p = t.find(off.text[0]);
            if (p == std::string::npos) {
                // If the start text is missing, this entry becomes "" and the list keeps its
                // length.
                r.text.push_back("");
                continue;
            }
            size_t byteEnd = p + off.text[0].size();
            // Turns a byte position into a character index by searching the sorted offsets. For
            // "abcdef" and "cd" the match is at 2, so byteEnd is 4 and start becomes 4. The end
            // offset in starts ensures that an entry is found.
            start = (long)(std::lower_bound(starts.begin(), starts.end(), byteEnd) - starts.begin());
        } else {
            return TypeError("Number");
        }
        if (start < 0) start = 0;
        // Keeps start within 0 to count, so that starts[start] below is a valid access even at the
        // very end of the text.
        if (start > count) start = count;
        if (cnt.kind == Kind::Number) {
            long n = Whole(cnt.num[0]);
            if (n >= 0) {
                r.text.push_back(CharSlice(t, (size_t)start, (size_t)n));
            } else {
                // A negative count takes the characters before the start. With start 3 and count
                // -2, b is 1 and characters 1 and 2 are returned. If the count reaches past the
                // beginning, the slice starts at 0 and is shorter.
                long b = std::max(0L, start + n);
                r.text.push_back(CharSlice(t, (size_t)b, (size_t)(start - b)));
            }
        } else if (cnt.kind == Kind::Text) {
            size_t from = starts[(size_t)start];
            Spend(SearchWork(t.size() - from, cnt.text[0].size()));
            // The end text is looked for from the start position on, so an earlier occurrence does
            // not count. If there is none, the rest of the text is returned.
            size_t e = t.find(cnt.text[0], from);
            r.text.push_back(e == std::string::npos ? t.substr(from) : t.substr(from, e - from));
        } else {
            return TypeError("Number");
        }
    }
    return r;
}

enum class Match { Contains, Begins, Ends };
// Answers 1 as soon as one text matches one search text, so lists on either side mean "any of". An
// empty search text matches every text in all three modes.
Value TextTest(Evaluator& ev, const Node& call, Match m) {
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(s, 1);
    NEED_TEXT(s);
    for (const auto& t : v.text)
        for (const auto& sub : s.text) {
            // A search may compare at many positions, while a test at one end compares the search
            // text once, so it costs one unit plus one for each 64 bytes.
            Spend(m == Match::Contains ? SearchWork(t.size(), sub.size()) : 1 + sub.size() / 64);
            bool hit = false;
            if (m == Match::Contains)
                hit = t.find(sub) != std::string::npos;
            else if (m == Match::Begins)
                hit = t.compare(0, sub.size(), sub) == 0;
            else
                hit = t.size() >= sub.size() && t.compare(t.size() - sub.size(), sub.size(), sub) == 0;
            if (hit) return Value::Num(1);
        }
    return Value::Num(0);
}
Value FnContains(Evaluator& ev, const Node& c) { return TextTest(ev, c, Match::Contains); }
Value FnBegins(Evaluator& ev, const Node& c) { return TextTest(ev, c, Match::Begins); }
Value FnEnds(Evaluator& ev, const Node& c) { return TextTest(ev, c, Match::Ends); }

// Counts characters, not bytes, and gives one number for each entry.
Value FnLength(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    std::vector<double> out;
    for (const auto& t : v.text) out.push_back((double)CharCount(t));
    return Value::Nums(std::move(out));
}

Value FnImplode(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    std::string sep = " ";
    if (call.kids.size() > 1) {
        ARG(s, 1);
        NEED_TEXT(s);
        sep = s.text[0];
    }
    std::string r;
    for (size_t i = 0; i < v.text.size(); ++i) {
        if (i) r += sep;
        r += v.text[i];
        // Checked after each entry, so the result stops growing soon after the limit is passed.
        // Exactly kMaxTextBytes is still allowed.
        if (r.size() > kMaxTextBytes) return TooBig();
    }
    return Value::Text(r);
}

Value FnExplode(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    if (v.kind == Kind::Number || v.kind == Kind::Time) {
        Value t;
        // Numbers and times are turned into text first and then split like text. Only the list of
        // the value's own kind has entries, so just one of these loops adds something.
        for (double d : v.num) t.text.push_back(NumberToText(d));
        for (const auto& x : v.time) t.text.push_back(TimeToText(x));
        v = std::move(t);
    }
    std::string seps = " ,;";
    bool empties = false, newline = true;
    if (call.kids.size() > 1) {
        ARG(s, 1);
        NEED_TEXT(s);
        seps = s.text[0];
    }
    if (call.kids.size() > 2) {
        ARG(e, 2);
        NEED_NUM(e);
        empties = e.num[0] != 0;
    }
    if (call.kids.size() > 3) {
        ARG(n, 3);
        NEED_NUM(n);
        newline = n.num[0] != 0;
    }
    // Line breaks are added even to separators given by the caller, unless the fourth argument is
    // 0.
    if (newline) seps += "\r\n";
    std::vector<std::string> out;
    for (const auto& t : v.text) {
        Spend(SearchWork(t.size(), seps.size()));
        std::string cur;
        for (char c : t) {
            // Each byte of seps is a separator by itself, unlike @Word, which takes its separator
            // as a whole. "a,,b" gives a and b, or a, "" and b when empty entries are wanted.
            if (seps.find(c) != std::string::npos) {
                if (!cur.empty() || empties) out.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        // The text after the last separator has no separator to close it, so it is added here.
        if (!cur.empty() || empties) out.push_back(cur);
        if (out.size() > kMaxListEntries) return TooBig();
    }
    return Value::Texts(std::move(out));
}

Value FnWord(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(sep, 1);
    NEED_TEXT(sep);
    ARG(n, 2);
    NEED_NUM(n);
    Value r;
    for (const auto& t : v.text) {
        std::vector<std::string> words;
        const std::string& s = sep.text[0];
        if (s.empty()) {
            // With an empty separator find would match at once and p would not move on, so the
            // whole text is taken as the first word.
            words.push_back(t);
        } else {
            Spend(SearchWork(t.size(), s.size()));
            size_t p = 0;
            while (true) {
                size_t q = t.find(s, p);
                words.push_back(t.substr(p, q == std::string::npos ? std::string::npos : q - p));
                if (q == std::string::npos) break;
                p = q + s.size();
            }
        }
        long k = Whole(n.num[0]);
        // Negative numbers count from the end. For "a;b;c" and -1 this gives 3 - 1 + 1 = 3, the
        // last word. -4 gives 0, which the range test below turns into "".
        if (k < 0) k = (long)words.size() + k + 1;
        r.text.push_back(k >= 1 && (size_t)k <= words.size() ? words[(size_t)k - 1] : std::string());
    }
    return r;
}

Value FnReplaceSubstring(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(from, 1);
    NEED_TEXT(from);
    ARG(to, 2);
    NEED_TEXT(to);
    Value r;
    size_t total = 0;
    for (const auto& t : v.text) {
        // Tested before each entry, so the total can pass the limit by at most the entry just
        // finished, which has its own limit.
        if (total > kMaxValueBytes) return TooBig();
        std::string out;
        size_t p = 0;
        while (p < t.size()) {
            bool hit = false;
            // At each position the first entry of from that matches wins, so "a" placed before
            // "ab" hides "ab". The replacement goes to out and is not searched again, so replacing
            // "a" with "aa" ends.
            for (size_t i = 0; i < from.text.size(); ++i) {
                const std::string& f = from.text[i];
                Spend(1 + f.size() / 64);
                // An empty search text is skipped: it would match everywhere without moving p.
                if (!f.empty() && t.compare(p, f.size(), f) == 0) {
                    // A shorter to list repeats its last entry: with three search texts and two
                    // replacements, the third search text also gets the second replacement.
                    out += to.text[std::min(i, to.text.size() - 1)];
                    p += f.size();
                    hit = true;
                    break;
                }
            }
            if (!hit) out += t[p++];
            if (out.size() > kMaxTextBytes) return TooBig();
        }
        total += out.size();
        r.text.push_back(out);
    }
    return r;
}

// Compares whole entries, where @ReplaceSubstring works inside them. An entry found at position j
// of from becomes entry j of to, or "" if to is shorter; entries not found stay as they are.
Value FnReplace(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    ARG(from, 1);
    ARG(to, 2);
    if (v.kind != from.kind) return TypeError("Text");
    std::map<std::string, size_t> index;
    // emplace does not overwrite, so with duplicates in from the first position counts.
    for (size_t j = 0; j < from.size(); ++j) index.emplace(ElementKey(from, j), j);
    Value r;
    r.text.clear();
    for (size_t i = 0; i < v.size(); ++i) {
        auto hit = index.find(ElementKey(v, i));
        Value portion = hit == index.end()
                          ? Element(v, i)
                          : (hit->second < to.size() ? Element(to, hit->second) : Value::Text(""));
        // The first entry of the result fixes its kind. A list holds one kind, so replacing some
        // numbers by texts and keeping others is a type error.
        if (i == 0)
            r.kind = portion.kind;
        else if (portion.kind != r.kind)
            return TypeError(r.kind == Kind::Text ? "Text" : "Number");
        if (portion.kind == Kind::Text)
            r.text.push_back(portion.text[0]);
        else if (portion.kind == Kind::Number)
            r.num.push_back(portion.num[0]);
        else if (portion.kind == Kind::Time)
            r.time.push_back(portion.time[0]);
    }
    return r;
}

Value FnRepeat(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TEXT(v);
    ARG(n, 1);
    NEED_NUM(n);
    size_t max = kMaxTextBytes;
    if (call.kids.size() > 2) {
        ARG(m, 2);
        NEED_NUM(m);
        // The third argument can only lower the limit, and a negative one is ignored.
        if (m.num[0] >= 0) max = std::min(max, (size_t)m.num[0]);
    }
    Value r;
    size_t total = 0;
    for (const auto& t : v.text) {
        std::string out;
        // The loop stops once the limit is reached, so a huge count costs no more than filling it.
        // An empty text would not grow and could run for the whole count, so it is excluded. "abc"
        // with a limit of 7 and a count of 3 grows to 9 bytes and is then cut to "abcabca".
        for (double i = 0; i < n.num[0] && out.size() < max && !t.empty(); ++i) out += t;
        if (out.size() > max) out.resize(max);
        if ((total += out.size()) > kMaxValueBytes) return TooBig();
        r.text.push_back(out);
    }
    return r;
}

Value FnNewLine(Evaluator&, const Node&) { return Value::Text("\n"); }

Value FnChar(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_NUM(v);
    Value r;
    for (double d : v.num) {
        // Written as a negated range so that NaN is refused too. A fraction is dropped afterwards:
        // 65.9 gives "A".
        if (!(d >= 1 && d < 128)) return BadArg("@Char takes a code from 1 to 127");
        r.text.push_back(std::string(1, (char)(int)d));
    }
    return r;
}

/* ---- lists ---- */

Value FnElements(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    if (IsEmptyText(v)) return Value::Num(0);
    return Value::Num((double)v.size());
}

Value FnCount(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    // Differs from @Elements only for a single empty text, which counts as 1 here.
    return Value::Num((double)v.size());
}

Value FnSubset(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    ARG(n, 1);
    NEED_NUM(n);
    long k = Whole(n.num[0]);
    // Tested after the conversion, so 0.5 becomes 0 and is refused as well.
    if (k == 0) return BadArg("@Subset: the count cannot be 0");
    size_t total = v.size();
    size_t take = std::min((size_t)std::labs(k), total);
    // A negative count takes from the end. For 5 entries and -2, take is 2 and from is 3. A count
    // larger than the list gives the whole list, since take is limited to total.
    size_t from = k > 0 ? 0 : total - take;
    Value r = v;
    // Runs on all three lists, of which only the one of the value's kind has entries. The others
    // are empty and must be skipped, because from and take do not apply to them.
    auto cut = [&](auto& vec) {
        if (!vec.empty())
            vec = std::vector<typename std::decay_t<decltype(vec)>::value_type>(vec.begin() + from,
                                                                                vec.begin() + from + take);
    };
    cut(r.text);
    cut(r.num);
    cut(r.time);
    return r;
}

bool SameElement(const Value& a, size_t i, const Value& b, size_t j) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Kind::Text:
            return a.text[i] == b.text[j];
        case Kind::Number:
            return a.num[i] == b.num[j];
        case Kind::Time:
            return TimeSeconds(a.time[i]) == TimeSeconds(b.time[j]);
        default:
            return false;
    }
}

Value FnMember(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    ARG(list, 1);
    if (v.kind != list.kind) return Value::Num(0);
    for (size_t j = 0; j < list.size(); ++j)
        if (SameElement(v, 0, list, j)) return Value::Num((double)(j + 1));
    return Value::Num(0);
}

Value FnIsMember(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    ARG(list, 1);
    if (v.kind != list.kind) return Value::Num(0);
    std::set<std::string> keys = KeySet(list);
    for (size_t i = 0; i < v.size(); ++i)
        if (!keys.count(ElementKey(v, i))) return Value::Num(0);
    return Value::Num(1);
}

Value FnIsNotMember(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    ARG(list, 1);
    // Values of different kinds have nothing in common, so the answer is 1 here and 0 in
    // @IsMember.
    if (v.kind != list.kind) return Value::Num(1);
    std::set<std::string> keys = KeySet(list);
    for (size_t i = 0; i < v.size(); ++i)
        if (keys.count(ElementKey(v, i))) return Value::Num(0);
    return Value::Num(1);
}

Value FnUnique(Evaluator& ev, const Node& call) {
    if (call.kids.empty()) {
        // Without an argument the function makes a random text of 16 hexadecimal digits. The
        // generator is seeded once, on the first such call, and shared by later ones.
        static std::mt19937_64 rng(std::random_device{}());
        char buf[24];
        std::snprintf(buf, sizeof buf, "%016llX", (unsigned long long)rng());
        return Value::Text(buf);
    }
    ARG(v, 0);
    Value r = v;
    r.text.clear();
    r.num.clear();
    r.time.clear();
    std::set<std::string> seen;
    for (size_t i = 0; i < v.size(); ++i) {
        // insert reports whether the key is new, so the first of several equal entries is kept and
        // the order of the rest does not change.
        if (!seen.insert(ElementKey(v, i)).second) continue;
        if (v.kind == Kind::Text)
            r.text.push_back(v.text[i]);
        else if (v.kind == Kind::Number)
            r.num.push_back(v.num[i]);
        else if (v.kind == Kind::Time)
            r.time.push_back(v.time[i]);
    }
    return r;
}

Value FnSort(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    bool descending = false, caseSensitive = true;
    if (call.kids.size() > 1) {
        ARG(opts, 1);
        NEED_TEXT(opts);
        // Keywords are applied in order, so the last of two opposing ones counts. The accent and
        // pitch keywords are accepted but change nothing, and an unknown one is an error.
        for (const auto& o : opts.text) {
            std::string k = ToUpper(o);
            if (k == "DESCENDING")
                descending = true;
            else if (k == "ASCENDING")
                descending = false;
            else if (k == "CASEINSENSITIVE")
                caseSensitive = false;
            else if (k == "CASESENSITIVE")
                caseSensitive = true;
            else if (k == "ACCENTSENSITIVE" || k == "ACCENTINSENSITIVE" || k == "PITCHSENSITIVE" ||
                     k == "PITCHINSENSITIVE") {
            } else {
                return BadArg("@Sort: unsupported keyword " + o);
            }
        }
    }
    // Positions are sorted, not the entries themselves, so one comparison serves all three kinds
    // and no text moves while sorting.
    std::vector<size_t> idx(v.size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    auto less = [&](size_t a, size_t b) {
        int c = 0;
        // Counted in each comparison, since their number is known only while the sort runs.
        Spend(1);
        if (v.kind == Kind::Text)
            c = CollateText(v.text[a], v.text[b], caseSensitive);
        else if (v.kind == Kind::Number)
            c = v.num[a] < v.num[b] ? -1 : v.num[a] > v.num[b];
        else
            c = TimeSeconds(v.time[a]) < TimeSeconds(v.time[b])
                    ? -1
                    : TimeSeconds(v.time[a]) > TimeSeconds(v.time[b]);
        // Descending order reverses the test and not the finished list. Equal entries therefore
        // stay in their original order in both directions.
        return descending ? c > 0 : c < 0;
    };
    std::stable_sort(idx.begin(), idx.end(), less);
    // The entries move into their order: the list is not copied.
    auto order = [&idx](auto& list) {
        std::remove_reference_t<decltype(list)> sorted;
        sorted.reserve(idx.size());
        for (size_t i : idx) sorted.push_back(std::move(list[i]));
        list = std::move(sorted);
    };
    if (v.kind == Kind::Text)
        order(v.text);
    else if (v.kind == Kind::Number)
        order(v.num);
    else
        order(v.time);
    return v;
}

/* ---- numbers ---- */

Value MapNum(Evaluator& ev, const Node& call, double (*f)(double)) {
    // Applies f to each number in place and keeps the length of the list.
    ARG(v, 0);
    NEED_NUM(v);
    for (auto& d : v.num) d = f(d);
    return v;
}
Value FnAbs(Evaluator& ev, const Node& c) {
    return MapNum(ev, c, [](double d) { return std::fabs(d); });
}
Value FnInteger(Evaluator& ev, const Node& c) {
    // Cuts toward zero: -2.7 gives -2, where rounding down would give -3.
    return MapNum(ev, c, [](double d) { return std::trunc(d); });
}
Value FnSign(Evaluator& ev, const Node& c) {
    return MapNum(ev, c, [](double d) { return d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0; });
}

Value FnSqrt(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_NUM(v);
    for (auto& d : v.num) {
        if (d < 0) return BadArg("@Sqrt of a negative number");
        d = std::sqrt(d);
    }
    return v;
}

Value FnRound(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_NUM(v);
    double factor = 1;
    if (call.kids.size() > 1) {
        ARG(f, 1);
        NEED_NUM(f);
        factor = f.num[0];
        if (factor == 0) return BadArg("@Round: the factor cannot be 0");
    }
    // Divides, rounds to the nearest whole number and multiplies back. 17 with factor 5 gives 3.4,
    // then floor(3.9) = 3, so 15. Halves go up, so 2.5 becomes 3 and -2.5 becomes -2.
    for (auto& d : v.num) d = std::floor(d / factor + 0.5) * factor;
    return v;
}

Value FnModulo(Evaluator& ev, const Node& call) {
    ARG(a, 0);
    NEED_NUM(a);
    ARG(b, 1);
    NEED_NUM(b);
    size_t n = std::max(a.num.size(), b.num.size());
    std::vector<double> out;
    for (size_t i = 0; i < n; ++i) {
        // The shorter list repeats its last entry. For 7 : 8 : 9 and 4 : 5 the pairs are 7 and 4,
        // 8 and 5, 9 and 5, giving 3, 3 and 4.
        double x = a.num[std::min(i, a.num.size() - 1)], y = b.num[std::min(i, b.num.size() - 1)];
        if (y == 0) return Value::Err(ERR_FORMULA_DIVIDE, "Division by zero");
        // Fractions are cut off before dividing, and the result takes the sign of the first
        // operand: -7.9 and 3 become -7 and 3 and give -1.
        out.push_back(std::fmod(std::trunc(x), std::trunc(y)));
    }
    return Value::Nums(std::move(out));
}

Value FnPower(Evaluator& ev, const Node& call) {
    ARG(a, 0);
    NEED_NUM(a);
    ARG(b, 1);
    NEED_NUM(b);
    // Uses only the first entry of each list. A negative base with a fractional exponent gives
    // NaN, and 0 with a negative exponent gives infinity; both become errors below.
    double r = std::pow(a.num[0], b.num[0]);
    if (std::isnan(r) || std::isinf(r)) return BadArg("@Power: result out of range");
    return Value::Num(r);
}

Value FnRandom(Evaluator&, const Node&) {
    static std::mt19937_64 rng(std::random_device{}());
    return Value::Num(std::uniform_real_distribution<double>(0, 1)(rng));
}

Value FnSum(Evaluator& ev, const Node& call) {
    double s = 0;
    for (const auto& k : call.kids) {
        // Adds all entries of all arguments into one number. ARG is not used because the argument
        // node comes from the loop and not from an index.
        Value v = ev.Eval(*k);
        if (v.IsError()) return v;
        NEED_NUM(v);
        for (double d : v.num) s += d;
    }
    return Value::Num(s);
}

Value MinMax(Evaluator& ev, const Node& call, bool isMax) {
    ARG(a, 0);
    NEED_NUM(a);
    // A single argument is reduced to one number, its smallest or largest entry. Several arguments
    // are compared entry by entry and give a list.
    if (call.kids.size() == 1) {
        double r = a.num[0];
        for (double d : a.num) r = isMax ? std::max(r, d) : std::min(r, d);
        return Value::Num(r);
    }
    Value acc = a;
    for (size_t k = 1; k < call.kids.size(); ++k) {
        Value b = ev.Eval(*call.kids[k]);
        if (b.IsError()) return b;
        NEED_NUM(b);
        size_t n = std::max(acc.num.size(), b.num.size());
        std::vector<double> out;
        for (size_t i = 0; i < n; ++i) {
            // The shorter list repeats its last entry. The maximum of 1 : 5 : 3 and 2 : 4 compares
            // 1 with 2, 5 with 4 and 3 with 4, and gives 2 : 5 : 4.
            double x = acc.num[std::min(i, acc.num.size() - 1)], y = b.num[std::min(i, b.num.size() - 1)];
            out.push_back(isMax ? std::max(x, y) : std::min(x, y));
        }
        acc = Value::Nums(std::move(out));
    }
    return acc;
}
Value FnMin(Evaluator& ev, const Node& c) { return MinMax(ev, c, false); }
Value FnMax(Evaluator& ev, const Node& c) { return MinMax(ev, c, true); }

/* ---- dates ---- */

Value FnNow(Evaluator&, const Node&) { return Value::Time(NowTime()); }
Value DayOffset(int days) {
    int y, m, d;
    TIMEDATE t;
    // Takes the current time apart and rebuilds only its date, so the result has no time of day.
    if (!TimeParts(NowTime(), &y, &m, &d, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        !DateOnly(y, m, d, &t))
        return BadArg("No current date");
    // The day number is in the low 24 bits, and the top byte must stay as it is. For -1 the DWORD
    // addition wraps around, and the mask brings it back: 5 plus 0xFFFFFFFF leaves 4. Without the
    // mask a carry could reach the top byte.
    t.Innards[1] =
        (((t.Innards[1] & 0x00FFFFFFu) + (DWORD)days) & 0x00FFFFFFu) | (t.Innards[1] & 0xFF000000u);
    return Value::Time(t);
}
Value FnToday(Evaluator&, const Node&) { return DayOffset(0); }
Value FnTomorrow(Evaluator&, const Node&) { return DayOffset(1); }
Value FnYesterday(Evaluator&, const Node&) { return DayOffset(-1); }

Value FnDate(Evaluator& ev, const Node& call) {
    if (call.kids.size() == 1) {
        ARG(v, 0);
        NEED_TIME(v);
        // With one argument each time loses its time of day. One entry without a date fails the
        // whole list.
        for (auto& t : v.time) {
            int y, m, d;
            if (!HasDate(t) || !TimeParts(t, &y, &m, &d, nullptr, nullptr, nullptr, nullptr, nullptr) ||
                !DateOnly(y, m, d, &t))
                return BadArg("@Date needs a date");
        }
        return v;
    }
    if (call.kids.size() != 3 && call.kids.size() != 6)
        return Value::Err(ERR_FORMULA_ARGCOUNT, "@Date takes 1, 3 or 6 arguments");
    int p[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < call.kids.size(); ++i) {
        ARG(v, i);
        NEED_NUM(v);
        // Whole limits the value to a range that fits an int, so the cast does not overflow. Only
        // the first entry of each argument is used.
        p[i] = (int)Whole(v.num[0]);
    }
    TIMEDATE t;
    // The date is checked on its own first, so that an impossible date is reported as a date error
    // even when a time follows. With 6 arguments t is then written again with both parts.
    if (!DateOnly(p[0], p[1], p[2], &t)) return BadArg("@Date: invalid date");
    if (call.kids.size() == 6 && !TimeFromParts(p[0], p[1], p[2], p[3], p[4], p[5], 0, &t))
        return BadArg("@Date: invalid time");
    return Value::Time(t);
}

Value FnTime(Evaluator& ev, const Node& call) {
    if (call.kids.size() == 1) {
        ARG(v, 0);
        NEED_TIME(v);
        // The counterpart of @Date: each entry keeps its time of day, hundredths included, and
        // loses its date.
        for (auto& t : v.time) {
            int h, mi, sec, hs;
            if (!HasTime(t) || !TimeParts(t, nullptr, nullptr, nullptr, &h, &mi, &sec, &hs, nullptr) ||
                !TimeOnly(h, mi, sec, hs, &t))
                return BadArg("@Time needs a time");
        }
        return v;
    }
    if (call.kids.size() == 3) {
        int p[3];
        for (size_t i = 0; i < 3; ++i) {
            ARG(v, i);
            NEED_NUM(v);
            p[i] = (int)Whole(v.num[0]);
        }
        TIMEDATE t;
        if (!TimeOnly(p[0], p[1], p[2], 0, &t)) return BadArg("@Time: invalid time");
        return Value::Time(t);
    }
    // Six arguments mean a full date and time, which @Date already builds, so both names give the
    // same result and report errors as @Date.
    if (call.kids.size() == 6) return FnDate(ev, call);
    return Value::Err(ERR_FORMULA_ARGCOUNT, "@Time takes 1, 3 or 6 arguments");
}

// which is the index into parts below: 0 year, 1 month, 2 day, 3 hour, 4 minute, 5 second, 6
// weekday.
Value TimePart(Evaluator& ev, const Node& call, int which) {
    ARG(v, 0);
    NEED_TIME(v);
    std::vector<double> out;
    for (const auto& t : v.time) {
        int y, m, d, h, mi, s, hs, wd;
        if (!TimeParts(t, &y, &m, &d, &h, &mi, &s, &hs, &wd)) return BadArg("Invalid time value");
        // Year, month, day and weekday need a date, the others a time of day. If that half is
        // missing, the entry becomes -1, so the result keeps one number for each time.
        bool needDate = which <= 2 || which == 6;
        if (needDate && !HasDate(t)) {
            out.push_back(-1);
            continue;
        }
        if (!needDate && !HasTime(t)) {
            out.push_back(-1);
            continue;
        }
        int parts[] = {y, m, d, h, mi, s, wd};
        out.push_back(parts[which]);
    }
    return Value::Nums(std::move(out));
}
Value FnYear(Evaluator& ev, const Node& c) { return TimePart(ev, c, 0); }
Value FnMonth(Evaluator& ev, const Node& c) { return TimePart(ev, c, 1); }
Value FnDay(Evaluator& ev, const Node& c) { return TimePart(ev, c, 2); }
Value FnHour(Evaluator& ev, const Node& c) { return TimePart(ev, c, 3); }
Value FnMinute(Evaluator& ev, const Node& c) { return TimePart(ev, c, 4); }
Value FnSecond(Evaluator& ev, const Node& c) { return TimePart(ev, c, 5); }
Value FnWeekday(Evaluator& ev, const Node& c) { return TimePart(ev, c, 6); }

Value FnAdjust(Evaluator& ev, const Node& call) {
    ARG(v, 0);
    NEED_TIME(v);
    // The changes in order: years, months, days, hours, minutes, seconds. All are read before any
    // time is changed, so an error in one of them changes nothing.
    int delta[6];
    for (size_t i = 0; i < 6; ++i) {
        ARG(n, i + 1);
        NEED_NUM(n);
        delta[i] = (int)Whole(n.num[0]);
    }
    std::vector<TIMEDATE> out;
    for (const auto& t : v.time) {
        int y, m, d, h, mi, s, hs, wd;
        if (!HasDate(t) || !TimeParts(t, &y, &m, &d, &h, &mi, &s, &hs, &wd))
            return BadArg("@Adjust needs a date");
        // Years and months are joined into one count of months from 0, so that carrying over a
        // year needs no special case. January 2023 plus 1 month is 2023 * 12 + 0 + 1 = 24277,
        // which splits into year 2023 and index 1, February.
        long months = (long)y * 12 + (m - 1) + delta[0] * 12L + delta[1];
        // Allows the years 1 to 9999. It also keeps the count positive, so that division and
        // remainder below split it correctly.
        if (months < 12 || months > 9999L * 12 + 11) return BadArg("@Adjust: date out of range");
        int ny = (int)(months / 12), nm = (int)(months % 12) + 1;
        int nd = d;
        TIMEDATE base;
        while (nd > 28 && !DateOnly(ny, nm, nd, &base)) --nd;  // 31 Jan + 1 month: end of February
        bool ok = HasTime(t) ? TimeFromParts(ny, nm, nd, h, mi, s, hs, &base) : DateOnly(ny, nm, nd, &base);
        if (!ok) return BadArg("@Adjust: date out of range");
        // Days and smaller units are added as seconds, after the month step and its shortening. 31
        // January 2023 plus 1 month and 1 day is therefore 28 February plus a day, 1 March.
        double secs = TimeSeconds(base) + delta[2] * 86400.0 + delta[3] * 3600.0 + delta[4] * 60.0 + delta[5];
        if (!SecondsInRange(secs)) return BadArg("@Adjust: date out of range");
        // An entry that had no time of day is rebuilt as a date only. The Innards[1] word of base
        // is handed on to the conversion.
        out.push_back(TimeFromSeconds(secs, !HasTime(t), base.Innards[1]));
    }
    return Value::Times(out);
}

/* ---- the document ---- */

Value FnCreated(Evaluator& ev, const Node&) {
    TIMEDATE t;
    if (ev.doc && ev.doc->Created(&t)) return Value::Time(t);
    // A document that cannot name its creation time gets the current time; only a missing document
    // is an error. @Modified works in the same way.
    return ev.doc ? Value::Time(NowTime()) : Value::Err(ERR_FORMULA_CONTEXT, "@Created needs a document");
}
Value FnModified(Evaluator& ev, const Node&) {
    TIMEDATE t;
    if (ev.doc && ev.doc->Modified(&t)) return Value::Time(t);
    return ev.doc ? Value::Time(NowTime()) : Value::Err(ERR_FORMULA_CONTEXT, "@Modified needs a document");
}
Value FnDocumentUniqueID(Evaluator& ev, const Node&) {
    UNID u;
    if (ev.doc && ev.doc->Unid(&u)) return Value::Text(UnidText(u));
    // Without a document or an identifier the answer is an empty text and no error.
    return Value::Text("");
}
Value FnNoteID(Evaluator& ev, const Node&) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "NT%08X", (unsigned)(ev.doc ? ev.doc->NoteId() : 0));
    return Value::Text(buf);
}
Value FnIsAvailable(Evaluator& ev, const Node& call) {
    const Node& arg = *call.kids[0];
    std::string name;
    // A bare name is taken as the name of the field and is not evaluated, since its value is not
    // wanted here. Any other expression is evaluated and must give the name as text.
    if (arg.type == NodeType::Name) {
        name = arg.name;
    } else {
        Value v = ev.Eval(arg);
        if (v.IsError()) return v;
        NEED_TEXT(v);
        name = v.text[0];
    }
    return Value::Bool(ev.doc && ev.doc->HasItem(name));
}
Value FnIsUnavailable(Evaluator& ev, const Node& call) {
    // Turns the answer of @IsAvailable around, after passing on an error, so both read their
    // argument by the same rules.
    Value v = FnIsAvailable(ev, call);
    if (v.IsError()) return v;
    return Value::Bool(v.num[0] == 0);
}
Value FnIsNewDoc(Evaluator& ev, const Node&) { return Value::Bool(ev.doc && ev.doc->IsNew()); }
Value FnIsResponseDoc(Evaluator& ev, const Node&) { return Value::Bool(ev.doc && ev.doc->HasItem("$REF")); }
Value FnThisName(Evaluator& ev, const Node&) { return Value::Text(ev.env ? ev.env->thisName : ""); }
Value FnThisValue(Evaluator& ev, const Node&) {
    if (!ev.env || ev.env->thisName.empty()) return Value::Text("");
    return ev.GetName(ev.env->thisName);
}
Value FnDbName(Evaluator& ev, const Node&) {
    // A list of two entries, the first one empty and the second the path of the database, so
    // formulas can pick the path by its position.
    return Value::Texts({"", ev.doc ? ev.doc->DbPath() : std::string()});
}
Value FnDbTitle(Evaluator& ev, const Node&) { return Value::Text(ev.doc ? ev.doc->DbTitle() : ""); }
Value FnUserName(Evaluator& ev, const Node&) { return Value::Text(ev.env ? ev.env->userName : ""); }

/* ---- names ---- */

std::vector<std::string> NameParts(const std::string& name) {
    std::vector<std::string> parts;
    size_t p = 0;
    // Splits at every "/" and gives at least one part, so that parts.back() in NameAction is
    // valid. Two slashes in a row give an empty part.
    while (true) {
        size_t q = name.find('/', p);
        parts.push_back(name.substr(p, q == std::string::npos ? std::string::npos : q - p));
        if (q == std::string::npos) break;
        p = q + 1;
    }
    return parts;
}
std::string Label(const std::string& part, std::string* value) {
    // Splits at the first "=" only, so the value may contain more of them. The label comes back in
    // upper case, and "" means that there was none.
    size_t eq = part.find('=');
    if (eq == std::string::npos) {
        *value = part;
        return "";
    }
    *value = part.substr(eq + 1);
    return ToUpper(part.substr(0, eq));
}

std::string NameAction(const std::string& action, const std::string& name, bool* ok) {
    *ok = true;
    auto parts = NameParts(name);
    std::vector<std::pair<std::string, std::string>> labelled;
    bool canonical = name.find("CN=") != std::string::npos || name.find("cn=") != std::string::npos;
    // Parts without a label get one from their position. In "A/B/O/US" the first is CN, the last
    // is C because it has two characters and there are more than two parts, the one before it is
    // O, and B is OU. In a name of two parts the last is O, whatever its length.
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string v;
        std::string l = Label(parts[i], &v);
        if (l.empty() && parts.size() > 1) {
            if (i == 0)
                l = "CN";
            else if (i == parts.size() - 1)
                l = v.size() == 2 && parts.size() > 2 ? "C" : "O";
            else if (i == parts.size() - 2 && parts.size() > 3 && Label(parts.back(), &v).empty() &&
                     NameParts(name).back().size() == 2)
                l = "O";
            else
                l = "OU";
            // The test for the country above reads the last part into v, so the value of this part
            // must be read again before it is stored.
            Label(parts[i], &v);
        }
        labelled.emplace_back(l, v);
    }
    (void)canonical;
    // A name of one part has no hierarchy to label, so three actions return it as it stands and
    // the others give "".
    if (parts.size() == 1)
        return action == "CN" || action == "ABBREVIATE" || action == "CANONICALIZE" ? name : "";
    // Finds the nth part with this label, counted from 1, or gives "" if there are fewer.
    auto find = [&](const std::string& l, int nth) -> std::string {
        int seen = 0;
        for (const auto& [k, v] : labelled)
            if (k == l && ++seen == nth) return v;
        return "";
    };
    if (action == "CN") return find("CN", 1);
    if (action == "O") return find("O", 1);
    if (action == "C") return find("C", 1);
    // Accepts OU1 to OU4 and turns the last digit into the number of the part to find.
    if (action.size() == 3 && action.compare(0, 2, "OU") == 0 && action[2] >= '1' && action[2] <= '4')
        return find("OU", action[2] - '0');
    if (action == "ABBREVIATE") {
        std::string r;
        // Joins the values alone, so the labels fall away and only the "/" between the parts
        // remains.
        for (size_t i = 0; i < labelled.size(); ++i) r += (i ? "/" : "") + labelled[i].second;
        return r;
    }
    if (action == "CANONICALIZE") {
        std::string r;
        for (size_t i = 0; i < labelled.size(); ++i)
            r += (i ? "/" : "") + (labelled[i].first.empty() ? "" : labelled[i].first + "=") +
                 labelled[i].second;
        return r;
    }
    *ok = false;
    return "";
}

Value FnName(Evaluator& ev, const Node& call) {
    ARG(action, 0);
    // Read once and used for all names in the list. An action that NameAction refuses ends the
    // call with an error for the whole list.
    std::string a = KeywordOf(action);
    ARG(v, 1);
    NEED_TEXT(v);
    Value r;
    for (const auto& n : v.text) {
        bool ok;
        std::string out = NameAction(a, n, &ok);
        if (!ok) return BadArg("@Name: unsupported action [" + a + "]");
        r.text.push_back(out);
    }
    return r;
}

// Ties the information that FunctionAt hands out to the code that CallFunction runs, so that both
// are kept in one place.
struct FunctionEntry {
    FunctionInfo info;
    Fn fn;
};

// The place of an entry in this table is the index that FindFunction returns and CallFunction
// uses. The first number is the fewest arguments and the second the most, with -1 for no limit.
// The functions read their required arguments from call.kids without checking the count, so the
// minimum must be enforced before a call and must not be set too low. Several names share one
// function, such as True, Yes, All and Success.
const FunctionEntry kFunctions[] = {
    {{"Abs", 1, 1, true}, FnAbs},
    {{"Adjust", 7, 8, true}, FnAdjust},
    {{"All", 0, 0, true}, FnTrue},
    {{"Begins", 2, 2, true}, FnBegins},
    {{"Char", 1, 1, true}, FnChar},
    {{"Contains", 2, 2, true}, FnContains},
    {{"Count", 1, 1, true}, FnCount},
    {{"Created", 0, 0, true}, FnCreated},
    {{"Date", 1, 6, true}, FnDate},
    {{"Day", 1, 1, true}, FnDay},
    {{"DbName", 0, 0, true}, FnDbName},
    {{"DbTitle", 0, 0, true}, FnDbTitle},
    {{"DeleteDocument", 0, 0, true}, FnDeleteDocument},
    {{"DeleteField", 0, 0, true}, FnDeleteField},
    {{"Do", 1, -1, true}, FnDo},
    {{"DocumentUniqueID", 0, 0, true}, FnDocumentUniqueID},
    {{"Elements", 1, 1, true}, FnElements},
    {{"Ends", 2, 2, true}, FnEnds},
    {{"Error", 0, 0, true}, FnError},
    {{"Explode", 1, 4, true}, FnExplode},
    {{"Failure", 1, 1, true}, FnFailure},
    {{"False", 0, 0, true}, FnFalse},
    {{"GetField", 1, 1, true}, FnGetField},
    {{"Hour", 1, 1, true}, FnHour},
    {{"If", 3, -1, true}, FnIf},
    {{"Implode", 1, 2, true}, FnImplode},
    {{"Integer", 1, 1, true}, FnInteger},
    {{"IsAvailable", 1, 1, true}, FnIsAvailable},
    {{"IsDocBeingEdited", 0, 0, true}, FnFalse},
    {{"IsDocBeingLoaded", 0, 0, true}, FnFalse},
    {{"IsDocBeingMailed", 0, 0, true}, FnFalse},
    {{"IsDocBeingRecalculated", 0, 0, true}, FnFalse},
    {{"IsDocBeingSaved", 0, 0, true}, FnFalse},
    {{"IsError", 1, 1, true}, FnIsError},
    {{"IsMember", 2, 2, true}, FnIsMember},
    {{"IsNewDoc", 0, 0, true}, FnIsNewDoc},
    {{"IsNotMember", 2, 2, true}, FnIsNotMember},
    {{"IsNumber", 1, 1, true}, FnIsNumber},
    {{"IsResponseDoc", 0, 0, true}, FnIsResponseDoc},
    {{"IsText", 1, 1, true}, FnIsText},
    {{"IsTime", 1, 1, true}, FnIsTime},
    {{"IsUnavailable", 1, 1, true}, FnIsUnavailable},
    {{"Left", 2, 2, true}, FnLeft},
    {{"LeftBack", 2, 2, true}, FnLeftBack},
    {{"Length", 1, 1, true}, FnLength},
    {{"LowerCase", 1, 1, true}, FnLower},
    {{"Max", 1, -1, true}, FnMax},
    {{"Member", 2, 2, true}, FnMember},
    {{"Middle", 3, 3, true}, FnMiddle},
    {{"Min", 1, -1, true}, FnMin},
    {{"Minute", 1, 1, true}, FnMinute},
    {{"Modified", 0, 0, true}, FnModified},
    {{"Modulo", 2, 2, true}, FnModulo},
    {{"Month", 1, 1, true}, FnMonth},
    {{"Name", 2, 2, true}, FnName},
    {{"NewLine", 0, 0, true}, FnNewLine},
    {{"No", 0, 0, true}, FnFalse},
    {{"NoteID", 0, 0, true}, FnNoteID},
    {{"Now", 0, 0, true}, FnNow},
    {{"Power", 2, 2, true}, FnPower},
    {{"ProperCase", 1, 1, true}, FnProper},
    {{"Prompt", 1, -1, true}, FnPrompt},
    {{"Random", 0, 0, true}, FnRandom},
    {{"Repeat", 2, 3, true}, FnRepeat},
    {{"Replace", 3, 3, true}, FnReplace},
    {{"ReplaceSubstring", 3, 3, true}, FnReplaceSubstring},
    {{"Return", 1, 1, true}, FnReturn},
    {{"Right", 2, 2, true}, FnRight},
    {{"RightBack", 2, 2, true}, FnRightBack},
    {{"Round", 1, 2, true}, FnRound},
    {{"Second", 1, 1, true}, FnSecond},
    {{"Set", 2, 2, true}, FnSet},
    {{"SetField", 2, 2, true}, FnSetField},
    {{"Sign", 1, 1, true}, FnSign},
    {{"Sort", 1, 2, true}, FnSort},
    {{"Sqrt", 1, 1, true}, FnSqrt},
    {{"Subset", 2, 2, true}, FnSubset},
    {{"Success", 0, 0, true}, FnTrue},
    {{"Sum", 1, -1, true}, FnSum},
    {{"Text", 1, 2, true}, FnText},
    {{"TextToNumber", 1, 1, true}, FnTextToNumber},
    {{"TextToTime", 1, 1, true}, FnTextToTime},
    {{"ThisName", 0, 0, true}, FnThisName},
    {{"ThisValue", 0, 0, true}, FnThisValue},
    {{"Time", 1, 6, true}, FnTime},
    {{"Today", 0, 0, true}, FnToday},
    {{"Tomorrow", 0, 0, true}, FnTomorrow},
    {{"Trim", 1, 1, true}, FnTrim},
    {{"True", 0, 0, true}, FnTrue},
    {{"Unique", 0, 1, true}, FnUnique},
    {{"UpperCase", 1, 1, true}, FnUpper},
    {{"UserName", 0, 1, true}, FnUserName},
    {{"V3UserName", 0, 0, true}, FnUserName},
    {{"Weekday", 1, 1, true}, FnWeekday},
    {{"Word", 3, 3, true}, FnWord},
    {{"Year", 1, 1, true}, FnYear},
    {{"Yes", 0, 0, true}, FnTrue},
    {{"Yesterday", 0, 0, true}, FnYesterday},
    // Known to the language, but they need a client, a user or the network.
    {{"Command", 1, -1, false}, FnUnavailable},
    {{"DbColumn", 4, 4, false}, FnUnavailable},
    {{"DbLookup", 5, 6, false}, FnUnavailable},
    {{"DialogBox", 1, 3, false}, FnUnavailable},
    {{"Environment", 1, 2, false}, FnUnavailable},
    {{"MailSend", 0, 7, false}, FnUnavailable},
    {{"PickList", 1, 7, false}, FnUnavailable},
    {{"PostedCommand", 1, -1, false}, FnUnavailable},
    {{"SetEnvironment", 2, 2, false}, FnUnavailable},
    {{"URLOpen", 1, 4, false}, FnUnavailable},
};

// Worked out from the table, so a new entry needs no other change here.
constexpr int kFunctionCount = (int)(sizeof kFunctions / sizeof kFunctions[0]);

}  // namespace

int FindFunction(std::string_view nameWithoutAt) {
    // Compares name by name from the start, so the cost grows with the table; the index it returns
    // lets later calls go straight to the entry. If a name stood in the table twice, the first
    // would be used.
    for (int i = 0; i < kFunctionCount; ++i)
        if (NamesEqual(nameWithoutAt, kFunctions[i].info.name)) return i;
    return -1;
}

// Does not check its index: it must be a valid one from FindFunction, not the -1 for an unknown
// name.
const FunctionInfo& FunctionAt(int index) { return kFunctions[index].info; }

Value CallFunction(Evaluator& ev, const Node& call) {
    // The index comes from the call node. One outside the table, such as the -1 of a failed
    // lookup, becomes an error value with the name from the formula and is not used as an index.
    if (call.function < 0 || call.function >= kFunctionCount)
        return Value::Err(ERR_FORMULA_UNKNOWN_FUNCTION, "Unknown @function " + call.name);
    return kFunctions[call.function].fn(ev, call);
}

}  // namespace vadav::formula
