// tolvo-admin: the stand-in's administration tool (databases, access control
// lists, directory users, groups and servers, note listings, design elements,
// rich-text chunks, item exports and the configuration database). The work is done in functions tests can call.
#include "design_cmd.h"
#include "export_cmd.h"
#include "richtext_cmd.h"

#include <vadav/database.h>

#include <cstdio>
#include <cstring>
#include <vector>

int KorbaneConfigAdmin(int argc, const char* const* argv, FILE* out, FILE* err);

int main(int argc, char** argv) {
    // "design" parses its own words: hand it "design [--data DIR] PATH FILE".
    int command = (argc > 2 && strcmp(argv[1], "--data") == 0) ? 3 : 1;
    if (argc > command && strcmp(argv[command], "design") == 0) {
        std::vector<char*> args{argv[command]};
        if (command == 3) args.insert(args.end(), {argv[1], argv[2]});
        args.insert(args.end(), argv + command + 1, argv + argc);
        args.push_back(nullptr);
        return AdminDesignCommand(static_cast<int>(args.size() - 1), args.data());
    }
    const char* word = argc > command ? argv[command] : "";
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
    int rc = KorbaneConfigAdmin(argc, const_cast<const char* const*>(argv), stdout, stderr);
    if (rc >= 0) return rc;
    return VadavAdminMain(argc, const_cast<const char* const*>(argv), stdin, stdout, stderr);
}
