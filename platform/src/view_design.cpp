/* View designs: reading a view note's "$TITLE", "$ViewFormat" and "$Formula"
 * (layouts in view.h and formula.h) into columns and a selection, and the
 * fixed design of the design collection. */
#include "view_internal.h"

#include "formula_api.h"

#include <cstring>

static_assert(sizeof(VIEW_TABLE_FORMAT) == 10 && sizeof(VIEW_COLUMN_FORMAT) == 36 &&
                  sizeof(VIEW_TABLE_FORMAT2) == 40 && sizeof(VIEW_COLUMN_FORMAT2) == 20,
              "host forms as view.h says");

namespace vadav::view {

namespace {

const store::Item* Find(const store::Note& note, const char* name) {
    for (const auto& it : note.items)
        if (!it.deleted && store::EqualNoCase(it.name, name)) return &it;
    return nullptr;
}

WORD Word(const BYTE* p) { return (WORD)(p[0] | (p[1] << 8)); }

}  // namespace

Design DesignCollectionDesign() {
    Design d;
    d.designCollection = true;
    d.hierarchy = false;
    Column title;
    title.itemName = "$TITLE";
    title.flags1 = VCF1_M_Sort;
    d.columns.push_back(title);
    return d;
}

STATUS LoadDesign(const store::Note& note, Design* out) {
    Design d;
    d.noteId = note.id;
    d.unid.File = note.oid.File;
    d.unid.Note = note.oid.Note;
    if (const store::Item* t = Find(note, "$TITLE")) {
        auto texts = store::ItemTextValues(*t);
        if (!texts.empty()) d.title = texts[0];
    }
    if (const store::Item* f = Find(note, "$Flags")) {
        auto texts = store::ItemTextValues(*f);
        d.folder = !texts.empty() && texts[0].find('F') != std::string::npos;
    }
    if (const store::Item* m = Find(note, "$FolderMembers"); m && m->type == TYPE_NOTEREF_LIST)
        d.members = FolderMembers(store::ItemBytes(*m));
    formula::CompiledFormula merged;
    bool haveMerged = false;
    if (const store::Item* f = Find(note, "$Formula")) {
        if (f->type != TYPE_FORMULA) return ERR_VIEW_FORMAT;
        std::vector<BYTE> bytes = store::ItemBytes(*f);
        if (!formula::ParseCompiled(bytes.data(), bytes.size(), &merged)) return ERR_VIEW_FORMAT;
        d.selection = merged.source;
        haveMerged = true;
    }
    if (const store::Item* vf = Find(note, "$ViewFormat")) {
        if (vf->type != TYPE_VIEW_FORMAT) return ERR_VIEW_FORMAT;
        std::vector<BYTE> v = store::ItemBytes(*vf);
        // The header is the table format's first two bytes: checked, then
        // read again as part of the table format.
        if (v.size() < VIEW_TABLE_FORMAT_SIZE) return ERR_VIEW_FORMAT;
        VIEW_FORMAT_HEADER header{};
        void* at = v.data();
        ODSReadMemory(&at, _VIEW_FORMAT_HEADER, &header, 1);
        if (header.Version != VIEW_FORMAT_VERSION) return ERR_VIEW_FORMAT;
        VIEW_TABLE_FORMAT table{};
        at = v.data();
        ODSReadMemory(&at, _VIEW_TABLE_FORMAT, &table, 1);
        d.hierarchy = !(table.Flags & VIEW_TABLE_FLAG_FLATINDEX);
        size_t pos = VIEW_TABLE_FORMAT_SIZE;
        if ((size_t)table.Columns * VIEW_COLUMN_FORMAT_SIZE > v.size() - pos) return ERR_VIEW_FORMAT;
        std::vector<VIEW_COLUMN_FORMAT> formats(table.Columns);
        if (table.Columns) ODSReadMemory(&at, _VIEW_COLUMN_FORMAT, formats.data(), table.Columns);
        pos += (size_t)table.Columns * VIEW_COLUMN_FORMAT_SIZE;
        for (const auto& cf : formats) {
            size_t need = (size_t)cf.ItemNameSize + cf.TitleSize + cf.FormulaSize + cf.ConstantValueSize;
            if (need > v.size() - pos) return ERR_VIEW_FORMAT;
            Column c;
            c.flags1 = cf.Flags1;
            c.itemName.assign(reinterpret_cast<const char*>(v.data() + pos), cf.ItemNameSize);
            pos += cf.ItemNameSize;
            c.title.assign(reinterpret_cast<const char*>(v.data() + pos), cf.TitleSize);
            pos += cf.TitleSize;
            if (cf.FormulaSize) {
                DWORD size = 0;
                if (!formula::CompiledSize(v.data() + pos, cf.FormulaSize, &size)) return ERR_VIEW_FORMAT;
                c.formula.assign(v.data() + pos, v.data() + pos + size);
            }
            pos += cf.FormulaSize + cf.ConstantValueSize;
            if (c.formula.empty() && haveMerged) {
                for (const auto& part : merged.parts)
                    if (!part.compiled.empty() && formula::NamesEqual(part.name, c.itemName)) {
                        c.formula = part.compiled;
                        break;
                    }
            }
            d.columns.push_back(std::move(c));
        }
    }
    *out = std::move(d);
    return 0;
}

std::vector<UNID> FolderMembers(const std::vector<BYTE>& v) {
    std::vector<UNID> out;
    if (v.size() < 2) return out;
    size_t n = Word(v.data());
    for (size_t i = 0; i < n && 2 + (i + 1) * sizeof(UNID) <= v.size(); ++i) {
        UNID u;
        std::memcpy(&u, v.data() + 2 + i * sizeof(UNID), sizeof u);
        out.push_back(u);
    }
    return out;
}

std::vector<BYTE> SummaryBuffer(const std::vector<std::pair<std::string, std::vector<BYTE>>>& items) {
    std::vector<BYTE> out(sizeof(ITEM_TABLE) + items.size() * 4);
    size_t i = 0;
    for (const auto& [name, value] : items) {
        WORD n = (WORD)name.size(), l = (WORD)value.size();
        BYTE* e = out.data() + sizeof(ITEM_TABLE) + 4 * i++;
        e[0] = (BYTE)n;
        e[1] = (BYTE)(n >> 8);
        e[2] = (BYTE)l;
        e[3] = (BYTE)(l >> 8);
    }
    for (const auto& [name, value] : items) {
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), value.begin(), value.end());
    }
    WORD total = (WORD)(out.size() > 0xFFFF ? 0xFFFF : out.size());
    WORD count = (WORD)items.size();
    out[0] = (BYTE)total;
    out[1] = (BYTE)(total >> 8);
    out[2] = (BYTE)count;
    out[3] = (BYTE)(count >> 8);
    return out;
}

}  // namespace vadav::view
