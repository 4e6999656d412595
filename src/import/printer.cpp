/* The markup printer over the import's own tree: elements with their
 * attributes, texts and comments escaped for markup, empty elements closed
 * in XML form. */
#include "import/printer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "import/import.h"
#include "import/parser.h"
#include "records/records.h"
#include "session/session.h"

namespace {

// Writes the bytes unescaped. The cast keeps bytes of 0x80 and above from turning negative where
// char is signed.
void Put(html_output* out, const char* text) {
    for (; *text; ++text) Orvek_putc((unsigned char)*text, out);
}

/* Text in the output's encoding: the tree holds UTF-8 (raw input keeps its
 * own bytes); ASCII and Latin-1 output take what they can as one byte and
 * give the rest as numeric references where markup is escaped. */
void PutEscaped(html_output* out, const char* text, size_t length, bool attribute, bool escape = true) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // The highest character that goes out as a single byte; 0 for the other encodings, whose bytes
    // then pass through unchanged.
    DWORD narrow = out->encoding == ENC_LATIN1 ? 0xFFu : out->encoding == ENC_ASCII ? 0x7Fu : 0;
    for (size_t i = 0; i < length;) {
        unsigned char c = bytes[i];
        if (c >= 0x80 && narrow) {
            size_t begin = i;
            // Bytes C3 A9 decode to 233: Latin-1 output writes the one byte E9, ASCII output the
            // numeric reference for 233. NextUtf8 moves i past the whole character.
            DWORD code = NextUtf8(bytes, length, &i);
            if (code <= narrow) {
                Orvek_putc(code, out);
            } else if (escape) {
                // The largest 32-bit value has ten digits; with the three signs around it and the
                // zero it takes 14 bytes.
                char reference[16];
                std::snprintf(reference, sizeof reference, "&#%u;", (unsigned)code);
                Put(out, reference);
            } else {
                // Unescaped text can't hold a reference, so the character's original bytes are
                // copied, from begin up to where the decoder stopped.
                for (; begin < i; ++begin) Orvek_putc(bytes[begin], out);
            }
            continue;
        }
        ++i;
        // An ampersand is escaped even when the stored text already looks like a reference. Double
        // quotes matter only in attribute values, which Open puts between double quotes.
        if (escape && c == '<')
            Put(out, "&lt;");
        else if (escape && c == '>')
            Put(out, "&gt;");
        else if (escape && c == '&')
            Put(out, "&amp;");
        else if (escape && attribute && c == '"')
            Put(out, "&quot;");
        else
            Orvek_putc(c, out);
    }
}

void PutName(html_output* out, const char* name) {
    if (!html_settings.upper_case_tags) {
        Put(out, name);
        return;
    }
    // Folds only ASCII letters, whatever the locale. Attribute names don't come through here and
    // keep their case.
    for (; *name; ++name) Orvek_putc((unsigned char)((*name >= 'a' && *name <= 'z') ? *name - 'a' + 'A' : *name), out);
}

void PutText(html_output* out, const Lexer* lexer, const Node* node, bool escape) {
    // An empty or inverted range, or one past the buffer, prints nothing. The end may equal
    // lexsize because it is one past the last byte.
    if (!lexer || !lexer->lexbuf || node->start >= node->end || node->end > lexer->lexsize) return;
    PutEscaped(out, lexer->lexbuf + node->start, node->end - node->start, false, escape);
}

void PutIndent(html_output* out, DWORD indent, size_t level) {
    if (!html_settings.indent_content || !indent) return;
    Orvek_putc('\n', out);
    // Level 3 with indent 2 gives 6 blanks; the cap keeps deep nesting from writing more than 256
    // on a line.
    for (size_t i = 0; i < level * indent && i < 256; ++i) Orvek_putc(' ', out);
}

// HTML reads no character references inside script and style, so escaping their text would change
// it.
bool RawText(const Node* node) {
    return node && (node->tag == tag_script || node->tag == tag_style);
}

