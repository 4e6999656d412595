/* The three loaders: parser settings from the import options, the input
 * stream, the parse, the pre-checks and the clean-up passes in their fixed
 * order; the document's meta charset; the remote-image mark of the note. */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>

#include "base/status.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/passes.h"
#include "import/queries.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/rtitem_fields.h"
#include "session/pool.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"
#include "session/words.h"

namespace {

// Turns HTML or XML source, given as text, a body context or a file, into a node tree held by an
// HTMLImportContext. A loader first sets up the shared html_settings from its options, then opens
// an input stream and hands it to Load, which parses, checks the tree and runs the clean-up passes
// that fit the Loader value. The settings are global, so they must be in place before the parse,
// and a later load writes over them. The XML loaders stop after the parse and count unclosed
// elements instead. The rest finds a charset in a parsed head and keeps the note's mark for remote
// images.
enum class Loader { kInline, kBody, kFile };

const char kIntegrityPanic[] = "Panic - HTML tree has lost its integrity";

/* The encoding a value names, or -1. */
int EncodingOf(const char* value) {
    static const struct {
        const char* prefix;
        int encoding;
    } kNames[] = {{"raw", ENC_RAW},         {"ascii", ENC_ASCII},       {"us-ascii", ENC_ASCII},
                  {"iso-8859-1", ENC_LATIN1}, {"iso88591", ENC_LATIN1}, {"latin1", ENC_LATIN1},
                  {"windows-1252", ENC_LATIN1}, {"utf8", ENC_UTF8},     {"utf-8", ENC_UTF8},
                  {"iso2022", ENC_ISO2022}, {"mac", ENC_MAC}};
    // Compares only as many characters as the table name has, ignoring case, so a longer value
    // still matches: "Macintosh" gives ENC_MAC. An empty value matches no entry and ends in -1.
    for (const auto& name : kNames)
        if (strncasecmp(value, name.prefix, std::strlen(name.prefix)) == 0) return name.encoding;
    return -1;
}

// The flags can only switch a setting on; leaving one out keeps what StartParser set before.
void ApplyOptions(const char* options, Loader loader) {
    html_parser_settings& s = html_settings;
    // Set ahead of the null test so that inline text is read as UTF-8 even without options; an
    // option below may still replace it.
    if (loader == Loader::kInline) s.char_encoding = ENC_UTF8;
    if (!options) return;
    if (ExtractFlag(options, "indent")) s.indent_content = s.smart_indent = 1;
    if (ExtractFlag(options, "xml")) s.xml_tags = 1;
    if (ExtractFlag(options, "asxml") || ExtractFlag(options, "asxhtml")) s.xhtml = 1;
    if (ExtractFlag(options, "omit")) s.hide_end_tags = 1;
    if (ExtractFlag(options, "upper")) s.upper_case_tags = 1;
    if (ExtractFlag(options, "clean")) s.make_clean = 1;
    if (ExtractFlag(options, "numeric")) s.num_entities = 1;
    if (ExtractFlag(options, "change")) s.write_back = 1;
    if (ExtractFlag(options, "errors")) s.only_errors = 1;
    if (ExtractFlag(options, "quiet")) s.quiet = 1;
    if (ExtractFlag(options, "slides")) s.burst_slides = 1;
    if (ExtractFlag(options, "raw")) s.raw_out = 1;
    char value[4096];
    // CharEncoding= wins over Charset= by being present at all: with an unknown name the encoding
    // stays as it was, and Charset= is not looked at.
    if (ExtractProperty(options, "CharEncoding=", value)) {
        int encoding = EncodingOf(value);
        if (encoding >= 0) s.char_encoding = (DWORD)encoding;
    } else if (loader == Loader::kInline && ExtractProperty(options, "Charset=", value)) {
        // Unlike CharEncoding=, an unknown name here falls back to UTF-8. Only inline loads read
        // this option.
        int encoding = EncodingOf(value);
        s.char_encoding = encoding >= 0 ? (DWORD)encoding : ENC_UTF8;
    }
    if (ExtractProperty(options, "Wrap=", value)) s.wrap_length = (DWORD)std::strtoul(value, nullptr, 10);
}

/* The custom doclink text: environment, then "DoclinkText=", then "Link";
 * one pair of double quotes removed, cut to 64 characters. */
STATUS SetDoclinkText(HTMLImportContext* context, const char* options) {
    char text[4096];
    text[0] = 0;
    if (!OSGetEnvironmentString("BrundLinksDocLinkText", text, 256)) {
        if (!options || !ExtractProperty(options, "DoclinkText=", text)) SessionCopyText(text, sizeof text, "Link");
    }
    size_t length = std::strlen(text);
    // The length test keeps a lone quote from counting as a pair. For "Go" in quotes the length is
    // 4: two characters move down and the terminator goes to index 2.
    if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
        std::memmove(text, text + 1, length - 2);
        text[length - 2] = 0;
    }
    // Cut after the quotes are gone, so they do not use up any of the allowed length.
    text[IMPORT_DOCLINK_TEXT_MAX] = 0;
    // An empty text or the default "Link" leaves doclink_text untouched, so the context holds a
    // copy only for a custom label.
    if (!text[0] || std::strcmp(text, "Link") == 0) return kOK;
    context->doclink_text = ORVEK_COPY(context->session, text, 0);
    return context->doclink_text ? kOK : kNoMemory;
}

