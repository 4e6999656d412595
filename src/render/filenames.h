/* The files a rendering writes for its pictures and attachments: the rule
 * that turns a stored name into one file name, the QueryExportNames event
 * that lets the caller rename a file, and the folders a path leads through. */
#ifndef TOLVO_RENDER_FILENAMES_H
#define TOLVO_RENDER_FILENAMES_H

#include <string>
#include <string_view>

#include "render/render.h"

/* The longest file path and link a rendering writes a file under. */
constexpr size_t kRenderPathLimit = 511;

/* A stored name as one file name: folder separators become '_'. */
std::string RenderFileName(std::string_view name);

/* The QueryExportNames event with kind, path and url: raised on the
 * exporting collection, else on the rendering's chunk; an answer replaces
 * the path, the link or both. Nothing happens without a handler. */
void RaiseExportNames(xml_properties_info* ctx, const std::string& kind, std::string& path, std::string& url);

/* Makes the folders path leads through (every level before its last '/'),
 * below the allowed output folders only; false when one cannot be made. */
bool MakePathFolders(const std::string& path);

#endif
