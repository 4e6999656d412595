// libFuzzer target: the tree alteration over arbitrary HTML. The first byte
// chooses the mode (collect, mark, rename, cid images); the altered tree must
// keep its integrity and print. Mode 6 writes into a fresh folder that is the
// only output folder, inside a cage folder: afterwards the cage must hold that
// folder alone, and the folder plain files only.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <vadav/env.h>

#include "records/chunkproc.h"
#include "fuzz_session.h"
#include "import/alter.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/printer.h"
#include "item/rtitem.h"
#include "session/outpaths.h"
#include "session/pool.h"

namespace {

// Parses arbitrary HTML, applies one alteration picked by the first byte, and aborts when the
// tree, or the folders on disk, break a rule. Start-up creates the cage and its inner folder once
// and keeps both paths in globals. Each input then fills a chunkproc_info with the operands its
// mode needs, parses, alters, prints and frees. CheckAndEmpty comes last on each completed run, so
// the next input starts with an empty folder.
void Check(bool ok) {
    if (!ok) std::abort();
}

// Kept at namespace scope because the exit handler is a lambda without captures and can reach
// nothing local.
std::string cage;
std::string folder;

void PrepareFolders() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tolvo-alter-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    // mkdtemp rewrites the X characters in place and needs a terminated, writable string; the copy
    // from base carries no terminator.
    name.push_back(0);
    Check(mkdtemp(name.data()) != nullptr);
    cage = name.data();
    folder = cage + "/out";
    Check(::mkdir(folder.c_str(), 0700) == 0);
    OSSetEnvironmentVariable(OUTPUT_DIRECTORIES_SETTING, folder.c_str());
    std::atexit([] {
        // The error_code overload keeps a failed removal from throwing during exit.
        std::error_code ignored;
        std::filesystem::remove_all(cage, ignored);
    });
}

/* The cage holds the folder alone; the folder plain files, which go. */
void CheckAndEmpty() {
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cage)) {
        ++entries;
        // A file that climbed one level out of the folder would show up here as a second entry.
        Check(entry.path() == folder);
    }
    // Catches a removed folder too: the loop alone would pass on an empty cage.
    Check(entries == 1);
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // is_regular_file follows links, so a link to a plain file passes it and needs the second
        // test.
        Check(entry.is_regular_file() && !entry.is_symlink());
        std::filesystem::remove(entry.path());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzDataDirectory();
    PrepareFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    LSXLsiSession* session = FuzzSession();
    static OrvekRTItem* item = new OrvekRTItem(session);
    static const WORD kModes[] = {ALTER_COLLECT, ALTER_MARK, ALTER_RENAME, ALTER_CID_IMAGES};
    // The low two bits index the table and bit 2 adds a trailing slash: byte 7 gives 7 & 3 = 3,
    // ALTER_CID_IMAGES, with the folder written as "/out/".
    const WORD mode = kModes[data[0] & 3];
    const std::string directory = folder + ((data[0] & 4) ? "/" : "");
    const char* html = reinterpret_cast<const char*>(data + 1);
    const DWORD length = (DWORD)(size - 1);

    static const BYTE kImage[] = "GIF89a....";
    // A linked list ending in null. Several names hold parent steps or separators, so using them
    // unchanged in a path could leave the folder.
    image_packet parts[4] = {
        {kImage, 10, 2, 0, "part1", "f", "photo", &parts[1]},
        {kImage, 10, 3, 0, "../evil", "f", "../../up", &parts[2]},
        {kImage, 10, 4, 0, "a/b", "f", "x\\y", &parts[3]},
        {kImage, 10, 1, 0, "_a_x", "f", nullptr, nullptr},
    };
    attachment_chain_node chain[2] = {};
    std::strcpy(chain[0].file_name_converted, "a.txt");
    std::strcpy(chain[1].file_name_converted, "a.txt");
    std::strcpy(chain[1].short_name_converted, "A.txt");
    chain[0].next = &chain[1];
    // The item is static and outlives this stack array, so the pointer is taken back before
    // returning.
    if (item->internal) item->internal->attachment_chain = chain;
    attachment_chain_node* list = nullptr;
    char old_name[] = "old.txt";
    char new_name[] = "../new name.txt";

    auto* state = new chunkproc_info{};
    state->session = session;
    state->generation.item = item;
    state->operation = mode;
    switch (mode) {
    case ALTER_COLLECT:
        state->pointer_operand1 = &list;
        break;
    case ALTER_RENAME:
        state->pointer_operand1 = old_name;
        state->pointer_operand2 = new_name;
        break;
    case ALTER_CID_IMAGES:
        state->pointer_operand1 = const_cast<char*>(directory.c_str());
        state->pointer_operand2 = parts;
        break;
    default:
        break;
    }

    HTMLImportContext context{};
    context.session = session;
    // With a one-byte input, html points just past the data, so an empty literal is passed
    // instead.
    STATUS status = LoadAndParseHTMLInline(length ? html : "", length, "", 1, &context, nullptr);
    if (status == 0 && context.root) {
        AlterParsedHTML(nullptr, state, &context);
        Check(CheckNodeIntegrity(context.root) == 1);
        char buffer[512];
        html_output output;
        OpenOutputForText(&output, buffer, sizeof buffer);
        PPrintXMLTree(&output, 0, 2, context.lexer, context.root);
        CloseOutput(&output);
        if (output.temp_path[0]) unlink(output.temp_path);
    }
    FreeNode(context.root);
    FreeLexer(context.lexer);
    ORVEK_FREE(session, context.doclink_text);
    if (item->internal) item->internal->attachment_chain = nullptr;
    while (list) {
        // Read before the delete, since the node holds the link.
        attachment_chain_node* next = list->next;
        delete list;
        list = next;
    }
    delete state;
    DeInitHTMLExtract();
    CheckAndEmpty();
    return 0;
}
