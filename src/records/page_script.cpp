/* The page script item: the function text is built from fixed lines, each
 * ended by a zero byte as the item stores them; the value is written in
 * canonical form through the bounded codec and appended in place of any
 * earlier "$HTMLCode". */
#include "records/page_script.h"

#include <string.h>

#include <vector>

#include <vadav/cdrecords.h>
#include <vadav/item.h>

#include "base/bytes.h"
#include "base/status.h"

// Builds the JavaScript a page needs and stores it in a note as composite records. Each function
// is a table of source lines; PageScriptFunctionText joins six such tables into one text.
// AddPageScriptItem then sizes a buffer exactly, lets WriteEvent write the function text and the
// start text, follows them with one WriteEntry for each in the same order, and appends the result
// to the note. The start text calls loadVornquillDesign and loadActiveElements by name, so both
// must stay defined in the tables.
const char* const kPageModeFunctionLines[] = {
    "function toEditMode(){",
    "  var disableds = document.querySelectorAll('.videda-field[disabled]');",
    "  for (var i = 0; i < disableds.length; i++) {",
    "    disableds[i].removeAttribute('disabled');",
    "  }",
    "  var readonlys = document.querySelectorAll('.videda-field[readonly]');",
    "  for (var r = 0; r < readonlys.length; r++) {",
    "    readonlys[r].removeAttribute('readonly');",
    "  }",
    "}",
    "function toReadMode(){",
    ("  var enableds = document.querySelectorAll('input.videda-field,option.videda-field,select.videda-field,"
     "fieldset.videda-field');"),
    "  for (var i = 0; i < enableds.length; i++) {",
    "    enableds[i].setAttribute('disabled','disabled');",
    "  }",
    "  var readwrites = document.querySelectorAll('textarea.videda-field');",
    "  for (var r = 0; r < readwrites.length; r++) {",
    "    readwrites[r].setAttribute('readonly','readonly');",
    "  }",
    "}",
    "function loadVornquillDesign(){",
    "  if(document.forms[0] && document.forms[0].getAttribute('method')=='post'){",
    "    toEditMode();",
    "  }",
    "  else{",
    "    toReadMode();",
    "  }",
    "}"};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const size_t kPageModeFunctionLineCount = sizeof kPageModeFunctionLines / sizeof kPageModeFunctionLines[0];

/* A section's twisty and its collapsed title are written only by some
 * header forms: the function looks them up and touches them when present. */
const char* const kPageSectionFunctionLines[] = {
    "function expandCollapseSection(i){",
    " if (document.getElementById){",
    "  var s = document.getElementById('sctn'+i+'c');",
    "  var c = document.getElementById('sctnc'+i+'c');",
    "  var t = document.getElementById('sctnt'+i+'c');",
    "  if (!s) return;",
    "  if (s.style.display == 'none'){",
    "   s.style.display='block';",
    "   if (c) c.innerHTML='&#x25BC;';",
    "   if (t) t.style.display='none';",
    "  } else {",
    "   s.style.display='none';",
    "   if (c) c.innerHTML='&#x25B6;';",
    "   if (t) t.style.display='inline';",
    " }}",
    "}"};
// Counts array entries, so a line added to the table needs no change here; adjacent literals
// joined by the compiler count as one line.
const size_t kPageSectionFunctionLineCount = sizeof kPageSectionFunctionLines / sizeof kPageSectionFunctionLines[0];

// Form mode is set before the click handlers are attached. Unlike the function lines, this text is
// stored without a closing zero byte.
const char kPageScriptStartText[] = "{loadVornquillDesign();loadActiveElements();}";

