// Link matching: the keyword tables an item builds from a reference view's
// documents (options, limits, the session's cache), and what a matching pass
// makes of the item's text records, run end to end through the item.
#include <vadav/idtable.h>
#include <vadav/list.h>
#include <vadav/view.h>

#include <algorithm>

#include "collection/collection.h"
#include "edits_fixture.h"
#include "session/linkmatch.h"
#include "session/selection.h"

namespace tolvo::test {
namespace {

class LinkMatchTest : public ChunkEditTest {
protected:
    // The base fixture comes first, because NextCase needs its database and session.
    void SetUp() override {
        ChunkEditTest::SetUp();
        NextCase();
    }

    // A new reference view of its own documents (form "W<n>"), the session's
    // tables forgotten and the item let go, for the next case of a table.
    void NextCase() {
        // The counter starts at 0 for each test, so SetUp makes "Keywords1", and a table that
        // calls NextCase in its loop begins with "Keywords2".
        ++case_;
        view_ = "Keywords" + std::to_string(case_);
        form_ = "W" + std::to_string(case_);
        // For case 2 this reads SELECT Form = "W2". Documents of earlier cases stay in the
        // database but fall outside the new view.
        const std::string selection = "SELECT Form = \"" + form_ + "\"";
        VADAV_VIEW_COLUMN column{"Key", "Key", nullptr, VCF1_M_Sort, 10};
        ASSERT_EQ(VadavCreateView(db, view_.c_str(), selection.c_str(), &column, 1, 0, "", nullptr), 0);
        // Tables cached for the previous case must not answer for the new one.
        session->CleanupCachedLinkMatching();
        // The item goes before the note it was bound to is closed, and the handle is cleared so
        // that it is not closed twice.
        item.reset();
        if (note) NSFNoteClose(note);
        note = NULLHANDLE;
    }

    // A reference document whose Key holds the values (one: text, more: a list).
    NOTEID Keyword(const std::vector<const char*>& values) {
        // EXPECT is used here because the gtest ASSERT macros cannot be used in a function that
        // returns a value.
        NOTEHANDLE doc = NULLHANDLE;
        EXPECT_EQ(NSFNoteCreate(db, &doc), 0);
        NSFItemSetText(doc, "Form", form_.c_str(), MAXWORD);
        bool first = true;
        // {"cat"} becomes a plain text item. {"alpha", "beta"} creates a list with alpha and then
        // appends beta, since appending needs an existing list.
        for (const char* v : values) {
            if (values.size() == 1)
                NSFItemSetText(doc, "Key", v, MAXWORD);
            else if (first)
                NSFItemCreateTextList(doc, "Key", v, WORD(strlen(v)));
            else
                NSFItemAppendTextList(doc, "Key", v, WORD(strlen(v)), FALSE);
            first = false;
        }
        // Every reference document carries the same address, so results built from Url show how
        // many keywords answered but not which ones.
        NSFItemSetText(doc, "Url", "http://host/page", MAXWORD);
        EXPECT_EQ(NSFNoteUpdate(doc, 0), 0);
        NOTEID id = 0;
        // The ID is read after the update, once the new note has been stored.
        NSFNoteGetInfo(doc, _NOTE_ID, &id);
        NSFNoteClose(doc);
        return id;
    }

    // The item's text with each hotspot's content in brackets.
    std::string Linked(const std::vector<Rec>& records) {
        // Only text and hotspot records add to the result. Paragraph breaks add nothing, so the
        // texts of two paragraphs run together in the expected strings.
        std::string out;
        for (const Rec& r : records) {
            if (r.signature == SIG_CD_TEXT) out += r.text();
            if (r.signature == SIG_CD_V4HOTSPOTBEGIN || r.signature == SIG_CD_HOTSPOTBEGIN) out += "[";
            if (r.signature == SIG_CD_V4HOTSPOTEND || r.signature == SIG_CD_HOTSPOTEND) out += "]";
        }
        return out;
    }

