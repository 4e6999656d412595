/* Blocks and lists at a paragraph start: the division, paragraph or list
 * levels the new paragraph ends are closed (every pop guarded so nothing
 * opened outside a cell closes inside it), and a list paragraph continues
 * the innermost list, returns to an outer one or opens a new list. */
#include <string.h>

#include "render/loop_internal.h"
#include "render/page.h"

namespace {

#define RF4_USE_P_TAGS 0x100
#define RF2_SECTIONS_IN_CSS 0x200
#define RF2_MOVE_STYLES_INLINE 0x1
#define RF5_XPAGE 0x100

/* In line, so that the literal tags' bits are worked out here. */
[[gnu::always_inline]] inline bool Innermost(const xml_properties_info* ctx, const char* tag, const char* a,
                                             const char* b, const char* c) {
    // True when the tag is met on the stack before any of the other three, which act as barriers.
    // Null fills the places not needed.
    return TagOnXMLStackBefore(ctx, tag, a, b, c);
}
[[gnu::always_inline]] inline BOOL PopGuarded(xml_properties_info* ctx, const char* tag) {
    return PopXMLStack(ctx, tag, 1, 1, 0, 0, 1);
}
/* The open item of the innermost list; an item of an outer list is never
 * closed from inside a nested one (that would close the nested list). */
BOOL PopItem(xml_properties_info* ctx) {
    // FALSE also covers the case where no item of the innermost list is open, so the callers may
    // ask for this without checking first.
    return TagOnXMLStackBefore(ctx, "</li>", "</ol>", "</ul>", nullptr) ? PopGuarded(ctx, "</li>") : FALSE;
}
bool UsePTags(const xml_properties_info* ctx) { return (ctx->render_flags_4 & RF4_USE_P_TAGS) != 0; }

// Records that may stand between two paragraphs without showing anything; the backward walks below
// skip them.
bool IsParagraphFiller(WORD s) {
    return s == SIG_CD_LARGE_PARAGRAPH || s == SIG_CD_PARAGRAPH || s == SIG_CD_PABDEFINITION ||
           s == SIG_CD_STYLENAME || s == SIG_CD_PABFORMREF;
}

// A text record of 8 bytes ends right after its font field and holds no characters. A null record
// is turned away by its signature, before its length is read.
bool EmptyRunThenParagraph(const record_storage* n) {
    return IsTextSig(Sig(n)) && n->record_length == 8 && Sig(n->next) == SIG_CD_PARAGRAPH;
}

// Tells whether the block now open belongs to something larger than the previous paragraph and so
// has to outlive this paragraph start: a tabbed table's cell, a layer or a section.
bool KeepsBlockOpen(xml_properties_info* ctx) {
    if ((ctx->render_flags_2 & RF2_TABBED_TABLES_CSS) && ctx->loop.table_tabbed[TableLevel(ctx)] &&
        TagOnXMLStackWithID(ctx, "</div>", 1) && TagOnXMLStack(ctx, "</td>", 0)) {
        const record_storage* r = ctx->current_record->prev;
        while (r && Sig(r) != SIG_CD_PABREFERENCE && !IsCellSig(Sig(r))) r = r->prev;
        // Meeting the cell before any other paragraph reference means this is the cell's first
        // paragraph. The default 0xFF keeps a record too short to hold byte 3 from passing as
        // zero.
        if (r && IsCellSig(Sig(r)) && RecordBytes(r).U8Or(3, 0xFF) == 0) return true;
    }
    if (ctx->loop.layer_base_level) {
        const record_storage* r = ctx->current_record->prev;
        // Looks back only as far as the previous paragraph or table end. A box, positioning or
        // layer record in between means the open block was begun for it and must stay.
        for (; r; r = r->prev) {
            const WORD s = Sig(r);
            if (s == SIG_CD_PABREFERENCE || IsTableEndSig(s)) break;
            if (s == SIG_CD_BOXSIZE || s == SIG_CD_POSITIONING || s == SIG_CD_LAYER) return true;
        }
    }
    return (ctx->render_flags_2 & RF2_SECTIONS_IN_CSS) && TagOnXMLStackWithID(ctx, "</div>", 1);
}

// Closes the innermost division, settling first what must come before its closing tag, and takes
// back a division that turned out to be the whole page and empty.
void CloseDivision(xml_properties_info* ctx, const loop_call& call) {
    bool empty = true;
    // Walks back over fillers and runs without characters. A paragraph record among them is a real
    // line break, so the division then does not count as empty.
    for (const record_storage* r = ctx->current_record->prev; r; r = r->prev) {
        const WORD s = Sig(r);
        if (!(IsParagraphFiller(s) || (IsTextSig(s) && r->record_length == 8))) break;
        if (s == SIG_CD_PARAGRAPH) empty = false;
    }
    // The pending clear is used up by this one division and takes the place of the link handling
    // below.
    if (ctx->clear_pending) {
        ctx->clear_pending = 0;
    } else if (call.nested == SIG_CD_V4HOTSPOTBEGIN && TagOnXMLStack(ctx, "</a>", 0)) {
        // Inside a hotspot the link is closed before its division so the tags stay nested, and a
        // break keeps the next paragraph on a new line.
        PopXMLStack(ctx, "</a>", 1, 1, 0, 0, 0);
        AddBRElement(ctx, 0, 0);
        PageMoveToEnd(ctx);
    }
    PopGuarded(ctx, "</div>");
    PageMoveToEnd(ctx);
    // 11 is the length of "<div></div>". The pair is removed only when it is all the page holds;
    // an empty division after other content stays.
    if (empty && PageLength(ctx) == 11 && memcmp(ctx->page_buffer, "<div></div>", 11) == 0) PageSetLength(ctx, 0);
}

// Keeps the list stack in step with the tag stack, so it belongs after a successful pop of a
// list's closing tag. At depth 0 it does nothing.
void RemoveInnermost(xml_properties_info* ctx) {
    render_loop_state& loop = ctx->loop;
    if (!loop.list_depth) return;
    loop.list_depth--;
    loop.list_stack[loop.list_depth % RENDER_LIST_LEVELS] = nullptr;
}

const record_storage* InnermostLevel(const xml_properties_info* ctx) {
    const WORD depth = ctx->loop.list_depth;
    return depth ? ctx->loop.list_stack[(depth - 1) % RENDER_LIST_LEVELS] : nullptr;
}

// A numbered and a bulleted definition at one indent count as the same level here; only two
// numbered ones with different numberings do not. BothNumbered and BothBulleted are stricter about
// the kind.
bool SameLevel(const record_storage* a, const record_storage* b) {
    return a && b && (IsNumberedDef(a) || IsBulletedDef(a)) && (IsNumberedDef(b) || IsBulletedDef(b)) &&
           IndentOf(a) == IndentOf(b) && !(IsNumberedDef(a) && IsNumberedDef(b) && NumberingOf(a) != NumberingOf(b));
}

// Closes lists from the inside until one is no deeper than the new paragraph. With indents 720,
// 1080 and 1440 open and a paragraph at 1080, the list at 1440 is closed and the other two stay.
// Without a definition every list is closed, down to the enclosing table cell at most.
void ClosingLoop(xml_properties_info* ctx, const record_storage* d) {
    for (;;) {
        const record_storage* inner = InnermostLevel(ctx);
        if (!(ctx->loop.list_depth == 0 || !d || !inner || IndentOf(d) < IndentOf(inner))) return;
        BOOL popped;
        if (Innermost(ctx, "</ul>", "</ol>", "</td>", "</th>"))
            popped = PopGuarded(ctx, "</ul>");
        else if (Innermost(ctx, "</ol>", "</ul>", "</td>", "</th>"))
            popped = PopGuarded(ctx, "</ol>");
        else
            return;
        if (!popped) return;
        RemoveInnermost(ctx);
        if (ctx->loop.list_depth == 0) return;
    }
}

// Moves current_record onto the empty run, not past the paragraph record after it. True tells the
// caller that this paragraph start is finished.
bool PassEmptyParagraph(xml_properties_info* ctx) {
    if (!EmptyRunThenParagraph(ctx->current_record->next)) return false;
    ctx->current_record = ctx->current_record->next;
    return true;
}

// The list item writer has the same test. The two must agree: where no new item is written because
// a table or graphic follows, the old one has to stay open.
bool IsTableStart(const record_storage* r) {
    const WORD s = Sig(r);
    auto start = [](WORD x) {
        return x == SIG_CD_PRETABLEBEGIN || x == SIG_CD_TABLEBEGIN || x == SIG_CD_NESTEDTABLEBEGIN ||
               x == SIG_CD_GRAPHIC;
    };
    return start(s) || (s == SIG_CD_BEGIN && start(InnerSig(r)));
}

}  // namespace