namespace {

// Tabs count from 1, and the rows and links of all numberOfTabs tabs must exist in the page. All
// are reset first and then tab i is shown: switchTab(3, 2, 1) hides ttbl2row1 to ttbl2row3 and
// shows ttbl2row1 again.
const char* const kTabFunctionLines[] = {
    "function switchTab(numberOfTabs, tbl, i){",
    " if (document.getElementById){",
    "  for (f=1;f<numberOfTabs+1;f++){",
    "   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';",
    "   document.getElementById('t'+tbl+'link'+f).style.background='#e0e0e0';",
    "   document.getElementById('t'+tbl+'link'+f).style.color='#0e0e0e';",
    "  }",
    "  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';",
    "  document.getElementById('t'+tbl+'link'+i).style.background='#f7f7f7';",
    "  document.getElementById('t'+tbl+'link'+i).style.color='#000000';",
    " }",
    "}"};

/* Opens every section of the page; nothing in the page calls it. */
const char* const kCollapseFunctionLines[] = {
    "function collapseSections(){",
    " if (document.getElementById){",
    "  for (n=1;n<100;n++){",
    "   var s = document.getElementById('sctn'+n+'c');",
    "   if (s && s.style.display == 'none'){",
    "    s.style.display='block';",
    "    var c = document.getElementById('sctnc'+n+'c');",
    "    var t = document.getElementById('sctnt'+n+'c');",
    "    if (c) c.innerHTML='&#x25BC;';",
    "    if (t) t.style.display='inline';",
    "   }",
    "  }",
    " }",
    "}"};

// Works like switchTab, but colours the row itself and has no link to restyle: switchCaption(2, 5,
// 1) hides ctbl5row1 and ctbl5row2, then shows ctbl5row1.
const char* const kCaptionFunctionLines[] = {
    "function switchCaption(numberOfCaptions, tbl, i){",
    " if (document.getElementById){",
    "  for (f=1;f<numberOfCaptions+1;f++){",
    "   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';",
    "   document.getElementById('ctbl'+tbl+'row'+f).style.background='#c0c0c0';",
    "  }",
    "  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';",
    "  document.getElementById('ctbl'+tbl+'row'+i).style.background='#f0f0f0';",
    " }",
    "}"};

/* Click handlers from the class names the renderer writes. */
const char* const kLoaderLines[] = {
    "function loadActiveElements(){",
    " var numbers = function(text){ var p = text.split(' ')[0].split('_'); "
    "return [parseInt(p[1],10), parseInt(p[2],10), parseInt(p[3],10)]; };",
    " var links = document.getElementsByTagName('a');",
    " for (var a = 0; a < links.length; a++){",
    "  if (links[a].className.indexOf('switchTab_') == 0){",
    "   links[a].onclick = (function(n){ return function(){ switchTab(n[0], n[1], n[2]); }; })"
    "(numbers(links[a].className));",
    "  }",
    " }",
    " var auto = false;",
    " var divs = document.getElementsByTagName('div');",
    " for (var d = 0; d < divs.length; d++){",
    "  if (divs[d].className.indexOf('expandCollapse') == 0){",
    "   var k = parseInt(divs[d].className.split(' ')[0].split('_')[1], 10);",
    "   divs[d].onclick = (function(n){ return function(){ expandCollapseSection(n); }; })(k);",
    "   if (divs[d].querySelector && divs[d].querySelector('span.autoCollapse')) auto = true;",
    "  }",
    " }",
    " if (!auto) return;",
    " var rows = document.getElementsByTagName('tr');",
    " for (var r = 0; r < rows.length; r++){",
    "  if (rows[r].className.indexOf('switchCaption_') == 0){",
    "   rows[r].onclick = (function(n){ return function(){ switchCaption(n[0], n[1], n[2]); }; })"
    "(numbers(rows[r].className));",
    "  }",
    " }",
    "}"};

// N is deduced from the array itself, so a table must be passed as an array and not as a pointer.
template <size_t N>
void AddLines(std::string* text, const char* const (&lines)[N]) {
    // Appending a C string leaves out its terminator, so the zero byte that ends a stored line is
    // pushed separately.
    for (const char* line : lines) text->append(line).push_back('\0');
}

/* Canonical record sizes. */
constexpr WORD kEventSize = 32, kBlobFixed = 18, kEntrySize = 16, kBlobMax = 20000;
constexpr WORD kSigEventEntry = 0xFF5F;
// An event number goes into both the event record and its entry, so the two calls for one event
// must pass the same number.
constexpr WORD kHeaderEvent = 15, kOnLoadEvent = 13, kJavaScript = 4, kPlatformWeb = 2;

// Writes a 32-byte event record and then one blob record that holds the whole text. The start text
// has 45 characters, so its padded length is 46 and its blob record is 18 + 46 = 64 bytes long.
// The lengths are 16-bit words, which the text must fit.
void WriteEvent(ByteWriter& w, WORD eventType, const std::string& text) {
    w.U16(SIG_CD_EVENT);
    w.U16(kEventSize);
    w.U32(0);
    w.U16(eventType);
    w.U16(kJavaScript);
    // The unpadded length is kept here; the blob below states the even one.
    w.U32(DWORD(text.size()));
    w.U16(0);
    w.Zeros(14);
    const WORD even = WORD(text.size() + (text.size() & 1));
    w.U16(SIG_CD_BLOBPART);
    w.U16(WORD(kBlobFixed + even));
    w.U16(SIG_CD_EVENT);
    w.U16(even);
    w.U16(kBlobMax);
    w.Zeros(8);
    w.Bytes(text.data(), text.size());
    // Fills the byte counted in the even length, so the next record starts at an even offset.
    if (text.size() & 1) w.U8(0);
}

void WriteEntry(ByteWriter& w, WORD eventType) {
    w.U16(kSigEventEntry);
    w.U16(kEntrySize);
    w.U16(kPlatformWeb);
    w.U16(eventType);
    w.U16(kJavaScript);
    w.Zeros(6);
}

}  // namespace