    // Keywords of two characters and more are taken unless the case says otherwise.
    WORD Match(const char* properties, WORD mode = 2386, const char* field = "Key", const char* value = "") {
        // A keyword must be longer than MinLength to enter the table: "cat" is taken at 2 and left
        // out at 3. The default of 2 therefore admits three characters and up, and it is put in
        // front only when the case names no MinLength: "SingleMatch=Yes" becomes "MinLength=2
        // SingleMatch=Yes".
        std::string options = properties;
        if (options.find("MinLength=") == std::string::npos) options = "MinLength=2 " + options;
        return item->LinkMatching("", kDatabase, view_.c_str(), field, value, options.c_str(), mode);
    }

    // The cached keyword tables' keywords (the item caches them for the test).
    std::vector<std::string> Keywords() {
        std::vector<std::string> out;
        // Without CacheLinkMatching set on the item there may be no matcher left to read, and the
        // answer is then as empty as for a table without keywords.
        link_matching_info* lm = session->internal->link_matcher;
        if (!lm) return out;
        for (DHANDLE h : lm->handles) {
            // The handles are filled from the front, so the first null one ends the walk.
            if (!h) break;
            void* list = OSLockObject(h);
            for (WORD i = 0; i < ListGetNumEntries(list, FALSE); ++i) {
                char* text = nullptr;
                WORD n = 0;
                // The text pointer leads into the locked list, so each keyword is copied before
                // the unlock.
                ListGetText(list, FALSE, i, &text, &n);
                out.emplace_back(text, n);
            }
            OSUnlockObject(h);
        }
        return out;
    }

