/* Building a collection's index: documents chosen by the selection formula,
 * column values computed, responses hung under their parents, entries
 * sorted by the sorted columns with the platform's collation and grouped
 * under category entries, then laid out in view order. */
#include "view_internal.h"

#include "formula_api.h"
#include "formula_eval.h"
#include "formula_note.h"
#include "search_scan.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace vadav::view {

namespace {

using formula::Kind;
using formula::Value;

constexpr size_t kMaxSummaryValue = 16000;
constexpr size_t kMaxSummary = 60000;
constexpr WORD kDesignClasses = NOTE_CLASS_FORM | NOTE_CLASS_VIEW | NOTE_CLASS_FILTER | NOTE_CLASS_FIELD |
                                NOTE_CLASS_INFO | NOTE_CLASS_HELP | NOTE_CLASS_HELP_INDEX |
                                NOTE_CLASS_REPLFORMULA;

/* A document of the view before layout. */
struct Doc {
    NOTEID id = 0;
    UNID unid{};
    WORD noteClass = 0;
    bool hasParent = false;
    UNID parent{};
    std::vector<Value> values;
    std::vector<std::pair<std::string, std::vector<BYTE>>> summaryItems;  // design collection
    std::vector<int> responses;
};

/* A node of the tree before flattening: a category or a document. */
struct TreeNode {
    bool category = false;
    int doc = -1;
    int column = -1;  // category column
    Value key;
    std::vector<TreeNode> children;
};

int KindRank(Kind k) { return k == Kind::Number ? 0 : k == Kind::Time ? 1 : 2; }

int CompareScalar(const Value& a, const Value& b) {
    if (a.kind != b.kind) return KindRank(a.kind) < KindRank(b.kind) ? -1 : 1;
    switch (a.kind) {
        case Kind::Number:
            return a.num[0] < b.num[0] ? -1 : a.num[0] > b.num[0] ? 1 : 0;
        case Kind::Time: {
            double x = formula::TimeSeconds(a.time[0]), y = formula::TimeSeconds(b.time[0]);
            return x < y ? -1 : x > y ? 1 : 0;
        }
        case Kind::Text:
            return formula::CollateText(a.text[0], b.text[0], true);
        default:
            return 0;
    }
}

bool EmptyValue(const Value& v) { return v.size() == 0 || v.IsError(); }

Value First(const Value& v) { return EmptyValue(v) ? Value::Text("") : formula::Element(v, 0); }

class Builder {
public:
    Builder(store::Database& db, Collection& c) : db_(db), c_(c) {}

    STATUS Run() {
        const Design& d = c_.design;
        STATUS st = CompileAll();
        if (st) return st;
        WORD classes = d.designCollection ? kDesignClasses : NOTE_CLASS_DOCUMENT;
        st = search::ScanNotes(db_, classes, [&](store::Note& n) { return Visit(n); });
        if (st) return st;
        // Responses under their parents (in a hierarchical view); orphans drop out.
        std::map<std::array<BYTE, sizeof(UNID)>, int> byUnid;
        for (size_t i = 0; i < docs_.size(); ++i) byUnid[UnidKey(docs_[i].unid)] = (int)i;
        std::vector<int> mains;
        for (size_t i = 0; i < docs_.size(); ++i) {
            Doc& doc = docs_[i];
            if (d.hierarchy && doc.hasParent) {
                auto it = byUnid.find(UnidKey(doc.parent));
                if (it != byUnid.end() && it->second != (int)i) docs_[it->second].responses.push_back((int)i);
                continue;
            }
            mains.push_back((int)i);
        }
        for (auto& doc : docs_) SortDocs(doc.responses);
        std::vector<int> catColumns;
        for (size_t k = 0; k < d.columns.size(); ++k)
            if (d.columns[k].categorized()) catColumns.push_back((int)k);
        std::vector<TreeNode> roots = Level(mains, catColumns, 0);
        Flatten(roots, -1, 0, 0, {});
        return 0;
    }

private:
    static std::array<BYTE, sizeof(UNID)> UnidKey(const UNID& u) {
        std::array<BYTE, sizeof(UNID)> key;
        memcpy(key.data(), &u, sizeof u);
        return key;
    }