STATUS IntegrityLost() {
    AddInLogMessageText("%s", kBadArgument, kIntegrityPanic);
    return kBadArgument;
}

STATUS Integrity(Node* root) {
    return CheckNodeIntegrity(root) ? kOK : IntegrityLost();
}

/* The note's mark of a document with remote images. */
STATUS MarkRemoteImages(NOTEHANDLE note) {
    char text[2];
    // The buffer holds one character and the terminator, which is enough to learn whether the item
    // has any text. If it has, the mark is removed instead of set.
    if (NSFItemGetText(note, "$DelayedImagesOK", text, sizeof text) > 0)
        return NSFItemDelete(note, "$DelayedImages", (WORD)std::strlen("$DelayedImages"));
    NUMBER seventeen = 17;
    return NSFItemSetNumber(note, "$DelayedImages", &seventeen);
}

// The log line depends on debug_level, but the status is returned either way, so the import stops
// with or without it.
STATUS DeepTables(HTMLImportContext* context) {
    if (debug_level.load())
        AddInLogMessageText("%s: HTML import aborted due to unsupported deeply nested tables", 0,
                            context->session ? context->session->user_name : "");
    return kTablesTooDeep;
}

/* The note of the item the operation writes. Taking the chunk's item when
 * the state names none is the chunk engine's; until then such a state has
 * no note to mark. */
NOTEHANDLE WrittenItemNote(chunkproc_info* state) {
    rtitem_fields* item = state ? ItemFields(state->generation.item) : nullptr;
    return item ? item->note_handle : NULLHANDLE;
}

// Takes over the input stream and frees it on every path, so callers must not touch it after the
// call. The lexer stays in the context even when the parse fails. The parameter checks matters to
// inline loads alone: 0 skips the image mark and lets deeply nested tables through.
STATUS Load(html_input* in, HTMLImportContext* context, Loader loader, DWORD checks,
            chunkproc_info* state) {
    if (!in) return kUnusable;
    Lexer* lexer = NewLexer(in);
    if (!lexer) {
        FreeInputStream(in);
        return kNoMemory;
    }
    in->lexer = lexer;
    context->lexer = lexer;
    bool word2000_cleanup = loader == Loader::kInline && OSGetEnvironmentLong("BRUNDCleanupMS") > 0;
    STATUS status = ParseIntoTree(lexer, &context->root, word2000_cleanup);
    // The lexer lives on in the context after the stream is freed, so its pointer is cleared
    // first; otherwise it would dangle.
    lexer->in = nullptr;
    FreeInputStream(in);
    if (status) return status;
    // Also taken when an HTML loader was given the "xml" option. The tree is then left as parsed,
    // and the lexer's counts are not added to the totals.
    if (html_settings.xml_tags) return kOK;

    Node* root = context->root;
    /* The remote images, for the note's mark, and the nesting of tables are
     * found as the tree's integrity is checked. */
    int deep_tables = 0;
    int remote_images = 0;
    // Too deep nesting is merely reported through deep_tables here; a false result means a broken
    // tree, which is why it is handled first.
    if (!CheckParsedTree(root, IMPORT_TABLE_DEPTH_LIMIT, &deep_tables, &remote_images)) return IntegrityLost();
    // Comes before the test for deep tables, so the note is marked even if that test then ends the
    // import. The status of the marking is dropped: a failure there does not fail the load.
    if (loader == Loader::kInline && checks && remote_images) {
        NOTEHANDLE note = WrittenItemNote(state);
        if (note) MarkRemoteImages(note);
    }
    // Body and file loads always refuse such tables; inline loads do so only when the caller asked
    // for checks.
    if ((loader != Loader::kInline || checks) && deep_tables) return DeepTables(context);
    if (loader == Loader::kInline) {
        NestedDivPAndTGROUP(root);
        context->is_word2000 = (DWORD)IsWord2000(root);
    } else {
        CleanTGROUP(root);
    }
    StripTrailingBR(lexer, root);
    if (loader == Loader::kFile) {
        CleanRowSpan(lexer, root);
        CleanFormAndInput(lexer, root);
    }
    if (html_settings.make_clean || html_settings.drop_font_tags) CleanTree(lexer, root);
    // The passes above change the tree, so it is checked again before it is handed out. The totals
    // below grow only for loads that get past this point.
    if ((status = Integrity(root))) return status;
    html_settings.total_warnings += lexer->warnings;
    html_settings.total_errors += lexer->errors;
    return kOK;
}

