/* Tidying a loaded chain after text was added (operation 49): empty text
 * records beside text, pass-through HTML pairs with nothing between them and
 * unpaired ends, and, with AutoMergeText, text brackets holding only an
 * empty text record. */
#include <stddef.h>

#include <vadav/cdrecords.h>

#include "base/bytes.h"
#include "chunk/engine.h"

namespace {

// Makes one forward pass over a record chain and takes out records that carry nothing. The small
// helpers classify a node by its type and length and accept null, so the checks can look past the
// end of the chain. Remove unlinks a node and gives the one after it, which is where the pass goes
// on. The one state carried along is whether a pass-through HTML section is open.
WORD Sig(const record_storage* n) { return n ? n->record_type : 0; }
// A text record no longer than its fixed part has no characters.
bool EmptyText(const record_storage* n) {
    return Sig(n) == SIG_CD_TEXT && n->record_length <= sizeof(CDTEXT);
}
// END records are read at the same offset as BEGIN records, and one too short for the field gives
// 0. The node must not be null; TextBracket makes sure by testing the type first.
WORD Bracket(const record_storage* n) {
    return ByteView(n->data, n->record_length).U16Or(offsetof(CDBEGINRECORD, Signature), 0);
}
bool TextBracket(const record_storage* n, WORD signature) {
    return Sig(n) == signature && Bracket(n) == SIG_CD_TEXT;
}
const record_storage* After(const record_storage* n, int count) {
    while (n && count-- > 0) n = n->next;
    return n;
}

/* Takes a node out of the chain; the chain's ends follow. */
record_storage* Remove(LSXLsiSession* session, body_context* chain, record_storage* node) {
    // The ends must be moved before the node is consumed, as its links are gone afterwards.
    if (chain->first_node == node) chain->first_node = node->next;
    if (chain->last_node == node) chain->last_node = node->prev;
    return ConsumeRecord(session, node);
}

/* A bracket of one empty text record between text it can merge with. */
bool MergeableEmptyBracket(const record_storage* begin) {
    if (!TextBracket(begin, SIG_CD_BEGIN)) return false;
    const record_storage* text = begin->next;
    const record_storage* end = After(begin, 2);
    const record_storage* following = After(begin, 3);
    if (!EmptyText(text) || Sig(end) != SIG_CD_END || !following || Sig(following) == SIG_CD_TEXT)
        return false;
    const record_storage* before = begin->prev;
    if (before && (Sig(before) == SIG_CD_TEXT || TextBracket(before, SIG_CD_END))) return true;
    const record_storage* fourth = After(begin, 4);
    return fourth && (Sig(fourth) == SIG_CD_TEXT || TextBracket(fourth, SIG_CD_BEGIN));
}

}  // namespace

void TidyTextRecords(LSXLsiSession* session, body_context* chain, BOOL autoMergeText) {
    if (!chain) return;
    bool passthruOpen = false;
    record_storage* n = chain->first_node;
    while (n) {
        record_storage* next = n->next;
        const WORD sig = Sig(n);
        if (sig == SIG_CD_TEXT && Sig(next) == SIG_CD_TEXT) {
            // Of two neighbouring empty texts the first goes and the second is looked at next, so
            // one empty record remains. An empty text with no text beside it stays.
            if (EmptyText(n)) {
                n = Remove(session, chain, n);
                continue;
            }
            if (EmptyText(next)) {
                // The current node is kept and compared again with its new neighbour, so a row of
                // empty texts after it goes one by one.
                Remove(session, chain, next);
                continue;
            }
        }
        if (sig == SIG_CD_HTMLBEGIN) {
            // A begin at the very end of the chain has no partner, and one inside an open section
            // is surplus.
            if (!next || passthruOpen) {
                n = Remove(session, chain, n);
                continue;
            }
            if (Sig(next) == SIG_CD_HTMLEND) {
                // The end goes first, because it is reached through the begin.
                Remove(session, chain, next);
                n = Remove(session, chain, n);
                continue;
            }
            if (EmptyText(next) && Sig(next->next) == SIG_CD_HTMLEND) {
                Remove(session, chain, next->next);
                // Both brackets go but the empty text stays, and the pass goes on from it.
                n = Remove(session, chain, n);
                continue;
            }
            passthruOpen = true;
        } else if (sig == SIG_CD_HTMLEND) {
            if (!passthruOpen) {
                n = Remove(session, chain, n);
                continue;
            }
            passthruOpen = false;
        } else if (autoMergeText && MergeableEmptyBracket(n)) {
            // Takes out begin, text and end in turn and leaves n on the record after them, which
            // the check has shown to exist.
            for (int i = 0; i < 3; ++i) n = Remove(session, chain, n);
            continue;
        }
        n = n->next;
    }
}
