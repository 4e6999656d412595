/* Notes kept in memory as the file's last commit left them, so that reading
 * the same design notes again and again (every request reads its views and
 * forms) does not go back to SQLite. A kept note is used only while the
 * file's commit counter, which any connection of any process moves, is the
 * one it was read under. */
#include "store_internal.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>

namespace vadav::store {
namespace {

constexpr size_t kKeptBytesPerFile = 4u << 20;
constexpr size_t kKeptFiles = 64;
// Bigger notes (rich text, attachments) are read each time.
constexpr size_t kKeptNoteMax = 64u << 10;

struct FileNotes {
    FileIdentity identity;
    DWORD counter = 0;
    size_t bytes = 0;
    std::unordered_map<NOTEID, std::shared_ptr<const NoteImage>> notes;
    std::unordered_map<std::string, NOTEID> idsByUnid;
};

std::mutex g_lock;
std::unordered_map<std::string, FileNotes> g_files;

bool SameFile(const FileIdentity& a, const FileIdentity& b) { return a.device == b.device && a.inode == b.inode; }

}  // namespace

bool StampForKeeping(const Database& db, DWORD* stamp) {
    // Inside a transaction the connection sees what it has not committed.
    if (!db.sql || !sqlite3_get_autocommit(db.sql)) return false;
    return CommitCounter(db.fullPath, db.identity, stamp) == NOERROR;
}

std::shared_ptr<const NoteImage> KeptNote(const Database& db, NOTEID id, DWORD stamp) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto file = g_files.find(db.fullPath);
    if (file == g_files.end()) return nullptr;
    if (file->second.counter != stamp || !SameFile(file->second.identity, db.identity)) {
        g_files.erase(file);
        return nullptr;
    }
    auto it = file->second.notes.find(id);
    return it == file->second.notes.end() ? nullptr : it->second;
}

void KeepNote(const Database& db, NOTEID id, DWORD stamp, std::shared_ptr<const NoteImage> image) {
    if (!image || image->bytes > kKeptNoteMax) return;
    std::lock_guard<std::mutex> lock(g_lock);
    auto file = g_files.find(db.fullPath);
    if (file != g_files.end() && (file->second.counter != stamp || !SameFile(file->second.identity, db.identity))) {
        g_files.erase(file);
        file = g_files.end();
    }
    if (file == g_files.end()) {
        if (g_files.size() >= kKeptFiles) g_files.clear();
        file = g_files.emplace(db.fullPath, FileNotes{}).first;
        file->second.identity = db.identity;
        file->second.counter = stamp;
    }
    FileNotes& f = file->second;
    if (f.bytes + image->bytes > kKeptBytesPerFile) {
        f.notes.clear();
        f.bytes = 0;
    }
    auto [it, added] = f.notes.emplace(id, image);
    if (added) f.bytes += image->bytes;
}

bool KeptNoteId(const Database& db, const UNID& unid, DWORD stamp, NOTEID* id) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto file = g_files.find(db.fullPath);
    if (file == g_files.end() || file->second.counter != stamp || !SameFile(file->second.identity, db.identity))
        return false;
    auto it = file->second.idsByUnid.find(std::string(reinterpret_cast<const char*>(&unid), sizeof unid));
    if (it == file->second.idsByUnid.end()) return false;
    *id = it->second;
    return true;
}

void KeepNoteId(const Database& db, const UNID& unid, DWORD stamp, NOTEID id) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto file = g_files.find(db.fullPath);
    if (file == g_files.end() || file->second.counter != stamp || !SameFile(file->second.identity, db.identity))
        return;  // kept beside the notes of the same commit only
    if (file->second.idsByUnid.size() >= 4096) file->second.idsByUnid.clear();
    file->second.idsByUnid[std::string(reinterpret_cast<const char*>(&unid), sizeof unid)] = id;
}

void ForgetKeptNotes(const std::string& fullPath) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_files.erase(fullPath);
}

}  // namespace vadav::store
