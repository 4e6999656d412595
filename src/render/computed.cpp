/* Values that are not text records: a text, or the result of a formula
 * evaluated on the rendered note, written into a buffer or the page with
 * the escaping of text runs; and Vadav text lists joined into one text. */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <vadav/formula.h>
#include <vadav/memory.h>
#include <vadav/time.h>

#include "base/bytes.h"
#include "base/handles.h"
#include "render/render_internal.h"
#include "session/session.h"

namespace {

// Upper limit for formula text, compiled formulas and result texts. It is below 65536, so lengths
// cut to it fit the WORD parameters of the formula calls.
constexpr DWORD kFormulaBuffer = 65341;
constexpr WORD kTimeText = 80;
constexpr WORD kPairText = 163;

/* Where a value goes: a caller's buffer, or the page (which may be handed on). */
class ValueWriter {
public:
    // A buffer is ended at once, so it holds an empty string even if nothing is ever written. With
    // a null out, text goes to the page and size has no meaning.
    ValueWriter(xml_properties_info* ctx, char* out, size_t size) : ctx_(ctx), out_(out), size_(size) {
        if (out_ && size_) out_[0] = '\0';
    }
    // The first error sticks: later calls write nothing, and the caller can check status() once at
    // the end.
    void Put(const char* bytes, size_t n) {
        if (status_) return;
        if (!out_) {
            status_ = PageAppendBytes(ctx_, bytes, n);
            return;
        }
        // One byte is reserved for the closing zero, so a buffer of 10 holds 9 characters. A piece
        // that does not fit is left out whole, which keeps entities uncut and the buffer
        // terminated.
        if (used_ + n >= size_) {
            status_ = kNoMemory;
            return;
        }
        memcpy(out_ + used_, bytes, n);
        used_ += n;
        out_[used_] = '\0';
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    bool page() const { return out_ == nullptr; }
    STATUS status() const { return status_; }
    // Accepts the result of any call directly, since kOK changes nothing and an earlier error is
    // kept.
    void Fail(STATUS status) {
        if (!status_) status_ = status;
    }

private:
    xml_properties_info* ctx_;
    char* out_;
    size_t size_;
    size_t used_ = 0;
    STATUS status_ = kOK;
};

// The buffer starts zeroed and is read up to its first zero byte, so a conversion that writes
// nothing appends nothing.
void AppendTime(std::string& out, const TIMEDATE& time) {
    char text[kTimeText + 1] = {0};
    WORD n = 0;
    ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &n);
    out.append(text, strnlen(text, kTimeText));
}

/* The text of a formula's result (type word first). */
std::string ResultText(const BYTE* value, DWORD size) {
    ByteReader read(value, size);
    WORD type = read.U16();
    std::string out;
    char number[64];
    switch (type) {
        case TYPE_TEXT:
            out.assign((const char*)value + 2, size - 2);
            break;
        case TYPE_NUMBER:
        case TYPE_NUMBER_RANGE: {
            // Only the first number after the header is used; the rest of the range is not read.
            // The "%g" format keeps six significant digits, so 1234567 becomes 1.23457e+06.
            if (type == TYPE_NUMBER_RANGE) read.Skip(4); /* the range header */
            double n = 0;
            read.Bytes(&n, sizeof n);
            if (read.ok()) {
                snprintf(number, sizeof number, "%g", n);
                out = number;
            }
            break;
        }
        case TYPE_TIME: {
            TIMEDATE time;
            read.Bytes(&time, sizeof time);
            if (read.ok()) AppendTime(out, time);
            break;
        }
        case TYPE_TEXT_LIST: {
            // One byte more than the maximum given to ExtractTextList, for the closing zero.
            std::vector<char> joined(65343, '\0');
            WORD n = ExtractTextList(value + 2, size - 2, joined.data(), ";", 65342);
            // A list that reaches the maximum, or whose text has a zero byte inside, gives an
            // empty text instead of a partial one.
            if (n < 65342 && strnlen(joined.data(), joined.size()) == n) out.assign(joined.data(), n);
            break;
        }
        case TYPE_TIME_RANGE: {
            // The two counts come first, then the single times, then the pairs. Each read is
            // checked before its value is used, so a value that is too short ends after its last
            // whole entry.
            WORD times = read.U16(), pairs = read.U16();
            for (WORD i = 0; i < times && read.ok(); i++) {
                TIMEDATE time;
                read.Bytes(&time, sizeof time);
                if (!read.ok()) break;
                if (!out.empty()) out += ';';
                AppendTime(out, time);
            }
            for (WORD i = 0; i < pairs && read.ok(); i++) {
                TIMEDATE_PAIR pair;
                read.Bytes(&pair, sizeof pair);
                if (!read.ok()) break;
                char text[kPairText + 1] = {0};
                WORD n = 0;
                ConvertTIMEDATEPAIRToText(nullptr, nullptr, &pair, text, sizeof text, &n);
                if (!out.empty()) out += ';';
                out.append(text, strnlen(text, kPairText));
            }
            break;
        }
        default:
            break;
    }
    if (out.size() > kFormulaBuffer) out.resize(kFormulaBuffer);
    return out;
}

/* The formula evaluated on the rendered note; its own text when it does not
 * compile or evaluate. */
std::string Evaluate(xml_properties_info* ctx, const char* text, DWORD length) {
    std::string formula(text, length > kFormulaBuffer ? kFormulaBuffer : length);
    ScopedMemory compiledHandle;
    WORD compiledLength = 0;
    STATUS error = 0;
    WORD line = 0, column = 0, offset = 0, errorLength = 0;
    if (NSFFormulaCompile(nullptr, 0, formula.c_str(), (WORD)formula.size(), compiledHandle.Out(),
                          &compiledLength, &error, &line, &column, &offset, &errorLength) != kOK)
        return formula;
    // The compiled formula is copied into a buffer of full size because ReviseCompiledFormula
    // works in place and is told how much room it has.
    std::vector<char> compiled(kFormulaBuffer);
    {
        LockedBlock locked(compiledHandle.get());
        if (!locked || compiledLength > compiled.size()) return formula;
        memcpy(compiled.data(), locked.get(), compiledLength);
    }
    DWORD size = compiledLength;
    // Bit 0x40 is the one bit of the low byte left out of the test: a mask of 0x40 alone leaves
    // the formula as compiled. Once another of these bits is set, the whole mask is passed on.
    if (ctx->formula_true_mask & 0xBF)
        size = ReviseCompiledFormula(nullptr, ctx->formula_true_mask, FALSE, compiled.data(), size,
                                     (DWORD)compiled.size());
    (void)size;
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, compiled.data(), &compute) != kOK) return formula;
    ScopedMemory result;
    WORD resultLength = 0;
    STATUS status =
        NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr, nullptr);
    // The formula's own text is the default, replaced only when evaluation succeeds and the result
    // can be locked. A successful result of a type ResultText does not handle therefore gives an
    // empty text, not the formula.
    std::string out = formula;
    if (status == kOK) {
        LockedBlock locked(result.get());
        if (locked) out = ResultText(locked.as<BYTE>(), resultLength);
    }
    // No return stands between the successful start and this stop, so the compute handle is
    // released whether or not evaluation worked.
    NSFComputeStop(compute);
    return out;
}

}  // namespace