// The result contains zero bytes, so its length must be taken from size() and not from strlen.
std::string PageScriptFunctionText() {
    std::string text;
    AddLines(&text, kPageModeFunctionLines);
    AddLines(&text, kTabFunctionLines);
    AddLines(&text, kPageSectionFunctionLines);
    AddLines(&text, kCollapseFunctionLines);
    AddLines(&text, kCaptionFunctionLines);
    AddLines(&text, kLoaderLines);
    return text;
}

// The earlier item is deleted before the new value is built, so an error status comes back with
// that item already removed.
STATUS AddPageScriptItem(NOTEHANDLE note) {
    static const char kItem[] = "$HTMLCode";
    // The length leaves out the terminator: 9 characters. The status is ignored, so a note that
    // has no such item goes on to the append.
    NSFItemDelete(note, kItem, sizeof kItem - 1);
    const std::string functions = PageScriptFunctionText();
    const std::string start(kPageScriptStartText);
    /* Records only: the type word is given apart. */
    const size_t size = 2 * (kEventSize + kBlobFixed + kEntrySize) + functions.size() + (functions.size() & 1) +
                        start.size() + (start.size() & 1);
    // The size is 2 * (32 + 18 + 16) = 132 fixed bytes plus both texts, each rounded up to even. A
    // change to a record layout must change its size constant too.
    std::vector<BYTE> value(size);
    ByteWriter w(value.data(), value.size());
    WriteEvent(w, kHeaderEvent, functions);
    WriteEvent(w, kOnLoadEvent, start);
    WriteEntry(w, kHeaderEvent);
    WriteEntry(w, kOnLoadEvent);
    // Catches a sum that disagrees with the records in either direction: too small makes the
    // writer fail, too large leaves the offset short of the end.
    if (!w.ok() || w.offset() != size) return kBadArgument;
    return NSFItemAppend(note, 0, kItem, sizeof kItem - 1, TYPE_COMPOSITE, value.data(), DWORD(value.size()));
}