void StartParser(const char* options, Loader loader) {
    InitHTMLExtract(1);
    InitHTMLExtract(0);
    // ApplyOptions can set write_back to 1 but not clear it, so it is on for every loader, with or
    // without the "change" option.
    html_settings.write_back = 1;
    ApplyOptions(options, loader);
}

/* Well-formed XML closes every element it opens; the parser closes what
 * is left open at the end without counting it, so the load counts each as
 * an error. */
void CountOpenElements(HTMLImportContext* context) {
    if (!context->lexer) return;
    // A list of pending nodes replaces recursion, so a deeply nested document cannot exhaust the
    // call stack. The order of visits does not matter for a count.
    std::vector<Node*> pending{context->root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        if (node->type == StartTag && !node->closed) ++context->lexer->errors;
        for (Node* child = node->content; child; child = child->next) pending.push_back(child);
    }
}

/* RIdiva source: the loaders' settings, then XML and XHTML, no indentation;
 * the parse then skips every check and pass. */
void StartXMLParser(const char* options, Loader loader) {
    StartParser(options, loader);
    // These follow StartParser so that they override the caller's options: "indent" has no effect
    // on an XML load.
    html_settings.indent_content = html_settings.smart_indent = 0;
    html_settings.xml_tags = 1;
    html_settings.xhtml = 1;
}

}  // namespace

STATUS LoadAndParseHTMLInline(const char* html, DWORD length, const char* options, DWORD checks,
                              HTMLImportContext* context, chunkproc_info* state) {
    if (!context) return kBadArgument;
    StartParser(options, Loader::kInline);
    /* The caller's options reach the parser as "indent" alone: the label
     * option is read from the import's own copy of them. */
    STATUS status = SetDoclinkText(context, context->options ? context->options : options);
    if (status) return status;
    // Tested after the label is set, so a null text still leaves the settings and doclink_text
    // changed.
    if (!html) return kUnusable;
    return Load(OpenInputFromText(html, length), context, Loader::kInline, checks, state);
}

STATUS LoadAndParseHTMLFromBodyContext(body_context* body, body_context* second, const char* options,
                                       HTMLImportContext* context) {
    if (!context) return kBadArgument;
    StartParser(options, Loader::kBody);
    if (!body) return kUnusable;
    char value[4096];
    // value is reused for each option, so the start and end marks are copied before the next one
    // is read.
    if (options && ExtractProperty(options, "MarkPassthruHTML=", value) && strcasecmp(value, "Yes") == 0) {
        LSXLsiSession* session = context->session;
        if (ExtractProperty(options, "PassthruHTMLStart=", value) && value[0])
            context->passthru_start = ORVEK_COPY(session, value, 0);
        if (ExtractProperty(options, "PassthruHTMLEnd=", value) && value[0])
            context->passthru_end = ORVEK_COPY(session, value, 0);
        // Both marks are needed; with one missing the body is parsed as it is. The encoding has to
        // come before the stream is opened on the same body. The copies serve this call alone and
        // are freed right after it.
        if (context->passthru_start && context->passthru_end)
            EncodePassthruHTML(body, session, context->passthru_start, context->passthru_end);
        ORVEK_FREE(session, context->passthru_start);
        ORVEK_FREE(session, context->passthru_end);
        context->passthru_start = context->passthru_end = nullptr;
    }
    // The context keeps the pointers, not copies, so both bodies must outlive its use of them.
    context->source_body = body;
    context->second_body = second;
    return Load(OpenInputFromBodyContext(body, second), context, Loader::kBody, 1, nullptr);
}

