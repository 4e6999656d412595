/* Reading chunk definitions into clause chains and writing chains back as
 * canonical text. Keywords are tested on an upper-cased copy, as prefixes;
 * quoted texts are taken from the text as given. */
#include "chunk/chunkdef.h"

#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "chunk/vocabulary.h"
#include "base/heap.h"

namespace {

// Pairs an upper-case spelling with the constant it stands for. Several spellings may share one
// value, as the two for horizontal rules do.
struct Keyword {
    const char* word;
    WORD value;
};

// Matching is by prefix, so "STARTS" and "ENDS" are recognised through START and END. EVERYTHING
// here is tested before the targets, which makes a bare "Everything" a relation.
const Keyword kRelations[] = {
    {"EVERYTHING", RELATION_EVERYTHING}, {"CONTAINS", RELATION_CONTAINS}, {"INSIDE", RELATION_INSIDE},
    {"OUTSIDE", RELATION_OUTSIDE},       {"BEFORE", RELATION_BEFORE},     {"AFTER", RELATION_AFTER},
    {"START", RELATION_START},           {"END", RELATION_END},
};

/* In the order they are tested: a keyword that is a prefix of another comes
 * after it. "HR", the name the writer prints for horizontal rules, is read
 * too, so canonical texts read back. */
const Keyword kTargets[] = {
    {"EVERYTHING", TARGETTYPE_EVERYTHING},
    {"TABLE", TARGETTYPE_TABLE},
    {"HOTSPOT", TARGETTYPE_HOTSPOT},
    {"COLUMN", TARGETTYPE_COLUMN},
    {"ROW", TARGETTYPE_ROW},
    {"BUTTON", TARGETTYPE_BUTTON},
    {"SECTION", TARGETTYPE_SECTION},
    {"DOCLINK", TARGETTYPE_DOCLINK},
    {"FILE", TARGETTYPE_FILE},
    {"RECORD", TARGETTYPE_RECORD},
    {"STYLIZEDTEXT", TARGETTYPE_STYLIZEDTEXT},
    {"RAWTEXT", TARGETTYPE_RAWTEXT},
    {"OLEOBJECT", TARGETTYPE_OLEOBJECT},
    {"ANCHOR", TARGETTYPE_ANCHOR},
    {"IMAGEHOTSPOT", TARGETTYPE_IMAGEHOTSPOT},
    {"GRAPHICHOTSPOT", TARGETTYPE_IMAGEHOTSPOT},
    {"GRAPHIC", TARGETTYPE_GRAPHIC},
    {"HYPERLINK", TARGETTYPE_HYPERLINK},
    {"POPUP", TARGETTYPE_POPUP},
    {"ACTIONHOTSPOT", TARGETTYPE_ACTIONHOTSPOT},
    {"FIELD", TARGETTYPE_FIELD},
    {"EVENT", TARGETTYPE_EVENT},
    {"PARAGRAPHLIST", TARGETTYPE_PARAGRAPHLIST},
    {"BULLETLIST", TARGETTYPE_BULLETLIST},
    {"NUMBERLIST", TARGETTYPE_NUMBERLIST},
    {"PRESECTIONPARAGRAPH", TARGETTYPE_PRESECTIONPARAGRAPH},
    {"PRETABLEPARAGRAPH", TARGETTYPE_PRETABLEPARAGRAPH},
    {"PARAGRAPH", TARGETTYPE_PARAGRAPH},
    {"XML", TARGETTYPE_XML},
    {"HTML", TARGETTYPE_HTML},
    {"XHTML", TARGETTYPE_XHTML},
    {"SUBFORM", TARGETTYPE_SUBFORM},
    {"COMPUTEDTEXT", TARGETTYPE_COMPUTEDTEXT},
    {"HORIZONTALRULE", TARGETTYPE_HORIZONTALRULE},
    {"HR", TARGETTYPE_HORIZONTALRULE},
    {"PASSTHRUHTML", TARGETTYPE_PASSTHRUHTML},
    {"LAYER", TARGETTYPE_LAYER},
    {"LAYOUT", TARGETTYPE_LAYOUT},
    {"URLLINK", TARGETTYPE_URLLINK},
    {"IMAGEMAP", TARGETTYPE_IMAGEMAP},
    {"IGNORE", TARGETTYPE_IGNORE},
    {"DELIMITEDHTML", TARGETTYPE_DELIMITEDHTML},
    {"PAGEBREAK", TARGETTYPE_PAGEBREAK},
    {"RTFIELD", TARGETTYPE_RTFIELD},
    {"PRERTFIELDPARAGRAPH", TARGETTYPE_PRERTFIELDPARAGRAPH},
    {"TEXTPARAGRAPH", TARGETTYPE_TEXTPARAGRAPH},
    {"TEXT", TARGETTYPE_TEXT},
    {"NONBLANKTEXT", TARGETTYPE_NONBLANKTEXT},
    {"TAGGEDTEXT", TARGETTYPE_TAGGEDTEXT},
};

// "SUBSTR" also accepts the "Substring" that QualifierWord prints, since only the prefix is
// compared.
const Keyword kQualifiers[] = {
    {"STARTS", QUALIFIER_STARTS},   {"ENDS", QUALIFIER_ENDS}, {"SUBSTR", QUALIFIER_SUBSTR},
    {"ID", QUALIFIER_ID},           {"NAME", QUALIFIER_NAME}, {"FONT", QUALIFIER_FONT},
    {"NOTFONT", QUALIFIER_NOTFONT},
};

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/* One clause of the text: [begin, end) of the upper-cased copy and of the
 * text as given, which have the same length. */
struct Clause {
    // A reference, so the string must outlive the clause; Parse keeps it as a local for the whole
    // loop. Positions are absolute offsets into the full text, not relative to the clause.
    const std::string& upper;
    const char* given;
    size_t end;

