// The signatures of imported records as one blank-separated line ("text" for
// a CDTEXT with text, "empty" for one without): the golden form of the
// section, layer and link tables.
#ifndef TOLVO_TESTS_IMPORT_RECORD_DUMP_H
#define TOLVO_TESTS_IMPORT_RECORD_DUMP_H

#include <cstdio>
#include <string>
#include <vector>

#include "../chunk/item_fixture.h"

namespace tolvo::test {

inline std::string SignatureDump(const std::vector<Rec>& records) {
    std::string out;
    char word[16];
    for (const Rec& r : records) {
        if (r.signature == SIG_CD_TEXT)
            snprintf(word, sizeof word, "%s", r.host.size() > 8 ? "text" : "empty");
        else
            snprintf(word, sizeof word, "%X", unsigned(r.signature));
        out += (out.empty() ? "" : " ") + std::string(word);
    }
    return out;
}

inline bool RecordHolds(const Rec& r, const std::string& part) {
    return std::string(r.host.begin(), r.host.end()).find(part) != std::string::npos;
}

}  // namespace tolvo::test

#endif