    int case_ = 0;
    std::string view_, form_;
};

using Words = std::vector<std::string>;

TEST_F(LinkMatchTest, TheTablesTakeKeywordsAsTheOptionsSay) {
    struct Case {
        std::vector<std::vector<const char*>> docs;
        const char* properties;
        WORD boundaries;
        Words keywords;
    };
    const std::string long81(81, 'k'), long140(140, 'm');
    // Keywords are cut to 80 characters and the cut length is what MinLength is held against, so
    // 140 characters fail at 132. At 133 the same keyword is taken, so that value does not act as
    // a minimum. With word boundaries on, "c+++" is left out while "x-ray" stays. The tables come
    // back sorted: "c+++" precedes "x-ray" although its document was made second.
    const Case cases[] = {
        {{{"a", "bc"}}, "MinLength=0", 0, {"a", "bc"}},
        {{{"a", "bc"}}, "MinLength=3", 0, {}},
        {{{long140.c_str()}}, "MinLength=133", 0, {std::string(80, 'm')}},
        {{{long140.c_str()}}, "MinLength=132", 0, {}},
        {{{long81.c_str()}}, "MinLength=3", 0, {std::string(80, 'k')}},
        {{{"x-ray"}, {"c+++"}}, "MinLength=3", 1, {"x-ray"}},
        {{{"x-ray"}, {"c+++"}}, "MinLength=3", 0, {"c+++", "x-ray"}},
        {{{"cat"}}, "MinLength=3", 0, {}},
        {{{"cat"}}, "MinLength=2", 0, {"cat"}},
        {{{"alpha", "beta"}}, "", 0, {"alpha", "beta"}},
    };
    for (const Case& c : cases) {
        // The view must be new before the documents are made, since Keyword stamps them with the
        // current form name.
        NextCase();
        for (auto& values : c.docs) Keyword(values);
        Bind(RichText().pardef().pabref(1).text("plain"));
        // Caching has to be set before the run; it keeps the tables in the session for Keywords to
        // read.
        item->SetPropertyNumber("CacheLinkMatching", 1);
        item->default_chunk->SearchWordBoundaries = c.boundaries;
        EXPECT_EQ(Match(c.properties), 0) << c.properties;
        EXPECT_EQ(Keywords(), c.keywords) << c.properties << " " << c.boundaries;
    }
}

TEST_F(LinkMatchTest, AFormulaListIsOneKeywordAndOptionsAreReadWithMatchText) {
    Keyword({"alpha", "beta"});
    Bind(RichText().pardef().pabref(1).text("plain"));
    item->SetPropertyNumber("CacheLinkMatching", 1);
    // The same two values give two keywords when the field is named directly, as in the table
    // above. As a formula result they are joined with a semicolon into one.
    EXPECT_EQ(Match("ReplaceExtra=Yes", 2386, "@Trim(Key)"), 0);
    EXPECT_EQ(Keywords(), Words{"alpha;beta"});
    link_matching_info* lm = session->internal->link_matcher;
    ASSERT_NE(lm, nullptr);
    // ReplaceExtra has no effect without MatchText: here it stays 0 with match kind 1, while
    // below, with MatchText=Starts, it is taken and the kind is 2.
    EXPECT_EQ(lm->replace_extra, 0u);
    EXPECT_EQ(lm->match_kind, 1);
    // The second run must build a new matcher with its own options instead of meeting the cached
    // one.
    session->CleanupCachedLinkMatching();
    EXPECT_EQ(Match("MatchText=Starts ReplaceExtra=Yes SingleMatch=Yes", 2386, "@Trim(Key)"), 0);
    lm = session->internal->link_matcher;
    ASSERT_NE(lm, nullptr);
    EXPECT_EQ(lm->replace_extra, 1u);
    EXPECT_EQ(lm->match_kind, 2);
    EXPECT_EQ(lm->single_match, 1u);
}

TEST_F(LinkMatchTest, ADocumentListedTwiceGivesItsKeywordsOnce) {
    VADAV_VIEW_COLUMN column{"Key", "Key", nullptr, VCF1_M_Sort | VCF1_M_SortCategorize, 10};
    ASSERT_EQ(VadavCreateView(db, "ByKey", "SELECT @All", &column, 1, 0, "", nullptr), 0);
    const NOTEID listed = Keyword({"ocean", "river"});
    // The categorized column shows the document under each of its two values.
    DHANDLE table = NULLHANDLE;
    // This first part only proves the precondition: the view really lists the document twice.
    // Otherwise the keyword check at the end would pass without testing anything.
    ASSERT_EQ(ViewSelection(session.get(), db, "ByKey", nullptr, nullptr, &table, 1), 0);
    // The ID table is handed to the caller, so the test destroys it.
    if (table) IDDestroyTable(table);
    const NOTEID* rows = session->internal->sorted_IdList;
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::count(rows, rows + session->internal->sorted_IdList_count, listed), 2);
    // The list and the open collection belong to the session and are given up here, so that
    // LinkMatching starts from the view itself.
    session->ReleaseSortedIdList();
    session->CloseViewCollection();
    Bind(RichText().pardef().pabref(1).text("plain"));
    item->SetPropertyNumber("CacheLinkMatching", 1);
    // Called directly and not through Match, because the view is ByKey and no MinLength is to be
    // added.
    EXPECT_EQ(item->LinkMatching("", kDatabase, "ByKey", "Key", "", "", 2386), 0);
    EXPECT_EQ(Keywords(), (Words{"ocean", "river"}));
}

TEST_F(LinkMatchTest, TheCacheAnswersTheSameKeysOnceAndNotAnotherUser) {
    Keyword({"cat"});
    Bind(RichText().pardef().pabref(1).text("a cat"));
    item->SetPropertyNumber("CacheLinkMatching", 1);
    struct Step {
        const char* user;
        DWORD scans;
    };
    // Built, reused (and dropped), built again; another user's call builds its own.
    const Step steps[] = {{"", 1}, {"", 0}, {"", 1}, {"CN=Other/O=Org", 1}};
    for (const Step& step : steps) {
        // The user name is the only thing that changes between the steps; the arguments of the
        // match stay the same.
        SessionCopyText(session->user_name, sizeof session->user_name, step.user);
        // The counter keeps growing, so each step looks at the difference: 1 when the view was
        // opened to build the tables, 0 when the cache answered.
        const DWORD before = VadavCollectionOpenCount();
        EXPECT_EQ(Match("SingleMatch=Yes"), 0);
        EXPECT_EQ(VadavCollectionOpenCount() - before, step.scans) << step.user;
    }
}

TEST_F(LinkMatchTest, BadArgumentsLeaveTheItemAsItWas) {
    Keyword({"cat"});
    Bind(RichText().pardef().pabref(1).text("the cat"));
    // The records are copied before any call, and every case is compared byte for byte against
    // this one copy.
    const std::vector<Rec> before = Records();
    struct Case {
        const char* path;
        const char* view;
        const char* field;
        const char* value;
        const char* properties;
        WORD mode;
        WORD status;
        const char* message;
    };
    // "Keywords1" is the view that SetUp made. The second case pairs an empty view name with mode
    // 9999 and still gets the view name message, so the name is reported ahead of the mode. A
    // formula that fails to compile gives 20017 as the field, but 20014 as the value or the
    // properties.
    const Case cases[] = {
        {"", "Keywords1", "Key", "", "", 2386, 20017, "RAVIK: LinkMatching method passed an invalid database filepath."},
        {kDatabase, "", "Key", "", "", 9999, 20017, "RAVIK: LinkMatching method passed an invalid view name."},
        {kDatabase, "Keywords1", "", "", "", 2805, 20017, "RAVIK: PopupMatching missing reference fieldname."},
        {kDatabase, "Keywords1", "@Trim(", "", "", 2386, 20017,
         "RAVIK: LinkMatching URL fieldname formula failed to compile."},
        {kDatabase, "Keywords1", "Key", "@Left(", "", 2386, 20014,
         "RAVIK: LinkMatching properties formula failed to compile."},
        {kDatabase, "Keywords1", "Key", "", "@Left(", 2386, 20014, nullptr},
        {"nothere.nsf", "Keywords1", "Key", "", "", 2386, 0, nullptr},
        {kDatabase, "NoSuchView", "Key", "", "", 2386, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a message left by the one before cannot satisfy the
        // check.
        session->message_buffer[0] = '\0';
        WORD status = item->LinkMatching("", c.path, c.view, c.field, c.value, c.properties, c.mode);
        // A status of 0 in the table means that any error will do, not that success is expected.
        if (c.status) {
            EXPECT_EQ(status, c.status) << c.path << c.view << c.field;
        } else {
            EXPECT_NE(status, 0) << c.path << c.view;
        }
        if (c.message) {
            EXPECT_STREQ(session->message_buffer, c.message);
        }
        // A failed call must leave neither a matcher nor an open reference database in the
        // session.
        EXPECT_EQ(session->internal->link_matcher, nullptr);
        EXPECT_EQ(session->internal->match_database, NULLHANDLE);
        const std::vector<Rec> after = Records();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].host, before[i].host);
    }
}

