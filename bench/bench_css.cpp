// The import's CSS engine: generated sheets of class, id and element rules,
// and of descendant rules (64 KiB and 1 MiB) read into a store (MB/s), a
// selector list that repeats one selector thousands of times, and
// style lookups with shorthand expansion against a store of 2,000 rules
// (lookups per second).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_session.h"
#include "import/css.h"
#include "import/import.h"
#include "import/parser.h"

namespace {

const char* const kElements[] = {"p", "div", "span", "td", "th", "h1", "h2", "li", "ul", "table",
                                 "a", "em", "b", "i", "pre", "code", "img", "tr", "h3", "blockquote"};

/* Rules of the three kinds in turn, keys in a scattered order, up to size bytes. */
std::string Sheet(size_t size) {
    std::string sheet;
    for (unsigned n = 0; sheet.size() < size; n++) {
        unsigned key = (n * 7919u) % 100003u;
        switch (n % 3) {
            case 0:
                sheet += ".c" + std::to_string(key) + " { color: #336699; margin: 1px 2px 3px }\n";
                break;
            case 1:
                sheet += "#i" + std::to_string(key) + " { border: 1px solid #ff0000; padding: 2px }\n";
                break;
            default:
                sheet += std::string(kElements[n % 20]) + " " + kElements[(n / 20) % 20] +
                         " { background: url(a.gif) no-repeat; font-size: 10pt }\n";
        }
    }
    return sheet;
}

/* Reads the sheet into a new store, again and again. */
void ReadSheet(benchmark::State& state, const std::string& sheet) {
    BenchSession();
    for (auto _ : state) {
        HTMLImportContext context{};
        ParseAndLoadCSS(&context, nullptr, sheet.data(), (DWORD)sheet.size());
        benchmark::DoNotOptimize(context.css_rules);
        delete context.css_rules;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)sheet.size());
}

void BM_ParseSheet(benchmark::State& state) { ReadSheet(state, Sheet((size_t)state.range(0) << 10)); }
/* Sizes in KiB: a usual sheet and the 1 MiB one (equal rates: filing and
 * finding a rule do not walk the lists). */
BENCHMARK(BM_ParseSheet)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

/* Descendant rules whose subject is one of twenty elements ("p .c12 div"),
 * filed with the element rules, up to size bytes. */
std::string DescendantSheet(size_t size) {
    std::string sheet;
    for (unsigned n = 0; sheet.size() < size; n++)
        sheet += std::string(kElements[n % 20]) + " .c" + std::to_string((n * 7919u) % 100003u) + " " +
                 kElements[(n / 20) % 20] + " { color: #336699 }\n";
    return sheet;
}

void BM_ParseDescendantSheet(benchmark::State& state) {
    ReadSheet(state, DescendantSheet((size_t)state.range(0) << 10));
}
BENCHMARK(BM_ParseDescendantSheet)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond);

/* A selector list that names one selector n times before its block: the
 * block is appended to the one rule once for each (the text stops short of
 * 65535 bytes), so the step of each append must not grow with the text. */
void BM_ParseRepeatedSelectorList(benchmark::State& state) {
    std::string sheet;
    for (int64_t n = 0; n < state.range(0); n++) sheet += "p,";
    ReadSheet(state, sheet + "p { color: #336699 }");
}
BENCHMARK(BM_ParseRepeatedSelectorList)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond);

/* The elements of a tree. */
std::vector<Node*> Elements(Node* root) {
    std::vector<Node*> nodes;
    std::vector<Node*> pending{root};
    while (!pending.empty()) {
        Node* n = pending.back();
        pending.pop_back();
        if (IsElement(n)) nodes.push_back(n);
        for (Node* c = n->content; c; c = c->next) pending.push_back(c);
    }
    return nodes;
}

/* Every element of a page of 2,000 paragraphs, spans and divs asked for
 * one value against a new store of a 256 KiB descendant sheet (element
 * rules), sheet reading included: what an import with a large sheet pays. */
void BM_LookupLargeSheet(benchmark::State& state) {
    HTMLImportContext context{};
    context.session = BenchSession();
    html_settings.char_encoding = ENC_UTF8;
    std::string html = "<body>";
    for (int n = 0; n < 2000; n++)
        html += "<div class='c" + std::to_string(n % 50) + "'><p>x<span>y</span></p></div>";
    html += "</body>";
    if (LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", 1, &context, nullptr)) abort();
    const std::vector<Node*> nodes = Elements(context.root);
    const std::string sheet = DescendantSheet(256 << 10);
    for (auto _ : state) {
        context.css_rules = nullptr;
        ParseAndLoadCSS(&context, nullptr, sheet.data(), (DWORD)sheet.size());
        for (Node* node : nodes) {
            DWORD allocated = 0;
            const char* value = FindStyleValue(node, "color", &allocated, context.css_rules, nullptr);
            benchmark::DoNotOptimize(value);
            FreeStyleValue(value, allocated);
        }
        delete context.css_rules;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(nodes.size()));
    context.css_rules = nullptr;
    FreeNode(context.root);
    FreeLexer(context.lexer);
}
BENCHMARK(BM_LookupLargeSheet)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
    HTMLImportContext context{};
    context.session = BenchSession();
    html_settings.char_encoding = ENC_UTF8;
    std::string html = "<div class='c10 c20'><table><tr><td id=i30 class=c40><p class=c50>x<span>y</span></p>"
                       "</td></tr></table></div>";
    if (LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), "", 1, &context, nullptr)) abort();
    std::string sheet;
    for (int n = 0; n < 2000; n++) {
        if (n % 3 == 0) sheet += ".c" + std::to_string(n / 3 % 100) + "x" + std::to_string(n) + " { color: red }\n";
        if (n % 3 == 1) sheet += "#i" + std::to_string(n) + " { border: 1px solid #ff0000 }\n";
        if (n % 3 == 2) sheet += std::string(kElements[n % 20]) + ".k" + std::to_string(n) + " { margin: 1px 2px }\n";
    }
    sheet += ".c40 { border: 2px dotted #00ff00; margin: 1em 2em } p { background: rgb(1, 2, 3) }";
    ParseAndLoadCSS(&context, nullptr, sheet.data(), (DWORD)sheet.size());
    const std::vector<Node*> nodes = Elements(context.root);
    const char* const names[] = {"border-top-color", "margin-left", "background-color", "color", "border-left-width"};
    int64_t lookups = 0;
    for (auto _ : state) {
        for (Node* node : nodes)
            for (const char* name : names) {
                DWORD allocated = 0;
                const char* value = FindStyleValue(node, name, &allocated, context.css_rules, nullptr);
                benchmark::DoNotOptimize(value);
                FreeStyleValue(value, allocated);
                lookups++;
            }
    }
    state.SetItemsProcessed(lookups);
    delete context.css_rules;
    FreeNode(context.root);
    FreeLexer(context.lexer);
}
BENCHMARK(BM_Lookup);

}  // namespace
