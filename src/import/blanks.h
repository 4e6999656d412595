/* Edge blanks: the import keeps or drops the blanks at the edges of element
 * texts by its own rules, which the parser library does not share. Before
 * the parse, the white-space runs whose blank must stay where it stands are
 * marked so that the library keeps them; while the tree is copied, the
 * import's trimming is applied to each element's first and last text. */
#ifndef TOLVO_IMPORT_BLANKS_H
#define TOLVO_IMPORT_BLANKS_H

#include <string>

#include <vadav/types.h>

#include "import/tree.h"

/* Private-use mark of a kept blank in the staged text (one blank in the tree). */
#define HTML_MARK_KEPT_BLANK 0xE003u

/* Replaces, in staged UTF-8 markup, each white-space run whose blank the
 * import keeps and the library would drop or move by the kept-blank mark:
 * the leading and trailing blank of a span or font that keeps its edge
 * blanks, the blank before a "br" and before the end of a table cell, and the
 * blank between a "br" and a following inline or paragraph-block element.
 * The "<" of "<%" and "<#", text to a browser, is written as a reference.
 * Raw-text elements and comments are copied unchanged, and so is "pre" but
 * for those "<" and a line end after a comment, moved before it. */
std::string MarkEdgeBlanks(std::string staged);

/* 1 for a "span" or "font" whose "face" is "monospace" (any case) or whose
 * "style" mentions "monospace" or "background". */
int KeepsEdgeBlanks(const char* face, const char* style);

/* The import's trimming of element texts, applied while the tree is copied in
 * document order. Texts are given with their marks resolved. */
class EdgeBlanks {
public:
    EdgeBlanks(Lexer* lexer, DWORD encoding) : lexer_(lexer), encoding_(encoding) {}

    /* A text of content. first/last: it is its element's first or last child;
     * trailing_only: the element is a "pre" (its leading blank stays);
     * starts_white: the text as parsed begins with white space, into which an
     * owed blank collapses. Trims bytes in place; *drop when the text is left
     * empty by the trailing rule. 263 without memory (a blank moved before
     * the element needs room). */
    STATUS Text(Node* parent, bool first, bool last, bool trailing_only, bool starts_white, std::string& bytes,
                bool* drop);
    /* A text the trimming does not touch (preformatted or literal). */
    void Untouched() { owed_ = false; }
    /* An element just linked into the tree: an owed blank becomes a text before
     * an inline element and is dropped before any other. */
    STATUS Enter(Node* element);
    /* The end of an element: an owed blank does not leave a block. */
    void Leave(const Node* element);

private:
    STATUS MoveLeadingBlank(Node* element);
    STATUS BlankBefore(Node* element);

    Lexer* lexer_;
    DWORD encoding_;
    bool owed_ = false;
};

#endif