    bool StartsWith(size_t at, const char* word) const {
        size_t n = strlen(word);
        // The order of the tests matters: at <= end must hold before end - at is computed, or the
        // unsigned difference would wrap. A word that would run past the clause's end does not
        // match.
        return at <= end && n <= end - at && upper.compare(at, n, word) == 0;
    }
    // Not finding the character yields end, so callers test for "< end" and can use the result as
    // a limit without a special case.
    size_t Find(size_t from, char c) const {
        for (size_t i = from; i < end; ++i)
            if (upper[i] == c) return i;
        return end;
    }
    size_t SkipBlanks(size_t at) const {
        while (at < end && upper[at] == ' ') ++at;
        return at;
    }
};

// The first entry that matches wins, which is why the order within a table counts. The result
// points into the static table and needs no release.
template <size_t N>
const Keyword* Match(const Clause& clause, size_t at, const Keyword (&table)[N]) {
    for (const Keyword& k : table)
        if (clause.StartsWith(at, k.word)) return &k;
    return nullptr;
}

/* The leading decimal number after blanks, saturating at the largest u32. */
DWORD LeadingNumber(const Clause& clause, size_t at, size_t end) {
    while (at < end && clause.upper[at] == ' ') ++at;
    unsigned long long value = 0;
    for (; at < end && IsDigit(clause.upper[at]); ++at) {
        value = value * 10 + DWORD(clause.upper[at] - '0');
        // Clamping at each digit keeps the next multiplication far inside 64 bits, and once the
        // limit is reached any further digit lands on it again.
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    }
    return DWORD(value);
}

/* Occurrences from [at, end): empty is "1", any "*" every occurrence, else
 * comma-separated n or n-m (a trailing comma adds an entry 0). */
bool ReadOccurrences(const Clause& clause, size_t at, chunkdef_info* out) {
    // Trailing blanks are dropped first, so a clause ending in blanks counts as having no
    // occurrences.
    size_t end = clause.end;
    while (end > at && clause.upper[end - 1] == ' ') --end;
    if (at >= end) {
        out->range_count = 1;
        out->range_start[0] = 1;
        return true;
    }
    // A star anywhere wins over any numbers beside it: "2,*" is stored as range_count 0, the form
    // for every occurrence.
    for (size_t i = at; i < end; ++i)
        if (clause.upper[i] == '*') {
            out->range_count = 0;
            return true;
        }
    size_t portion = at;
    for (;;) {
        size_t comma = portion;
        while (comma < end && clause.upper[comma] != ',') ++comma;
        // range_count is counted up in place, so out must arrive with it at zero. More entries
        // than the arrays hold makes the clause bad instead of being cut short.
        if (out->range_count >= CHUNKDEF_MAX_RANGES) return false;
        DWORD n = out->range_count++;
        // For "1,3-5" the first pass stores start 1, end 0. The second reads 3, stopping at the
        // dash, and then 5 as its end.
        out->range_start[n] = LeadingNumber(clause, portion, comma);
        out->range_end[n] = 0;
        // The search starts one past the portion's first character, so a leading dash is not a
        // range separator: "-5" gives start 0, end 0. "3-" keeps end 0, the same as a plain 3.
        for (size_t dash = portion + 1; dash < comma; ++dash)
            if (clause.upper[dash] == '-') {
                if (dash + 1 < comma) out->range_end[n] = LeadingNumber(clause, dash + 1, comma);
                break;
            }
        if (comma >= end) break;
        portion = comma + 1;
    }
    return true;
}

// Returns a terminated array that the caller owns. Stored in match_text, it is released by
// CleanUpChunkDef with delete[], so the array form of new must stay.
char* CopyText(const char* from, size_t length) {
    char* text = new (kCounted) char[length + 1];
    if (!text) return nullptr;
    memcpy(text, from, length);
    text[length] = '\0';
    return text;
}

/* Qualifier, quoted text and occurrences after the target keyword. */
bool ReadQualified(const Clause& clause, size_t keywordEnd, chunkdef_info* out) {
    // Anything attached to the keyword is passed over up to the next blank, so a plural such as
    // "TABLES 2" reads like "TABLE 2". With no blank left, the empty occurrences become 1.
    size_t blank = clause.Find(keywordEnd, ' ');
    if (blank >= clause.end) return ReadOccurrences(clause, clause.end, out);
    size_t p = clause.SkipBlanks(blank);
    if (p < clause.end && (IsDigit(clause.upper[p]) || clause.upper[p] == '*'))
        return ReadOccurrences(clause, p, out);
    // Exact is the assumption for a quoted text with no qualifier word in front; a recognised word
    // replaces it.
    out->qualifier = QUALIFIER_EXACT;
    if (p < clause.end && !IsQuote(clause.upper[p]))
        if (const Keyword* k = Match(clause, p, kQualifiers)) out->qualifier = k->value;
    size_t q = p;
    // Moves over the rest of the qualifier word to whatever comes first: a quote, a digit or a
    // star.
    while (q < clause.end && clause.upper[q] != '*' && !IsDigit(clause.upper[q]) && !IsQuote(clause.upper[q]))
        ++q;
    if (q >= clause.end || !IsQuote(clause.upper[q])) {
        // A qualifier means nothing without a text, so the one set above is withdrawn: "STARTS 2"
        // ends as no qualifier with occurrence 2.
        out->qualifier = QUALIFIER_NONE;
        return ReadOccurrences(clause, q, out);
    }
    size_t textStart = q + 1;
    // The text runs to the next character equal to its opener, so the other two quote characters
    // may appear inside. Without a closer it extends to the clause's end.
    size_t textEnd = clause.Find(textStart, clause.upper[q]);
    // Offsets found in the upper-cased copy are applied to the original, which keeps the letter
    // case of the text.
    out->match_text = CopyText(clause.given + textStart, textEnd - textStart);
    if (!out->match_text) return false;
    out->text_given = 1;
    // For STARTS "Abc" 2-3 this lands on the 2, and the range becomes 2 to 3. The length test
    // avoids stepping past the end when the closer is absent.
    size_t rest = textEnd < clause.end ? clause.SkipBlanks(textEnd + 1) : clause.end;
    return ReadOccurrences(clause, rest, out);
}

/* The variant's text: only Text takes one, beginning with "'" or "{", kept
 * upper-cased, without its quotes and trailing blanks. */
bool ReadHTMLQualified(const Clause& clause, size_t keywordEnd, chunkdef_info* out) {
    size_t p = clause.SkipBlanks(keywordEnd);
    if (out->target_type != TARGETTYPE_TEXT) return ReadOccurrences(clause, p, out);
    size_t quote = p;
    while (quote < clause.end && clause.upper[quote] != '\'' && clause.upper[quote] != '{') ++quote;
    if (quote >= clause.end) return ReadOccurrences(clause, p, out);
    // A text straight after the keyword means every occurrence here, whereas ReadOccurrences would
    // turn the empty stretch into 1.
    if (quote == p) {
        out->range_count = 0;
    } else {
        // A shortened clause stops the occurrence reader before the text, so digits, commas or
        // stars inside the text are not taken as occurrences. In TEXT 2 'abc' it sees just the 2
        // and its blank.
        Clause occurrences{clause.upper, clause.given, quote};
        if (!ReadOccurrences(occurrences, p, out)) return false;
    }
    char closer = clause.upper[quote] == '{' ? '}' : '\'';
    size_t start = quote + 1, end = clause.end;
    while (end > start && clause.upper[end - 1] == ' ') --end;
    // Only a closer in last place is removed; the same character earlier in the text stays part of
    // it.
    if (end > start && clause.upper[end - 1] == closer) --end;
    out->match_text = CopyText(clause.upper.data() + start, end - start);
    if (!out->match_text) return false;
    out->text_given = 1;
    out->qualifier = QUALIFIER_EXACT;
    return true;
}

// A row or column needs a preceding Contains clause on a table, a row or a column. The HTML
// variant is stricter: after a row only a column may follow, and the reverse, so "Table 1; Row 2;
// Row 1" passes only in the plain form.
bool RowOrColumnAllowed(WORD target, const chunkdef_info* previous, bool html) {
    if (!previous || previous->relation != RELATION_CONTAINS) return false;
    WORD before = previous->target_type;
    if (before == TARGETTYPE_TABLE) return true;
    if (!html) return before == TARGETTYPE_ROW || before == TARGETTYPE_COLUMN;
    return before == (target == TARGETTYPE_ROW ? TARGETTYPE_COLUMN : TARGETTYPE_ROW);
}

/* Reads one clause into out; false for a bad clause. */
bool ReadClause(const Clause& clause, size_t begin, const chunkdef_info* previous, bool html,
                chunkdef_info* out) {
    begin = clause.SkipBlanks(begin);
    size_t blank = clause.Find(begin, ' ');
    size_t target = blank < clause.end ? clause.SkipBlanks(blank) : begin;
    // A clause must hold at least one blank unless it begins with EVERYTHING. So "TABLE" alone is
    // bad while "TABLE 1" is good, and a clause made only of blanks fails too.
    if (blank >= clause.end && !clause.StartsWith(begin, "EVERYTHING")) return false;

    const Keyword* relation = Match(clause, begin, kRelations);
    // Whatever follows the word in this clause is ignored.
    if (relation && relation->value == RELATION_EVERYTHING) {
        out->relation = RELATION_EVERYTHING;
        out->target_type = TARGETTYPE_EVERYTHING;
        out->range_count = 0;
        return true;
    }
    if (relation) {
        out->relation = relation->value;
        if ((relation->value == RELATION_START || relation->value == RELATION_END) &&
            clause.StartsWith(target, "WITH")) {
            target += 5; /* the word and the character after it */
            // When WITH is the clause's last word the step of five can pass the end; pulling it
            // back keeps the position inside the clause, and the target match then fails.
            if (target > clause.end) target = clause.end;
            target = clause.SkipBlanks(target);
        }
    } else {
        // Without a relation word the clause's first word is the target itself, so "TABLE 1" means
        // Contains Table 1.
        out->relation = RELATION_CONTAINS;
        target = begin;
    }

    const Keyword* type = Match(clause, target, kTargets);
    if (!type || (html && type->value == TARGETTYPE_TAGGEDTEXT)) return false;
    if ((type->value == TARGETTYPE_ROW || type->value == TARGETTYPE_COLUMN) &&
        !RowOrColumnAllowed(type->value, previous, html))
        return false;
    out->target_type = type->value;
    // Measured from the matched keyword, not from the word in the text, so any extra letters are
    // left for the qualified reader.
    size_t keywordEnd = target + strlen(type->word);
    return html ? ReadHTMLQualified(clause, keywordEnd, out) : ReadQualified(clause, keywordEnd, out);
}

// An end not above the start means a single occurrence: a plain 3 has end 0 and qualifies, as does
// "3-3", but "3-5" and "*" do not.
bool SingleContains(const chunkdef_info* c) {
    return c->relation == RELATION_CONTAINS && c->range_count == 1 && c->range_end[0] <= c->range_start[0];
}

// Shared by both public parsers. Null comes back for a failure and also for a text holding no
// clause, such as "" or ";;", so the return value alone does not tell them apart. The simple flag
// starts at 1 and drops to 0 at the first clause that is not a single Contains.
chunkdef_info* Parse(const chunkdef_info* context, const char* text, DWORD* simple, bool html) {
    if (simple) *simple = 1;
    if (!text) return nullptr;
    // Looking one character beyond the limit is enough to tell a text of exactly the limit from a
    // longer one, without scanning the rest.
    size_t length = strnlen(text, CHUNKDEF_TEXT_MAX + 1);
    if (length > CHUNKDEF_TEXT_MAX) return nullptr;
    std::string upper(text, length);
    strupr(upper.data());

    chunkdef_info* first = nullptr;
    chunkdef_info* last = nullptr;
    size_t at = 0;
    while (at < length) {
        while (at < length && upper[at] == ';') ++at;
        if (at >= length) break;
        size_t end = upper.find(';', at);
        if (end == std::string::npos) end = length;
        chunkdef_info* clause = new (kCounted) chunkdef_info();
        if (!clause) {
            CleanUpChunkDef(first);
            return nullptr;
        }
        // The new clause is linked before it is read, so that the cleanup on failure also frees it
        // and any text it has already received.
        if (last)
            last->next = clause;
        else
            first = clause;
        // The first clause is judged against the caller's context, which lets a definition begin
        // with a row or column. The context is only read, not linked into the new chain.
        const chunkdef_info* previous = last ? last : context;
        last = clause;
        if (!ReadClause(Clause{upper, text, end}, at, previous, html, clause)) {
            CleanUpChunkDef(first);
            return nullptr;
        }
        if (simple && !SingleContains(clause)) *simple = 0;
        at = end;
    }
    // The written text is thrown away; this only establishes that the chain fits in canonical
    // form, and a chain that does not is refused.
    char canonical[CHUNKDEF_CANONICAL_SIZE];
    if (first && CalculateDefinitionText(first, canonical, sizeof canonical) < 0) {
        CleanUpChunkDef(first);
        return nullptr;
    }
    return first;
}

/* A bounded appender; once something did not fit it stays failed. */
struct Writer {
    char* buffer;
    size_t size;
    size_t used = 0;
    bool failed = false;

