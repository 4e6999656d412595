/* Design elements made by the session through CreateDesignNote, each
 * connected to its body item by the item's connect operation of its kind. */
#include "jsonrpc/designelements.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>

#include <vadav/env.h>
#include <vadav/paths.h>

#include "base/heap.h"
#include "base/status.h"
#include "chunk/chunk.h"
#include "item/rtitem.h"
#include "session/dbaccess.h"
#include "session/lmbcs.h"
#include "session/design.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

/* The engine's file import. */
constexpr WORD kImportFile = 2352;
constexpr size_t kPathMax = 4096;

typedef WORD (OrvekRTItem::*ConnectOperation)(const char*, const char*, const char*, const char*);

struct design_kind {
    const char* text;
    const char* pattern;
    const char* body;
    ConnectOperation connect;
};

/* In the order they are tested. */
const design_kind kKinds[] = {
    {"Form", DESIGN_PATTERN_FORM, "$Body", &OrvekRTItem::ConnectForm},
    {"Image Resource", DESIGN_PATTERN_IMAGE_RESOURCE, "$ImageData", &OrvekRTItem::ConnectImageResource},
    {"Page", DESIGN_PATTERN_PAGE, "$Body", &OrvekRTItem::ConnectPage},
    {"Shared Field", DESIGN_PATTERN_SHARED_FIELD, "$Body", &OrvekRTItem::ConnectSharedField},
    {"Subform", DESIGN_PATTERN_SUBFORM, "$Body", &OrvekRTItem::ConnectSubform},
    {"File Resource", DESIGN_PATTERN_FILE_RESOURCE, "$FileData", &OrvekRTItem::ConnectFileResource},
};

bool IsYes(const char* properties, const char* key) {
    char value[8] = {0};
    return properties && ExtractProperty_s(properties, key, value, sizeof value - 1) && strcasecmp(value, "yes") == 0;
}

/* The source file as the engine's file import takes it: a name below the
 * data directory's import folder. An absolute path passes the check of
 * files read for a caller and must lie in that folder. */
STATUS ImportName(const char* source, char* name, size_t size) {
    char resolved[kPathMax];
    if (source[0] != '/') {
        STATUS status = ConfinedPath(IMPORT_FOLDER, source, resolved, sizeof resolved);
        if (status != kOK) return status;
        if (strlen(source) >= size) return kBadPath;
        strcpy(name, source);
        return kOK;
    }
    STATUS status = ConfineInputPath(source, resolved, sizeof resolved);
    if (status != kOK) return status;
    char data[MAXPATH + 1] = {0}, root[PATH_MAX];
    if (!OSGetDataDirectory(data)) return kBadPath;
    const std::string folder = std::string(data) + "/" + IMPORT_FOLDER;
    if (!realpath(folder.c_str(), root)) return kBadPath;
    const size_t n = strlen(root);
    if (strncmp(resolved, root, n) != 0 || resolved[n] != '/' || strlen(resolved + n + 1) >= size) return kBadPath;
    strcpy(name, resolved + n + 1);
    return kOK;
}

/* The picture of a file appended after the chunk, through the engine's file
 * import with the properties as the operation's. */
WORD AppendPictureFromFile(LSXLsiSession* session, OrvekRTChunk* chunk, const char* name, const char* properties) {
    const char* held = session->operation_properties;
    session->operation_properties = properties;
    const WORD status = chunk->AlterRichText(kImportFile, 1, 0, 0, 1, name, nullptr, nullptr, nullptr);
    session->operation_properties = held;
    return status;
}

/* The image resource's picture from the file, into its body emptied. */
void AppendPicture(LSXLsiSession* session, OrvekRTItem* item, const char* name, const char* properties) {
    if (OrvekRTChunk* everything = item->DefineChunk("Everything")) {
        AppendPictureFromFile(session, everything, name, properties);
        delete everything;
    }
}

}  // namespace

