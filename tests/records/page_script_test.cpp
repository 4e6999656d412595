// The page script item as the note stores it: one "$HTMLCode" however often
// it is written, two JavaScript events with their texts in CDBLOBPARTs (no CR,
// a zero byte after each line, odd texts padded) and the two event entries.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <vadav/cdrecords.h>

#include "records/page_script.h"
#include "records_fixture.h"

using namespace tolvo::test;

namespace {

// One event record joined with the blob part that follows it. action_length is the true text
// length, and blob_length includes the pad byte when there is one.
struct Event {
    WORD type;
    DWORD action_length;
    WORD blob_length;
    std::string text;
};

}  // namespace

TEST_F(RecordsTest, PageScriptItemHoldsTwoEventsAndTheirEntries) {
    OpenNote();
    ASSERT_EQ(AddPageScriptItem(note), 0);
    // The second call must leave a single value, so writing the script again replaces the item
    // instead of appending to it.
    ASSERT_EQ(AddPageScriptItem(note), 0);
    const std::vector<Bytes> values = ItemValues(note, "$HTMLCode");
    ASSERT_EQ(values.size(), 1u);
    const Bytes& v = values[0];
    ASSERT_GE(v.size(), 136u);
    EXPECT_EQ(Word(v.data()), TYPE_COMPOSITE);

    const std::string functions = PageScriptFunctionText();
    const std::string start = kPageScriptStartText;
    // The fixed part is 134 bytes: 2 for the type word, two events of 32, two blob headers of 18
    // and two entries of 16. Each text is added rounded up to even.
    EXPECT_EQ(v.size(), 134 + functions.size() + (functions.size() & 1) + start.size() + (start.size() & 1));
    EXPECT_EQ(functions.find('\r'), std::string::npos);
    // The last line also ends in a zero byte, not just the lines between.
    EXPECT_EQ(functions.back(), '\0');
    for (const char* name : {"function toEditMode(){", "function loadVornquillDesign(){",
                             "function switchTab(numberOfTabs, tbl, i){", "function collapseSections(){",
                             "function switchCaption(numberOfCaptions, tbl, i){", "function loadActiveElements(){"})
    {
        const size_t found = functions.find(name);
        ASSERT_NE(found, std::string::npos) << name;
        // A function name has to start a line, so the byte before it must be the previous line's
        // zero. A match at 0 has no byte before it, and the index would wrap around.
        if (found) {
            EXPECT_EQ(functions[found - 1], '\0') << name;
        }
    }

    // Two events, each followed by its text; then the two entries.
    size_t at = 2;
    // The position starts at 2, behind the type word, and moves by the sizes found, so a wrong
    // length makes the next signature check fail.
    std::vector<Event> events;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Word(v.data() + at), SIG_CD_EVENT);
        ASSERT_EQ(Word(v.data() + at + 2), 32);
        // The event holds the type and the text length, but not the text itself, which comes in
        // the blob part behind it.
        Event e{Word(v.data() + at + 8), Dword(v.data() + at + 12), 0, {}};
        EXPECT_EQ(Word(v.data() + at + 10), 4);  // JavaScript
        at += 32;
        ASSERT_EQ(Word(v.data() + at), SIG_CD_BLOBPART);
        e.blob_length = Word(v.data() + at + 6);
        // The record length covers the 18-byte header and the padded text, and the next field
        // names the record type the blob belongs to.
        EXPECT_EQ(Word(v.data() + at + 2), 18 + e.blob_length);
        EXPECT_EQ(Word(v.data() + at + 4), SIG_CD_EVENT);
        EXPECT_EQ(Word(v.data() + at + 8), 20000);
        // Cut to the true length, so a pad byte does not end up in the compared text.
        e.text.assign(reinterpret_cast<const char*>(v.data() + at + 18), e.action_length);
        at += 18 + e.blob_length;
        events.push_back(e);
    }
    EXPECT_EQ(events[0].type, 15);
    EXPECT_EQ(events[0].text, functions);
    EXPECT_EQ(events[1].type, 13);
    EXPECT_EQ(events[1].text, start);
    for (const Event& e : events) {
        SCOPED_TRACE(e.type);
        EXPECT_EQ(e.blob_length, e.action_length + (e.action_length & 1));
    }
    EXPECT_EQ(start.size() & 1, 1u);  // the odd case: one pad byte, Length one more
    EXPECT_EQ(events[1].blob_length, events[1].action_length + 1);
    // The entries come in the same order as the events, 15 and then 13, and repeat each event's
    // type at offset 6.
    for (WORD type : {WORD(15), WORD(13)}) {
        ASSERT_EQ(Word(v.data() + at), 0xFF5F);
        EXPECT_EQ(Word(v.data() + at + 2), 16);
        EXPECT_EQ(Word(v.data() + at + 4), 2);
        EXPECT_EQ(Word(v.data() + at + 6), type);
        EXPECT_EQ(Word(v.data() + at + 8), 4);
        at += 16;
    }
    // Nothing may follow the second entry.
    EXPECT_EQ(at, v.size());
}