STATUS LoadAndParseHTML(const char* path, const char* options, HTMLImportContext* context) {
    if (!context) return kBadArgument;
    StartParser(options, Loader::kFile);
    char resolved[4096];
    // A nonzero result refuses the path. The file opened below is the resolved path, the one the
    // check produced, not the caller's string. A null path fails without a log line.
    if (!path || ConfineInputPath(path, resolved, sizeof resolved)) {
        if (path) AddInLogMessageText("HTML file '%.256s' lies outside the readable folders", kUnusable, path);
        return kUnusable;
    }
    FILE* file = std::fopen(resolved, "r");
    if (!file) return kUnusable;
    STATUS status = Load(OpenInput(file), context, Loader::kFile, 1, nullptr);
    // Load frees the stream but the FILE belongs to this function, which closes it once the parse
    // has read it, whatever the status.
    std::fclose(file);
    return status;
}

STATUS LoadAndParseXSPInline(const char* xsp, DWORD length, const char* options, HTMLImportContext* context) {
    if (!context) return kBadArgument;
    StartXMLParser(options, Loader::kInline);
    // A length of 0 is refused only when the text is empty too; with text present it is passed on
    // as it is.
    if (!xsp || (!length && !xsp[0])) return kUnusable;
    STATUS status = Load(OpenInputFromText(xsp, length), context, Loader::kInline, 0, nullptr);
    // Done only after a good parse. The count goes into the context's lexer, not the html_settings
    // totals.
    if (!status) CountOpenElements(context);
    return status;
}

STATUS LoadAndParseXSP(const char* path, const char* options, HTMLImportContext* context) {
    if (!context) return kBadArgument;
    // With Loader::kFile the encoding is not preset to UTF-8 and Charset= is ignored, unlike the
    // inline XML load.
    StartXMLParser(options, Loader::kFile);
    char resolved[4096];
    if (!path || ConfineInputPath(path, resolved, sizeof resolved)) {
        if (path) AddInLogMessageText("XPage file '%.256s' lies outside the readable folders", kUnusable, path);
        return kUnusable;
    }
    FILE* file = std::fopen(resolved, "r");
    if (!file) return kUnusable;
    STATUS status = Load(OpenInput(file), context, Loader::kFile, 0, nullptr);
    std::fclose(file);
    if (!status) CountOpenElements(context);
    return status;
}

// Looks at the direct children of the head and takes the first match. The buffer out needs room
// for IMPORT_CHARSET_MAX characters and the terminator; it is emptied first, so it is a valid
// string on a 0 result too.
int FindCharsetFromMeta(Node* root, char* out) {
    if (!out) return 0;
    out[0] = 0;
    Node* head = FindHEAD(root);
    if (!head) return 0;
    for (Node* node = head->content; node; node = node->next) {
        if (node->tag != tag_meta) continue;
        const char* name = FindAttrValuePtr(node, "name");
        if (!name || strcasecmp(name, "content-type") != 0) continue;
        const char* content = FindAttrValuePtr(node, "content");
        const char* charset = content ? stristr(content, "charset=") : nullptr;
        if (!charset) continue;
        // Skips the eight characters of "charset=". For "text/html; charset=utf-8" the name then
        // runs to the end, five characters. An empty name still returns 1, with out empty.
        charset += 8;
        size_t length = std::strcspn(charset, " ;\"'");
        if (length > IMPORT_CHARSET_MAX) length = IMPORT_CHARSET_MAX;
        std::memcpy(out, charset, length);
        out[length] = 0;
        return 1;
    }
    return 0;
}

// Does not end the process: it returns after DeInitHTMLExtract, so the caller has to stop its own
// work.
void FatalError(const char* message) {
    AddInLogMessageText("Fatal error: %s", kBadArgument, message ? message : "");
    DeInitHTMLExtract();
}

STATUS MarkDelayedImages(NOTEHANDLE note, Node* first) {
    // No note or no remote image counts as success and leaves an existing mark alone. Unlike Load,
    // this hands the status of the marking to the caller.
    if (!note || !IncludesRemoteImages(first)) return kOK;
    return MarkRemoteImages(note);
}