TEST_F(LinkMatchTest, KeywordsBecomeLinksAsTheMatchKindSays) {
    struct Case {
        std::vector<const char*> keys;
        const char* text;
        const char* properties;
        const char* linked;
    };
    // Whole words are the default, case is ignored and the link keeps the item's own spelling.
    // Under Substr "cat" links inside "Concatenate", yet the two-letter "at" links in "ate" and
    // not in "cat" or "sat". ReplaceExtra widens the link to the rest of the word: "inter" takes
    // all of "international", and without it only the five letters.
    const Case cases[] = {
        {{"Cat"}, "Concatenate the cat", "", "Concatenate the [cat]"},
        {{"Cat"}, "Concatenate the cat", "MatchText=Substr", "Con[cat]enate the [cat]"},
        {{"at"}, "the cat sat", "MatchText=Substr MinLength=1", "the cat sat"},
        {{"at"}, "the cat ate", "MatchText=Substr MinLength=1", "the cat [at]e"},
        {{"cat"}, "The CAT", "", "The [CAT]"},
        {{"a", "xyz"}, "a b", "MinLength=1", "a b"},
        {{"cat"}, "cat and cat", "SingleMatch=Yes", "[cat] and cat"},
        {{"cat"}, "cat and cat", "", "[cat] and [cat]"},
        {{"inter"}, "the international day", "MatchText=Starts ReplaceExtra=Yes", "the [international] day"},
        {{"inter"}, "the international day", "MatchText=Starts", "the [inter]national day"},
        {{"national"}, "an international day", "MatchText=Ends ReplaceExtra=Yes", "an international day"},
        {{"nal"}, "no signal", "MatchText=Ends ReplaceExtra=Yes", "no [signal]"},
        {{"nal"}, "no signal", "MatchText=Ends", "no sig[nal]"},
        {{"dog", "cat"}, "cat, dog", "", "[cat], [dog]"},
    };
    for (const Case& c : cases) {
        NextCase();
        // Each key gets its own document, so its Key item is plain text and not a list.
        for (const char* k : c.keys) Keyword({k});
        Bind(RichText().pardef().pabref(1).text(c.text));
        EXPECT_EQ(Match(c.properties), 0) << c.text;
        EXPECT_EQ(Linked(Records()), c.linked) << c.text << " / " << c.properties;
    }
}

