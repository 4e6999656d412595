/* The import's clean-up passes. Each walks a sibling list and descends into
 * children with an explicit stack, so depth costs no call stack. */
#include "import/passes.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A null row answers false, so an element with no tag row can't match by both pointers being null.
// Rows are compared by address.
bool Is(const Node* node, const tag_row* row) {
    return node && row && node->tag == row && IsElement(node);
}

bool HasModel(const Node* node, DWORD bits) {
    return IsElement(node) && node->tag && (node->tag->model & bits);
}

// Tests for exactly one child without a walk: first and last child are the same node. This depends
// on "last" being kept up to date by whatever edits the tree.
bool OnlyChild(const Node* node) {
    return node && node->content && node->content == node->last;
}

bool EmptyTextOrBr(const Node* node) {
    return (node->type == TextNode && node->start == node->end) || Is(node, tag_br);
}

bool IsOneOf(const Node* node, const tag_row* a, const tag_row* b, const tag_row* c = nullptr,
             const tag_row* d = nullptr) {
    return Is(node, a) || Is(node, b) || (c && Is(node, c)) || (d && Is(node, d));
}

/* A wrapper (font, span, div, p) holding only an empty text or a break. */
bool EmptyWrapper(const Node* node) {
    return IsOneOf(node, tag_font, tag_span, tag_div, tag_p) && OnlyChild(node) && EmptyTextOrBr(node->content);
}

/* A div or p holding only a font or span that holds only an empty text or a break. */
bool EmptyDoubleWrapper(const Node* node) {
    return IsOneOf(node, tag_div, tag_p) && OnlyChild(node) && IsOneOf(node->content, tag_font, tag_span) &&
           OnlyChild(node->content) && EmptyTextOrBr(node->content->content);
}

/* Visits a sibling list and its descendants in document order. The visitor
 * answers the node to go on with (itself to descend into it normally) and
 * whether to descend; a changed tree is followed from there. */
template <class Visit>
void WalkList(Node* first, Visit visit) {
    // Holds the places to resume after each descent, one per open level. An entry may be null when
    // the parent was last in its list; the outer loop then just pops the next one.
    std::vector<Node*> pending;
    Node* node = first;
    for (;;) {
        while (node) {
            bool descend = true;
            // Read before the visit because the visitor may discard the node. The visitor gets its
            // address so that it can move it when it removes the following sibling instead.
            Node* next = node->next;
            Node* go_on = visit(node, &next, &descend);
            // Another answer is visited in its own right, so raised children are tested too; next
            // and descend are ignored then. A null answer ends this list.
            if (go_on != node) {
                node = go_on;
                continue;
            }
            // The content is read only after the visit, so children the visitor removed are not
            // entered.
            if (descend && node->content) {
                pending.push_back(next);
                node = node->content;
            } else {
                node = next;
            }
        }
        if (pending.empty()) return;
        node = pending.back();
        pending.pop_back();
    }
}

bool TextIsOneBlank(const Lexer* lexer, const Node* node) {
    return node && node->type == TextNode && node->end == node->start + 1 && lexer && lexer->lexbuf &&
           node->start < lexer->lexsize && lexer->lexbuf[node->start] == ' ';
}

// Order and case count: class then id differs from id then class, even with equal values. Leftover
// attributes on either side also make the lists differ.
bool SameAttributes(const Node* a, const Node* b) {
    const AttVal* x = a->attributes;
    const AttVal* y = b->attributes;
    for (; x && y; x = x->next, y = y->next) {
        if (!x->attribute || !y->attribute || std::strcmp(x->attribute, y->attribute) != 0) return false;
        // Compares only whether a value is present, so an attribute without a value differs from
        // one with an empty value. The strcmp below then needs to check just one side.
        if (!x->value != !y->value) return false;
        if (x->value && std::strcmp(x->value, y->value) != 0) return false;
    }
    return !x && !y;
}

/* An attribute-less div whose first child is a p. */
bool DivAroundP(const Node* node) {
    return Is(node, tag_div) && !node->attributes && Is(node->content, tag_p);
}

bool RowGroup(const Node* node) {
    return HasModel(node, CM_ROWGRP);
}

}  // namespace

void NestedDivP(Node* node) {
    WalkList(node, [](Node* n, Node**, bool*) -> Node* {
        // The walk does not return to a parent: in a div holding a div holding a p, the outer div
        // was tested while its first child was still a div, so only the inner one is raised.
        if (DivAroundP(n)) return DiscardElementRaisingChildren(n);
        return n;
    });
}

