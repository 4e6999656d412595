/* The file names of a rendering's pictures and attachments, the names event
 * that may rename them, and the folders their paths lead through. */
#include "render/filenames.h"

#include <string.h>

#include <vector>

#include "attach/files.h"
#include "chunk/chunk.h"
#include "render/render_internal.h"

// Turns a stored name into one file name, offers a file's path and link to the export names
// handler, and makes the folders above a path. Separators are replaced one for one, so a/b\c
// becomes a_b_c and the length stays the same.
std::string RenderFileName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    return out;
}

void RaiseExportNames(xml_properties_info* ctx, const std::string& kind, std::string& path, std::string& url) {
    // The handler works on writable, terminated copies, so what it scribbles there is dropped; a
    // name changes through the two returned pointers, and a null one keeps the old value.
    std::vector<char> k(kind.begin(), kind.end()), p(path.begin(), path.end()), u(url.begin(), url.end());
    k.push_back('\0');
    p.push_back('\0');
    u.push_back('\0');
    const char* newPath = nullptr;
    const char* newUrl = nullptr;
    if (ctx->collection) {
        const render_collection_hooks& hooks = RenderCollectionHooks();
        if (!hooks.query_export_names) return;
        hooks.query_export_names(ctx->collection, k.data(), p.data(), u.data(), &newPath, &newUrl);
    } else if (OrvekRTChunk* chunk = ctx->chunk) {
        chunk->CleanupEventRetString(1);
        chunk->CleanupEventRetString(2);
        chunk->RaiseQueryExportNames(k.data(), p.data(), u.data());
        newPath = chunk->event_strings[0];
        newUrl = chunk->event_strings[1];
    }
    if (newPath) path = newPath;
    if (newUrl) url = newUrl;
}

bool MakePathFolders(const std::string& path) {
    // out/pics/a.png asks for out/pics, while a.png and /a.png need no folder and count as
    // success.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    return MakeDirectoryIfNecessary(path.substr(0, slash).c_str()) != 0;
}
