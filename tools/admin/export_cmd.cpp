// tolvo-admin export: connects a document's rich-text item and writes its
// note as an iCalendar file (a new file; an existing one is never replaced).
#include "export_cmd.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <vadav/env.h>

#include "config_admin.h"

#include "base/status.h"
#include "export/export.h"
#include "filter/filter.h"
#include "item/rtitem.h"
#include "session/session.h"

using tolvo::config::Report;

namespace {

const char kUsage[] =
    "usage: tolvo-admin [--data DIR] export DB NOTE ITEM --ics OUT [--props TEXT] [--user NAME]\n"
    "       tolvo-admin [--data DIR] export DB NOTE ITEM --mime OUT [--props TEXT] [--user NAME]\n";

struct Options {
    const char* data = nullptr;
    const char* positional[3] = {};
    const char* ics = nullptr;
    const char* mime = nullptr;
    const char* props = "";
    const char* user = nullptr; /* null: the server itself */
};

bool Parse(int argc, const char* const* argv, Options* o, FILE* err) {
    int count = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        const char** slot = strcmp(a, "--data") == 0    ? &o->data
                            : strcmp(a, "--ics") == 0   ? &o->ics
                            : strcmp(a, "--mime") == 0  ? &o->mime
                            : strcmp(a, "--props") == 0 ? &o->props
                            : strcmp(a, "--user") == 0  ? &o->user
                                                        : nullptr;
        if (slot) {
            if (!next) {
                fprintf(err, "%s needs a value\n", a);
                return false;
            }
            *slot = next;
            ++i;
        } else if (a[0] == '-' && a[1] == '-') {
            fprintf(err, "unknown option %s\n", a);
            return false;
        } else if (count < 3) {
            o->positional[count++] = a;
        } else {
            fprintf(err, "too many arguments\n");
            return false;
        }
    }
    if (count < 3) return false;
    if ((!o->ics || !*o->ics) == (!o->mime || !*o->mime)) {
        fprintf(err, "name one output: --ics OUT or --mime OUT\n");
        return false;
    }
    return true;
}

}  // namespace

int AdminExportCommand(int argc, const char* const* argv, FILE* out, FILE* err) {
    Options o;
    if (!Parse(argc, argv, &o, err)) {
        fputs(kUsage, err);
        return 2;
    }
    if (STATUS st = VadavInit(o.data)) return Report(err, st, "data directory");
    WireFilter();
    auto session = std::make_unique<LSXLsiSession>();
    if (STATUS started = session->Start()) return Report(err, started, "the session could not start");
    if (o.user && strlen(o.user) >= sizeof session->user_name) {
        fprintf(err, "tolvo-admin: the user name is too long\n");
        return 2;
    }
    if (o.user)
        snprintf(session->user_name, sizeof session->user_name, "%s", o.user);
    else
        session->server_identity = 1;
    auto item = std::make_unique<OrvekRTItem>(session.get());
    const WORD status = item->Connect(nullptr, o.positional[0], o.positional[1], o.positional[2], 0, nullptr);
    if (status || !item->is_connected)
        return Report(err, status ? status : kItemNotFound,
                      std::string("cannot connect ") + o.positional[2] + " in " + o.positional[0]);
    if (o.mime) {
        /* the MIME writer checks and makes the file itself; an .mbox is appended to */
        std::string props = o.props;
        props.resize(props.size() + 64, '\0');
        ExportToMIME(item.get(), o.mime, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr);
        if (item->last_status) {
            return Report(err, item->last_status,
                          std::string("cannot write ") + o.mime +
                              ": the path must be a new file (or an .mbox) in an output folder");
        }
        fprintf(out, "wrote %s\n", o.mime);
        item.reset();
        return 0;
    }
    const int fd = open(o.ics, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        fprintf(err, "cannot create %s: %s (the output must be a new file)\n", o.ics, strerror(errno));
        if (fd >= 0) close(fd);
        return 1;
    }
    DWORD header = 1;
    SaveAsICSInternal(item.get(), o.ics, nullptr, o.props, 0, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, 0,
                      file, &header, nullptr, 1);
    const bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed) {
        fprintf(err, "cannot write %s\n", o.ics);
        unlink(o.ics);
        return 1;
    }
    fprintf(out, "wrote %s\n", o.ics);
    item.reset();
    return 0;
}