// Like Evaluate, but for a formula that is compiled already. It works on a copy, so the caller's
// bytes are not revised. If the formula cannot be evaluated, the result is the bytes of that copy
// up to the first zero.
std::string CompiledFormulaText(xml_properties_info* ctx, const char* compiled, DWORD length) {
    std::vector<char> formula(kFormulaBuffer + 1, '\0');
    if (length > kFormulaBuffer) length = kFormulaBuffer;
    memcpy(formula.data(), compiled, length);
    if (ctx->formula_true_mask & 0xBF)
        ReviseCompiledFormula(nullptr, ctx->formula_true_mask, FALSE, formula.data(), length, kFormulaBuffer);
    // Taken after the revision, so the fallback shows the revised bytes.
    const std::string stored(formula.data(), strnlen(formula.data(), kFormulaBuffer));
    HCOMPUTE compute = NULLHANDLE;
    if (NSFComputeStart(COMPUTE_NOFLAGS, formula.data(), &compute) != kOK) return stored;
    ScopedMemory result;
    WORD resultLength = 0;
    std::string out = stored;
    if (NSFComputeEvaluate(compute, ItemNote(ctx), result.Out(), &resultLength, nullptr, nullptr, nullptr) ==
        kOK) {
        LockedBlock locked(result.get());
        if (locked) out = ResultText(locked.as<BYTE>(), resultLength);
    }
    NSFComputeStop(compute);
    return out;
}