    STATUS CompileAll() {
        const Design& d = c_.design;
        for (const auto& u : d.members) members_.insert(UnidKey(u));
        if (!d.selection.empty()) {
            formula::CompileError err;
            if (!formula::Compile(d.selection, selection_, err)) return err.status;
            haveSelection_ = true;
        }
        columns_.resize(d.columns.size());
        for (size_t k = 0; k < d.columns.size(); ++k) {
            const auto& f = d.columns[k].formula;
            if (f.empty()) continue;
            formula::CompiledFormula cf;
            formula::CompileError err;
            if (!formula::ParseCompiled(f.data(), f.size(), &cf)) return ERR_VIEW_FORMAT;
            if (!formula::Compile(cf.source, columns_[k].program, err)) return err.status;
            columns_[k].compiled = true;
        }
        env_.userName = db_.access.server || db_.access.names.empty() ? "" : db_.access.names[0];
        return 0;
    }

    STATUS Visit(store::Note& note) {
        const Design& d = c_.design;
        formula::LoadedNoteDocument doc(note);
        if (d.folder) {
            UNID u;
            u.File = note.oid.File;
            u.Note = note.oid.Note;
            if (!members_.count(UnidKey(u))) return 0;
        } else if (haveSelection_) {
            formula::Outcome o = formula::Evaluate(selection_, &doc, env_);
            bool selected = o.selected;
            if (!selection_.hasSelect) selected = formula::Truth(o.result, nullptr);
            if (o.result.IsError() || !selected) return 0;
        }
        Doc out;
        out.id = note.id;
        out.unid.File = note.oid.File;
        out.unid.Note = note.oid.Note;
        out.noteClass = note.noteClass;
        out.hasParent = search::ParentUnid(note, &out.parent);
        for (size_t k = 0; k < d.columns.size(); ++k) {
            Value v;
            if (columns_[k].compiled) {
                formula::Environment env = env_;
                formula::Outcome o = formula::Evaluate(columns_[k].program, &doc, env);
                v = o.result.IsError() ? Value::Text("") : o.result;
            } else if (!doc.ReadItem(d.columns[k].itemName, v)) {
                v = Value::Text("");
            }
            out.values.push_back(std::move(v));
        }
        if (d.designCollection) {
            for (const auto& item : note.items) {
                if (item.deleted || !(item.flags & ITEM_SUMMARY || item.name[0] == '$')) continue;
                if (item.type == TYPE_COMPOSITE || item.type == TYPE_OBJECT) continue;
                std::vector<BYTE> v = store::ItemBytes(item);
                if (v.size() > kMaxSummaryValue) continue;
                std::vector<BYTE> typed{(BYTE)item.type, (BYTE)(item.type >> 8)};
                typed.insert(typed.end(), v.begin(), v.end());
                out.summaryItems.emplace_back(item.name, std::move(typed));
            }
        }
        docs_.push_back(std::move(out));
        return 0;
    }

    int CompareDocs(int a, int b) const {
        const Design& d = c_.design;
        for (size_t k = 0; k < d.columns.size(); ++k) {
            if (!d.columns[k].sorted()) continue;
            int c = CompareScalar(First(docs_[a].values[k]), First(docs_[b].values[k]));
            if (c) return d.columns[k].descending() ? -c : c;
        }
        return docs_[a].id < docs_[b].id ? -1 : docs_[a].id > docs_[b].id ? 1 : 0;
    }

    void SortDocs(std::vector<int>& v) const {
        std::stable_sort(v.begin(), v.end(), [&](int a, int b) { return CompareDocs(a, b) < 0; });
    }

