/* Built collections kept for the next open: a view is built again only when
 * its data or design database changed or the opener reads with other names,
 * as the platform's view index is kept rather than rebuilt per open. */
#include "view_internal.h"

#include <list>
#include <mutex>

namespace vadav::view {
namespace {

constexpr size_t kKeptBuilds = 32;
// Larger views are built per open: copying them out would cost about as much.
constexpr size_t kKeptEntriesMax = 20000;

struct KeptBuild {
    std::string key;
    DWORD dataCounter = 0;
    DWORD viewCounter = 0;
    unsigned long long viewChanges = 0;
    Collection built;  // design, entries, top, dataPath, builtAt
};

std::mutex g_keptMutex;
std::list<KeptBuild> g_kept;  // most recently used first

void AppendAccess(std::string& key, const store::Access& a) {
    key += a.server ? "\nS" : "\nU";
    key += std::to_string(a.level) + '/' + std::to_string(a.flags);
    for (const std::string& n : a.names) {
        key += '\n';
        key += n;
    }
}

}  // namespace

bool BuildStamp(const store::Database& viewDb, NOTEID viewNoteId, const store::Database& dataDb, BuildKey* out) {
    out->key = viewDb.fullPath;
    out->key += '\n';
    out->key += std::to_string(viewNoteId);
    out->key += '\n';
    out->key += dataDb.fullPath;
    AppendAccess(out->key, viewDb.access);
    out->key += '\n';
    AppendAccess(out->key, dataDb.access);
    out->viewChanges = ChangeCount(viewDb.fullPath);
    // Commit counters of any connection in any process; without them (or
    // inside a transaction) nothing is kept or reused.
    return store::StampForKeeping(dataDb, &out->dataCounter) && store::StampForKeeping(viewDb, &out->viewCounter);
}

bool TakeKeptBuild(const BuildKey& stamp, Collection* c) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (it->key != stamp.key) continue;
        if (it->dataCounter != stamp.dataCounter || it->viewCounter != stamp.viewCounter ||
            ChangeCount(it->built.dataPath) != it->built.builtAt || it->viewChanges != stamp.viewChanges) {
            g_kept.erase(it);
            return false;
        }
        c->design = it->built.design;
        c->entries = it->built.entries;
        c->top = it->built.top;
        c->dataPath = it->built.dataPath;
        c->builtAt = it->built.builtAt;
        g_kept.splice(g_kept.begin(), g_kept, it);
        return true;
    }
    return false;
}

void KeepBuild(const BuildKey& stamp, const Collection& c) {
    if (c.entries.size() > kKeptEntriesMax) return;
    try {
        KeptBuild kept;
        kept.key = stamp.key;
        kept.dataCounter = stamp.dataCounter;
        kept.viewCounter = stamp.viewCounter;
        kept.viewChanges = stamp.viewChanges;
        kept.built.design = c.design;
        kept.built.entries = c.entries;
        kept.built.top = c.top;
        kept.built.dataPath = c.dataPath;
        kept.built.builtAt = c.builtAt;
        std::lock_guard<std::mutex> lock(g_keptMutex);
        for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
            if (it->key == kept.key) {
                g_kept.erase(it);
                break;
            }
        g_kept.push_front(std::move(kept));
        if (g_kept.size() > kKeptBuilds) g_kept.pop_back();
    } catch (const std::bad_alloc&) {
        // Not kept: the next open builds again.
    }
}

}  // namespace vadav::view