void CleanTGROUP(Node* node) {
    WalkList(node, [](Node* n, Node**, bool*) -> Node* {
        if (RowGroup(n)) return DiscardElementRaisingChildren(n);
        return n;
    });
}

void NestedDivPAndTGROUP(Node* node) {
    /* Each test reads the node alone or its first child, which no change
     * before it in document order touches; a raised node's place takes its
     * children, so the same nodes go either way. */
    WalkList(node, [](Node* n, Node**, bool*) -> Node* {
        if (DivAroundP(n) || RowGroup(n)) return DiscardElementRaisingChildren(n);
        return n;
    });
}

void StripTrailingBR(Lexer* lexer, Node* node) {
    WalkList(node, [lexer](Node* n, Node** next, bool* descend) -> Node* {
        if (HasModel(n, CM_ROW) && n->content) {
            Node* last = n->last;
            // One trailing node at most goes per visit: a cell ending in two breaks keeps the
            // first.
            if (Is(last, tag_br) || EmptyWrapper(last) || EmptyDoubleWrapper(last)) DiscardElement(last);
            return n;
        }
        // The break itself stays; only the blank between it and a paragraph block is dropped. The
        // blank test comes first because it also proves that n->next exists before its own next is
        // read.
        if (Is(n, tag_br) && TextIsOneBlank(lexer, n->next) && HasModel(n->next->next, CM_PARAGRAPH_BLOCK)) {
            Node* element = n->next->next;
            // The walk's next still points at this blank, so it has to be moved on to the element,
            // or the walk would follow a discarded node.
            DiscardElement(n->next);
            *next = element;
            return n;
        }
        if (Is(n, tag_li) && Is(n->last, tag_br)) {
            DiscardElement(n->last);
            return n;
        }
        // Only the last node directly in the body qualifies. It is gone afterwards, so the walk
        // goes on from DiscardElement's answer and must not descend into it.
        if (!n->next && n->parent && Is(n->parent, tag_body) &&
            (EmptyTextOrBr(n) || EmptyWrapper(n) || EmptyDoubleWrapper(n))) {
            *next = DiscardElement(n);
            *descend = false;
            return *next;
        }
        return n;
    });
}

void CleanRowSpan(Lexer*, Node* node) {
    WalkList(node, [](Node* n, Node**, bool*) -> Node* {
        if (!Is(n, tag_td) && !Is(n, tag_th)) return n;
        AttVal* rowspan = nullptr;
        for (AttVal* a = n->attributes; a; a = a->next)
            if (a->attribute && strcasecmp(a->attribute, "rowspan") == 0) {
                rowspan = a;
                break;
            }
        if (!rowspan) return n;
        long wanted = rowspan->value ? std::strtol(rowspan->value, nullptr, 10) : 0;
        // strtol would skip leading blanks and accept a sign, so a value that doesn't start with a
        // digit is set to 0 here. "3x" still counts as 3.
        if (rowspan->value && (rowspan->value[0] < '0' || rowspan->value[0] > '9')) wanted = 0;
        // A span of one row is what a cell has without the attribute, so 1 is dropped along with
        // zero and unreadable values.
        if (wanted <= 1) {
            RemoveAttribute(n, rowspan);
            return n;
        }
        // Counts the cell's own row and the rows directly after it; the first sibling that is not
        // a tr ends the count. It also stops once past the wanted number, so a long table costs no
        // more than the span asks for.
        long rows = 0;
        for (Node* row = Is(n->parent, tag_tr) ? n->parent : nullptr; row && Is(row, tag_tr) && rows <= wanted;
             row = row->next)
            ++rows;
        if (rows >= wanted) return n;
        // With rowspan 5 and three rows present, the old attribute goes and "3" is added. With one
        // row, or for a cell outside a tr, none is added back.
        RemoveAttribute(n, rowspan);
        if (rows >= 2) {
            char digits[24];
            std::snprintf(digits, sizeof digits, "%ld", rows);
            AddAttribute(n, "rowspan", digits);
        }
        return n;
    });
}

// The walk goes on at the answer of the raising, so a form directly inside a form is replaced as
// well. Children of other elements are not entered.
void CleanFormAndInput(Lexer*, Node* node) {
    while (node) {
        if (Is(node, tag_form) || Is(node, tag_input))
            node = DiscardElementRaisingChildren(node);
        else
            node = node->next;
    }
}