    std::vector<TreeNode> Level(const std::vector<int>& docs, const std::vector<int>& catColumns,
                                size_t depth) {
        std::vector<TreeNode> out;
        if (depth == catColumns.size()) {
            std::vector<int> sorted = docs;
            SortDocs(sorted);
            for (int i : sorted) out.push_back(DocNode(i));
            return out;
        }
        int col = catColumns[depth];
        // A document with several values appears under each of them.
        std::vector<std::pair<Value, std::vector<int>>> groups;
        for (int i : docs) {
            const Value& v = docs_[i].values[col];
            size_t n = EmptyValue(v) ? 1 : v.size();
            for (size_t j = 0; j < n; ++j) {
                Value key = EmptyValue(v) ? Value::Text("") : formula::Element(v, j);
                auto it = std::find_if(groups.begin(), groups.end(),
                                       [&](const auto& g) { return CompareScalar(g.first, key) == 0; });
                if (it == groups.end())
                    groups.push_back({key, {i}});
                else if (it->second.back() != i)
                    it->second.push_back(i);
            }
        }
        bool desc = c_.design.columns[col].descending();
        std::stable_sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
            int c = CompareScalar(a.first, b.first);
            return desc ? c > 0 : c < 0;
        });
        for (auto& g : groups) {
            TreeNode cat;
            cat.category = true;
            cat.column = col;
            cat.key = g.first;
            cat.children = Level(g.second, catColumns, depth + 1);
            out.push_back(std::move(cat));
        }
        return out;
    }

    TreeNode DocNode(int i) {
        TreeNode n;
        n.doc = i;
        if (++guard_ > 100000) return n;  // a $REF cycle cannot nest endlessly
        for (int r : docs_[i].responses) n.children.push_back(DocNode(r));
        return n;
    }

    /* Lays the tree out in view order; returns the number of entries added. */
    DWORD Flatten(const std::vector<TreeNode>& nodes, int parent, WORD catDepth, WORD respDepth,
                  const std::vector<DWORD>& path) {
        DWORD added = 0;
        DWORD ordinal = 0;
        for (const auto& n : nodes) {
            if (path.size() >= MAXTUMBLERLEVELS) break;
            int index = (int)c_.entries.size();
            c_.entries.emplace_back();
            ++added;
            {
                Entry& e = c_.entries.back();
                e.parent = parent;
                e.tumblers = path;
                e.tumblers.push_back(++ordinal);
                const Design& d = c_.design;
                std::vector<std::pair<std::string, std::vector<BYTE>>> items;
                if (n.category) {
                    e.category = true;
                    e.id = NOTEID_CATEGORY;
                    e.noteClass = 0;  // no document bit: readers skip category rows by class
                    e.indent = catDepth;
                    e.values.assign(d.columns.size(), Value::Text(""));
                    e.values[n.column] = n.key;
                    items.emplace_back(ColumnName(n.column), formula::ValueToItem(n.key));
                } else {
                    const Doc& doc = docs_[n.doc];
                    e.id = doc.id;
                    e.unid = doc.unid;
                    e.noteClass = doc.noteClass;
                    e.indent = respDepth;
                    e.values = doc.values;
                    if (d.designCollection) {
                        items = doc.summaryItems;
                    } else {
                        for (size_t k = 0; k < d.columns.size(); ++k) {
                            std::vector<BYTE> v = formula::ValueToItem(doc.values[k]);
                            if (v.size() <= kMaxSummaryValue)
                                items.emplace_back(ColumnName((int)k), std::move(v));
                        }
                    }
                }
                size_t total = sizeof(ITEM_TABLE);
                std::vector<std::pair<std::string, std::vector<BYTE>>> kept;
                for (auto& it : items) {
                    total += 4 + it.first.size() + it.second.size();
                    if (total > kMaxSummary) break;
                    kept.push_back(std::move(it));
                }
                e.summary = SummaryBuffer(kept);
            }
            if (parent >= 0)
                c_.entries[parent].children.push_back(index);
            else
                c_.top.push_back(index);
            std::vector<DWORD> childPath = c_.entries[index].tumblers;
            DWORD below = n.category ? Flatten(n.children, index, catDepth + 1, respDepth, childPath)
                                     : Flatten(n.children, index, catDepth, respDepth + 1, childPath);
            c_.entries[index].descendants = below;
            added += below;
        }
        return added;
    }

    std::string ColumnName(int k) const {
        const auto& name = c_.design.columns[k].itemName;
        return name.empty() ? std::string(1, '$').append(std::to_string(k)) : name;
    }

    struct ColumnProgram {
        formula::Program program;
        bool compiled = false;
    };

    store::Database& db_;
    Collection& c_;
    formula::Program selection_;
    bool haveSelection_ = false;
    std::vector<ColumnProgram> columns_;
    formula::Environment env_;
    std::vector<Doc> docs_;
    std::set<std::array<BYTE, sizeof(UNID)>> members_;
    size_t guard_ = 0;
};

}  // namespace

STATUS Build(store::Database& db, Collection& c) {
    c.entries.clear();
    c.top.clear();
    try {
        return Builder(db, c).Run();
    } catch (const std::bad_alloc&) {
        c.entries.clear();
        c.top.clear();
        return ERR_MEMORY;
    }
}

}  // namespace vadav::view