// Keywords that overlap one another: each is looked for in list order from
// the record's resume point and its letter's slot, so an earlier keyword's
// match hides the text before it from the later ones, and which of two
// overlapping keywords wins depends on their order, not on their length.
TEST_F(LinkMatchTest, OverlappingKeywordsMatchInListOrder) {
    struct Case {
        std::vector<const char*> keys;
        const char* text;
        const char* properties;
        const char* linked;
    };
    // In "the cat sat" the match of "cat sat" hides "the cat", although that starts further left;
    // "new" followed by "york" likewise beats "new york". Two-letter keys never enter the tables
    // here, since MinLength is 2: "aa" is ignored, and "aaa" cuts seven letters into 3 + 3 with
    // one left over.
    const Case cases[] = {
        {{"cat", "category"}, "category cat Grüße", "", "[category] [cat] Grüße[category] [cat] Grüße"},
        {{"cat", "category"}, "category cat", "MatchText=Substr", "[cat]egory [cat][cat]egory [cat]"},
        {{"at", "cat"},
         "the cat ate at € 東京",
         "MatchText=Substr",
         "the [cat] ate at € 東京the [cat] ate at € 東京"},
        {{"new", "new york", "york"}, "new york is new", "", "[new] [york] is [new][new] [york] is [new]"},
        {{"ab", "abc", "bcd"}, "abcd abcd", "MatchText=Substr", "[abc]d [abc]d[abc]d [abc]d"},
        {{"cat sat", "the cat"}, "the cat sat", "", "the [cat sat]the [cat sat]"},
        {{"inter", "internation"},
         "international intern",
         "MatchText=Starts ReplaceExtra=Yes",
         "[international] [intern][international] [intern]"},
        {{"nal", "signal"},
         "no signal final",
         "MatchText=Ends ReplaceExtra=Yes",
         "no [signal] [final]no [signal] [final]"},
        {{"cat", "cats"}, "cats cat cats", "SingleMatch=Yes", "cats [cat] [cats]cats cat cats"},
        {{"CAT", "cat"}, "Cat CAT cat", "", "[Cat] [CAT] [cat][Cat] [CAT] [cat]"},
        {{"eta", "zeta"}, "zeta beta", "MatchText=Substr", "[zeta] beta[zeta] beta"},
        {{"apple", "berry"}, "berry apple berry", "", "[berry] [apple] [berry][berry] [apple] [berry]"},
        {{"1st", "2nd", "st"},
         "1st and 2nd, first",
         "MatchText=Substr",
         "[1st] and [2nd], first[1st] and [2nd], first"},
        {{"grüße", "üße"},
         "Grüße aus 東京, grüße",
         "MatchText=Substr",
         "Gr[üße] aus 東京, gr[üße]Gr[üße] aus 東京, gr[üße]"},
        {{"ana", "anan", "nana"}, "banana ananas", "MatchText=Substr", "banana [ana]nasbanana [ana]nas"},
        {{"aa", "aaa"}, "aaaaaaa aa", "MatchText=Substr", "[aaa][aaa]a aa[aaa][aaa]a aa"},
    };
    for (const Case& c : cases) {
        NextCase();
        for (const char* k : c.keys) Keyword({k});
        // The text stands in two paragraphs, so each expected string holds it twice. The second
        // record is searched afresh from its start. Only SingleMatch differs: "cat" and "cats" are
        // each linked once in the whole item, so the second paragraph stays plain.
        Bind(RichText().pardef().pabref(1).text(c.text).para().pabref(1).text(c.text));
        EXPECT_EQ(Match(c.properties), 0) << c.text;
        EXPECT_EQ(Linked(Records()), c.linked) << c.text << " / " << c.properties;
    }
}

