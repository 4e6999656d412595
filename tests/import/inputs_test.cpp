// Form inputs imported as embedded controls: the records of one control,
// its value, size, colours and kind, and that its hotspot reads back whole.
#include <cstring>
#include <string>

#include "session/lmbcs.h"
#include "walk_fixture.h"

namespace tolvo::test {
namespace {

// The tests share one path: Import fills records, then the checks find a hotspot by its signature
// and read its neighbours by position.
class HTMLInputTest : public WalkItemTest {
protected:
    // Imports, saves the note and keeps every record it stores.
    void Import(const std::string& html) {
        // The ASSERT macros leave the function with a plain return, so this helper has to return
        // void.
        ASSERT_EQ(ImportStatus(html), 0) << html;
        ASSERT_EQ(NSFNoteUpdate(note, 0), 0);
        records = Records(true);
    }
    // Gives the first match, or -1 when there is none. The index is signed so that callers can
    // test for -1 and step back from it.
    int IndexOf(WORD signature) const {
        for (size_t i = 0; i < records.size(); ++i)
            if (records[i].signature == signature) return int(i);
        return -1;
    }
};

TEST_F(HTMLInputTest, ControlsAndTheirValues) {
    struct Case {
        std::string html;
        // A std::string, because a text area's line break is stored as a zero byte: "one\0two" is
        // given its length of 7, or it would end after "one". The value of 3,000 characters is
        // expected to come out empty, with its control still written.
        std::string value;
        DWORD control_flags;
        // A percentage is kept as it is (50) and sets the lowest control flag, 0x040B against
        // 0x040A. A length is stored at 20 units to the point: 72pt gives 1440. Without a width it
        // is 0.
        WORD width;
        DWORD detail_flags;
    } cases[] = {
        {"<p>x</p><p><input></p>", "", 0x040A, 0, 0},
        {"<p>x</p><p><input type='password' value='abc'></p>", "abc", 0x040A, 0, 0x0004},
        {"<p>x</p><p><textarea>one\ntwo</textarea></p>", std::string("one\0two", 7), 0x040A, 0, 0x0001},
        {"<p>x</p><p><input style='width:50%'></p>", "", 0x040B, 50, 0},
        {"<p>x</p><p><input style='width:72pt'></p>", "", 0x040A, 1440, 0},
        {"<p>x</p><p><input value='" + std::string(3000, 'v') + "'></p>", "", 0x040A, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html.substr(0, 60));
        Rebind();
        Import(c.html);
        const int begin = IndexOf(SIG_CD_V4HOTSPOTBEGIN);
        // At least 1, since the record before the hotspot is read next.
        ASSERT_GE(begin, 1);
        EXPECT_EQ(records[begin - 1].signature, SIG_CD_BEGIN);
        EXPECT_EQ(W(records[begin], 4), 28);
        // The four records after the begin are read by position: value, control, detail and end.
        ASSERT_LT(begin + 4, int(records.size()));
        EXPECT_EQ(records[begin + 1].text(), c.value);
        const Rec& control = records[begin + 2];
        ASSERT_EQ(control.signature, SIG_CD_PLACEHOLDER);
        EXPECT_EQ(D(control, 8), c.control_flags);
        EXPECT_EQ(W(control, 12), c.width);
        EXPECT_EQ(W(control, 38), 9);   // white background
        EXPECT_EQ(control.host[40], 255);
        EXPECT_EQ(W(control, 44), 1);   // black text
        const Rec& detail = records[begin + 3];
        ASSERT_EQ(detail.signature, SIG_CD_EMBEDDEDCTL);
        EXPECT_EQ(D(detail, 4), c.detail_flags);
        EXPECT_EQ(W(detail, 22), 100);
        EXPECT_EQ(records[begin + 4].signature, SIG_CD_V4HOTSPOTEND);
    }
}

// A text area's or list box's content is the control's value and shows
// nowhere else; a list box shows its chosen option (else its first); a
// hidden input shows nothing.
TEST_F(HTMLInputTest, WhatAControlHoldsShowsOnce) {
    struct Case {
        const char* html;
        int controls;
        const char* value;
    } cases[] = {
        {"<p>x</p><p>Area <textarea>area words</textarea> after</p>", 1, "area words"},
        {"<p>x</p><p>Pick <select><option>One</option><option selected>Two</option></select> after</p>", 1, "Two"},
        {"<p>x</p><p>Pick <select><optgroup label='g'><option> First </option></optgroup>"
         "<option>Second</option></select> after</p>",
         1, "First"},
        {"<p>x</p><p>Gone <input type='hidden' value='hiddenvalue'> after</p>", 0, "hiddenvalue"},
        {"<p>x</p><p>Tick <input type='checkbox' value='boxvalue'> after</p>", 0, "boxvalue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        Rebind();
        Import(c.html);
        int begins = 0, holding = 0;
        for (const Rec& r : records) {
            begins += r.signature == SIG_CD_V4HOTSPOTBEGIN;
            // A substring search over all records, so a value repeated inside longer text is
            // counted too.
            holding += r.text().find(c.value) != std::string::npos;
        }
        EXPECT_EQ(begins, c.controls);
        EXPECT_EQ(holding, c.controls);
        // Without a control IndexOf gives -1, and the lookup would read record 0.
        if (c.controls) {
            // Exact equality also shows that " First " lost its spaces, which the substring count
            // would miss.
            EXPECT_EQ(records[IndexOf(SIG_CD_V4HOTSPOTBEGIN) + 1].text(), c.value);
        }
        EXPECT_GE(FindText(records, " after"), 0);
    }
}

// A check box or radio button shows its mark, ticked when checked.
TEST_F(HTMLInputTest, CheckBoxesAndRadioButtonsShowTheirMarks) {
    Import("<p>x</p><p><input type='checkbox'>a <input type='checkbox' checked>b <input type='radio'>c "
           "<input type='radio' checked='checked'>d</p>");
    std::string shown;
    // Joined first, so the check doesn't depend on how marks and labels are split into records.
    for (const Rec& r : records) shown += r.text();
    // The literals are broken after each mark because a, b, c and d are hex digits and would
    // extend the escape before them.
    EXPECT_NE(shown.find(TextToLMBCS("\xE2\x98\x90" "a \xE2\x98\x92" "b \xE2\x97\x8B" "c \xE2\x97\x89" "d")),
              std::string::npos);
    EXPECT_EQ(IndexOf(SIG_CD_V4HOTSPOTBEGIN), -1);
}

TEST_F(HTMLInputTest, NoLinkStaysOpenAfterAControl) {
    Import("<p>x</p><p><input value='a'> then <a href='y.html'>link</a> end</p>");
    int begins = 0, ends = 0;
    for (const Rec& r : records) {
        begins += r.signature == SIG_CD_V4HOTSPOTBEGIN;
        ends += r.signature == SIG_CD_V4HOTSPOTEND;
    }
    // Compares totals only: an end too many or too few fails, whatever the order.
    EXPECT_EQ(begins, ends);
    EXPECT_GE(FindText(records, " end"), 0);
}

}  // namespace
}  // namespace tolvo::test