STATUS CopyTranslatedTextToBuffer(xml_properties_info* ctx, const char* text, DWORD length,
                                  const render_style_mapping* style, char* out, size_t size,
                                  DWORD dropLineEnds, DWORD nbspAll, DWORD formula, DWORD rawAmp, DWORD flush,
                                  DWORD lineEndMarkup, DWORD lineEndEntities) {
    if (!ctx) return kBadArgument;
    // Built before the check for a null text, so that the caller's buffer is an empty string in
    // that case too.
    ValueWriter w(ctx, out, size);
    if (!text) return kOK;
    // In these encodings a collection loses its line ends whatever the caller asked for.
    if ((ctx->encoding_flags & (ENC_CSV | ENC_JSON)) && ctx->collection) dropLineEnds = 1;
    // Declared outside the block because text points into it for the whole loop below.
    std::string evaluated;
    if (formula) {
        evaluated = Evaluate(ctx, text, length);
        text = evaluated.data();
        length = (DWORD)evaluated.size();
    }
    // A style's tab width counts only from 1 to 80; otherwise the context's width applies.
    const WORD tabWidth =
        style && style->tab_width >= 1 && style->tab_width <= 80 ? style->tab_width : ctx->tab_width;
    // A style, when given, decides alone about blanks; the context's flag is not consulted then.
    const bool preserve = style ? (style->match & STYLE_PRESERVE_BLANKS) != 0
                                : (ctx->render_flags_1 & RF1_PRESERVE_SPACES) != 0;
    const bool xmlEntities = ctx->render_flags_3 & RF3_USE_XML_ENTITIES;
    const void* lmbcs = SessionLMBCS(ctx->session);
    const BYTE* t = (const BYTE*)text;
    DWORD count = 0;
    for (DWORD at = 0; at < length && !w.status();) {
        // Asks whether the page is due only on every hundredth round, and before the character is
        // written, so no entity is split. Without flush the page is never handed on here.
        if (flush && w.page() && ++count % 100 == 0 && PageDue(ctx, 0)) w.Fail(FlushXMLPage(ctx, 0, 0));
        const BYTE c = t[at];
        WORD bytes = c >= 32 && c <= 125 ? 1 : CharacterBytes(lmbcs, t + at, length - at);
        char special[48];
        size_t n = SpecialCharacterText(ctx, t + at, bytes, xmlEntities, special);
        if (n) {
            w.Put(special, n);
        } else if (bytes > 1 || c >= 128) {
            // Unlike button captions, multi-byte characters and high bytes are copied as they
            // stand, without translation.
            w.Put((const char*)t + at, bytes);
        } else if (c == '&' && rawAmp) {
            // Must come before the escape, which would otherwise turn the ampersand of markup
            // already in the text into an entity.
            w.Put("&");
        } else if (const char* escape = HTMLTextEscape(c)) {
            w.Put(escape);
        } else if (c == '\t') {
            // No column is kept, so a tab has the same width wherever it stands: 4 gives four hard
            // spaces, 0 one plain blank.
            for (WORD k = 0; k < tabWidth; k++) w.Put(ctx->nbsp_text);
            if (!tabWidth) w.Put(" ");
        } else if (c == ' ') {
            // With blanks preserved, both blanks in "a  b" become hard, and so does one at the
            // very end, while a single leading blank stays plain. With rawAmp all blanks stay
            // plain.
            const bool inRun = (at + 1 < length && t[at + 1] == ' ') || (at > 0 && t[at - 1] == ' ');
            const bool nbsp = !rawAmp && (nbspAll || (preserve && (inRun || at + 1 == length)));
            w.Put(nbsp ? ctx->nbsp_text : " ");
        } else if (c == '\r' || c == '\n') {
            // Dropped line ends leave nothing in their place: "a", a line feed and "b" give "ab".
            if (!dropLineEnds) {
                if (lineEndMarkup) {
                    w.Put(lineEndEntities ? "&#13;&#10;" : "<br />");
                    // A carriage return and a line feed together make one break, in either order.
                    // Two equal bytes in a row, such as two line feeds, are two breaks.
                    if (at + 1 < length && (t[at + 1] == '\r' || t[at + 1] == '\n') && t[at + 1] != c) at++;
                } else {
                    w.Put((const char*)t + at, 1);
                }
            }
        } else {
            w.Put((const char*)t + at, 1);
        }
        at += bytes;
    }
    if (flush && w.page() && ctx->auto_url_text) w.Fail(FinishOutTextURL(ctx));
    return w.status();
}

STATUS CopyTranslatedText(xml_properties_info* ctx, const char* text, DWORD length,
                          const render_style_mapping* style, DWORD dropLineEnds, DWORD nbspAll, DWORD formula,
                          DWORD lineEndMarkup, DWORD lineEndEntities) {
    if (!ctx) return kBadArgument;
    // The writer appends where the page's cursor stands, so the cursor has to be at the end first.
    PageMoveToEnd(ctx);
    return CopyTranslatedTextToBuffer(ctx, text, length, style, nullptr, 0, dropLineEnds, nbspAll, formula, 0,
                                      1, lineEndMarkup, lineEndEntities);
}

