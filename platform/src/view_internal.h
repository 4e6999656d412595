/* Collections inside the stand-in: the parsed view design, the built index
 * (entries in view order with their tree), and the handle table. Shared by
 * view_design.cpp, view_build.cpp and view_api.cpp. */
#ifndef VADAV_VIEW_INTERNAL_H
#define VADAV_VIEW_INTERNAL_H

#include "formula_engine.h"
#include "store_internal.h"

#include <vadav/view.h>

#include <memory>
#include <string>
#include <vector>

namespace vadav::view {

struct Column {
    std::string itemName;
    std::string title;
    WORD flags1 = 0;
    std::vector<BYTE> formula;  // compiled; empty: the item itself
    bool sorted() const { return flags1 & VCF1_M_Sort; }
    bool categorized() const { return (flags1 & VCF1_M_Sort) && (flags1 & VCF1_M_SortCategorize); }
    bool descending() const { return flags1 & VCF1_M_SortDescending; }
};

struct Design {
    bool designCollection = false;
    NOTEID noteId = 0;
    UNID unid{};
    std::string title;
    std::string selection;  // formula source; empty selects every document
    bool hierarchy = true;
    bool folder = false;        // documents are the members, not a selection
    std::vector<UNID> members;  // of a folder
    std::vector<Column> columns;
};

struct Entry {
    NOTEID id = 0;  // NOTEID_CATEGORY for categories
    UNID unid{};
    WORD noteClass = 0;
    WORD indent = 0;  // response depth, or category depth
    bool category = false;
    int parent = -1;  // index of the parent entry (category or document), -1 at the top
    std::vector<int> children;
    DWORD descendants = 0;
    std::vector<DWORD> tumblers;         // position
    std::vector<BYTE> summary;           // ITEM_TABLE of the entry's column values (type words included)
    std::vector<formula::Value> values;  // per column
};

struct Collection {
    HCOLLECTION handle = 0;
    DBHANDLE viewDb = NULLHANDLE;
    NOTEID viewNoteId = 0;
    DBHANDLE dataDb = NULLHANDLE;
    std::string dataPath;            // the data database's file, whose changes are counted
    unsigned long long builtAt = 0;  // change count when built
    Design design;
    std::vector<Entry> entries;  // view order
    std::vector<int> top;        // indices of level-0 entries
};

/* Changes (note saves and deletions) seen so far in a database file. */
unsigned long long ChangeCount(const std::string& fullPath);

/* Reads a view design note; ERR_VIEW_FORMAT when it cannot be read. */
STATUS LoadDesign(const store::Note& viewNote, Design* out);
/* The pseudo-design of the design collection: title, flags, comment columns. */
Design DesignCollectionDesign();
/* Builds the entries of the collection from the data database (lock held). */
STATUS Build(store::Database& db, Collection& c);
/* What a built collection is kept under: the view, the data database and
 * both handles' access, with the databases' change counts when stamped. */
struct BuildKey {
    std::string key;
    DWORD dataCounter = 0;
    DWORD viewCounter = 0;
    unsigned long long viewChanges = 0;
};
/* Stamps a build about to start (lock held); false when the databases'
 * counters cannot be read and the build must not be kept. */
bool BuildStamp(const store::Database& viewDb, NOTEID viewNoteId, const store::Database& dataDb, BuildKey* out);
/* Copies a kept build still valid for the stamp into c (design, entries,
 * top, data path, build count); false when there is none. */
bool TakeKeptBuild(const BuildKey& stamp, Collection* c);
/* Keeps a finished build under its stamp (small views only, bounded). */
void KeepBuild(const BuildKey& stamp, const Collection& c);

/* Folder members from a "$FolderMembers" value (without its type word). */
std::vector<UNID> FolderMembers(const std::vector<BYTE>& value);

/* The summary buffer of named values (ITEM_TABLE layout). */
std::vector<BYTE> SummaryBuffer(const std::vector<std::pair<std::string, std::vector<BYTE>>>& items);

}  // namespace vadav::view

#endif