TEST_F(LinkMatchTest, LinksAndFilteredTextAreLeftAlone) {
    Keyword({"cat"});
    RichText rt;
    rt.pardef().pabref(1).text("a cat");
    rt.hotspotBegin(HOTSPOTREC_TYPE_HOTLINK, 0, "x", SIG_CD_V4HOTSPOTBEGIN).text("cat inside");
    rt.hotspotEnd(SIG_CD_V4HOTSPOTEND);
    rt.text(" bold cat", Font(FONT_FACE_SWISS, 10, ISBOLD));
    Bind(rt);
    // Only the last text is bold, so the plain "a cat" stays unlinked. The brackets around "cat
    // inside" are the hotspot that was there before, and its content gets no second link.
    EXPECT_EQ(Match("MatchFont=+Bold"), 0);
    EXPECT_EQ(Linked(Records()), "a cat[cat inside] bold [cat]");
}

TEST_F(LinkMatchTest, AnUnmatchedRecordKeepsItsFontAndEnvelope) {
    Keyword({"cat"});
    RichText rt;
    rt.pardef().pabref(1).begin(SIG_CD_TEXT).text("nothing here", Font(FONT_FACE_ROMAN, 12)).end(SIG_CD_TEXT);
    // This record does match, so the item is rewritten and the untouched record before it has to
    // come through that rewrite.
    rt.text(" a cat");
    Bind(rt);
    EXPECT_EQ(Match(""), 0);
    const std::vector<Rec> after = Records();
    const int at = FindText(after, "nothing here");
    // At least 1, because the record before the text is read next.
    ASSERT_GE(at, 1);
    EXPECT_EQ(after[at - 1].signature, SIG_CD_BEGIN);
    EXPECT_EQ(after[at + 1].signature, SIG_CD_END);
    // The font ID is the four bytes at offset 4 of a text record, just ahead of the text at offset
    // 8.
    EXPECT_EQ(Dword(after[at].host.data() + 4), Font(FONT_FACE_ROMAN, 12));
    EXPECT_EQ(Linked(after), "nothing here a [cat]");
}

