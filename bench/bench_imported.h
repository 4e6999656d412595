// Pages shaped like the ones users import: each part a heading, paragraphs
// whose margins, indents, spacing and alignment change from part to part (so
// a page holds thousands of paragraph definitions, one for every few
// paragraphs), a list with a nested level, and every third part a small
// table. Made once per size.
#ifndef TOLVO_BENCH_IMPORTED_H
#define TOLVO_BENCH_IMPORTED_H

#include <map>
#include <string>

inline std::string BenchImportedPart(int n) {
    const std::string k = std::to_string(n);
    const char* align = n % 5 == 0 ? "center" : n % 7 == 0 ? "right" : "justify";
    const std::string style = "margin-left:" + std::to_string((n * 7) % 360) +
                              "px;text-indent:" + std::to_string((n % 4) * 12) +
                              "px;margin-top:" + std::to_string((n % 3) * 4) + "px;text-align:" + align;
    std::string out = "<h3>Section " + k + "</h3>\n<p style=\"" + style + "\">Paragraph " + k +
                      " with <b>bold</b>, <i>italic</i> and <span style=\"color:#336699\">coloured</span> text "
                      "&amp; a <a href=\"http://example.com/" + k + "\">link</a>.</p>\n"
                      "<p>A plain paragraph of ordinary running text between the styled ones, long enough to "
                      "wrap on a screen.</p>\n<p style=\"" + style + "\">Another styled paragraph, caf&eacute; "
                      "cr&egrave;me.</p>\n<ul><li>first item</li><li>second item<ol><li>nested step</li>"
                      "<li>next step</li></ol></li></ul>\n";
    if (n % 3 == 0)
        out += "<table border=\"1\"><tr><td>Name " + k + "</td><td>Value</td><td>Note</td></tr>"
               "<tr><td>a</td><td>" + k + "</td><td>text in a cell</td></tr></table>\n";
    return out;
}

/* A page of at least `bytes` bytes. */
inline const std::string& BenchImportedPage(size_t bytes) {
    static std::map<size_t, std::string> pages;
    std::string& page = pages[bytes];
    if (!page.empty()) return page;
    page = "<html><head><title>Imported</title></head><body>\n";
    for (int n = 0; page.size() < bytes; ++n) page += BenchImportedPart(n);
    page += "</body></html>\n";
    return page;
}

#endif
