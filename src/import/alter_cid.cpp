/* Mode 6 of the tree alteration: the images of cid: references written to
 * files of a directory from the note's image parts, and the references
 * (img sources, cell and block backgrounds, style urls) pointed at them.
 * Only a base name is ever written, created new inside the directory. */
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <vadav/env.h>

#include "import/alter.h"
#include "import/css.h"
#include "records/chunkproc.h"
#include "session/outpaths.h"
#include "session/props.h"

namespace {

struct cid_name {
    std::string name;
    const char* suffix;
};

/* Name and suffix of the text after "cid:": "_a_" names without a "."
 * are icons of the renderer and take ".gif". */
cid_name NameOfCid(const char* rest) {
    if (strncasecmp(rest, "_a_", 3) != 0 || std::strchr(rest + 3, '.')) return {rest, ""};
    return {rest + 3, ".gif"};
}

/* The last part of a name; empty for ".", ".." or nothing. */
std::string BaseName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) return std::string();
    return base;
}

const image_packet* MatchingPacket(const image_packet* packet, const std::string& name) {
    for (; packet && packet->content_id && packet->content_id[0]; packet = packet->next)
        if (name == packet->content_id) return packet;
    return nullptr;
}

void Refuse(HTMLImportContext* ctx, const char* what, const char* value) {
    ctx->convert_status = kNotFound;
    AddInLogMessageText("HTML alteration: cid reference '%.64s' %s; left as it was", kNotFound, value, what);
}

/* Writes the part's data to a new file; an existing file is kept. */
void WritePacket(const image_packet* packet, const std::string& path) {
    STATUS status = kOK;
    FILE* file = CreateConfinedFile(path.c_str(), &status);
    if (!file) {
        if (status != kFileIO)
            AddInLogMessageText("HTML alteration: image file '%.256s' lies outside the output folders", status,
                                path.c_str());
        return;
    }
    const bool written = std::fwrite(packet->data, 1, packet->data_length, file) == packet->data_length;
    if (std::fclose(file) != 0 || !written) {
        std::remove(path.c_str());
        AddInLogMessageText("HTML alteration: image file '%.256s' could not be written", kFileIO, path.c_str());
    }
}

bool SetValue(HTMLImportContext* ctx, AttVal* attribute, const std::string& value) {
    if (value.size() >= ALTER_TEXT_SIZE) {
        Refuse(ctx, "gives a value that is too long", attribute->value);
        return false;
    }
    if (!ReplaceAttributeValue(attribute, value.c_str())) {
        ctx->convert_status = kNoMemory;
        return false;
    }
    return true;
}

/* The file a cid: reference names, written from its part into the directory
 * (argument A), and the reference's new value: the file's name relative to
 * the page, as the page names its other pictures. Empty (and refused) when
 * the reference names no file. */
std::string CidFileReference(chunkproc_info* generation, HTMLImportContext* ctx, const std::string& rest,
                             const char* value) {
    cid_name cid = NameOfCid(rest.c_str());
    const image_packet* packet =
        MatchingPacket(static_cast<const image_packet*>(generation->pointer_operand2), cid.name);
    if (packet && packet->second_name && packet->second_name[0]) {
        cid.name = packet->second_name;
        cid.suffix = std::strchr(packet->second_name, '.') ? "" : PictureSuffixOfType(packet->image_type);
    }
    const std::string base = BaseName(cid.name);
    if (base.empty()) {
        Refuse(ctx, "names no file", value);
        return std::string();
    }
    const char* directory = static_cast<const char*>(generation->pointer_operand1);
    if (!directory) directory = "";
    std::string path = directory;
    if (path.empty() || path.back() != '/') path += '/';
    path += base;
    path += cid.suffix;
    if (path.size() >= ALTER_TEXT_SIZE) {
        Refuse(ctx, "gives a path that is too long", value);
        return std::string();
    }
    if (packet && packet->data && packet->data_length) WritePacket(packet, path);
    const char* slash = std::strrchr(directory, '/');
    return slash ? path.substr((size_t)(slash - directory) + 1) : path;
}

}  // namespace

bool AlterCidImage(chunkproc_info* generation, HTMLImportContext* ctx, Node* node) {
    AttVal* source = nullptr;
    for (AttVal* a = node->attributes; a && !source; a = a->next)
        if (a->attribute && a->value && strcasecmp(a->attribute, "src") == 0 && strncasecmp(a->value, "cid:", 4) == 0)
            source = a;
    if (!source) return false;
    const std::string value = CidFileReference(generation, ctx, source->value + 4, source->value);
    if (!value.empty() && SetValue(ctx, source, value)) generation->references_rewritten = 1;
    return true;
}

/* Backgrounds name their pictures as images do: the file is written beside
 * the page and named relative to it (a folder's path would leave the page
 * pointing at this machine and the picture unwritten). */
bool AlterCidAttributes(chunkproc_info* generation, HTMLImportContext* ctx, Node* node) {
    bool rewritten = false;
    for (AttVal* a = node->attributes; a; a = a->next) {
        if (!a->attribute || !a->value) continue;
        if (strcasecmp(a->attribute, "background") == 0 && strncasecmp(a->value, "cid:", 4) == 0) {
            const std::string value = CidFileReference(generation, ctx, a->value + 4, a->value);
            if (!value.empty() && SetValue(ctx, a, value)) rewritten = true;
            continue;
        }
        if (strcasecmp(a->attribute, "style") != 0) continue;
        /* each url() that names a cid:, quoted or not, blanks around it */
        std::string value;
        const char* from = a->value;
        bool found = false, changed = false;
        for (const char* at = stristr(from, "url("); at; at = stristr(from, "url(")) {
            const char* close = nullptr;
            const std::string address = CssUrlAddress(at + 4, &close);
            if (strncasecmp(address.c_str(), "cid:", 4) != 0) {
                value.append(from, (size_t)(close - from));
                from = close;
                continue;
            }
            found = true;
            const std::string file = CidFileReference(generation, ctx, address.substr(4), a->value);
            if (file.empty()) break;
            value.append(from, (size_t)(at + 4 - from));
            value += file;
            value += ')';
            from = close;
            changed = true;
        }
        if (!found) continue;
        if (changed) {
            value += from;
            if (SetValue(ctx, a, value)) rewritten = true;
        }
        break;
    }
    if (rewritten) generation->references_rewritten = 1;
    return rewritten;
}

const char* PictureSuffixOfType(WORD type) {
    switch (type) {
    case 2:
        return ".jpg";
    case 3:
        return ".png";
    case 4:
        return ".PNG";
    default:
        return ".gif";
    }
}
