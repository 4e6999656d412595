/* The link-matching fronts of a chunk: one run at a time (a later one waits
 * for the session's lock word), then the item's matcher on this chunk. */
#include <vadav/env.h>

#include "base/status.h"
#include "chunk/fronts.h"
#include "item/rtitem.h"
#include "session/session.h"

namespace {

// Mode values for the item's matcher. Each public front passes one of them to the seven-argument
// LinkMatching, which does the work.
constexpr WORD kLink = 2386, kAppend = 2801, kHighlight = 2802, kInsert = 2803, kKeywords = 2804, kPopup = 2805,
               kReplace = 2806;
// The delay is in milliseconds: at most 100 waits of 100 ms, so a run gives up after about 10
// seconds.
constexpr DWORD kLockStep = 100, kLockSteps = 100;

/* The session's lock word held for one run. */
class MatchingLock {
public:
    // The session counts as busy only when it has a matcher and the state is nonzero; a state left
    // without a matcher does not block. Construction may wait, so the caller must ask held()
    // before going on.
    explicit MatchingLock(_internal_SESS* in) : in_(in) {
        for (DWORD waits = 0; in_->link_matcher && in_->link_matching_state && waits < kLockSteps; ++waits)
            AddInIdleDelay(kLockStep);
        // Tested again because the loop ends both when the lock is free and when the waits run
        // out. A lock released during the last wait is still taken.
        held_ = !(in_->link_matcher && in_->link_matching_state);
        if (held_) in_->link_matching_state = 1;
    }
    // Only the holder clears the state. A run that timed out must leave it, since it still belongs
    // to the other run.
    ~MatchingLock() {
        if (held_) in_->link_matching_state = 0;
    }
    // A copy would clear the state when it is destroyed, while the first object still counts on
    // holding it.
    MatchingLock(const MatchingLock&) = delete;
    MatchingLock& operator=(const MatchingLock&) = delete;
    bool held() const { return held_; }

private:
    _internal_SESS* in_;
    bool held_ = false;
};

}  // namespace

// Shared path of all the matching fronts. The pointers are checked first because the lock lives in
// the session's internals; the lock object then covers the whole matcher call and lets go on every
// return.
WORD OrvekRTChunk::LinkMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldname, const char* fieldname2, const char* properties, WORD mode) {
    if (!item || !session || !session->internal) return kBadArgument;
    MatchingLock lock(session->internal);
    // After a timeout the matcher is not run, and kLockTimeout is both stored in status and
    // returned.
    if (!lock.held()) {
        AddInLogMessageText("Time limit exceeded on LinkMatching lock.", kLockTimeout);
        return status = kLockTimeout;
    }
    status = 0;
    WORD result = item->LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, mode, this);
    // Only a nonzero result is copied, so a status set on this chunk during the run survives a
    // result of 0.
    if (result) status = result;
    return result;
}

// The six-argument overload does plain linking; it differs from the other fronts only in the mode
// it passes.
WORD OrvekRTChunk::LinkMatching(const char* server, const char* filePath, const char* viewName,
                                const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kLink);
}
WORD OrvekRTChunk::AppendMatching(const char* server, const char* filePath, const char* viewName,
                                  const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kAppend);
}
WORD OrvekRTChunk::HighlightMatching(const char* server, const char* filePath, const char* viewName,
                                     const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kHighlight);
}
WORD OrvekRTChunk::InsertMatching(const char* server, const char* filePath, const char* viewName,
                                  const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kInsert);
}
// Any nonzero result, a lock timeout included, becomes null, with the reason in status if the run
// got past the pointer checks. On success the text is the session's scratch buffer, which the
// paragraph fronts also overwrite, so it must be copied before the next operation.
const char* OrvekRTChunk::KeywordMatching(const char* server, const char* filePath, const char* viewName,
                                          const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kKeywords) ? nullptr
                                                                                                  : session->scratch;
}
WORD OrvekRTChunk::PopupMatching(const char* server, const char* filePath, const char* viewName,
                                 const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kPopup);
}
// The return value is that of the shared path: 0, the matcher's own result, kBadArgument or
// kLockTimeout.
WORD OrvekRTChunk::ReplaceMatching(const char* server, const char* filePath, const char* viewName,
                                   const char* fieldname, const char* fieldname2, const char* properties) {
    return LinkMatching(server, filePath, viewName, fieldname, fieldname2, properties, kReplace);
}