    void Put(const char* text, size_t n) {
        // One byte is kept for the terminator: with size 8 and used 5, two characters fit and
        // three do not. Since used stays below size, the subtraction cannot wrap, provided size
        // starts above zero.
        if (failed || n >= size - used) {
            // Staying failed keeps a shorter later piece from being appended after a gap.
            failed = true;
            return;
        }
        memcpy(buffer + used, text, n);
        used += n;
        buffer[used] = '\0';
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    void Put(char c) { Put(&c, 1); }
    void Number(DWORD n) {
        char digits[16];
        int written = snprintf(digits, sizeof digits, "%lu", (unsigned long)n);
        Put(digits, size_t(written));
    }
};

const char* RelationWord(WORD relation) {
    // Indexed by the relation's numeric value, so the order must follow the RELATION_ constants.
    // The empty word is for Contains, which the reader assumes when no relation is given.
    static const char* const words[] = {
        "Error ", "Everything", "", "Inside ", "Outside ", "Before ", "After ", "Starts With ", "Ends With "};
    return relation <= RELATION_END ? words[relation] : words[0];
}

const char* QualifierWord(WORD qualifier) {
    // Also indexed by value and tied to the order of the QUALIFIER_ constants. Values without a
    // word print nothing.
    static const char* const words[] = {"", "",    "Starts ", "Ends ", "Substring ",
                                        "", "ID ", "Name ",   "Font ", "NotFont "};
    return qualifier <= QUALIFIER_NOTFONT ? words[qualifier] : "";
}

// Target, qualifier, quoted text and occurrences are written in the order ReadQualified expects
// them.
void WriteClause(Writer& out, const chunkdef_info* c) {
    /* "Everything" under Contains would read back as the Everything relation. */
    if (c->relation == RELATION_CONTAINS && c->target_type == TARGETTYPE_EVERYTHING)
        out.Put("Contains ");
    else
        out.Put(RelationWord(c->relation));
    // For the Everything relation on the Everything target, the relation word already says it all,
    // and naming the target would repeat it.
    if (!(c->relation == RELATION_EVERYTHING && c->target_type == TARGETTYPE_EVERYTHING)) {
        out.Put(LookupTargetTypeName(c->target_type, "Error"));
        out.Put(' ');
    }
    if (c->qualifier != QUALIFIER_NONE && c->match_text) {
        /* The reader ends a text at its opening character: a text holding a
         * double quote is written between one of the other two. */
        char quote =
            strchr(c->match_text, '"') ? ChooseDelimiter(c->match_text, int(strlen(c->match_text))) : '"';
        out.Put(QualifierWord(c->qualifier));
        out.Put(quote);
        out.Put(c->match_text);
        out.Put(quote);
        out.Put(' ');
    }
    if (c->relation == RELATION_EVERYTHING) return;
    if (c->range_count == 0) {
        out.Put('*');
        return;
    }
    // Bounds the loop by the array size even if a chain built elsewhere carries a larger count.
    DWORD count = c->range_count < CHUNKDEF_MAX_RANGES ? c->range_count : CHUNKDEF_MAX_RANGES;
    for (DWORD i = 0; i < count; ++i) {
        if (i) out.Put(',');
        out.Number(c->range_start[i]);
        // An end not above the start is left out, so "4-4" and "5-3" are written as 4 and 5.
        if (c->range_end[i] > c->range_start[i]) {
            out.Put('-');
            out.Number(c->range_end[i]);
        }
    }
}

}  // namespace

// The session and the WORD argument are not used. The caller owns the returned chain and releases
// it with CleanUpChunkDef.
chunkdef_info* ParseDefinition(LSXLsiSession*, WORD, const chunkdef_info* context, const char* text,
                               DWORD* simple) {
    return Parse(context, text, simple, false);
}

// Differs from ParseDefinition in placing occurrences before the text, upper-casing that text,
// refusing tagged text and restricting row and column nesting.
chunkdef_info* ParseHTMLDefinition(LSXLsiSession*, WORD, const chunkdef_info* context, const char* text,
                                   DWORD* simple) {
    return Parse(context, text, simple, true);
}

// Returns the length without the terminator, or -1. A null chain is written as "Everything".
int CalculateDefinitionText(const chunkdef_info* chain, char* buffer, size_t size) {
    if (!buffer || size == 0) return -1;
    buffer[0] = '\0';
    Writer out{buffer, size};
    if (!chain) out.Put("Everything");
    for (const chunkdef_info* c = chain; c; c = c->next) {
        // The reader splits at the semicolon and skips the blank after it.
        if (c != chain) out.Put("; ");
        WriteClause(out, c);
    }
    if (out.failed) {
        // Empties the buffer so that a caller who ignores the result does not pick up a truncated
        // definition.
        buffer[0] = '\0';
        return -1;
    }
    return int(out.used);
}

void CleanUpChunkDef(chunkdef_info* chain) {
    while (chain) {
        // The link must be saved before its owner is deleted. A null chain is accepted, as Parse
        // relies on when the first allocation fails.
        chunkdef_info* next = chain->next;
        delete[] chain->match_text;
        delete chain;
        chain = next;
    }
}

// Gives null for a null chain; otherwise the clause whose next is null.
chunkdef_info* LastChunkDef(chunkdef_info* chain) {
    while (chain && chain->next) chain = chain->next;
    return chain;
}