// The stored functions run in a browser-like page (zero bytes back to line
// ends): a page whose first form posts is editable, a page with another
// method or no form at all shows its fields read-only.
TEST_F(RecordsTest, PageScriptModeFollowsTheFirstForm) {
    if (system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no node";
    std::string functions = PageScriptFunctionText();
    // A zero byte is not white space in JavaScript, so the stored text would not parse as it
    // stands.
    for (char& c : functions)
        if (c == '\0') c = '\n';
    const std::string script = data.file("mode.js");
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before node starts.
    std::ofstream(script) << R"(
function field(tag, attrs){ var a = Object.assign({}, attrs); return { tag: tag,
  hasAttribute: function(n){ return n in a; }, getAttribute: function(n){ return n in a ? a[n] : null; },
  setAttribute: function(n, v){ a[n] = v; }, removeAttribute: function(n){ delete a[n]; } }; }
function page(forms){ var fields = [field('input', {disabled: 'disabled'}), field('textarea', {})];
  var document = { forms: forms, querySelectorAll: function(q){
    if (q.indexOf('[disabled]') >= 0) return fields.filter(function(f){ return f.hasAttribute('disabled'); });
    if (q.indexOf('[readonly]') >= 0) return fields.filter(function(f){ return f.hasAttribute('readonly'); });
    return fields.filter(function(f){ return q.split(',').some(function(s){ return s.indexOf(f.tag + '.') == 0; }); }); } };
  return { document: document, fields: fields }; }
var source = )" << "decodeURIComponent('" << [&] {
        // Every byte is written as a percent escape, so quotes, backslashes and line ends in the
        // functions cannot break the quoted string around them. Four characters hold the percent
        // sign, two digits and the closing zero; the unsigned type keeps bytes above 127 at two
        // digits.
        std::string e;
        char hex[4];
        for (unsigned char c : functions) {
            snprintf(hex, sizeof hex, "%%%02X", c);
            e += hex;
        }
        return e;
    }() << R"(');
var out = [];
[['post', [{getAttribute: function(){ return 'post'; }}]], ['get', [{getAttribute: function(){ return 'get'; }}]],
 ['none', []]].forEach(function(c){
  var p = page(c[1]);
  new Function('document', source + '\nloadVornquillDesign();')(p.document);
  out.push(c[0] + ':' + p.fields[0].hasAttribute('disabled') + ',' + p.fields[1].hasAttribute('readonly')); });
console.log(out.join(' '));
)";
    const std::string result = data.file("mode.txt");
    // An exception in the script makes node exit with a non-zero status, so a broken function
    // fails here, before the output is read.
    ASSERT_EQ(system(("node '" + script + "' > '" + result + "'").c_str()), 0);
    std::ifstream in(result);
    std::string line;
    std::getline(in, line);
    // Each pair tells whether the input is disabled and whether the textarea is read-only. The
    // input starts disabled and the textarea bare, so the posting page must lose the first
    // attribute and the other two pages must gain the second.
    EXPECT_EQ(line, "post:false,false get:true,true none:true,true");
}
