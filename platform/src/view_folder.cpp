/* Folders: adding and removing documents (by note ID table) in a folder
 * note's member list, and counting its members. */
#include "view_internal.h"

#include <vadav/idtable.h>
#include <vadav/item.h>
#include <vadav/memory.h>
#include <vadav/note.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace vadav;

bool SameUnid(const UNID& a, const UNID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

/* Opens the folder note and reads its members; ERR_NOT_FOUND for a non-folder. */
STATUS OpenFolder(DBHANDLE db, NOTEID id, NOTEHANDLE* note, std::vector<UNID>* members) {
    STATUS st = NSFNoteOpen(db, id, 0, note);
    if (st) return st;
    WORD cls = 0;
    NSFNoteGetInfo(*note, _NOTE_CLASS, &cls);
    char flags[64] = {0};
    NSFItemGetText(*note, "$Flags", flags, sizeof flags);
    if (!(cls & NOTE_CLASS_VIEW) || !std::strchr(flags, 'F')) {
        NSFNoteClose(*note);
        *note = NULLHANDLE;
        return ERR_NOT_FOUND;
    }
    BLOCKID item{}, value{};
    WORD type = 0;
    DWORD length = 0;
    if (NSFItemInfo(*note, "$FolderMembers", 14, &item, &type, &value, &length) == 0 &&
        type == TYPE_NOTEREF_LIST && length >= 2) {
        const BYTE* p = static_cast<const BYTE*>(OSLockBlock(value));
        *members = view::FolderMembers(std::vector<BYTE>(p + 2, p + length));
        OSUnlockBlock(value);
    }
    return 0;
}

STATUS Change(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DHANDLE hTable, bool add) {
    if (hFolderDB == NULLHANDLE) hFolderDB = hDataDB;
    DWORD size = 0;
    if (hTable == NULLHANDLE || OSMemGetSize(hTable, &size)) return ERR_IDTABLE_INVALID;
    NOTEHANDLE folder = NULLHANDLE;
    std::vector<UNID> members;
    STATUS st = OpenFolder(hFolderDB, folderNoteID, &folder, &members);
    if (st) return st;
    NOTEID id;
    for (BOOL first = TRUE; IDScan(hTable, first, &id); first = FALSE) {
        ORIGINATORID oid;
        if (NSFDbGetNoteInfo(hDataDB, id, &oid, nullptr, nullptr)) continue;
        UNID u;
        u.File = oid.File;
        u.Note = oid.Note;
        auto it = std::find_if(members.begin(), members.end(), [&](const UNID& m) { return SameUnid(m, u); });
        if (add && it == members.end()) members.push_back(u);
        if (!add && it != members.end()) members.erase(it);
    }
    if (members.size() > (0xFFF0 - 2) / sizeof(UNID)) {
        NSFNoteClose(folder);
        return ERR_LIST_FULL;
    }
    std::vector<BYTE> value(2 + members.size() * sizeof(UNID));
    value[0] = (BYTE)members.size();
    value[1] = (BYTE)(members.size() >> 8);
    if (!members.empty()) std::memcpy(value.data() + 2, members.data(), members.size() * sizeof(UNID));
    st = NSFItemDelete(folder, "$FolderMembers", 14);
    if (ERR(st) == ERR_ITEM_NOT_FOUND) st = 0;
    if (!st)
        st = NSFItemAppend(folder, 0, "$FolderMembers", 14, TYPE_NOTEREF_LIST, value.data(),
                           (DWORD)value.size());
    if (!st) st = NSFNoteUpdate(folder, 0);
    NSFNoteClose(folder);
    return st;
}

}  // namespace

STATUS FolderDocAdd(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DHANDLE hTable,
                    DWORD dwFlags) {
    (void)dwFlags;
    return Change(hDataDB, hFolderDB, folderNoteID, hTable, true);
}

STATUS FolderDocRemove(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DHANDLE hTable,
                       DWORD dwFlags) {
    (void)dwFlags;
    return Change(hDataDB, hFolderDB, folderNoteID, hTable, false);
}

STATUS FolderDocCount(DBHANDLE hDataDB, DBHANDLE hFolderDB, NOTEID folderNoteID, DWORD dwFlags,
                      DWORD* retCount) {
    (void)dwFlags;
    if (hFolderDB == NULLHANDLE) hFolderDB = hDataDB;
    NOTEHANDLE folder = NULLHANDLE;
    std::vector<UNID> members;
    STATUS st = OpenFolder(hFolderDB, folderNoteID, &folder, &members);
    if (st) return st;
    NSFNoteClose(folder);
    if (retCount) *retCount = (DWORD)members.size();
    return 0;
}
