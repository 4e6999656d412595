// tolvo-admin: the stand-in's administration tool (databases, access control
// lists, directory users, groups and servers, note listings, design elements,
// rich-text chunks, item exports and the configuration database). The work is done in functions tests can call.
#include "design_cmd.h"
#include "export_cmd.h"
#include "help.h"
#include "richtext_cmd.h"

#include <vadav/database.h>

#include <cstdio>
#include <cstring>
#include <vector>

int KorbaneConfigAdmin(int argc, const char* const* argv, FILE* out, FILE* err);

namespace {

bool IsHelp(const char* word) { return strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0; }

}  // namespace

int main(int argc, char** argv) {
    int command = (argc > 2 && strcmp(argv[1], "--data") == 0) ? 3 : 1;
    if (argc <= command) {
        fputs("tolvo-admin: no command\n", stderr);
        AdminCommandList(stderr);
        return 2;
    }
    const char* word = argv[command];
    /* "--help", "help" and "help COMMAND": the list, or one command's help. */
    if (IsHelp(word) || strcmp(word, "help") == 0) {
        const char* asked = argc > command + 1 ? argv[command + 1] : nullptr;
        if (!asked) {
            AdminCommandList(stdout);
            return 0;
        }
        if (strcmp(asked, "richtext") != 0) return AdminCommandHelp(asked, stdout, stderr);
        const char* help[] = {"--help"};
        return AdminRichTextCommand(1, help, stdout, stderr);
    }
    /* "COMMAND --help": that command's help ("richtext" has its own, longer one). */
    if (strcmp(word, "richtext") != 0)
        for (int i = command + 1; i < argc; ++i)
            if (IsHelp(argv[i])) return AdminCommandHelp(word, stdout, stderr);

    // "design" parses its own words: hand it "design [--data DIR] PATH FILE".
    if (strcmp(word, "design") == 0) {
        std::vector<char*> args{argv[command]};
        if (command == 3) args.insert(args.end(), {argv[1], argv[2]});
        args.insert(args.end(), argv + command + 1, argv + argc);
        args.push_back(nullptr);
        return AdminDesignCommand(static_cast<int>(args.size() - 1), args.data());
    }
    int (*run)(int, const char* const*, FILE*, FILE*) = strcmp(word, "richtext") == 0      ? AdminRichTextCommand
                                                        : strcmp(word, "export") == 0      ? AdminExportCommand
                                                        : strcmp(word, "export-view") == 0 ? AdminExportViewCommand
                                                        : strcmp(word, "import-mime") == 0 ? AdminImportMimeCommand
                                                                                           : nullptr;
    if (run) {
        std::vector<const char*> args;
        if (command == 3) args.insert(args.end(), {argv[1], argv[2]});
        args.insert(args.end(), argv + command + 1, argv + argc);
        return run(static_cast<int>(args.size()), args.data(), stdout, stderr);
    }
    if (!AdminCommandKnown(word)) {
        fprintf(stderr, "tolvo-admin: no command %s\n", word);
        AdminCommandList(stderr);
        return 2;
    }
    int rc = KorbaneConfigAdmin(argc, const_cast<const char* const*>(argv), stdout, stderr);
    if (rc >= 0) return rc;
    return VadavAdminMain(argc, const_cast<const char* const*>(argv), stdin, stdout, stderr);
}