TEST_F(LinkMatchTest, TheModesWriteWhatTheyAreFor) {
    struct Case {
        WORD mode;
        const char* value;
        const char* linked;
    };
    // Modes 2386 and 2805 put a hotspot around the match. The next three write the value, a
    // formula computed on the reference document: 2801 after the match, 2803 before it and 2806 in
    // its place. Mode 2802 leaves the text alone.
    const Case cases[] = {
        {2386, "Url", "a [cat] b"},
        {2805, "Url", "a [cat] b"},
        {2801, "\"<\" + Url + \">\"", "a cat<http://host/page> b"},
        {2803, "\"<\" + Url + \">\"", "a <http://host/page>cat b"},
        {2806, "\"<\" + Url + \">\"", "a <http://host/page> b"},
        {2802, "", "a cat b"},
    };
    for (const Case& c : cases) {
        NextCase();
        Keyword({"cat"});
        Bind(RichText().pardef().pabref(1).text("a cat b"));
        EXPECT_EQ(Match("", c.mode, "Key", c.value), 0) << c.mode;
        const std::vector<Rec> after = Records();
        EXPECT_EQ(Linked(after), c.linked) << c.mode;
        // The text looks unchanged in this mode, so the effect is checked in the font ID of the
        // record that holds "cat".
        if (c.mode == 2802) {
            const int at = FindText(after, "cat");
            ASSERT_GE(at, 0);
            EXPECT_NE(Dword(after[at].host.data() + 4), Font());
        }
    }
}

TEST_F(LinkMatchTest, KeywordCollectionLeavesTheItemAndAnswersTheValues) {
    Keyword({"cat"});
    Keyword({"dog"});
    Bind(RichText().pardef().pabref(1).text("dog and cat and dog"));
    const std::vector<Rec> before = Records();
    EXPECT_EQ(Match("", 2804), 0);
    // The answer is left in the session's scratch text. "dog" stands first and twice in the item
    // but is listed once and after "cat", so the order is not that of the text.
    EXPECT_STREQ(session->scratch, "cat,dog");
    EXPECT_EQ(Match("Separator=;", 2804, "Key", "Url"), 0);
    // With a value given, each keyword found answers with its value. Two keywords with equal
    // values give that value twice: it is keywords that are made unique, not values.
    EXPECT_STREQ(session->scratch, "http://host/page;http://host/page");
    const std::vector<Rec> after = Records();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].host, before[i].host);
}

// A key that several documents of the view share is one keyword: listed once
// with its value (it was listed once per document), beside the other keys.
TEST_F(LinkMatchTest, KeywordCollectionListsASharedKeyOnce) {
    for (int i = 0; i < 4; ++i) Keyword({"Grüße"});
    Keyword({"dog"});
    Keyword({"dog"});
    Bind(RichText().pardef().pabref(1).text("dog and Grüße, Grüße and dog"));
    // Six documents hold only two different keys, so two entries are expected here, and two values
    // and not six below.
    EXPECT_EQ(Match("", 2804), 0);
    EXPECT_STREQ(session->scratch, "dog,Grüße");
    // The quotes let the separator keep its blanks; the euro sign shows that it may be several
    // bytes long.
    EXPECT_EQ(Match("Separator=' € '", 2804, "Key", "Url"), 0);
    EXPECT_STREQ(session->scratch, "http://host/page € http://host/page");
}

