/* Reading an attachment's bytes through the extraction callback, and the
 * log line of a failed read. */
#include "attach/attach_internal.h"

#include <string.h>
#include <strings.h>

#include <vadav/item.h>
#include <vadav/memory.h>

#include <vadav/env.h>

#include "base/handles.h"
#include "base/status.h"
#include "session/ids.h"
#include "session/lmbcs.h"
#include "session/session.h"

namespace {

struct ReadContext {
    std::string* bytes;
    DWORD limit;
};

STATUS CollectPortion(const BYTE* portion, DWORD length, void* context) {
    auto* read = static_cast<ReadContext*>(context);
    if (read->bytes->size() + length > read->limit) return kNoMemory;
    read->bytes->append(reinterpret_cast<const char*>(portion), length);
    return kOK;
}

}  // namespace

STATUS ReadAttachmentBytes(NOTEHANDLE note, BLOCKID item, std::string* bytes, DWORD limit) {
    ReadContext read{bytes, limit};
    bytes->clear();
    return NSFNoteExtractWithCallback(note, item, nullptr, 0, CollectPortion, &read);
}

const char* EngineTitle(LSXLsiSession* session) {
    return session && session->product_name[0] ? session->product_name : "Korbane Tolvo";
}

void LogAttachmentReadError(LSXLsiSession* session, STATUS status, const char* name, NOTEHANDLE note) {
    char unid[UNID_TEXT_SIZE];
    AddInLogMessageText("%s: Error reading attached file %s in %s", status, EngineTitle(session),
                        LoggedText(name).c_str(), UNIDStringFromNote(note, unid));
}
