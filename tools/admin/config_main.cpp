// tolvo-admin's config-* commands: the configuration database of Korbane
// Tolvo (create it, add and change server, database, form and view entries,
// list them). The design and the commands live in the tolvoconfigdb library.
#include "config_admin.h"

#include <vadav/env.h>

#include <string>
#include <vector>

// Returns -1 when argv holds no config-* command (the stand-in's commands
// then run), else the exit code.
int KorbaneConfigAdmin(int argc, const char* const* argv, FILE* out, FILE* err) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    std::string data;
    if (args.size() >= 2 && args[0] == "--data") {
        data = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0].compare(0, 7, "config-") != 0) return -1;
    STATUS st = VadavInit(data.empty() ? nullptr : data.c_str());
    if (st) return tolvo::config::Report(err, st, "data directory " + (data.empty() ? "($VADAV_DATA or ./data)" : data));
    return tolvo::config::RunCommand(args, out, err);
}