TEST_F(LinkMatchTest, AMakeLinkChunkDropsTheTextBracketAndItsColour) {
    RichText rt;
    rt.pardef().pabref(1).begin(SIG_CD_TEXT).color(10, 20, 30).text("Linked words").end(SIG_CD_TEXT);
    rt.para().pabref(1).text("next");
    Bind(rt);
    auto chunk = Chunk("Paragraph 1");
    // The kind and target of the link are set on the chunk before the call, as part of what it is
    // to build.
    chunk->internal->build.link.link_kind = LINK_KIND_URL;
    chunk->internal->build.link.link_target = "http://host/p";
    ASSERT_EQ(chunk->AlterRichText(2387, 0, 0, 0, 0, "http://host/p", nullptr, nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Linked(after), "[Linked words]next");
    // The colour record stood inside the text bracket and has to go with it; a link that kept it
    // would show the old colour.
    EXPECT_EQ(Count(after, SIG_CD_COLOR), 0);
}

TEST_F(LinkMatchTest, SearchAndLinkMakesEveryOccurrenceALinkAndKeepsFonts) {
    RichText rt;
    rt.pardef().pabref(1).text("the cat and the cat", Font(FONT_FACE_ROMAN, 12));
    rt.para().pabref(1).text("nothing", Font(FONT_FACE_ROMAN, 14));
    Bind(rt);
    auto chunk = Chunk("Everything");
    chunk->internal->build.link.link_kind = LINK_KIND_URL;
    chunk->internal->build.link.link_target = "http://host/p";
    // The one text record is cut into "the ", "cat", " and the " and "cat", with each "cat" in a
    // hotspot of its own.
    ASSERT_EQ(chunk->AlterRichText(2385, 0, 3, 0, 0, nullptr, "cat", nullptr, nullptr), 0);
    const std::vector<Rec> after = Records();
    EXPECT_EQ(Linked(after), "the [cat] and the [cat]nothing");
    // The pieces left between the links must carry on the 12 point font of the record they were
    // cut from.
    for (const char* text : {"the ", " and the "}) {
        const int at = FindText(after, text);
        ASSERT_GE(at, 0) << text;
        EXPECT_EQ(Dword(after[at].host.data() + 4), Font(FONT_FACE_ROMAN, 12));
    }
    // A record without any match keeps its own font, 14 points, and does not take that of the
    // paragraph before.
    const int at = FindText(after, "nothing");
    ASSERT_GE(at, 0);
    EXPECT_EQ(Dword(after[at].host.data() + 4), Font(FONT_FACE_ROMAN, 14));
}

TEST_F(LinkMatchTest, AChunkMatchesOnlyItsOwnText) {
    Keyword({"cat"});
    Bind(RichText().pardef().pabref(1).text("cat one").para().pabref(1).text("cat two"));
    auto second = Chunk("Paragraph 2");
    // MinLength is given by hand, because the call goes to the chunk and not through Match; "cat"
    // has to be longer than the minimum.
    EXPECT_EQ(second->LinkMatching("", kDatabase, view_.c_str(), "Key", "", "MinLength=2"), 0);
    EXPECT_EQ(Linked(Records()), "cat one[cat] two");
    // Keywords answered in the scratch text; a bad argument answers null.
    const char* found = second->KeywordMatching("", kDatabase, view_.c_str(), "Key", "", "MinLength=2");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, "cat");
    EXPECT_EQ(second->KeywordMatching("", "", view_.c_str(), "Key", "", ""), nullptr);
    EXPECT_EQ(second->PopupMatching("", kDatabase, "", "Key", "", ""), kClassBadArgument);
    // The rejected calls must release the run lock too, or every later run in the session would be
    // refused.
    EXPECT_EQ(session->internal->link_matching_state, 0u);
}

TEST_F(LinkMatchTest, AHeldLockEndsTheRunWith527AndChangesNothing) {
    Keyword({"cat"});
    Bind(RichText().pardef().pabref(1).text("a cat"));
    const std::vector<Bytes> before = ItemValues(note, "Body");
    auto chunk = Chunk("Everything");
    // The state of a running match is set up by hand: a matcher in the session and the lock at 1.
    session->internal->link_matcher = new link_matching_info(session.get());
    session->internal->link_matching_state = 1;  // a run in progress
    // A known text shows whether the refused call touches the scratch buffer that the other run
    // may be using.
    strcpy(session->scratch, "earlier");
    EXPECT_EQ(chunk->KeywordMatching("", kDatabase, view_.c_str(), "Key", "", ""), nullptr);
    EXPECT_EQ(chunk->status, 527);
    EXPECT_STREQ(session->scratch, "earlier");
    EXPECT_EQ(ItemValues(note, "Body"), before);
    EXPECT_EQ(session->internal->link_matching_state, 1u);  // still the other run's
    // The pretended run is ended before the fixture is torn down.
    session->internal->link_matching_state = 0;
}

}  // namespace
}  // namespace tolvo::test
