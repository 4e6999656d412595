/* Reading a render-option string into the render context: the flavour, the
 * defaults of each kind of output, the output switches and encodings (the
 * file, image, link and font options follow in optionfiles.cpp). */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/env.h>

#include "render/render_internal.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/outpaths.h"
#include "session/pool.h"
#include "session/session.h"

namespace {

// Passed with __LINE__ to the pool calls below, so each allocation and release is tied to its
// place here.
const char kFile[] = "options.cpp";

// Option words compare without regard to case: Is wants the whole value, Starts only its
// beginning, Has finds the word anywhere inside. With Has, "Table,Row" matches both "Table" and
// "Row", so values tested this way can list several words in any order.
bool Is(const char* value, const char* word) { return strcasecmp(value, word) == 0; }
bool Starts(const char* value, const char* prefix) { return strncasecmp(value, prefix, strlen(prefix)) == 0; }
bool Has(const char* value, const char* part) { return stristr(value, part) != nullptr; }

/* A number as the options read it: leading blanks, digits, anything after ignored. */
long Number(const char* value) { return strtol(value, nullptr, 10); }

// Settles the flavour before any option is read, since later steps branch on it. A null, empty or
// unknown format ends as HTML; only the XHTML names and the two plain text names change that. The
// prefix tests accept longer names, so "XHTML 1.0 Strict" counts as XHTML.
void SetFlavour(xml_properties_info* ctx, const char* format) {
    ctx->html_flavour = FLAVOUR_HTML;
    ctx->empty_element_close = "";
    if (!format || !*format || Is(format, "HTML") || Starts(format, "HTML 4.01")) return;
    if (Starts(format, "XHTML 1.0") || Is(format, "XHTML")) {
        ctx->html_flavour = FLAVOUR_XHTML;
        ctx->empty_element_close = " /";
    } else if (Is(format, "Plain Text") || Is(format, "Passthrough")) {
        ctx->html_flavour = FLAVOUR_TEXT;
    }
}

// Picks the image and attachment handling from the destination alone. MIME to a file gives 1 for
// images, and 2 for attachments when the name contains ".mht", otherwise 1; no file gives 1 and 1;
// an ordinary file gives 2 and 2. It must run before SetMimeDefaults, which replaces the
// attachment value in some MIME cases: for "a.eml" it is 1 here and 4 afterwards.
void SetHandlingDefaults(xml_properties_info* ctx, int toFile, const char* fileName) {
    if (toFile && ctx->mime_output) {
        ctx->image_handling = 1;
        ctx->attachment_handling = fileName && stristr(fileName, ".mht") ? 2 : 1;
    } else if (!toFile) {
        ctx->image_handling = 1;
        ctx->attachment_handling = 1;
    } else {
        ctx->image_handling = 2;
        ctx->attachment_handling = 2;
        // An assignment, not an OR: whatever bits the field held before are dropped.
        ctx->render_flags_7 = 0x8;
    }
}

/* The option string the keys point into stays with the context. */
STATUS MarkOptions(render_option_reader& read, const char* options) {
    xml_properties_info* ctx = read.ctx;
    // Cleared first, so that with null options the lookups are given no pairs and no keys marked
    // earlier can answer.
    ctx->option_count = 0;
    if (!options) return kOK;
    // The caller may pass the context's own stored string again; then it is marked as it stands
    // and no second copy is made.
    if (options != ctx->option_text) {
        STATUS status = read.PoolCopy(options, &ctx->option_text);
        if (status) return status;
    }
    // The marked keys point into option_text, so marking has to follow the copy. Replacing
    // option_text later without marking again would leave the keys pointing at released memory.
    ctx->option_count =
        MarkPropertyPairs(ctx->option_text, ctx->option_keys, ctx->option_key_lengths, RENDER_OPTION_PAIRS);
    return kOK;
}

// Adjusts the defaults for MIME output and does nothing otherwise. Without a file the attachment
// handling becomes 8; a file name containing ".eml" or ".mbox" makes it 4; other names keep what
// SetHandlingDefaults chose.
void SetMimeDefaults(xml_properties_info* ctx, int toFile, const char* fileName) {
    if (!ctx->mime_output) return;
    if (!toFile) {
        ctx->render_flags_1 |= 0x2;
        ctx->render_flags_2 |= 0x1;
        ctx->attachment_handling = 8;
    } else if (fileName && (stristr(fileName, ".eml") || stristr(fileName, ".mbox"))) {
        ctx->attachment_handling = 4;
    }
    // Only a default: Translation= is read later with this value as its starting point.
    ctx->render_flags_1 |= RF1_TRANSLATION;
}

// Loads one of two sets of defaults, chosen by BrundLinks=, which is off unless given. It has to
// come before the other readers, because they pass the current flags and switches in as the
// starting value; run later, it would overwrite what the option string asked for.
void SetModeDefaults(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    if (read.Switch("BrundLinks=", 0)) {
        ctx->render_flags_1 &= ~0x8u;
        ctx->render_flags_2 &= ~(0x4000u | 0x20000u);
        ctx->render_flags_4 &= ~0x1000u;
        ctx->render_flags_6 &= ~0x200u;
        ctx->tab_width = 3;
        ctx->force_font_size = 1;
        ctx->force_font_face = 1;
        ctx->render_flags_1 |= 0x40 | 0x4000 | 0x2 | 0x1 | 0x200;
        ctx->render_flags_2 |= 0x1 | 0x2000;
        ctx->render_flags_3 |= 0x8;
        ctx->render_flags_4 |= 0x200;
        // Read after the bits around it are set and stored back into the same word, so it changes
        // the mode's defaults and is not undone by them.
        ctx->render_flags_4 = read.Flag("LogImprovements=", RF4_LOG_IMPROVEMENTS, ctx->render_flags_4);
        ctx->render_flags_5 |= 0x20 | 0x40 | 0x80 | 0x4000;
        // Unlike the other word tests this one respects case: "HTTP" at the start of the value
        // counts, "http" does not.
        if (read.Text("ProcName=") && strncmp(read.value(), "HTTP", 4) == 0) ctx->render_flags_5 |= 0x8000;
        return;
    }
    ctx->render_flags_1 &= ~0x8u;
    ctx->render_flags_2 &= ~0x20000u;
    ctx->tab_width = 3;
    ctx->force_font_size = ctx->force_font_face = ctx->force_font_color = 1;
    ctx->render_flags_1 |= 0x40 | 0x4000;
    ctx->render_flags_2 |= 0x4000 | 0x1;
    ctx->render_flags_6 |= 0x100;
    // Also takes back the 0x2 that SetMimeDefaults sets for MIME output without a file; the branch
    // above sets it instead. The order of the two functions therefore decides the outcome.
    ctx->render_flags_1 &= ~0x2u;
    ctx->render_flags_6 |= 0x80;
    ctx->render_flags_1 |= 0x1;
    // ReadFeatures tests this bit later and turns the CSS3 and HTML5 features on by default when
    // it is set.
    ctx->render_flags_2 |= RF2_MODE_ORDINARY;
    ctx->render_flags_3 |= 0x8;
    ctx->render_flags_4 |= 0x200;
    ctx->render_flags_5 |= 0x20 | 0x40 | 0x800;
    ctx->render_flags_6 |= 0x1000;
    ctx->render_flags_5 &= ~0x2000u;
}

// Handles the two words of Generation=. Fragment wins: it sets 0x1 in render_flags_2 and clears
// the sparse bit 0x10000, so the two are not left on together by this function. The fragment bit
// itself is tested rather than the word.
void ReadGeneration(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    bool sparse = read.Text("Generation=") && Is(read.value(), "Sparse");
    ctx->render_flags_1 = read.Keyword("Generation=", RF1_FRAGMENT, ctx->render_flags_1, "Fragment", nullptr);
    if (ctx->render_flags_1 & RF1_FRAGMENT) {
        ctx->render_flags_2 |= 0x1;
        ctx->render_flags_1 &= ~0x10000u;
    } else if (sparse) {
        ctx->render_flags_1 |= 0x10000;
    }
}

// These two encodings share the same event chunk size, 16351, wherever ReadEventSize picks one.
bool JSONOrFormula(const xml_properties_info* ctx) { return ctx->encoding_flags & (ENC_JSON | ENC_FORMULA); }

// Chooses the output encoding. The switches form a chain and the first one that is on wins:
// FormulaLanguage, CSV, JSON, XML, ICS. ContentTransferEncoding= is looked at only when none of
// them is on, so JSON=1 together with base64 yields JSON alone. ReadLineLength,
// ReadCharsetAndLines and ReadEventSize all test the bits set here and must run after it.
void ReadEncoding(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    if (read.Switch("FormulaLanguage=", 0)) {
        ctx->encoding_flags |= ENC_FORMULA;
        ctx->encoding_active = 1;
    } else if (read.Switch("CSV=", 0)) {
        ctx->encoding_flags |= ENC_CSV;
        ctx->encoding_active = 1;
        // The limit is on unless CSVFieldSizeLimit= turns it off; ReadEventSize uses the bit to
        // cap a requested chunk at 32667.
        if (read.Switch("CSVFieldSizeLimit=", 1)) ctx->encoding_flags |= ENC_CSV_LIMIT;
    } else if (read.Switch("JSON=", 0)) {
        ctx->encoding_flags |= ENC_JSON;
        ctx->encoding_active = 1;
    } else if (read.Switch("XML=", 0)) {
        ctx->encoding_flags |= 0x2000;
    } else if (read.Switch("ICS=", 0)) {
        ctx->encoding_flags |= ENC_ICS;
        // The chain sets only one of these in a pass, but bits already in the context would
        // survive the OR, so ICS removes them explicitly.
        ctx->encoding_flags &= ~(DWORD)(ENC_CSV | ENC_JSON | ENC_FORMULA);
        ctx->encoding_active = 1;
        // Raises the limit to at least 2048: 0 or 2047 becomes 2048, while 4096 stays as it is.
        if (ctx->data_image_limit <= 2047) ctx->data_image_limit = 2048;
        // The bit has the inverse sense: it is set when ICSImages= is switched off, and images are
        // on by default.
        if (!read.Switch("ICSImages=", 1)) ctx->encoding_flags |= 0x800;
    } else {
        ctx->encoding_flags = read.Keyword("ContentTransferEncoding=", ENC_QP, ctx->encoding_flags,
                                           "quoted-printable", nullptr);
        ctx->encoding_flags =
            read.Keyword("ContentTransferEncoding=", ENC_BASE64, ctx->encoding_flags, "base64", nullptr);
    }
    ctx->encoding_flags = read.Keyword("AttachedFileNewline=", 0x80, ctx->encoding_flags, "NL", nullptr);

    bool curly = read.Text("UseCurlyBracesInline=") && Is(read.value(), "YES");
    // Both fields always receive a string, empty when braces are not wanted, so they can be
    // appended without a null test.
    ctx->inline_style_open = curly ? "{" : "";
    ctx->inline_style_close = curly ? "}" : "";
}

// Works out the longest output line, where 0 means no line breaking: ProcessHTMLOutput then
// delivers the page whole. Without the option, MIME gets 72 with a transfer encoding and 512
// without, and other output gets 0. It also settles whether a paragraph starts a new line.
void ReadLineLength(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    const bool transfer = ctx->encoding_flags & (ENC_QP | ENC_BASE64);
    if (!read.Text("MaxLineLength=")) {
        ctx->max_line_length = ctx->mime_output ? (transfer ? 72 : 512) : 0;
    } else if (Is(read.value(), "zero")) {
        ctx->max_line_length = 0;
    } else {
        long n = Number(read.value());
        // Anything up to 19, including text that is no number and so reads as 0, becomes 72. Thus
        // 10 gives 72, 20 stays 20, and 70000 is held to 65535, the largest value a WORD can
        // carry.
        ctx->max_line_length = n <= 19 ? 72 : n > 0xFFFF ? 0xFFFF : (WORD)n;
    }
    if (transfer) {
        // 76 characters is the line limit MIME sets for quoted-printable and base64. A length of 0
        // passes this test unchanged.
        if (ctx->max_line_length > 76) ctx->max_line_length = 76;
        ctx->loop.newline_on_paragraph = 1;
    } else if (ctx->html_flavour == FLAVOUR_TEXT) {
        ctx->loop.newline_on_paragraph = 1;
    } else {
        // The option is consulted only here; transfer encodings and plain text have the newline
        // forced on above.
        ctx->loop.newline_on_paragraph = read.Switch("NewlineOnParagraph=", 0);
    }
}

// Picks the character set, then the newline style. CharsetNum= takes precedence over Charset=, and
// 32 is the fallback when neither is given or the number lies outside 1 to 65535. It follows
// ReadLineLength because AddNewlines= may alter the line length computed there.
void ReadCharsetAndLines(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    ctx->output_csid = 32;
    if (read.Text("CharsetNum=")) {
        long n = Number(read.value());
        ctx->output_csid = n > 0 && n <= 0xFFFF ? (WORD)n : 32;
    } else if (read.Text("Charset=")) {
        ctx->output_csid = CSIDFromString(read.value(), 32);
    }
    ctx->render_flags_1 = read.Flag("ForceParagraphs=", RF1_FORCE_PARAGRAPHS, ctx->render_flags_1);
    if (read.Text("AddNewlines=")) {
        const char* v = read.value();
        if (Is(v, "Yes") || Is(v, "NL")) {
            ctx->render_flags_1 |= RF1_ADD_NEWLINES_NL;
            // With a length of 0 the output stage would never enter its line-breaking path and the
            // requested newlines would not appear, so a length is supplied. One already chosen is
            // kept.
            if (!ctx->max_line_length) ctx->max_line_length = 72;
        } else if (Is(v, "CRLF")) {
            ctx->render_flags_1 |= RF1_ADD_NEWLINES_CRLF;
            if (!ctx->max_line_length) ctx->max_line_length = 72;
        } else if (Is(v, "No")) {
            // Switches line breaking off altogether, even when MaxLineLength= asked for it.
            ctx->max_line_length = 0;
            ctx->render_flags_1 &= ~(DWORD)(RF1_ADD_NEWLINES_NL | RF1_ADD_NEWLINES_CRLF);
        }
    }
    // MIME and quoted-printable output drop both newline flags whatever the option said. The line
    // length is not restored: MaxLineLength=zero with AddNewlines=Yes still leaves 72 in MIME
    // output.
    if (ctx->mime_output || (ctx->encoding_flags & ENC_QP))
        ctx->render_flags_1 &= ~(DWORD)(RF1_ADD_NEWLINES_NL | RF1_ADD_NEWLINES_CRLF);
}

// Decides how large a piece of text goes to the event and whether output goes there at all. Plain
// text first gets a size by kind of output; OutputToEvent= may replace it; the last step fills in
// a size for the other flavours when the option is absent.
void ReadEventSize(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    if (ctx->html_flavour == FLAVOUR_TEXT) {
        ctx->event_chunk_size = ctx->mime_output                  ? 8192
                                : JSONOrFormula(ctx)              ? 16351
                                : (ctx->encoding_flags & ENC_CSV) ? 32667
                                                                  : 64894;
    }
    bool present = read.Text("OutputToEvent=");
    if (present) {
        const char* v = read.value();
        if (Is(v, "Yes")) {
            ctx->event_chunk_size = 8192;
            ctx->render_flags_1 |= RF1_OUTPUT_TO_EVENT;
        } else if (Is(v, "No")) {
            // The zero is deliberate and survives the default at the end, because that one applies
            // only when the option is absent.
            ctx->event_chunk_size = 0;
        } else {
            long n = Number(v);
            DWORD size = n < 0 ? 0 : n > 0x7FFFFFFF ? 0x7FFFFFFF : (DWORD)n;
            // The tests run in order, so a tiny size wins over the encoding: 50 becomes 80 even
            // for JSON, while 500 with JSON becomes 16351. For other output 500 stays 500, and
            // 100000 is cut to 64382 below. The cap keeps the size within 16 bits, the width of
            // the length given to RaiseRenderedText.
            if (size >= 1 && size <= 79) {
                size = 80;
            } else if (JSONOrFormula(ctx)) {
                size = 16351;
            } else if ((ctx->encoding_flags & ENC_CSV_LIMIT) && size > 32667) {
                size = 32667;
            }
            if (size > 64382) size = 64382;
            ctx->event_chunk_size = size;
            ctx->render_flags_1 |= RF1_OUTPUT_TO_EVENT;
        }
        // OutputAllToEvent= is looked up only when OutputToEvent= is present; on its own it has no
        // effect.
        ctx->render_flags_3 = read.Flag("OutputAllToEvent=", RF3_OUTPUT_ALL_TO_EVENT, ctx->render_flags_3);
    }
    if (ctx->event_chunk_size == 0 && !present) {
        ctx->event_chunk_size = JSONOrFormula(ctx)                ? 16351
                                : (ctx->encoding_flags & ENC_CSV) ? 32667
                                : ctx->mime_output                ? 8192
                                                                  : 16351;
    }
}

/* The environment variable, when set and not empty. */
bool NonEmptyEnv(const char* name, std::string* out) {
    const char* v = getenv(name);
    if (!v || !*v) return false;
    *out = v;
    return true;
}

// Fills base_pathname from the first source that serves: the option, the folder of the output
// file, or a temporary directory. An option value that is too long or refused by WritablePath is
// logged and the search goes on as if it had not been given.
void ReadBasePathname(render_option_reader& read, const char* fileName) {
    xml_properties_info* ctx = read.ctx;
    ctx->base_pathname_default = 0;
    if (read.Path("BasePathname=")) {
        size_t n = strlen(read.value());
        /* A value longer than the field is not cut into another path. */
        if (n >= sizeof ctx->base_pathname) {
            AddInLogMessageText("Korbane Tolvo: BasePathname= is longer than %u characters and is ignored", 0,
                                (unsigned)(sizeof ctx->base_pathname - 1));
        } else if (read.WritablePath("BasePathname=", read.value())) {
            // The length was checked to be below the field size, so n + 1 bytes take the
            // terminating zero along and still fit.
            memcpy(ctx->base_pathname, read.value(), n + 1);
            return;
        }
    }
    std::string base;
    if (fileName && strlen(fileName) > 2) {
        base = fileName;
        // Cuts the name at its last slash, leaving the folder without a trailing slash:
        // "/out/page.html" gives "/out".
        size_t slash = base.rfind('/');
        if (slash != std::string::npos) base.erase(slash);
    } else {
        // Records that the path is only the temporary fallback, not one derived from the option or
        // the file name.
        ctx->base_pathname_default = 1;
        char ini[MAXENVVALUE + 1] = {0};
        if (OSGetEnvironmentString("$RavikTempDirectory", ini, sizeof ini)) {
            base = ini;
        } else {
            // TEMP is tried before TMP, and "/tmp/" is used when both are unset or empty. The next
            // line makes sure these end in a slash; a directory from the environment setting above
            // is taken exactly as written.
            if (!NonEmptyEnv("TEMP", &base) && !NonEmptyEnv("TMP", &base)) base = "/tmp/";
            if (base.empty() || base.back() != '/') base += '/';
        }
    }
    SessionCopyText(ctx->base_pathname, sizeof ctx->base_pathname, base.c_str());
}

// UseJavaScript= sets a whole group of flags at once; the separate options further down matter
// only when it is missing or holds an unknown word. Yes and Pseudo turn on the same four bits and
// differ in 0x800, which only Pseudo sets.
void ReadJavaScript(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    bool counts = false;
    if (read.Text("UseJavaScript=")) {
        const char* v = read.value();
        counts = Is(v, "Yes") || Is(v, "No") || Is(v, "Pseudo");
        if (counts && Has(v, "No")) {
            ctx->render_flags_2 &= ~(DWORD)(0x200 | 0x100);
            ctx->render_flags_5 &= ~(DWORD)(0x1 | 0x10000);
            ctx->render_flags_6 &= ~(DWORD)0x800;
        } else if (counts) {
            ctx->render_flags_2 |= 0x200 | 0x100;
            ctx->render_flags_5 |= 0x1 | 0x10000;
            if (Has(v, "Ps"))
                ctx->render_flags_6 |= 0x800;
            else
                ctx->render_flags_6 &= ~(DWORD)0x800;
        }
    }
    // A recognised UseJavaScript= ends the reading here, so SectionsInCSS= and the others cannot
    // alter part of the group.
    if (counts) return;
    ctx->render_flags_2 = read.Flag("SectionsInCSS=", 0x200, ctx->render_flags_2);
    ctx->render_flags_5 = read.Flag("CaptionTablesInCSS=", 0x1, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("OnClickTablesInCSS=", 0x10000, ctx->render_flags_5);
    ctx->render_flags_2 = read.Flag("TabbedTablesInCSS=", RF2_TABBED_TABLES_CSS, ctx->render_flags_2);
    if (read.Text("PseudoJavaScript=")) {
        const char* v = read.value();
        if (Has(v, "Yes") || Has(v, "Ps"))
            ctx->render_flags_6 |= 0x800;
        else if (Has(v, "No"))
            ctx->render_flags_6 &= ~(DWORD)0x800;
    }
}

// Reads the options for tables, text, links and captions, mostly one flag each on top of the
// mode's defaults. Some bits are passed in already set, so that the option serves to switch them
// off.
void ReadTablesAndText(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    ctx->render_flags_5 = read.Flag("HideAttachments=", 0x20000, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("ImageAttachmentsAtBottom=", 0x40000, ctx->render_flags_5);
    // The bit means that extended characters are off, so the words are crossed over: "No" sets it
    // and "Yes" clears it.
    ctx->render_flags_2 = read.Keyword("ExtendedSpecialCharacters=", RF2_EXTENDED_SPECIALS_OFF,
                                       ctx->render_flags_2, "No", "Yes");
    if (read.Text("AutoTag=")) {
        const char* v = read.value();
        if (Has(v, "All")) {
            ctx->render_flags_4 |= 0x2 | 0x4 | 0x8;
        } else {
            // The words add up: "Table Cell" sets 0x2 and 0x8. Nothing here clears a bit, so flags
            // already set stay set.
            if (Has(v, "Table")) ctx->render_flags_4 |= 0x2;
            if (Has(v, "Row")) ctx->render_flags_4 |= 0x4;
            if (Has(v, "Cell")) ctx->render_flags_4 |= 0x8;
        }
    }
    if (read.Text("AutoClass=")) {
        const char* v = read.value();
        if (Has(v, "All")) {
            ctx->render_flags_4 |= 0x10 | 0x20 | 0x40;
        } else {
            if (Has(v, "Table")) ctx->render_flags_4 |= 0x10;
            if (Has(v, "Row")) ctx->render_flags_4 |= 0x20;
            if (Has(v, "Column")) ctx->render_flags_4 |= 0x40;
            if (Has(v, "Section")) ctx->render_flags_4 |= 0x80;
        }
    }
    ctx->render_flags_4 = read.Flag("UsePTags=", 0x100, ctx->render_flags_4);
    ctx->render_flags_4 = read.Flag("CheckParaIDs=", 0x4000, ctx->render_flags_4);
    // The bit is passed in as set, so empty divs are allowed unless the option says otherwise.
    ctx->render_flags_4 = read.Flag("AllowEmptyDivs=", 0x200, ctx->render_flags_4 | 0x200);
    // Another inverted bit, cleared first so that a value left in the context does not count: only
    // RelativeIndents=No sets it.
    ctx->render_flags_4 &= ~(DWORD)0x800;
    if (read.Text("RelativeIndents=") && Is(read.value(), "No")) ctx->render_flags_4 |= 0x800;
    ctx->render_flags_2 = read.Flag("ImageRelativeToPage=", 0x4, ctx->render_flags_2);
    ctx->render_flags_3 = read.Flag("FillEmptyTableCells=", 0x8, ctx->render_flags_3);
    /* XHTML is read as XML, which knows no named entities beyond its own five. */
    const DWORD xmlEntities = ctx->html_flavour == FLAVOUR_XHTML ? RF3_USE_XML_ENTITIES : 0;
    ctx->render_flags_3 = read.Flag("UseXMLEntities=", RF3_USE_XML_ENTITIES, ctx->render_flags_3 | xmlEntities);
    ctx->render_flags_2 = read.Flag("EncapsulateTable=", 0x2, ctx->render_flags_2);
    ctx->render_flags_2 = read.Flag("RespectHiddenFormulas=", RF2_RESPECT_HIDDEN, ctx->render_flags_2);
    ctx->render_flags_6 = read.Flag("ReplaceWingdings=", RF6_REPLACE_WINGDINGS, ctx->render_flags_6 | 0x2000);
    ctx->render_flags_6 = read.Flag("SuppressSectionLines=", 0x2, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("RenderBegin=", RF6_RENDER_BEGIN, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("UseFileReference=", 0x40, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("UseImageResourceRef=", 0x80, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("ConsolidatePABIDS=", 0x100, ctx->render_flags_6);
    // "&nbsp;" is not among XML's five entities, so the numeric form of the same character
    // replaces it. This must follow both the flag above and the default set in
    // PreprocessXMLProperties.
    if (ctx->render_flags_3 & RF3_USE_XML_ENTITIES) ctx->nbsp_text = "&#160;";
    if (read.Text("UseAttachCaption=")) {
        const char* v = read.value();
        // Any value without "No" turns captions on, and "Fig" adds the second bit. The last branch
        // clears that bit again in case it was set before.
        if (Has(v, "No")) {
            ctx->render_flags_6 &= ~(DWORD)(0x200 | 0x400);
        } else {
            ctx->render_flags_6 |= 0x200;
            if (Has(v, "Fig"))
                ctx->render_flags_6 |= 0x400;
            else
                ctx->render_flags_6 &= ~(DWORD)0x400;
        }
    }
    // These two modes are looked up only when hidden formulas are respected; otherwise both
    // options are ignored.
    if (ctx->render_flags_2 & RF2_RESPECT_HIDDEN) {
        ctx->render_flags_3 = read.Flag("PreviewMode=", 0x100, ctx->render_flags_3);
        ctx->render_flags_3 = read.Flag("WebMode=", 0x200, ctx->render_flags_3);
    }
    if (read.Text("PreserveTabs=")) {
        const char* v = read.value();
        long n = Number(v);
        // Yes gives 3 and No gives 0; other values are read as a number held between 0 and 80. So
        // "4" gives 4, "-2" gives 0, "200" gives 80, and a word that is no number gives 0.
        ctx->tab_width = Is(v, "Yes") ? 3 : Is(v, "No") ? 0 : n < 0 ? 0 : n > 80 ? 80 : (WORD)n;
    }
    if (read.Text("RaiseLinkEvent=")) {
        const char* v = read.value();
        // "All" passes this test and the next, setting both bits; "Doc" and "URL" set one each.
        if (Starts(v, "Doc") || Starts(v, "All")) ctx->render_flags_1 |= 0x10;
        if (Starts(v, "URL") || Starts(v, "All")) ctx->render_flags_1 |= 0x20;
    }
    if (read.Text("RaiseNamesEvent=")) {
        const char* v = read.value();
        if (Has(v, "Im") || Starts(v, "All")) ctx->render_flags_7 |= 0x200;
        if (Has(v, "File") || Has(v, "Att") || Starts(v, "All")) ctx->render_flags_7 |= 0x400;
    }
    ctx->render_flags_7 = read.Flag("AttachmentUNIDAsFolder=", 0x800, ctx->render_flags_7);
    ctx->render_flags_7 = read.Flag("AttachmentUNIDAsPrefix=", 0x1000, ctx->render_flags_7);
}

// Settles CSS3, HTML5, font suppression and the formula mask. It also resets the six font sizes,
// which is why it must run before ReadFontsAndModes, where Font1= to Font6= overwrite single
// entries.
void ReadFeatures(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    static const WORD kSizes[6] = {8, 10, 12, 14, 18, 24};
    memcpy(ctx->html_font_sizes, kSizes, sizeof kSizes);
    if ((ctx->render_flags_5 & RF5_BRUND_LINKS) || (ctx->render_flags_2 & RF2_MODE_ORDINARY)) {
        // 31 is 0x1F, all five feature bits tested below.
        ctx->css3_features = 31;
        ctx->html5_features = 1;
    }
    if (read.Text("CSS3=")) {
        const char* v = read.value();
        if (Is(v, "all") || Is(v, "yes")) {
            ctx->css3_features = 31;
        } else if (Is(v, "no")) {
            ctx->css3_features = 0;
        } else {
            // Named features are added to the default and do not replace it: where the default is
            // already 31, CSS3=rgba leaves it at 31. Starting from 0 it gives 1.
            if (Has(v, "rgba")) ctx->css3_features |= 0x1;
            if (Has(v, "text")) ctx->css3_features |= 0x2;
            if (Has(v, "box")) ctx->css3_features |= 0x4;
            if (Has(v, "gradient")) ctx->css3_features |= 0x10;
            if (Has(v, "radius")) ctx->css3_features |= 0x8;
        }
    }
    if (read.Text("HTML5=")) {
        const char* v = read.value();
        if (Is(v, "all") || Is(v, "yes"))
            ctx->html5_features = 1;
        else if (Is(v, "no"))
            ctx->html5_features = 0;
        else if (Has(v, "RTRegion"))
            ctx->html5_features |= 0x1;
    }
    if (read.Text("SuppressFonts=")) {
        const char* v = read.value();
        if (Is(v, "all")) {
            ctx->render_flags_3 |= 0xF000;
        } else {
            if (Has(v, "face")) ctx->render_flags_3 |= RF3_SUPPRESS_FACE;
            if (Has(v, "attr")) ctx->render_flags_3 |= RF3_SUPPRESS_ATTRIBUTES;
            if (Has(v, "color") || Has(v, "colour")) ctx->render_flags_3 |= RF3_SUPPRESS_COLOR;
            if (Has(v, "size")) ctx->render_flags_3 |= RF3_SUPPRESS_SIZE;
        }
    }
    // Suppressing a font property also withdraws its forcing. ReadFontsAndModes later uses these
    // values as the defaults of the ForceFont options, so an explicit ForceFontSize= can still
    // turn it back on.
    if (ctx->render_flags_3 & RF3_SUPPRESS_SIZE) ctx->force_font_size = 0;
    if (ctx->render_flags_3 & RF3_SUPPRESS_FACE) ctx->force_font_face = 0;
    if (ctx->render_flags_3 & RF3_SUPPRESS_COLOR) ctx->force_font_color = 0;
    if (read.Text("FormulaTrue=")) {
        const char* v = read.value();
        // Bit 0x1 is set whenever the option is present, even for "none", which leaves the mask at
        // exactly 1. Without the option the mask is not touched.
        ctx->formula_true_mask = 1;
        if (Is(v, "all")) {
            ctx->formula_true_mask |= 0xBF;
        } else if (!Is(v, "none")) {
            if (Has(v, "new")) ctx->formula_true_mask |= 0x2;
            if (Has(v, "load")) ctx->formula_true_mask |= 0x4;
            if (Has(v, "calc") || Has(v, "comput")) ctx->formula_true_mask |= 0x8;
            if (Has(v, "mail")) ctx->formula_true_mask |= 0x10;
            if (Has(v, "save")) ctx->formula_true_mask |= 0x20;
            if (Has(v, "edit")) ctx->formula_true_mask |= 0x30;
            if (Has(v, "this")) ctx->formula_true_mask |= 0x80;
        }
    }
}

// Reads the suppression, font and mode switches. It comes after ReadFeatures because it relies on
// the font sizes and forcing values left there.
void ReadFontsAndModes(render_option_reader& read) {
    xml_properties_info* ctx = read.ctx;
    ctx->render_flags_3 = read.Flag("SuppressImages=", 0x10, ctx->render_flags_3);
    ctx->render_flags_3 = read.Flag("SuppressAttachments=", 0x20, ctx->render_flags_3);
    ctx->render_flags_3 = read.Flag("SuppressLinks=", 0x40, ctx->render_flags_3);
    ctx->render_flags_4 = read.Flag("SuppressDivInfo=", 0x400, ctx->render_flags_4);
    ctx->render_flags_4 = read.Flag("SparseTable=", 0x1, ctx->render_flags_4);
    // SparseTable= is read twice: as a yes/no switch above, then here for the word "Width", which
    // turns on the sparse bit together with 0x2000.
    if (read.Text("SparseTable=") && Is(read.value(), "Width")) ctx->render_flags_4 |= 0x1 | 0x2000;
    ctx->render_flags_4 = read.Flag("HybridFontTags=", RF4_HYBRID_FONT_TAGS, ctx->render_flags_4);
    ctx->render_flags_1 = read.Flag("StandardFontTags=", RF1_STANDARD_FONT_TAGS, ctx->render_flags_1);
    ctx->render_flags_4 = read.Flag("AddFontColor=", RF4_ADD_FONT_COLOR, ctx->render_flags_4);
    // Font1= to Font6= matter only with standard font tags, and CSSBorders= only without them.
    if (ctx->render_flags_1 & RF1_STANDARD_FONT_TAGS) {
        static const char* const kKeys[6] = {"Font1=", "Font2=", "Font3=", "Font4=", "Font5=", "Font6="};
        for (int i = 0; i < 6; i++) {
            if (!read.Text(kKeys[i])) continue;
            long n = Number(read.value());
            // A size out of range leaves the default in place: Font2=80 keeps 10. Only the last
            // entry may reach 72, the others stop at 71.
            if (n >= 1 && n <= (i == 5 ? 72 : 71)) ctx->html_font_sizes[i] = (WORD)n;
        }
    } else {
        ctx->render_flags_1 = read.Flag("CSSBorders=", 0x4000, ctx->render_flags_1);
    }
    // The current value is handed in as the default, so an absent option keeps what the mode and
    // the font suppression decided.
    ctx->force_font_size = read.Switch("ForceFontSize=", ctx->force_font_size);
    ctx->force_font_face = read.Switch("ForceFontFace=", ctx->force_font_face);
    ctx->force_font_color = read.Switch("ForceFontColor=", ctx->force_font_color);
    ctx->loop.force_direction = read.Switch("ForceDirection=", ctx->loop.force_direction);
    ctx->render_flags_5 = read.Flag("XPage=", 0x100, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("SupportOutlook=", 0x2, ctx->render_flags_5);
    // Outlook support brings this flag with it, even when LogImprovements= had switched it off.
    if (ctx->render_flags_5 & 0x2) ctx->render_flags_4 |= RF4_LOG_IMPROVEMENTS;
    ctx->render_flags_1 = read.Flag("SupportGMail=", 0x20000, ctx->render_flags_1);
    ctx->render_flags_5 = read.Flag("OpenFormData=", 0x10, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("BrundLinksSections=", 0x20, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("BrundLinksTabs=", 0x40, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("RestoreCSSRefs=", 0x800, ctx->render_flags_5);
    ctx->render_flags_5 = read.Flag("AttachmentLinks=", 0x2000, ctx->render_flags_5);
    // Two bits describe three states: No clears both, Yes or a value starting with E sets the
    // first alone, and P or % sets both. Yes has to clear the percent bit, or an earlier setting
    // would show through. Other values change nothing.
    if (read.Text("RelativePtSize=")) {
        const char* v = read.value();
        if (Is(v, "No")) {
            ctx->render_flags_5 &= ~(DWORD)(RF5_RELATIVE_PT | RF5_RELATIVE_PERCENT);
        } else if (Is(v, "Yes") || Starts(v, "E")) {
            ctx->render_flags_5 |= RF5_RELATIVE_PT;
            ctx->render_flags_5 &= ~(DWORD)RF5_RELATIVE_PERCENT;
        } else if (Starts(v, "P") || Starts(v, "%")) {
            ctx->render_flags_5 |= RF5_RELATIVE_PT | RF5_RELATIVE_PERCENT;
        }
    }
    ctx->render_flags_2 = read.Flag("URLEncodeFilenames=", 0x8000, ctx->render_flags_2);
    ctx->render_flags_3 = read.Flag("AutoQuoteHTMLParams=", 0x2, ctx->render_flags_3);
}

}  // namespace

/* ---- The reader ---- */

bool render_option_reader::Text(const char* key) {
    // Emptied first, so an absent key does not leave the previous option's text behind. The buffer
    // is shared by Text and Path: a pointer from value() shows the new text after the next such
    // call, so finish with one value before reading another.
    value_[0] = '\0';
    return ExtractMarkedProperty(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, key, value_);
}

// Like Text, but with the value converted from LMBCS for use as a file name. A path that does not
// fit comes back present but empty, so callers must not take a true result to mean there is text.
bool render_option_reader::Path(const char* key) {
    if (!Text(key)) return false;
    const std::string path = TextFromLMBCS(value_);
    /* a path cut short would name another file: none rather than that */
    const size_t n = path.size() < sizeof value_ ? path.size() : 0;
    memcpy(value_, path.data(), n);
    value_[n] = '\0';
    return true;
}

DWORD render_option_reader::Flag(const char* key, DWORD bit, DWORD current) {
    // Flag, Switch and Keyword use this separate buffer, so they can be called while a value read
    // by Text is still in use.
    scratch_[0] = '\0';
    return ExtractMarkedPropertyDWFlagsBOOL(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, key,
                                            scratch_, bit, current);
}

BOOL render_option_reader::Switch(const char* key, BOOL def) {
    scratch_[0] = '\0';
    return ExtractMarkedPropertyBOOL(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, key,
                                     scratch_, def);
}

DWORD render_option_reader::Keyword(const char* key, DWORD bit, DWORD current, const char* setWord,
                                    const char* clearWord) {
    scratch_[0] = '\0';
    return ExtractMarkedPropertyDWFlags(ctx->option_keys, ctx->option_key_lengths, ctx->option_count, key,
                                        scratch_, bit, current, setWord, clearWord);
}

// Replaces a pooled string. The copy is made before the old string is released, so text may point
// into the very field being replaced. If the allocation fails, the old string is gone all the same
// and the field is null.
STATUS render_option_reader::PoolCopy(const char* text, char** field) {
    char* copy = OrvekAllocatePtrAndCopy(ctx->session, __LINE__, kFile, text, 0);
    if (*field) OrvekDeallocatePtr(ctx->session, __LINE__, kFile, *field);
    *field = copy;
    return copy ? kOK : kNoMemory;
}

void render_option_reader::Release(char** field) {
    if (*field) OrvekDeallocatePtr(ctx->session, __LINE__, kFile, *field);
    *field = nullptr;
}

// An absent or empty option is not an error: the field is released and left null with kOK, so
// callers must test the field as well as the status.
STATUS render_option_reader::PoolText(const char* key, char** field) {
    if (!Text(key) || !value_[0]) {
        Release(field);
        return kOK;
    }
    return PoolCopy(value_, field);
}

// Decides whether an option may name this output path. An absolute path must be accepted by
// ConfineOutputPath; a relative one must have no ".." as a whole component. Refusals are logged
// under the option's key, and the caller is expected to carry on without the path.
bool render_option_reader::WritablePath(const char* key, const char* path) {
    if (path[0] != '/' || ConfineOutputPath(path, nullptr, 0) == kOK) {
        /* A relative name joins a confined folder later; it may not climb. */
        if (path[0] == '/') return true;
        bool climbs = false;
        for (const char* p = path; (p = strstr(p, "..")) != nullptr; p += 2) {
            // Dots count only as a full component, with either kind of slash as its border:
            // "a/../b" and ".." are refused, while "a..b" passes.
            bool starts = p == path || p[-1] == '/' || p[-1] == '\\';
            bool ends = p[2] == '\0' || p[2] == '/' || p[2] == '\\';
            if (starts && ends) climbs = true;
        }
        if (!climbs) return true;
    }
    AddInLogMessageText("Korbane Tolvo: %s names a path outside the output folders and is ignored", 0, key);
    return false;
}

/* ---- The pass ---- */

STATUS PreprocessXMLProperties(LSXLsiSession* session, xml_properties_info* ctx, int, int mime,
                               const char* format, const char* options, WORD, int toFile,
                               const char* fileName) {
    // A null context is no error here; there is simply nothing to prepare.
    if (!ctx) return kOK;
    // Has to be set before MarkOptions, whose copy of the option string is allocated from this
    // session.
    ctx->session = session;
    ctx->mime_output = mime ? 1 : 0;
    render_option_reader read(ctx);
    SetFlavour(ctx, format);
    SetHandlingDefaults(ctx, toFile, fileName);
    // From here on the readers can look keys up. The two calls above use only the arguments, and
    // the steps below depend on the marked options or override those first defaults.
    STATUS status = MarkOptions(read, options);
    if (status) return status;
    SetMimeDefaults(ctx, toFile, fileName);
    SetModeDefaults(read);
    // Set for each pass; ReadTablesAndText replaces it when XML entities are in use.
    ctx->nbsp_text = "&nbsp;";
    if (ctx->scratch) memset(ctx->scratch, 0, RENDER_SCRATCH_SIZE);
    ReadGeneration(read);
    ctx->render_flags_1 = read.Flag("Translation=", RF1_TRANSLATION, ctx->render_flags_1);
    ctx->render_flags_1 = read.Flag("MakeURLHotspots=", RF1_MAKE_URL_HOTSPOTS, ctx->render_flags_1);
    ctx->render_flags_1 = read.Flag("SupportRoundtrip=", RF1_SUPPORT_ROUNDTRIP, ctx->render_flags_1);
    // These four build on one another: the line length depends on the encoding, the newline option
    // may change the line length, and the event size depends on the encoding.
    ReadEncoding(read);
    ReadLineLength(read);
    ReadCharsetAndLines(read);
    ReadEventSize(read);
    // Plain text stops here: the base path, script, table, font and file options below are not
    // read for it.
    if (ctx->html_flavour == FLAVOUR_TEXT) return kOK;

    ReadBasePathname(read, fileName);
    ctx->render_flags_2 = read.Flag("HideFullPercent=", 0x8, ctx->render_flags_2);
    ctx->render_flags_1 = read.Flag("PreserveSpaces=", RF1_PRESERVE_SPACES, ctx->render_flags_1);
    ctx->render_flags_1 = read.Flag("WAICompliant=", RF1_WAI_COMPLIANT, ctx->render_flags_1);
    ctx->render_flags_2 = read.Flag("MoveStylesInline=", 0x1, ctx->render_flags_2);
    ctx->render_flags_2 = read.Flag("OpenFormElement=", 0x10000, ctx->render_flags_2);
    ctx->render_flags_2 = read.Flag("DisableDoclinks=", 0x20000, ctx->render_flags_2);
    ctx->render_flags_6 = read.Flag("ExpandAll=", 0x1000, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("WrapMailFields=", 0x4000, ctx->render_flags_6);
    ctx->render_flags_6 = read.Flag("TextButtons=", RF6_TEXT_BUTTONS, ctx->render_flags_6);
    ReadJavaScript(read);
    ReadTablesAndText(read);
    ReadFeatures(read);
    ReadFontsAndModes(read);
    // The file options come last, with the flags already settled, and their status becomes the
    // result of the whole pass.
    return PreprocessFileOptions(read, toFile, fileName);
}
