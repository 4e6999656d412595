// Attachments and graphics: an 8 MiB attachment extracted into a buffer and
// written as base64 into a buffer, and a 4 MiB JPEG imported from memory
// into image records (a sink that only counts them).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <vadav/database.h>
#include <vadav/note.h>

#include "attach/attach.h"
#include "bench_session.h"
#include "records/sink.h"

namespace {

// Times three bulk paths, each on data prepared before its timed loop. The two attachment
// benchmarks share one note, which World() builds on its first call and keeps for the process, so
// either can run alone. The graphic import needs no note: it hands a buffer to the record
// generator, and the sink adds up record lengths instead of storing them. The rates count input
// bytes, not what comes out.
constexpr size_t kAttachmentBytes = 8u << 20;
constexpr size_t kJPEGBytes = 4u << 20;

struct AttachmentWorld {
    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    AttachmentWorld() {
        BenchSession();
        // A constructor has no benchmark state to report to, so a failed setup ends the process.
        if (VadavDbCreate("attach-bench.nsf", "Attachments", nullptr, 6) ||
            NSFDbOpen("attach-bench.nsf", &db) || NSFNoteCreate(db, &note))
            abort();
        std::string content(kAttachmentBytes, '\0');
        // 131 is odd, so 256 neighbouring bytes take every value once; i >> 9 shifts the pattern
        // by one for each 512 bytes. Byte 0 is 0 and byte 512 is 1, and the whole repeats only
        // after 131,072 bytes.
        for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 + (i >> 9));
        if (CreateAttachmentBackendFromBuffer(db, note, "big.bin", content.data(), DWORD(content.size())))
            abort();
    }
};

AttachmentWorld& World() {
    static AttachmentWorld world;
    return world;
}

void BM_ExtractAttachmentToBuffer(benchmark::State& state) {
    AttachmentWorld& w = World();
    for (auto _ : state) {
        char* buffer = nullptr;
        DWORD size = 0;
        if (ExtractFileToBuffer(w.note, "big.bin", &buffer, &size, 0))
            state.SkipWithError("extraction failed");
        benchmark::DoNotOptimize(buffer);
        // The extraction hands over an array that the caller must delete, once per pass, or each
        // pass would keep another 8 MiB.
        delete[] buffer;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAttachmentBytes));
}
BENCHMARK(BM_ExtractAttachmentToBuffer)->Unit(benchmark::kMillisecond);

void BM_AttachmentAsBase64(benchmark::State& state) {
    AttachmentWorld& w = World();
    // Sized once, outside the timing, from the length function plus one byte; each pass overwrites
    // it.
    std::string out(Base64AttachmentStreamLength(kAttachmentBytes, 0) + 1, '\0');
    for (auto _ : state) {
        DWORD n = GenerateBase64StreamFromAttachment(BenchSession(), w.note, out.data(), "big.bin", nullptr,
                                                     nullptr, 0);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAttachmentBytes));
}
BENCHMARK(BM_AttachmentAsBase64)->Unit(benchmark::kMillisecond);

STATUS CountRecord(char*, WORD, DWORD length, void* target) {
    *static_cast<size_t*>(target) += length;
    return 0;
}

void BM_GraphicImportOfAJPEG(benchmark::State& state) {
    BenchSession();
    // The explicit 15 is needed because the bytes contain zeros: without it the string would end
    // after the first four.
    std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x02\x00\x03\x00\x03\x01\x22\x00", 15);
    jpeg.resize(kJPEGBytes, '\x5A');
    auto context = std::make_unique<cd_generation_context>();
    size_t written = 0;
    // The sink gets this pointer back as its last argument, so the counter has to outlive the
    // context's use. It is not reset between passes and ends as the sum over all of them.
    context->record_list_target = &written;
    context->record_list_sink = CountRecord;
    for (auto _ : state) {
        if (GenerateCDRecordsFromGraphicBuffer(reinterpret_cast<const BYTE*>(jpeg.data()), DWORD(jpeg.size()),
                                               2, context.get(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, 0))
            state.SkipWithError("import failed");
    }
    benchmark::DoNotOptimize(written);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kJPEGBytes));
}
BENCHMARK(BM_GraphicImportOfAJPEG)->Unit(benchmark::kMillisecond);

}  // namespace