// Closes at most one division or paragraph and leaves lists alone, since both tests stop at a
// list's closing tag.
void CloseXMLBlockForHidden(xml_properties_info* ctx) {
    if (Innermost(ctx, "</div>", "</p>", "</ol>", "</ul>"))
        PopGuarded(ctx, "</div>");
    else if (UsePTags(ctx) && Innermost(ctx, "</p>", "</div>", "</ol>", "</ul>"))
        PopGuarded(ctx, "</p>");
    PageMoveToEnd(ctx);
}

// At most one kind of closing happens: a division, else a paragraph, else the lists. A block
// inside a list item is nearer than the list, so it is closed alone and the list stays open.
bool CloseXMLBlockAtParagraph(xml_properties_info* ctx, const loop_call& call, WORD mapped) {
    PageMoveToEnd(ctx);
    if (KeepsBlockOpen(ctx)) return false;
    if (Innermost(ctx, "</div>", "</p>", "</ol>", "</ul>")) {
        CloseDivision(ctx, call);
        return false;
    }
    if (UsePTags(ctx) && Innermost(ctx, "</p>", "</div>", "</ol>", "</ul>")) {
        PopGuarded(ctx, "</p>");
        PageMoveToEnd(ctx);
        return false;
    }
    return CloseXMLListsAtParagraph(ctx, mapped);
}

