// Fuzz target: the rich-text sample memos (pictures, image maps, attachments,
// tables, hotspots, sections, mail, a meeting) rendered by the chunk with a
// fuzzed option string, the page handed to the output event in portions of a
// chosen size, so that inline pictures and attachment links are cut between
// portions. No crash and no hang; files a rendering writes go into the
// temporary folder of the data directory, emptied after each input.
// Input: a memo byte; a byte choosing the format (bits 0-2), a part of the
// memo (bits 3-4) and the portions' size (bits 5-7); then the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <vadav/database.h>
#include <vadav/env.h>
#include <vadav/note.h>
#include <vadav/paths.h>
#include <vadav/search.h>
#include <vadav/view.h>

#include "chunk/chunk.h"
#include "filter/filter.h"
#include "filter/samples.h"
#include "fuzz_session.h"
#include "item/rtitem.h"
#include "session/pool.h"

namespace {

const char* const kFormats[] = {"HTML", "XHTML", "XHTML 1.0 Strict", "HTML 4.01", "Plain Text", "Passthrough",
                                "HTML", "XHTML"};
const char* const kParts[] = {nullptr, "Graphic 1", "File 1", "Table 1; Row 1"};
const char* const kPortions[] = {" OutputToEvent=80",   " OutputToEvent=700",  " OutputToEvent=2000",
                               " OutputToEvent=4000", " OutputToEvent=Yes",  " OutputToEvent=16000",
                               " OutputToEvent=64382", ""};

WORD Portion(OrvekRTChunk*, const char* text, WORD length) {
    if (length && !text) __builtin_trap();
    return 0;
}

struct FuzzWorld {
    LSXLsiSession* session = nullptr;
    DBHANDLE db = NULLHANDLE;
    std::vector<NOTEID> memos;
    std::string temp;

    FuzzWorld() {
        FuzzDataDirectory();
        char data[MAXPATH] = {0};
        OSGetDataDirectory(data);
        temp = std::string(data) + "/tmp";
        std::filesystem::create_directories(temp);
        OSSetEnvironmentVariable("$RavikTempDirectory", temp.c_str());
        if (WireFilter()) std::abort();
        session = FuzzSession();
        session->Start();
        if (VadavDbCreate("richtext.nsf", "Rich Text", nullptr, ACL_LEVEL_MANAGER) || NSFDbOpen("richtext.nsf", &db))
            std::abort();
        memos = FuzzSampleMemos(db);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzWorld world;
    if (size < 2 || size > 4096) return 0;
    const NOTEID id = world.memos[data[0] % world.memos.size()];
    const uint8_t pick = data[1];
    const std::string options =
        std::string(reinterpret_cast<const char*>(data + 2), size - 2) + kPortions[pick >> 5];
    NOTEHANDLE note = NULLHANDLE;
    if (NSFNoteOpen(world.db, id, 0, &note)) return 0;
    {
        OrvekRTItem item(world.session);
        item.auto_save = 0;
        if (item.ConnectBackend(note, "Body", 0) == 0 && item.default_chunk) {
            char* page = item.default_chunk->GenerateHTML(kParts[(pick >> 3) & 3], kFormats[pick & 7],
                                                          options.c_str(), WORD(options.size()), nullptr, nullptr,
                                                          Portion, nullptr, nullptr);
            if (page) OrvekDeallocatePtr(world.session, __LINE__, "fuzz_render_samples.cpp", page);
        }
    }
    NSFNoteClose(note);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(world.temp, ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    return 0;
}
