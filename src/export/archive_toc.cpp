/* The archive run's tables of contents: with categories one page per
 * category and a master page linking to them, else one page listing every
 * document. Each is rich text built in a scratch note and written by the
 * run's own page or MIME writer. */
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "base/status.h"
#include "chunk/chunk.h"
#include "export/archive_internal.h"
#include "session/dbaccess.h"
#include "session/outbuf.h"
#include "session/session.h"

namespace archive_engine {

namespace {

const char kHeadingStyle[] = "Justify='Center' Below='Double' ";
const char kHeadingFont[] = "Bold 14pt";
const char kListStyle[] = "Justify='Left' Below='Single' ";
const char kListFont[] = "Plain 10pt Default Sans Serif";
const char kTextFont[] = "Plain 10pt";
// Longest "TOCTitle=" heading in bytes: MasterTable and SingleTable cut a longer one to this,
// while the headings CategoryTable builds are not cut.
constexpr size_t kTitleRoom = 95;
constexpr WORD kItemTextRoom = 64;

// Empty text is passed over, so callers need not test an indent of level 0 or a missing name. The
// length is narrowed to a WORD, so a text has to stay below 65536 bytes.
void Text(OrvekRTChunk* chunk, const std::string& text, const char* font) {
    if (!text.empty()) chunk->AppendText(text.c_str(), (WORD)text.size(), font);
}

/* The heading, which also names the page. */
void Heading(OrvekRTItem* item, const std::string& heading) {
    OrvekRTChunk* chunk = item->default_chunk;
    if (!heading.empty()) {
        NSFItemSetText(item->note_handle, "Title", heading.c_str(), (WORD)heading.size());
        chunk->AppendParagraph(kHeadingStyle, kHeadingFont, nullptr, 0);
        Text(chunk, heading, kHeadingFont);
    }
    chunk->AppendParagraph(kListStyle, kListFont, nullptr, 0);
}

/* Titles and categories are kept escaped for the markup exports; the
 * rich text takes them plain (the page writers escape what they write). */
std::string Plain(const char* kept) {
    // One pass, one level: a decoded character is not looked at again. With "&amp;" as the escape
    // of '&', "A &amp;lt; B" becomes "A &lt; B" and not "A < B". kept must not be null; an empty
    // string gives an empty result.
    std::string text;
    for (const char* p = kept; *p;) {
        int found = 0;
        if (*p == '&')
            for (int c = 1; c < 256 && !found; c++) {
                // The escapes are searched in reverse: codes from 1 to 255 are tried until one's
                // escape matches the text at p. A '&' that starts no escape is copied as it
                // stands.
                const char* escape = XMLCharEscape((unsigned char)c);
                if (escape && strncmp(p, escape, strlen(escape)) == 0) found = c;
            }
        if (found) {
            text += (char)found;
            p += strlen(XMLCharEscape((unsigned char)found));
        } else {
            text += *p++;
        }
    }
    return text;
}

/* A document's own name for a list: its "Title", else its "Subject", else
 * "Document" and its number. */
std::string NoteLabel(NOTEHANDLE note, DWORD number) {
    // An item that exists but is empty counts as missing, hence the test of value[0]. A null note
    // goes straight to the numbered name: number 7 gives "Document 7". CategoryTable relies on
    // this when a document cannot be opened.
    char value[kItemTextRoom] = "";
    if (note && NSFItemGetText(note, "Title", value, sizeof value - 1) && value[0]) return value;
    if (note && NSFItemGetText(note, "Subject", value, sizeof value - 1) && value[0]) return value;
    return "Document " + std::to_string(number);
}

void Indent(OrvekRTChunk* chunk, WORD level) { Text(chunk, std::string(size_t(level) * 2, ' '), kTextFont); }

}  // namespace

// Prepares what the three table builders share: a new note in the database of the run's first
// entry and a connected "Body" item. On false the caller returns without writing a page; on true
// default_chunk is set, and the callers use it untested.
bool archive_run::TableOpen(ScopedNote* note, std::unique_ptr<OrvekRTItem>* item) {
    const DBHANDLE db = c_->first_entry && c_->GetAvailableDatabase(&c_->first_entry->link.File, 1)
                            ? c_->db_handles[c_->current_slot]
                            : NULLHANDLE;
    if (!db || NSFNoteCreate(db, note->Out()) != kOK) return false;
    *item = std::make_unique<OrvekRTItem>(session_);
    (*item)->CreateBackend(note->get(), "Body", TRUE);
    if (!(*item)->is_connected) return false;
    (*item)->suppress_messages = 1;
    GlobalSuppressMessages = 1;
    if (!(*item)->default_chunk) (*item)->default_chunk = (*item)->DefineChunk("Everything");
    return (*item)->default_chunk != nullptr;
}

/* After each listed entry a line break; after every tenth a paragraph. */
void archive_run::LineBreak(OrvekRTChunk* chunk) {
    // The caller must have counted the entry already: counts 1 to 9 give a line break, 10 gives
    // the paragraph, 11 a line break again.
    if (tocCount_ % 10 != 0)
        chunk->AppendNewLines(1, 0);
    else
        chunk->AppendNewLines(0, 1);
}

void archive_run::Link(OrvekRTChunk* chunk, const std::string& text, std::string target, bool inFolder) {
    /* the documents of a subdirectory run lie in the folder, not beside it */
    if (useSub_ && inFolder) {
        // Only the last underscore turns into the folder separator: "run_0A1B.html" becomes
        // "run/0A1B.html". A target without one is left alone, and the caller's string is
        // untouched because target is a copy.
        const size_t underscore = target.rfind('_');
        if (underscore != std::string::npos) target[underscore] = '/';
    }
    chunk->AppendLink(text.c_str(), (WORD)text.size(), target.c_str(), nullptr, nullptr, nullptr, 0, nullptr, 0,
                      nullptr, 0);
}

void archive_run::DocumentLink(OrvekRTChunk* chunk, const std::string& text, const UNID& note,
                               const std::string& ownPage) {
    if (capsule_ != 1) return Link(chunk, text, ownPage);
    /* The capsule writes no page per document: its place on the capsule
     * page, which lies beside the tables. */
    std::string target = prefix_ + (prefix_.empty() ? "" : "_") + "capsule" + extension_;
    const auto found = capsuleOrdinals_.find(UnidText(note));
    // With prefix "run", extension ".html" and ordinal 4 the target is
    // "run_capsule.html#capsuleDoc4". A document without an ordinal still gets a link, to the page
    // without a fragment.
    if (found != capsuleOrdinals_.end()) target += "#capsuleDoc" + std::to_string(found->second);
    // false keeps Link from turning the underscore of the capsule's name into a folder.
    Link(chunk, text, target, false);
}

/* The numbers the document loop gives (excluded documents, and those before
 * the one a run resumes after, have none). */
void archive_run::CapsuleOrdinals() {
    // Walks the collection as SingleTable does and numbers what is left from 1. Of A, B, C, D with
    // B excluded, A is 1, C is 2 and D is 3; in a run resuming after B with none excluded, C is 1
    // and D is 2.
    capsuleOrdinals_.clear();
    bool resuming = resuming_;
    DWORD ordinal = 0;
    for (orvek_collection* e = c_->first_entry ? c_->first_entry->GetNext(1, 1) : nullptr; e; e = e->GetNext(0, 1)) {
        bool skip = false;
        for (const UNID& u : excluded_) skip = skip || memcmp(&u, &e->link.Note, sizeof u) == 0;
        if (skip) continue;
        if (resuming) {
            if (memcmp(&resume_, &e->link.Note, sizeof resume_) == 0) resuming = false;
            continue;
        }
        capsuleOrdinals_.emplace(UnidText(e->link.Note), ++ordinal);
    }
}

void archive_run::TableCatastrophe(bool master) {
    c_->document_error_mark = master ? 42 : 1;
    AddInLogMessageText("%s: Catastrophic error while rendering table of contents. Operation aborted. [Line %d]",
                        kBadArgument, session_->product_name, __LINE__);
    if (log_) {
        fputs(master ? "Catastrophic error while rendering table of contents.\n"
                     : "Catastrophic error while rendering table of contents. Operation aborted.\n",
              log_);
        fflush(log_);
    }
    GlobalSuppressMessages = 0;
    path_.resize(writePos_);
}

void archive_run::CategoryTables() {
    std::string prefix = "Contents - ";
    Option(props_, "TOCPrefix=", &prefix);
    // Reset once and not per table, so the count behind the "Document n" names and the line breaks
    // carries on from one category to the next.
    tocCount_ = 0;
    DWORD number = 0;
    for (category_info* category = c_->first_category; category; category = category->next) {
        // Raised before the table is tried, so a failed one still uses up its number and the
        // others keep the numbers MasterTable links to.
        ++number;
        c_->document_error_mark = 0;
        try {
            CategoryTable(category, number, prefix);
        } catch (const std::bad_alloc&) {
            throw; /* a refused allocation ends the request, not just this table */
        } catch (...) {
            TableCatastrophe(false);
        }
    }
}

void archive_run::CategoryTable(category_info* category, DWORD number, const std::string& prefix) {
    const std::string joint = prefix_.empty() ? "" : "_";
    // note is declared before item, so on leaving the item is destroyed first, while its note
    // still exists.
    ScopedNote note;
    std::unique_ptr<OrvekRTItem> item;
    if (!TableOpen(&note, &item)) return;
    OrvekRTChunk* chunk = item->default_chunk;
    std::string heading = prefix + (category->category1[0] ? Plain(category->category1) : "[n/a]");
    if (category->category2[0]) heading += " / " + Plain(category->category2);
    Heading(item.get(), heading);
    /* the documents of the category first, then those their links brought in */
    for (int linkedPass = 0; linkedPass < 2; ++linkedPass) {
        // The chain runs through the annotations, so an entry without one ends the walk.
        for (orvek_collection* e = category->first_entry; e && e->annotation; e = e->annotation->next_in_category) {
            const bool linked = e->annotation->linked_from != nullptr;
            if (linked != (linkedPass == 1)) continue;
            ++tocCount_;
            std::string title = Plain(e->annotation->title);
            if (title.empty()) {
                /* no title was computed: the document's own */
                ScopedNote document;
                if (c_->GetAvailableDatabase(&e->link.File, 1) && c_->db_handles[c_->current_slot])
                    NSFNoteOpenByUNID(c_->db_handles[c_->current_slot], &e->link.Note, 0, document.Out());
                title = NoteLabel(document.get(), tocCount_);
            }
            const std::string text = (linked ? "Link: " : "") + title;
            Indent(chunk, e->indent_level);
            DocumentLink(chunk, text, e->link.Note, prefix_ + joint + UnidText(e->link.Note) + extension_);
            LineBreak(chunk);
        }
    }
    path_.resize(writePos_);
    // The number has to agree with the target MasterTable builds for the same category, or its
    // link leads nowhere: category 3 with prefix "run" is linked as "run_toc3" plus the extension.
    WriteItem(item.get(), path_ + joint + "toc" + std::to_string(number) + extension_, nullptr);
    path_.resize(writePos_);
    if (log_ && logLevel_ == 2) {
        fputs("Completed rendering table of contents.\n", log_);
        fflush(log_);
    }
}

void archive_run::MasterTable() {
    ScopedNote note;
    std::unique_ptr<OrvekRTItem> item;
    if (!TableOpen(&note, &item)) return;
    OrvekRTChunk* chunk = item->default_chunk;
    std::string title = "Table of Contents";
    Option(props_, "TOCTitle=", &title);
    if (title.size() > kTitleRoom) title.resize(kTitleRoom);
    Heading(item.get(), title);
    const std::string joint = prefix_.empty() ? "" : "_";
    tocCount_ = 0;
    DWORD number = 0;
    std::string previous;
    for (category_info* category = c_->first_category; category; category = category->next) {
        const std::string target = prefix_ + joint + "toc" + std::to_string(++number) + extension_;
        const std::string first = Plain(category->category1), second = Plain(category->category2);
        // A first name is shown once for neighbouring categories that share it. For Sales/North,
        // Sales/South and Legal alone the lines are "Sales  North", "  South" and "Legal". With a
        // second name the first is plain text, since the page belongs to the pair; alone it is the
        // link.
        if (!first.empty() && first != previous) {
            if (!second.empty())
                Text(chunk, first, kTextFont);
            else
                Link(chunk, first, target);
            ++tocCount_;
            previous = first;
        }
        if (!second.empty()) {
            Text(chunk, "  ", kTextFont);
            Link(chunk, second, target);
            ++tocCount_;
        }
        LineBreak(chunk);
    }
    path_.resize(writePos_);
    WriteItem(item.get(), path_ + extension_, nullptr);
    path_.resize(writePos_);
    mainTaken_ = true;
}

void archive_run::SingleTable() {
    ScopedNote note;
    std::unique_ptr<OrvekRTItem> item;
    if (!TableOpen(&note, &item)) return;
    OrvekRTChunk* chunk = item->default_chunk;
    path_.resize(writePos_);
    if (r_.before && r_.before->is_connected) {
        chunk->AppendRTItem(r_.before);
        chunk->AppendParagraph(kListStyle, kListFont, nullptr, 0);
    }
    std::string title = "Table of Contents";
    Option(props_, "TOCTitle=", &title);
    if (title.size() > kTitleRoom) title.resize(kTitleRoom);
    Heading(item.get(), title);
    tocCount_ = 0;
    // first_entry needs no test here: TableOpen returned true only because it was set.
    for (orvek_collection* e = c_->first_entry->GetNext(1, 1); e; e = e->GetNext(0, 1)) {
        bool skip = false;
        for (const UNID& u : excluded_) skip = skip || memcmp(&u, &e->link.Note, sizeof u) == 0;
        if (skip) continue;
        std::string text;
        std::string joint = prefix_.empty() ? "" : "_";
        if (e->annotation) {
            text = (e->annotation->linked_from ? "Link: " : "") + Plain(e->annotation->title);
            ++tocCount_;
            // A prefix that already ends in an underscore gets no second one: "run_" and "A1" make
            // "run_A1".
            if (!prefix_.empty() && prefix_.back() == '_') joint.clear();
        } else if (!e->view) {
            continue;
        }
        if (!c_->GetAvailableDatabase(&e->link.File, 1) || !c_->db_handles[c_->current_slot]) continue;
        ScopedNote document;
        if (NSFNoteOpenByUNID(c_->db_handles[c_->current_slot], &e->link.Note, 0, document.Out()) != kOK) continue;
        ORIGINATORID oid{};
        NSFNoteGetInfo(document.get(), _NOTE_OID, &oid);
        const UNID unid{oid.File, oid.Note};
        const std::string unidText = UnidText(unid);
        std::string name;
        // Without an output name the whole table is given up: nothing is written and mainTaken_ is
        // not set here.
        if (!OutputName(document.get(), unidText, &name)) return;
        AboutToProcess(unidText, name);
        if (e->view) {
            char form[kItemTextRoom] = "";
            NSFItemGetText(document.get(), "Form", form, sizeof form - 1);
            // A view entry with a form set takes in only documents of that form, whatever the
            // case: "Memo" matches "MEMO" but not "Memo2". An empty form lets every document
            // through.
            if (e->view->form[0] &&
                (strlen(form) != strlen(e->view->form) || strcasecmp(form, e->view->form) != 0))
                continue;
            ++tocCount_;
            text = NoteLabel(document.get(), tocCount_);
        } else if (e->annotation->title[0] == '\0') {
            /* no title was computed: the document's own */
            text = (e->annotation->linked_from ? "Link: " : "") + NoteLabel(document.get(), tocCount_);
        }
        document.Close();
        const std::string page = prefix_ + joint + name + extension_;
        Indent(chunk, e->indent_level);
        DocumentLink(chunk, text, unid, page);
        LineBreak(chunk);
    }
    if (r_.after && r_.after->is_connected) {
        chunk->AppendNewLines(0, 1);
        chunk->AppendRTItem(r_.after);
    }
    WriteItem(item.get(), fileName_, nullptr);
    c_->EntriesProcessed++;
    path_.resize(writePos_);
    mainTaken_ = true;
}

void archive_run::Tables() {
    if (capsule_ == 1) {
        // Has to run before any table is built, as DocumentLink looks the ordinals up while the
        // entries are written.
        CapsuleOrdinals();
        mainTaken_ = true; /* the capsule beside the tables, where their links name it */
    }
    if (c_->first_category) {
        CategoryTables();
        // A failed master table leaves the category pages already written in place. SingleTable
        // runs without such a catch, so its exceptions reach the caller of Tables.
        try {
            MasterTable();
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            TableCatastrophe(true);
        }
    } else {
        SingleTable();
    }
}

}  // namespace archive_engine