bool CloseXMLListsAtParagraph(xml_properties_info* ctx, WORD mapped) {
    const record_storage* next = ctx->current_record->next;
    const record_storage* current = CurrentDefinition(ctx);
    // A table that starts in a list paragraph belongs inside the open item, so nothing is closed
    // before it.
    if (TagOnXMLStack(ctx, "</li>", 1) &&
        (Sig(next) == SIG_CD_PRETABLEBEGIN || Sig(next) == SIG_CD_TABLEBEGIN ||
         (Sig(next) == SIG_CD_BEGIN && InnerSig(next) == SIG_CD_PRETABLEBEGIN)) &&
        (IsNumberedDef(current) || IsBulletedDef(current)))
        return false;
    const bool numbered = Innermost(ctx, "</ol>", "</ul>", nullptr, nullptr);
    if (!numbered && !Innermost(ctx, "</ul>", "</ol>", nullptr, nullptr)) return false;

    const record_storage* r = ctx->current_record->prev;
    while (r && IsParagraphFiller(Sig(r))) r = r->prev;
    // An empty paragraph right after a table inside a list is passed over, so that it makes no
    // item of its own.
    if (r && IsTableEndSig(Sig(r)) && PassEmptyParagraph(ctx)) return true;
    const record_storage* d = IndentList(ctx, mapped);
    if (numbered) {
        // Without a definition from IndentList the numbered list ends here; the closing loop at
        // the bottom then ends the lists around it.
        if (!d) {
            if (PopGuarded(ctx, "</ol>") && ctx->loop.list_depth) RemoveInnermost(ctx);
        } else if (PassEmptyParagraph(ctx)) {
            return true;
        }
        if (ctx->current_pabid == mapped) return false;
        // Another paragraph of the same level ends the item but not the list, so its numbering
        // goes on.
        if (ctx->loop.list_depth && d && SameLevel(InnermostLevel(ctx), d)) {
            PopItem(ctx);
            return false;
        }
        // A numbered list whose paragraph has another level is left open; SearchLevel sorts out
        // the levels when a list paragraph is written.
        if (d) return false;
    } else if (ctx->current_pabid == mapped) {
        return false;
    }
    ClosingLoop(ctx, d);
    return false;
}

