/* Import and export filter lookup over the numbered vadav.ini entries, the
 * unavailable filter entry points, and library loading for configured
 * libraries only. */
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/bitmap.h>
#include <vadav/env.h>

#include "attach/attach_internal.h"
#include "attach/filters.h"
#include "base/status.h"
#include "records/chunkproc.h"
#include "session/session.h"

namespace {

// Looks filters up by reading numbered environment entries one by one and cutting them at their
// commas. DetermineImportExportDLL takes the first entry that contains the extension and copies
// two of its fields out. LoadModuleForLibrary goes the other way: it loads a name only if
// ConfiguredLibrary finds it as the library of some entry. Nothing is cached, so each lookup reads
// the entries afresh.
constexpr int kLastEntry = 99;
// Counts the dot, so at most 14 characters after it are used when the extension is cut from a file
// name.
constexpr size_t kExtensionMax = 15;
constexpr WORD kEntryBuffer = 4096;

/* The text from the start of field index (0-based) to the next comma. */
std::string Field(const char* value, int index) {
    // For "a,b,c,d" index 2 passes two commas and gives "c". With too few commas the result is
    // empty, and the last field runs to the end of the value.
    const char* at = value;
    for (int i = 0; i < index; ++i) {
        at = strchr(at, ',');
        if (!at) return std::string();
        ++at;
    }
    const char* end = strchr(at, ',');
    return end ? std::string(at, size_t(end - at)) : std::string(at);
}

void CopyField(char* out, const std::string& text) {
    if (!out) return;
    const size_t n = text.size() < FILTER_FIELD_SIZE - 1 ? text.size() : FILTER_FIELD_SIZE - 1;
    memcpy(out, text.data(), n);
    out[n] = '\0';
}

/* The library is the third field of an import or export filter entry. */
bool ConfiguredLibrary(const char* library) {
    std::string value;
    for (const char* form : {"EDITIMP%d", "EDITEXP%d"}) {
        for (int n = 1; n <= kLastEntry; ++n) {
            char name[16];
            snprintf(name, sizeof name, form, n);
            value.assign(kEntryBuffer, '\0');
            // The comparison is exact, case included, unlike the search for an extension below.
            if (OSGetEnvironmentString(name, &value[0], kEntryBuffer) && Field(value.c_str(), 2) == library)
                return true;
        }
    }
    return false;
}

}  // namespace

int DetermineImportExportDLL(LSXLsiSession*, const char* fileName, char* library, char* second, int import,
                             int isExtension) {
    if (!fileName) return 0;
    std::string extension;
    if (isExtension) {
        extension = fileName;
    } else {
        const char* dot = strrchr(fileName, '.');
        if (!dot) return 0;
        // Taken from the last dot, so "notes.tar.gz" gives ".GZ" once upper-cased.
        extension.assign(dot, strnlen(dot, kExtensionMax));
        for (char& c : extension) c = char(toupper(static_cast<unsigned char>(c)));
    }
    if (extension.empty()) return 0;
    std::string value(kEntryBuffer, '\0');
    for (int n = 1; n <= kLastEntry; ++n) {
        char name[16];
        snprintf(name, sizeof name, import ? "EDITIMP%d" : "EDITEXP%d", n);
        value.assign(kEntryBuffer, '\0');
        if (!OSGetEnvironmentString(name, &value[0], kEntryBuffer)) continue;
        const char* text = value.c_str();
        // Case is ignored here, so an extension handed in ready made needs no upper-casing.
        if (!strcasestr(text, extension.c_str())) continue;
        const char* comma = strchr(text, ',');
        // Two commas are needed for a third field to exist. The fourth may be missing, in which
        // case second receives an empty string.
        if (!comma || !strchr(comma + 1, ',')) continue;
        CopyField(library, Field(text, 2));
        CopyField(second, Field(text, 3));
        return 1;
    }
    return 0;
}

STATUS ExportFile(LSXLsiSession* session, const void*, const void*, const void*, const void*, const void*) {
    AddInLogMessageText("%s: Export functionality unavailable in Linux version", 0, EngineTitle(session));
    return kBadArgument;
}

STATUS ImportFile(chunkproc_info* state, const char*, const char*, const char*, const char*, WORD) {
    AddInLogMessageText("%s: Import functionality unavailable in Linux version", 0,
                        EngineTitle(state ? state->session : nullptr));
    return kBadArgument;
}

STATUS LoadModuleForLibrary(const char* library, void** module) {
    if (!library || !*library || !module) return kNotFound;
    /* Only a library a filter entry of vadav.ini names: a request never picks code to load. */
    if (!ConfiguredLibrary(library)) return kNotFound;
    return OSLoadLibrary(library, 0, module, nullptr);
}