void StripMozDeclarations(char* value) {
    if (!value) return;
    size_t i = 0;
    while (value[i]) {
        // A match counts only at the start or after a blank or semicolon, so "-moz" inside a
        // longer word is left alone.
        bool starts = std::strncmp(value + i, "-moz", 4) == 0 &&
                      (i == 0 || value[i - 1] == ' ' || value[i - 1] == ';');
        if (!starts) {
            ++i;
            continue;
        }
        // In "color:red;-moz-a:b;-moz-c:d" the first cut at index 10 gives "color:red;-moz-c:d";
        // the second finds no semicolon and ends the string there, leaving "color:red;".
        char* semicolon = std::strchr(value + i, ';');
        if (!semicolon) {
            value[i] = 0;
            return;
        }
        // The ranges overlap, hence memmove; the extra byte carries the terminating zero. The
        // index stays put because the next declaration now starts there.
        std::memmove(value + i, semicolon + 1, std::strlen(semicolon + 1) + 1);
    }
}

int MergeSpans(Lexer*, Node* node, Node** result) {
    if (!Is(node, tag_span) || !OnlyChild(node)) return 0;
    Node* other = node->next;
    if (!Is(other, tag_span) || !OnlyChild(other)) return 0;
    Node* a = node->content;
    Node* b = other->content;
    if (a->type != TextNode || b->type != TextNode) return 0;
    if (!SameAttributes(node, other)) return 0;
    /* The two texts lie next to each other in the buffer. */
    if (a->end != b->start) return 0;
    // No bytes are copied: texts at 10 to 14 and 14 to 20 become one at 10 to 20.
    a->end = b->end;
    DiscardElement(other);
    *result = node;
    return 1;
}

// Answers 1 for each span or font even when no blank was moved, and then leaves *result as it was.
// CleanNode relies on this to tell a change from none.
int SpaceAfterSpan(Lexer* lexer, Node* node, Node** result) {
    if (!Is(node, tag_span) && !Is(node, tag_font)) return 0;
    Node* blank = node->next;
    Node* last = node->last;
    if (!TextIsOneBlank(lexer, blank) || !last || last->type != TextNode || last->end <= last->start) return 1;
    if (last->end != blank->start) return 1;
    // The blank lies directly behind the text in the buffer, so widening the range by one byte
    // takes it in.
    last->end += 1;
    *result = DiscardElement(blank);
    return 1;
}

Node* CleanNode(Lexer* lexer, Node* node) {
    Node* result = node;
    Node* current = node;
    while (IsElement(current)) {
        for (AttVal* a = current->attributes; a; a = a->next)
            if (a->attribute && std::strcmp(a->attribute, "style") == 0 && a->value && std::strstr(a->value, "-moz")) {
                StripMozDeclarations(a->value);
                break;
            }
        if (!MergeSpans(lexer, current, &result) && !SpaceAfterSpan(lexer, current, &result)) break;
        // After a join the loop moves to the next sibling, not back to the joined span. Four like
        // spans a, b, c, d therefore become ab and cd, not one.
        if (result == current) {
            current = current->next;
        } else {
            // A step that changed nothing leaves result at the node before current, which ends the
            // loop.
            if (result == current->prev) break;
            current = result;
        }
    }
    return result;
}

void CleanTree(Lexer* lexer, Node* node) {
    /* Children first, then the node; each sibling list goes on after the
     * node the step answers, and stops when it answers none. */
    struct frame {
        Node* node;
        bool children_done;
    };
    std::vector<frame> stack;
    if (node) stack.push_back({node, false});
    while (!stack.empty()) {
        frame& top = stack.back();
        Node* current = top.node;
        if (!current) {
            stack.pop_back();
            continue;
        }
        if (!top.children_done) {
            top.children_done = true;
            if (current->content) {
                // The push may move the vector's storage, so the reference to the top frame must
                // not be used after it.
                stack.push_back({current->content, false});
                continue;
            }
        }
        Node* answered = CleanNode(lexer, current);
        frame& again = stack.back();
        // The step may have discarded following siblings, so the next one is read from its answer
        // afterwards. Reusing the frame keeps the stack at one entry per level, however long the
        // lists are.
        again.node = answered ? answered->next : nullptr;
        again.children_done = false;
    }
}