OrvekRTItem* CreateDesignElement(LSXLsiSession* session, const char* kind, const char* server, const char* database,
                                 const char* name, const char* properties) {
    if (!session || !kind || !name) return nullptr;
    const design_kind* found = nullptr;
    for (const design_kind& k : kKinds)
        if (strcasecmp(kind, k.text) == 0) {
            found = &k;
            break;
        }
    if (!found) return nullptr;

    std::string element(name);
    if (IsYes(properties, "URLEncode=")) {
        for (char& c : element) {
            if (c == '\\') c = '/';
            else if (c == ' ') c = '+';
            else if (c == ':') c = '_';
        }
    }
    const bool hasProperties = properties && properties[0];
    /* An "=" of its own: the bytes of a character beyond ASCII may hold one. */
    const bool barePath = hasProperties && LMBCSFind(properties, '=') == std::string_view::npos;
    const bool overwrite = barePath || (hasProperties && IsYes(properties, "Overwrite="));

    /* The source file of a resource, read only from the allowed folders. */
    const bool image = found->body && strcmp(found->body, "$ImageData") == 0;
    const bool file = found->body && strcmp(found->body, "$FileData") == 0;
    char source[kPathMax] = {0}, resolved[kPathMax] = {0};
    if ((image || file) && hasProperties) {
        char typed[kPathMax] = {0};
        if (barePath) {
            if (strlen(properties) >= sizeof typed) return nullptr;
            strcpy(typed, properties);
        } else {
            ExtractProperty_s(properties, "SourceFile=", typed, sizeof typed - 1);
        }
        /* The file system's name, out of the property string's LMBCS. */
        const std::string named = TextFromLMBCS(typed);
        if (named.size() >= sizeof source) return nullptr;
        strcpy(source, named.c_str());
        if (source[0]) {
            const STATUS status =
                image ? ImportName(source, resolved, sizeof resolved) : ConfineInputPath(source, resolved, sizeof resolved);
            if (status != kOK) {
                AddInLogMessageText("Korbane Tolvo: source file '%s' is outside the folders files are read from",
                                    status, source);
                return nullptr;
            }
        }
    }

    OrvekRTItem* item = new (kCounted) OrvekRTItem(session);
    if (!item) return nullptr;
    /* An image with a source file replaces its earlier picture: the body
     * is emptied as for an overwrite (the element's other items stay). */
    const bool replaceBody = overwrite || (image && source[0]);
    if (CreateDesignNote(session, found->text, server, database, element.c_str(), found->pattern, found->body,
                         replaceBody ? 1 : 0, properties) != kOK) {
        delete item;
        return nullptr;
    }
    if (file && !source[0]) return item; /* unconnected, as there is nothing to store */
    const WORD status = (item->*found->connect)(server, database, element.c_str(), nullptr);
    if (status != kOK) {
        delete item;
        return nullptr;
    }
    if (image && source[0]) {
        /* Converting a bitmap's records ("ConvertBitmaps") is an engine
         * operation this build does not run: a .bmp stays as imported. */
        AppendPicture(session, item, resolved, barePath ? nullptr : properties);
    } else if (file) {
        const char* dot = strrchr(element.c_str(), '.');
        item->CreateFileResourceRichTextItem(dot ? dot + 1 : "txt", resolved);
        if (!IsYes(properties, "OverrideSave=")) item->Save();
    }
    return item;
}

OrvekRTItem* CreateForm(LSXLsiSession* session, const char* server, const char* database, const char* name,
                        const char* properties) {
    return CreateDesignElement(session, "Form", server, database, name, properties);
}
OrvekRTItem* CreateSubform(LSXLsiSession* session, const char* server, const char* database, const char* name,
                           const char* properties) {
    return CreateDesignElement(session, "Subform", server, database, name, properties);
}
OrvekRTItem* CreatePage(LSXLsiSession* session, const char* server, const char* database, const char* name,
                        const char* properties) {
    return CreateDesignElement(session, "Page", server, database, name, properties);
}
OrvekRTItem* CreateSharedField(LSXLsiSession* session, const char* server, const char* database, const char* name,
                               const char* properties) {
    return CreateDesignElement(session, "Shared Field", server, database, name, properties);
}
OrvekRTItem* CreateImageResource(LSXLsiSession* session, const char* server, const char* database,
                                 const char* name, const char* properties) {
    return CreateDesignElement(session, "Image Resource", server, database, name, properties);
}
OrvekRTItem* CreateFileResource(LSXLsiSession* session, const char* server, const char* database, const char* name,
                                const char* properties) {
    return CreateDesignElement(session, "File Resource", server, database, name, properties);
}

const char* GetDefaultForm(LSXLsiSession* session, const char* server, const char* database) {
    if (!session) return nullptr;
    memset(session->scratch, 0, 256);
    if (GetDefaultFormNameByPath(session, server, database, session->scratch) != kOK) return nullptr;
    return session->scratch;
}