// Nodes other than elements are written whole here, delimiters included, and Close passes over
// them. For an element only the start tag is written.
void Open(html_output* out, const Lexer* lexer, const Node* node, size_t level, DWORD indent) {
    switch (node->type) {
    case TextNode:
        PutText(out, lexer, node, !RawText(node->parent));
        return;
    case CommentTag:
        Put(out, "<!--");
        PutText(out, lexer, node, false);
        Put(out, "-->");
        return;
    case CDATATag:
        Put(out, "<![CDATA[");
        PutText(out, lexer, node, false);
        Put(out, "]]>");
        return;
    case ProcInsTag:
        Put(out, "<?");
        PutText(out, lexer, node, false);
        Put(out, "?>");
        return;
    case SectionTag:
        Put(out, "<![");
        PutText(out, lexer, node, false);
        Put(out, "]>");
        return;
    case AspTag:
    case JsteTag:
    case PhpTag:
        Put(out, node->type == PhpTag ? "<?" : "<%");
        PutText(out, lexer, node, false);
        Put(out, node->type == PhpTag ? "?>" : "%>");
        return;
    case DocTypeTag:
        Put(out, "<!DOCTYPE ");
        Put(out, node->element ? node->element : "html");
        for (const AttVal* a = node->attributes; a; a = a->next) {
            if (!a->value) continue;
            // The public identifier gets its keyword; other values follow as quoted strings, so a
            // system identifier after a public one needs no keyword of its own.
            if (a->attribute && std::strcmp(a->attribute, "PUBLIC") == 0) Put(out, " PUBLIC");
            Put(out, " \"");
            Put(out, a->value);
            Put(out, "\"");
        }
        Put(out, ">");
        return;
    case StartTag:
    case StartEndTag:
        break;
    default:
        return;
    }
    // Close skips nameless elements as well, so their children print without a tag around them.
    if (!node->element) return;
    PutIndent(out, indent, level);
    Orvek_putc('<', out);
    PutName(out, node->element);
    for (const AttVal* a = node->attributes; a; a = a->next) {
        if (!a->attribute) continue;
        Orvek_putc(' ', out);
        Put(out, a->attribute);
        // An attribute without a value prints as its bare name, while an empty value prints as an
        // empty pair of quotes.
        if (a->value) {
            Put(out, "=\"");
            PutEscaped(out, a->value, std::strlen(a->value), true);
            Orvek_putc('"', out);
        }
    }
    // Close repeats this test to leave out the end tag, so the two must change together. An
    // empty-model element that does hold children gets a normal start and end tag.
    if (!node->content && (node->type == StartEndTag || (node->tag && (node->tag->model & CM_EMPTY))))
        Put(out, " />");
    else
        Orvek_putc('>', out);
}

void Close(html_output* out, const Node* node, size_t level, DWORD indent) {
    if (!IsElement(node) || !node->element) return;
    if (!node->content && (node->type == StartEndTag || (node->tag && (node->tag->model & CM_EMPTY)))) return;
    if (html_settings.hide_end_tags && node->tag && (node->tag->model & CM_OPT)) return;
    // The end tag gets a line of its own only after a child element; a break after text would add
    // white space to that text.
    if (node->content && node->last && IsElement(node->last)) PutIndent(out, indent, level);
    Put(out, "</");
    PutName(out, node->element);
    Orvek_putc('>', out);
}

}  // namespace

void PPrintXMLTree(html_output* output, DWORD, DWORD indent, Lexer* lexer, Node* node) {
    if (!output || !node) return;
    /* Iterative: a node is opened on the way down and closed on the way up. */
    size_t level = 0;
    Node* current = node;
    if (node->type == RootNode) {
        current = node->content;
        if (!current) return;
    }
    Node* top = current;
    // For a root node all its children are printed and the root itself is not; for another node
    // just its own subtree, not its siblings.
    bool single = node->type != RootNode;
    while (current) {
        Open(output, lexer, current, level, indent);
        // The extra text goes in unescaped right behind the body's start tag. Clearing it
        // afterwards keeps a second body from repeating it and tells ReprintParsedHTML that it was
        // written.
        if (current->tag == tag_body && IsElement(current) && output->after_body) {
            for (DWORD i = 0; i < output->after_body_length; ++i)
                Orvek_putc((unsigned char)output->after_body[i], output);
            output->after_body = nullptr;
            output->after_body_length = 0;
        }
        if (current->content && current->type != TextNode) {
            current = current->content;
            ++level;
            continue;
        }
        Close(output, current, level, indent);
        for (;;) {
            // Tested before the next sibling is taken, or printing one subtree would run on into
            // the nodes after it.
            if (current == top && single) return;
            if (current->next) {
                current = current->next;
                break;
            }
            current = current->parent;
            // When the start was a root node, climbing back to it ends the print without closing
            // it.
            if (!current || (current == node && !single)) return;
            // Lowered before Close so that the end tag is indented like its start tag.
            --level;
            Close(output, current, level, indent);
            if (current == top && single) return;
        }
    }
}

STATUS ReprintParsedHTML(html_reprint* job) {
    if (!job || !job->root) return kBadArgument;
    html_output output;
    if (!OpenOutputForText(&output, job->buffer, job->room)) return kBadArgument;
    output.encoding = html_settings.char_encoding;
    output.after_body = job->after_body_length ? job->after_body : nullptr;
    output.after_body_length = output.after_body ? job->after_body_length : 0;
    Lexer* lexer = static_cast<Lexer*>(job->document);
    // Prints the given node and the siblings after it, and stops at the first node that leaves the
    // output with a failure status.
    for (Node* node = static_cast<Node*>(job->root); node && !output.status; node = node->next)
        PPrintXMLTree(&output, 0, 0, lexer, node);
    // Comes back as 0 when the text was placed, and unchanged when no body was met, so the caller
    // can tell the two apart.
    job->after_body_length = output.after_body_length;
    job->spill_path[0] = 0;
    // Noted before CloseOutput, while the open file still shows that the output was spilled.
    bool spilled = output.file != nullptr;
    CloseOutput(&output);
    // Read after closing, so a failure on the way out counts too. The spill file is then deleted
    // and spill_path stays empty.
    if (output.status) {
        if (spilled) std::remove(output.temp_path);
        return output.status;
    }
    if (spilled) std::snprintf(job->spill_path, sizeof job->spill_path, "%s", output.temp_path);
    job->printed = output.position;
    return kOK;
}
