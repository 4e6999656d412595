// Text through the renderer: MB/s of a text run written by ProcessXMLText
// (ASCII, accented LMBCS, and with addresses turned into links) and of a
// page through the quoted-printable and JSON encodings.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "base/bytes.h"
#include "records/records.h"
#include "render/render.h"
#include "bench_session.h"
#include "session/session.h"

namespace {

LSXLsiSession* Session() {
    return BenchSession();
}

/* About 12 KB of text (its markup fits one page): words of ASCII, or with cp850
 * accents, or with addresses. */
std::string Text(int kind) {
    // Whole phrases are appended until the size reaches 12000, so the result can end slightly past
    // it: the 39-byte phrase of kind 0 is added 308 times and gives 12012 bytes.
    std::string text;
    // The last word of the accented phrase is split into two literals because b and e are hex
    // digits and would otherwise be read as part of the \x81 escape.
    const char* words[3] = {"plain words of text and numbers 12345, ",
                            "caf\x82 na\x8bve r\x82sum\x82 \x81"
                            "ber, ",
                            "see http://example.com/page?a=1&b=2 now, "};
    while (text.size() < 12000) text += words[kind];
    return text;
}

// One text record in memory: an 8-byte header, the text and a spare zero byte that the record
// length leaves out. A text of 12012 bytes gives a length of 12020 in a buffer of 12021. The
// length field has 16 bits, which bounds the text.
struct Run {
    std::vector<char> bytes;
    record_storage node;
    explicit Run(const std::string& text) : bytes(8 + text.size() + 1, 0) {
        StoreU16(bytes.data(), SIG_CD_TEXT);
        StoreU16(bytes.data() + 2, (WORD)(8 + text.size()));
        bytes[4] = 1;
        bytes[7] = 10;
        memcpy(bytes.data() + 8, text.data(), text.size());
        node.record_type = SIG_CD_TEXT;
        node.record_length = (DWORD)(8 + text.size());
        node.sequence = 1;
        node.data = bytes.data();
    }
    // The vector owns the bytes, so the node drops its pointer before its own destructor runs.
    ~Run() { node.data = nullptr; }
};

// The caller gives the context back with ReleaseXMLProperties.
xml_properties_info* Context(const char* options) {
    xml_properties_info* ctx = NewXMLProperties(Session());
    PreprocessXMLProperties(Session(), ctx, 0, 0, "HTML", options, (WORD)strlen(options), 0, nullptr);
    BindPageBuffer(ctx, 0);
    ctx->base_font = FONTID_MAKE(1, 0, 0, 10);
    return ctx;
}

void TextRun(benchmark::State& state) {
    const std::string text = Text((int)state.range(0));
    Run run(text);
    xml_properties_info* ctx =
        Context(state.range(1) ? "MakeURLHotspots=Yes ForceFontSize=No" : "ForceFontSize=No");
    for (auto _ : state) {
        // Page and record pointers are set afresh so that each pass starts from the same state;
        // first and last are the one node.
        BindPageBuffer(ctx, 0);
        ctx->current_record = &run.node;
        ctx->last_record = &run.node;
        if (ProcessXMLText(ctx, 0, 0)) state.SkipWithError("the page did not take the run");
        benchmark::DoNotOptimize(ctx->page_buffer);
    }
    // Counts source text only, not the markup written.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    ReleaseXMLProperties(Session(), ctx);
}
BENCHMARK(TextRun)
    ->ArgNames({"text", "links"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

void Encoding(benchmark::State& state) {
    const bool qp = state.range(0) == 0;
    xml_properties_info* ctx =
        Context(qp ? "ContentTransferEncoding=quoted-printable MaxLineLength=76" : "JSON=Yes");
    const std::string text = Text(1);
    for (auto _ : state) {
        BindPageBuffer(ctx, 0);
        // The page is filled directly, so ProcessXMLText has no part in the time, though this copy
        // does.
        memcpy(ctx->page_buffer, text.data(), text.size());
        // No writer has advanced the cursor, so the fill length is set by hand.
        ctx->out.cursor[2] = (DWORD)text.size();
        if (FlushXMLPage(ctx, 0, 0)) state.SkipWithError("the encoding failed");
        benchmark::DoNotOptimize(ctx->page_buffer);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    ReleaseXMLProperties(Session(), ctx);
}
BENCHMARK(Encoding)->ArgName("json")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
