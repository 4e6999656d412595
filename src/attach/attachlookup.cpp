/* Reading an attachment's bytes through the extraction callback. */
#include "attach/attach_internal.h"

#include <string.h>
#include <strings.h>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/handles.h"
#include "base/status.h"

namespace {

struct ReadContext {
    std::string* bytes;
    DWORD limit;
};

STATUS CollectPiece(const BYTE* piece, DWORD length, void* context) {
    auto* read = static_cast<ReadContext*>(context);
    if (read->bytes->size() + length > read->limit) return kNoMemory;
    read->bytes->append(reinterpret_cast<const char*>(piece), length);
    return kOK;
}

}  // namespace

STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit) {
    ReadContext read{bytes, limit};
    bytes->clear();
    return NSFNoteExtractWithCallback(note, item, nullptr, 0, CollectPiece, &read);
}