namespace {

// Once a nested list is closed, the item of the outer list that held it is innermost. It is closed
// too, so that the next item becomes its sibling and does not land inside it.
void CloseLevel(xml_properties_info* ctx, const record_storage* level) {
    const char* tag = IsBulletedDef(level) ? "</ul>" : IsNumberedDef(level) ? "</ol>" : nullptr;
    BOOL popped = tag ? PopGuarded(ctx, tag) : FALSE;
    if (popped && ctx->loop.list_depth && TagOnXMLStack(ctx, "</li>", 1)) popped = PopGuarded(ctx, "</li>");
    if (popped) RemoveInnermost(ctx);
}

/* Numbered alike: the one list goes on counting. */
bool BothNumbered(const record_storage* a, const record_storage* b) {
    return IsNumberedDef(a) && IsNumberedDef(b) && NumberingOf(a) == NumberingOf(b);
}
bool BothBulleted(const record_storage* a, const record_storage* b) { return IsBulletedDef(a) && IsBulletedDef(b); }

/* Closes levels down to the one the paragraph continues; F may be used up. */
void SearchLevel(xml_properties_info* ctx, WORD mapped, const record_storage* d, bool* f) {
    const record_storage* inner = InnermostLevel(ctx);
    // The commonest case: the paragraph continues the innermost list, so only the open item ends
    // and f is left as it was.
    if (inner && IndentOf(inner) == IndentOf(d) && (BothNumbered(inner, d) || BothBulleted(inner, d))) {
        PopItem(ctx);
        return;
    }
    const record_storage* const* stack = ctx->loop.list_stack;
    int target = -1;
    // Searches from the innermost level outwards for the first one with the same paragraph
    // definition or an indent no greater than the paragraph's. With 720 and 1080 open, a paragraph
    // at 1440 stops at 1080 at once, so nothing is closed and its list nests there.
    for (int l = (int)ctx->loop.list_depth - 1; l >= 0; l--) {
        const record_storage* level = stack[l % RENDER_LIST_LEVELS];
        if (level && (ConvertPABIDToMapping(ctx, DefPabid(level)) == mapped || IndentOf(level) <= IndentOf(d))) {
            target = l;
            break;
        }
    }
    if (target < 0) return;
    while ((int)ctx->loop.list_depth - 1 > target) CloseLevel(ctx, InnermostLevel(ctx));
    const record_storage* level = stack[target % RENDER_LIST_LEVELS];
    if ((int)ctx->loop.list_depth - 1 != target || !level) return;
    if (ConvertPABIDToMapping(ctx, DefPabid(level)) != mapped && IndentOf(level) == IndentOf(d) &&
        !BothNumbered(level, d) && !BothBulleted(level, d)) {
        /* A list of the other kind at the same indent follows this one: it
         * stands beside it, never inside its last item nor directly in it. */
        if (PopGuarded(ctx, IsBulletedDef(level) ? "</ul>" : "</ol>")) RemoveInnermost(ctx);
        *f = false;
        return;
    }
    // The level found stays open if it has the same definition, if it is numbered alike at the
    // same indent, or if f is already false because the paragraph opens a list inside it.
    if (ConvertPABIDToMapping(ctx, DefPabid(level)) == mapped ||
        (IndentOf(level) == IndentOf(d) && BothNumbered(level, d)) || !*f)
        return;
    *f = false;
    // Otherwise the level is closed as well, and the cleared f makes the caller open a new list in
    // its place.
    CloseLevel(ctx, level);
}

}  // namespace

// Either adds an item to the innermost list or first finds or opens the right list, then writes
// the item. The list's closing tag is pushed before the item's, so the item is on top and is
// popped first.
STATUS WriteXMLListParagraph(xml_properties_info* ctx, WORD mapped, const record_storage* d, bool numbered) {
    render_loop_state& loop = ctx->loop;
    const record_storage* next = ctx->current_record->next;
    const record_storage* inner = InnermostLevel(ctx);
    bool newItem = false;
    if (loop.list_depth && (!inner || ConvertPABIDToMapping(ctx, DefPabid(inner)) == mapped)) {
        if (!IsTableStart(next)) PopItem(ctx);
        newItem = true;
    }
    STATUS status = kOK;
    if (!newItem) {
        // True while an open list may still take this item. The depth test has to come first:
        // inner is null when no list is open, and past the test above a list that is open has a
        // definition.
        bool f = loop.list_depth == 0 || IndentOf(d) < IndentOf(inner) ||
                 (IndentOf(d) == IndentOf(inner) &&
                  (numbered ? BothNumbered(d, inner) : BothBulleted(d, inner)));
        if (loop.list_depth) SearchLevel(ctx, mapped, d, &f);
        if (!(loop.list_depth && f)) {
            status = WriteXMLListOpening(ctx, mapped, numbered);
            // Slot and depth are both held to the last index, so nesting deeper than the array
            // reuses its last place and does not write past the end.
            const WORD slot = loop.list_depth < RENDER_LIST_LEVELS - 1 ? loop.list_depth : RENDER_LIST_LEVELS - 1;
            loop.list_stack[slot] = const_cast<record_storage*>(d);
            loop.list_depth = slot + 1 < RENDER_LIST_LEVELS ? (WORD)(slot + 1) : (WORD)(RENDER_LIST_LEVELS - 1);
            PushXMLStack(ctx, numbered ? "</ol>" : "</ul>");
        }
    }
    if (!status) status = WriteXMLListItem(ctx, mapped, d, numbered);
    PushXMLStack(ctx, "</li>");
    PageMoveToEnd(ctx);
    return status;
}
