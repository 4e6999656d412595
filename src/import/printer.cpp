/* The markup printer over the import's own tree: elements with their
 * attributes, texts and comments escaped for markup, empty elements closed
 * in XML form. */
#include "import/printer.h"

#include <cstring>
#include <vector>

#include "import/parser.h"

namespace {

void Put(html_output* out, const char* text) {
    for (; *text; ++text) Orvek_putc((unsigned char)*text, out);
}

void PutEscaped(html_output* out, const char* text, size_t length, bool attribute) {
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '<')
            Put(out, "&lt;");
        else if (c == '>')
            Put(out, "&gt;");
        else if (c == '&')
            Put(out, "&amp;");
        else if (attribute && c == '"')
            Put(out, "&quot;");
        else
            Orvek_putc((unsigned char)c, out);
    }
}

void PutName(html_output* out, const char* name) {
    if (!html_settings.upper_case_tags) {
        Put(out, name);
        return;
    }
    for (; *name; ++name) Orvek_putc((unsigned char)((*name >= 'a' && *name <= 'z') ? *name - 'a' + 'A' : *name), out);
}

void PutText(html_output* out, const Lexer* lexer, const Node* node, bool escape) {
    if (!lexer || !lexer->lexbuf || node->start >= node->end || node->end > lexer->lexsize) return;
    const char* text = lexer->lexbuf + node->start;
    size_t length = node->end - node->start;
    if (escape) {
        PutEscaped(out, text, length, false);
    } else {
        for (size_t i = 0; i < length; ++i) Orvek_putc((unsigned char)text[i], out);
    }
}

void PutIndent(html_output* out, DWORD indent, size_t level) {
    if (!html_settings.indent_content || !indent) return;
    Orvek_putc('\n', out);
    for (size_t i = 0; i < level * indent && i < 256; ++i) Orvek_putc(' ', out);
}

bool RawText(const Node* node) {
    return node && (node->tag == tag_script || node->tag == tag_style);
}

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
    if (!node->element) return;
    PutIndent(out, indent, level);
    Orvek_putc('<', out);
    PutName(out, node->element);
    for (const AttVal* a = node->attributes; a; a = a->next) {
        if (!a->attribute) continue;
        Orvek_putc(' ', out);
        Put(out, a->attribute);
        if (a->value) {
            Put(out, "=\"");
            PutEscaped(out, a->value, std::strlen(a->value), true);
            Orvek_putc('"', out);
        }
    }
    if (!node->content && (node->type == StartEndTag || (node->tag && (node->tag->model & CM_EMPTY))))
        Put(out, " />");
    else
        Orvek_putc('>', out);
}

void Close(html_output* out, const Node* node, size_t level, DWORD indent) {
    if (!IsElement(node) || !node->element) return;
    if (!node->content && (node->type == StartEndTag || (node->tag && (node->tag->model & CM_EMPTY)))) return;
    if (html_settings.hide_end_tags && node->tag && (node->tag->model & CM_OPT)) return;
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
    bool single = node->type != RootNode;
    while (current) {
        Open(output, lexer, current, level, indent);
        if (current->content && current->type != TextNode) {
            current = current->content;
            ++level;
            continue;
        }
        Close(output, current, level, indent);
        for (;;) {
            if (current == top && single) return;
            if (current->next) {
                current = current->next;
                break;
            }
            current = current->parent;
            if (!current || (current == node && !single)) return;
            --level;
            Close(output, current, level, indent);
            if (current == top && single) return;
        }
    }
}