// Joins the entries of a text list, each translated to the platform's character set, and returns
// the length without the closing zero. If either character set is missing, the list is joined
// untranslated by ExtractTextList and nulMode has no effect.
WORD ExtractTextListCSID2(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum,
                          NLS_PINFO translation, NLS_PINFO measuring, int nulMode) {
    if (!translation || !measuring) return ExtractTextList(list, listSize, out, separator, maximum);
    if (!out) return 0;
    out[0] = '\0';
    if (!list || maximum == 0) return 0;
    if (!separator) separator = ";";
    text_list_entries list_ = ReadTextList(list, listSize);
    const size_t separatorLength = strlen(separator);
    // Leaves room for the separator written after each entry. With maximum 10 and ";", limit is 9:
    // "abcd" and "efgh" fit, a third entry does not, and the result is "abcd;efgh" with length 9.
    const size_t limit = (size_t)maximum > separatorLength ? maximum - separatorLength : 0;
    size_t used = 0;
    for (const auto& entry : list_.entries) {
        // The first entry that does not fit ends the list; shorter ones after it are not tried, so
        // the result has no gaps.
        if (used + entry.second > limit) break;
        std::string portion;
        const BYTE* e = (const BYTE*)entry.first;
        // Such an entry is walked character by character, because a zero byte may also be part of
        // a longer character and must not be replaced there.
        if (nulMode && memchr(e, 0, entry.second)) {
            for (WORD at = 0; at < entry.second;) {
                WORD bytes = CharacterBytes(measuring, e + at, entry.second - at);
                if (bytes == 1 && e[at] == 0) {
                    // Mode 1 gives a line feed, 2 a carriage return and line feed, 4 a blank;
                    // other non-zero modes drop the zero byte.
                    portion += nulMode == 1 ? "\n" : nulMode == 2 ? "\r\n" : nulMode == 4 ? " " : "";
                } else {
                    BYTE translated[10];
                    WORD n = sizeof translated;
                    // A result starting with "?" is taken as a character the target set lacks, and
                    // the original bytes are kept instead.
                    if (NLS_translate(e + at, bytes, translated, &n, NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM,
                                      translation) == NLS_SUCCESS &&
                        n <= 9 && !(n && translated[0] == '?'))
                        portion.append((const char*)translated, n);
                    else
                        portion.append((const char*)e + at, bytes);
                }
                at += bytes;
            }
        } else {
            std::vector<BYTE> translated(2 * (size_t)entry.second + 2);
            // Passed in as the room available and returned as the translated length. It is a WORD,
            // hence the cap at 0xFFFF for long entries.
            WORD n = (WORD)(translated.size() > 0xFFFF ? 0xFFFF : translated.size());
            if (entry.second &&
                NLS_translate(e, entry.second, translated.data(), &n,
                              NLS_SOURCEISLMBCS | NLS_TARGETISPLATFORM, translation) == NLS_SUCCESS &&
                n)
                portion.assign((const char*)translated.data(), n);
            else
                portion.assign((const char*)e, entry.second);
        }
        /* The translated entry must fit as well. */
        if (used + portion.size() > limit) break;
        memcpy(out + used, portion.data(), portion.size());
        used += portion.size();
        memcpy(out + used, separator, separatorLength);
        used += separatorLength;
    }
    // Takes off the separator after the last entry; with no entries the length stays 0.
    used = used >= separatorLength ? used - separatorLength : 0;
    out[used] = '\0';
    return (WORD)used;
}

WORD ExtractTextListCSID(const void* list, DWORD listSize, char* out, const char* separator, WORD maximum,
                         NLS_PINFO translation, NLS_PINFO measuring) {
    return ExtractTextListCSID2(list, listSize, out, separator, maximum, translation, measuring, 0);
}

// Translates to the session's output character set. Without a session or such a set, both pointers
// are null, which selects the untranslated path of ExtractTextListCSID2.
WORD ExtractSessionTextList(LSXLsiSession* session, const void* list, DWORD listSize, char* out,
                            const char* separator, WORD maximum, int nulMode) {
    const NLS_PINFO target =
        session && session->internal ? (NLS_PINFO)session->internal->output_charset_info : nullptr;
    return ExtractTextListCSID2(list, listSize, out, separator, maximum, target,
                                target ? (NLS_PINFO)SessionLMBCS(session) : nullptr, nulMode);
}

// Makes ResultText available outside this unit. The value must begin with its type word, and size
// counts that word too.
std::string FormulaResultText(const BYTE* value, DWORD size) { return ResultText(value, size); }
