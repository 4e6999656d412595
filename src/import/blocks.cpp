/* Paragraphs of the body walk: a block element's paragraph definition from
 * its HTML and CSS (reused when an equal one exists), the records of a new
 * paragraph, tab stops the renderer writes, and the machinery the lists and
 * headings share (parsing a property text, new ids, emitting definitions). */
#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include <vadav/cdrecords.h>

#include "base/heap.h"
#include "base/bytes.h"
#include "base/numbers.h"
#include "records/paragraphs.h"
#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/styles.h"
#include "import/tables.h"
#include "import/tree.h"
#include "import/walk.h"
#include "item/rtitem.h"
#include "records/chunkproc.h"
#include "records/records.h"
#include "records/recprops.h"

namespace {

/* Tab stops a definition holds. */
const int kMaxTabs = MAXTABS;

WORD WordAt(const void* bytes, size_t at) {
    WORD w;
    std::memcpy(&w, static_cast<const BYTE*>(bytes) + at, 2);
    return w;
}

bool ParentIsBody(const Node* n) { return n->parent && IsNamed(n->parent, "body"); }
bool FirstChild(const Node* n) { return n->parent && n->parent->content == n; }
bool DivOrP(const Node* n) { return n && (n->tag == tag_div || n->tag == tag_p); }

/* Only align="left", dir="ltr" and style="line-height:normal;" (or none). */
bool Plain(Node* n) {
    return OnlyAttributesAreVals(n, "align", "left", "dir", "ltr", "style", "line-height:normal;", TRUE) != 0;
}

/* The cases in which a block gets no paragraph of its own. */
bool NoParagraph(HTMLImportContext* context, Node* n) {
    const bool plain = Plain(n);
    Node* parent = n->parent;
    Node* child = n->content;
    if (!child && FirstChild(n) && parent && IsNamed(parent, "body")) return true;
    if (DivOrP(n) && child && !child->next &&
        (child->tag == tag_div || child->tag == tag_p || child->tag == tag_ol || child->tag == tag_ul))
        return true;
    if (plain && DivOrP(n) && (!child || child->tag == tag_table)) return true;
    if (plain && DivOrP(n) && n->next && FirstChild(n) && (DivOrP(parent) || parent->tag == tag_center)) return true;
    if (context->is_word2000 && n->tag == tag_p && FirstChild(n) && parent->tag == tag_div) return true;
    if (plain && DivOrP(n) && FirstChild(n) && DivOrP(parent)) return true;
    if (DivOrP(n) && !n->prev && ParentIsBody(n) && OnlyDefaultParaAttributes(n)) return true;
    if (plain && DivOrP(n) && FirstChild(n) && (parent->tag == tag_td || parent->tag == tag_th)) return true;
    return false;
}

/* Text or an object stands in the current paragraph: the records before
 * the insertion point, past empty runs and brackets, reach something other
 * than a paragraph's start (or the start of a table cell or of the item). */
bool ParagraphHasContent(const HTMLImportContext* context) {
    for (const record_storage* r = context->insert_after ? context->insert_after : context->tail; r; r = r->prev) {
        const WORD s = r->record_type;
        if (s == SIG_CD_TEXT || s == SIG_CD_BIDI_TEXT) {
            if (r->record_length > 8) return true;
        } else if (s == SIG_CD_PARAGRAPH || s == SIG_CD_PABREFERENCE || s == SIG_CD_TABLEBEGIN ||
                   s == SIG_CD_TABLECELL) {
            return false;
        } else if (s != SIG_CD_BEGIN && s != SIG_CD_END && s != SIG_CD_COLOR && s != SIG_CD_ANCHOR &&
                   s != SIG_CD_PABDEFINITION && s != SIG_CD_BORDERINFO) {
            return true;
        }
    }
    return false;
}

/* "--notestabs": a letter (D decimal, R right, C centre, else left) and
 * inches per stop; at most the stops a definition holds. */
void ApplyTabs(HTMLImportContext* context, Node* n, unsigned long long above, CDPABDEFINITION* pab) {
    if (!(context->import_flags & IMPORT_FLAG_ROUNDTRIP)) return;
    DWORD allocated = 0;
    static const unsigned long long kTabs = StyleNameBits("--notestabs");
    const char* tabs = (above & kTabs) ? FindStyleValue(n, "--notestabs", &allocated, nullptr, nullptr) : nullptr;
    if (!tabs) return;
    int count = 0;
    DWORD types = 0;
    for (const char* t = tabs; *t && count < kMaxTabs;) {
        while (*t == ' ') ++t;
        if (!*t) break;
        const char kind = *t++;
        const DWORD type = kind == 'D' ? 2 : kind == 'R' ? 1 : kind == 'C' ? 3 : 0;
        /* TabTypes holds two bits for each of the first 16 stops only. */
        if (count < 16) types |= type << (2 * count);
        pab->Tab[count++] = (SWORD)Saturate<int>(1440.0 * atof(t));
        while (*t && *t != ' ') ++t;
    }
    pab->Tabs = (WORD)count;
    pab->TabTypes = types;
    FreeStyleValue(tabs, allocated);
}

/* A pending break marks this definition; else the element's own inline
 * page-break-before, else page-break-after arms the next one. */
void ApplyPageBreak(HTMLImportContext* context, Node* n, unsigned long long above, CDPABDEFINITION* pab) {
    if (context->page_break_pending) {
        pab->Flags |= 0x0001;
        context->page_break_pending = 0;
        return;
    }
    DWORD allocated = 0;
    static const unsigned long long kBefore = StyleNameBits("page-break-before");
    static const unsigned long long kAfter = StyleNameBits("page-break-after");
    const char* before =
        (above & kBefore) ? FindStyleValue(n, "page-break-before", &allocated, nullptr, nullptr) : nullptr;
    if (before) {
        if (strcasestr(before, "always")) pab->Flags |= 0x0001;
        context->page_break_pending = 0;
        FreeStyleValue(before, allocated);
        return;
    }
    const char* after =
        (above & kAfter) ? FindStyleValue(n, "page-break-after", &allocated, nullptr, nullptr) : nullptr;
    if (after && strcasestr(after, "always")) context->page_break_pending = 1;
    if (!after) context->page_break_pending = 0;
    FreeStyleValue(after, allocated);
}

/* The element's font-size (or its first child span's) as the template size. */
void ApplyBlockFontSize(chunkproc_info* state, HTMLImportContext* context, Node* n, unsigned long long above) {
    DWORD allocated = 0;
    static const unsigned long long kSize = StyleNameBits("font-size");
    const char* value =
        (above & kSize) ? FindStyleValue(n, "font-size", &allocated, context->css_rules, context->css_rules_2) : nullptr;
    if (!value && n->content && n->content->tag == tag_span)
        value = FindStyleValue(n->content, "font-size", &allocated, context->css_rules, context->css_rules_2);
    if (!value) return;
    const FONTID font = TemplateFont(state);
    const BYTE size = BlockPointSize(context, value, FONTID_SIZE(font));
    FreeStyleValue(value, allocated);
    if (size) SetTemplateFont(state, FONTID_MAKE(FONTID_FACE(font), FONTID_ATTRIB(font), FONTID_COLOR(font), size));
}

}  // namespace

bool IsRecord(const record_storage* r, WORD signature) { return r && r->record_type == signature; }

/* A parsed property text and its status. */
struct parsed_paragraph {
    paragraph_change change;
    WORD status;
};

namespace {

/* Keys looked up as views of the caller's bytes, copied only when kept.
 * The keys are a few hundred bytes (definitions, property texts) and every
 * block looks several up: they are hashed a word at a time, which spreads
 * the few thousand kept well enough at a third of a byte-wise hash's cost. */
struct key_hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const {
        const unsigned long long kMix = 0x9E3779B97F4A7C15ull;
        const char* at = key.data();
        size_t left = key.size();
        unsigned long long h = left * kMix;
        auto step = [&](unsigned long long word) { h = ((h << 5 | h >> 59) ^ word) * kMix; };
        for (; left >= 8; at += 8, left -= 8) {
            unsigned long long word;
            std::memcpy(&word, at, 8);
            step(word);
        }
        if (left) {
            unsigned long long word = 0;
            std::memcpy(&word, at, left);
            step(word);
        }
        return size_t(h ^ h >> 29);
    }
};
template <typename Value>
using keyed = std::unordered_map<std::string, Value, key_hash, std::equal_to<>>;

/* A few entries of a map (pointers stay valid until the map is cleared). */
template <typename Map>
struct recent_entries {
    using entry = typename Map::value_type;
    static const size_t kKept = 4;
    entry* kept[kKept] = {};
    size_t next = 0, last = 0;
    void Remember(entry* found) {
        last = next;
        kept[next] = found;
        next = (next + 1) % kKept;
    }
    void Forget() {
        for (entry*& forgotten : kept) forgotten = nullptr;
    }
    /* From the one after the last met: the walk meets its keys in the
     * same turn again. */
    entry* Find(std::string_view key) {
        for (size_t k = 1; k <= kKept; ++k) {
            const size_t at = (last + k) % kKept;
            entry* found = kept[at];
            if (found && found->first.size() == key.size() &&
                std::memcmp(found->first.data(), key.data(), key.size()) == 0) {
                last = at;
                return found;
            }
        }
        return nullptr;
    }
    /* The entry of key: a kept one, else the map's (then kept); null when none. */
    entry* Lookup(Map& map, std::string_view key) {
        if (entry* found = Find(key)) return found;
        auto found = map.find(key);
        if (found == map.end()) return nullptr;
        Remember(&*found);
        return &*found;
    }
};

}  // namespace

struct definition_index {
    keyed<record_storage*> by_content; /* the newest of equal ones */
    std::unordered_map<WORD, record_storage*> by_id;
    /* Property texts parsed against the template they were parsed over:
     * the walk asks for the same few again and again. */
    keyed<parsed_paragraph> parsed;
    /* The entries last found or made in each, tried before the hash (the
     * walk's blocks, headings and lists take turns with a few); the parses'
     * are forgotten with the memo. */
    recent_entries<keyed<record_storage*>> recent_content;
    recent_entries<keyed<parsed_paragraph>> recent_parsed;
    recent_entries<keyed<std::string>> recent_texts;
    /* Changes last applied: a definition before and after a change
     * (compared as bytes, which a change holds no padding among). */
    struct applied_change {
        BYTE before[PABDEF_AREA_SIZE];
        paragraph_change change;
        BYTE after[PABDEF_AREA_SIZE];
    };
    static_assert(std::has_unique_object_representations_v<paragraph_change>, "a change compares as its bytes");
    static const size_t kApplied = 8;
    applied_change applied[kApplied];
    size_t applied_kept = 0, applied_next = 0, applied_last = 0;
    /* Property texts by the inputs they were made from (paramap.cpp). */
    keyed<std::string> texts;
};

namespace {

/* Parsed texts kept before the memo starts over. */
const size_t kParsedKept = 4096;

definition_index* Index(HTMLImportContext* context) {
    if (!context->definitions) context->definitions = new (kCounted) definition_index();
    return context->definitions;
}

/* Where the template holds its definition id: the parse neither reads nor
 * sets it, so the memo keys leave it out (each list has an id of its own and
 * its items would never meet an earlier parse) and a hit takes the current
 * template's id back. */
const size_t kIdAt = 4;

/* The template's bytes and the table flag a parse key ends with. */
const size_t kKeyTail = sizeof(_CDPABDEFEXT) + 1;

/* What the parse reads: the text, the template but its id, and whether a
 * table holds it; in buffer when the text fits it, else in spill. */
std::string_view ParseKey(HTMLImportContext* context, const char* text, char* buffer, size_t size,
                          std::string* spill) {
    const size_t length = std::strlen(text) + 1;
    char* key = buffer;
    if (length + kKeyTail > size) {
        spill->resize(length + kKeyTail);
        key = spill->data();
    }
    std::memcpy(key, text, length);
    std::memcpy(key + length, context->pabdef, sizeof(_CDPABDEFEXT));
    key[length + kIdAt] = key[length + kIdAt + 1] = 0;
    key[length + sizeof(_CDPABDEFEXT)] = context->table_level > 0 ? '\1' : '\0';
    return std::string_view(key, length + kKeyTail);
}

STATUS ParseUncached(OrvekRTItem* item, HTMLImportContext* context, const char* text, paragraph_change* change);

}  // namespace

STATUS ParseImportParagraph(chunkproc_info* state, HTMLImportContext* context, const char* text,
                            paragraph_change* change) {
    OrvekRTItem* item = state->generation.item;
    *change = paragraph_change{};
    if (!item) return kBadArgument;
    definition_index* index = Index(context);
    if (!index || !text) return ParseUncached(item, context, text, change);
    try {
        char buffer[1024];
        std::string spill;
        const std::string_view key = ParseKey(context, text, buffer, sizeof buffer, &spill);
        if (const auto* entry = index->recent_parsed.Lookup(index->parsed, key)) {
            *change = entry->second.change;
            std::memcpy(change->values.bytes + kIdAt, context->pabdef + kIdAt, 2);
            return entry->second.status;
        }
        const STATUS status = ParseUncached(item, context, text, change);
        if (index->parsed.size() >= kParsedKept) {
            index->parsed.clear();
            index->recent_parsed.Forget();
        }
        index->recent_parsed.Remember(
            &*index->parsed.emplace(std::string(key), parsed_paragraph{*change, (WORD)status}).first);
        return status;
    } catch (const std::bad_alloc&) {
        return ParseUncached(item, context, text, change);
    }
}

namespace {

STATUS ParseUncached(OrvekRTItem* item, HTMLImportContext* context, const char* text, paragraph_change* change) {
    *change = paragraph_change{};
    _CDPABDEFEXT pab[2];
    std::memcpy(&pab[0], context->pabdef, sizeof pab[0]);
    std::memcpy(&pab[1], context->pabdef, sizeof pab[1]);
    WORD add = 0, remove = 0, add2 = 0, remove2 = 0, add3 = 0, remove3 = 0;
    if (context->table_level > 0) add = 134;
    add3 = 4;
    DWORD list_add[2] = {0, 0}, list_remove[2] = {0, 0};
    int shifts[4] = {0, 0, 0, 0};
    int selector[2][PARAGRAPH_GROUPS];
    std::memset(selector, 0, sizeof selector);
    WORD status = item->ParseParagraphString(text, "", pab, &add, &remove, &add2, &remove2, &add3, &remove3, list_add,
                                             list_remove, &shifts[0], &shifts[1], &shifts[2], &shifts[3], selector);
    std::memcpy(change->values.bytes, &pab[0], PABDEF_AREA_SIZE);
    change->flags_set = add;
    change->flags_clear = remove;
    change->flags2_set = add2;
    change->flags2_clear = remove2;
    change->flags3_set = add3;
    change->flags3_clear = remove3;
    change->list_set = list_add[0];
    change->list_remove = list_remove[0];
    change->left_delta = shifts[0];
    change->right_delta = shifts[1];
    change->left_percent_delta = shifts[2];
    change->right_percent_delta = shifts[3];
    for (int k = 0; k < PARAGRAPH_SELECTOR_SIZE; ++k) change->selector[k] = DWORD(selector[0][k]);
    return status;
}

}  // namespace

WORD NextParagraphId(chunkproc_info* state) {
    SetLastPABID(state);
    return ++state->highest_pabid;
}

namespace {

/* Equal bytes but for a definition id where kIdAt places it (a
 * definition's, or a change's values'). */
bool SameButId(const void* a, const void* b, size_t size) {
    const BYTE* x = static_cast<const BYTE*>(a);
    const BYTE* y = static_cast<const BYTE*>(b);
    return std::memcmp(x, y, kIdAt) == 0 && std::memcmp(x + kIdAt + 2, y + kIdAt + 2, size - kIdAt - 2) == 0;
}

}  // namespace

void ApplyParagraphChange(HTMLImportContext* context, BYTE* definition, const paragraph_change& change) {
    /* The walk applies the same few changes to the same few definitions:
     * the last ones are compared before the change is worked out again.
     * The id is passed through and read nowhere, so it is left out. */
    static_assert(offsetof(paragraph_change, values) == 0, "a change's values lead it");
    definition_index* index = context ? context->definitions : nullptr;
    if (index)
        for (size_t k = 0; k < index->applied_kept; ++k) {
            /* From the one after the last met: the walk meets its changes
             * in the same turn again. */
            const size_t at = (index->applied_last + 1 + k) % index->applied_kept;
            const definition_index::applied_change& known = index->applied[at];
            if (SameButId(known.before, definition, PABDEF_AREA_SIZE) &&
                SameButId(&known.change, &change, sizeof change)) {
                BYTE id[2];
                std::memcpy(id, definition + kIdAt, 2);
                std::memcpy(definition, known.after, PABDEF_AREA_SIZE);
                std::memcpy(definition + kIdAt, id, 2);
                index->applied_last = at;
                return;
            }
        }
    BYTE before[PABDEF_AREA_SIZE];
    std::memcpy(before, definition, sizeof before);
    paragraph_area area = ParagraphArea(definition, PABDEF_AREA_SIZE);
    UpdateParagraph(area, change, FALSE, TRUE);
    std::memcpy(definition, area.bytes, PABDEF_AREA_SIZE);
    definition[0] = (BYTE)SIG_CD_PABDEFINITION;
    definition[1] = (BYTE)(SIG_CD_PABDEFINITION >> 8);
    definition[2] = PABDEF_AREA_SIZE;
    definition[3] = 0;
    if (!index) return;
    definition_index::applied_change& kept = index->applied[index->applied_next];
    std::memcpy(kept.before, before, sizeof before);
    std::memcpy(&kept.change, &change, sizeof change);
    std::memcpy(kept.after, definition, PABDEF_AREA_SIZE);
    index->applied_last = index->applied_next;
    index->applied_next = (index->applied_next + 1) % definition_index::kApplied;
    if (index->applied_kept < definition_index::kApplied) ++index->applied_kept;
}

void SetDefinitionId(BYTE* definition, WORD id) {
    definition[4] = (BYTE)id;
    definition[5] = (BYTE)(id >> 8);
}

namespace {

/* The bytes two interchangeable definitions share: no length, no id. */
paragraph_area ContentKey(const void* record, size_t size) {
    paragraph_area area = ParagraphArea(record, size);
    std::memset(area.bytes + 2, 0, 4);
    return area;
}

std::string_view View(const paragraph_area& area) {
    return std::string_view(reinterpret_cast<const char*>(area.bytes), PABDEF_AREA_SIZE);
}

/* Read from the key itself: the key leaves the flags as they are. */
bool Comparable(const paragraph_area& key) {
    static_assert(offsetof(CDPABDEFINITION, Flags) + sizeof(WORD) <= PABDEF_AREA_SIZE, "the flags lie in the key");
    WORD flags;
    std::memcpy(&flags, key.bytes + offsetof(CDPABDEFINITION, Flags), sizeof flags);
    return !(flags & 0x0800);
}

}  // namespace

STATUS EmitDefinition(HTMLImportContext* context, const BYTE* definition, bool ahead) {
    STATUS status = CopyCDUpdatedToRec(reinterpret_cast<char*>(const_cast<BYTE*>(definition)),
                                       SIG_CD_PABDEFINITION, PABDEF_AREA_SIZE, context);
    record_storage* added = context->last_added;
    if (status || !added) return status;
    if (!Index(context)) return status; /* only the reuse lookup misses it */
    try {
        WORD id;
        std::memcpy(&id, definition + 4, 2);
        context->definitions->by_id[id] = added;
    } catch (const std::bad_alloc&) {
    }
    if (!ahead) RememberDefinitionContent(context, added);
    return status;
}

void RememberDefinitionContent(HTMLImportContext* context, record_storage* definition) {
    if (!definition || definition->record_type != SIG_CD_PABDEFINITION || definition->record_length < PABDEF_AREA_SIZE ||
        !Index(context))
        return;
    try {
        const paragraph_area key = ContentKey(reinterpret_cast<const BYTE*>(definition->data), PABDEF_AREA_SIZE);
        if (Comparable(key)) {
            /* An equal definition met before is mostly there: its key is
             * found as a view and copied only when new. */
            definition_index* index = context->definitions;
            if (auto* found = index->recent_content.Lookup(index->by_content, View(key)))
                found->second = definition;
            else
                index->recent_content.Remember(&*index->by_content.emplace(std::string(View(key)), definition).first);
        }
    } catch (const std::bad_alloc&) {
    }
}

const record_storage* FindEqualDefinition(HTMLImportContext* context, const BYTE* definition) {
    if (!context->definitions) return nullptr;
    const paragraph_area key = ContentKey(definition, PABDEF_AREA_SIZE);
    if (!Comparable(key)) return nullptr;
    definition_index* index = context->definitions;
    const auto* found = index->recent_content.Lookup(index->by_content, View(key));
    return found ? found->second : nullptr;
}

const record_storage* FindDefinitionById(HTMLImportContext* context, WORD id) {
    if (!context->definitions) return nullptr;
    auto found = context->definitions->by_id.find(id);
    return found == context->definitions->by_id.end() ? nullptr : found->second;
}

const std::string* FindParagraphText(HTMLImportContext* context, std::string_view key) {
    definition_index* index = context->definitions;
    if (!index) return nullptr;
    const auto* found = index->recent_texts.Lookup(index->texts, key);
    return found ? &found->second : nullptr;
}

void KeepParagraphText(HTMLImportContext* context, std::string_view key, const std::string& text) {
    /* Kept with an index the walk's definitions made: a caller that makes
     * none (nor releases one) is left as it was. */
    definition_index* index = context->definitions;
    if (!index) return;
    try {
        if (index->texts.size() >= kParsedKept) {
            index->texts.clear();
            index->recent_texts.Forget();
        }
        index->recent_texts.Remember(&*index->texts.emplace(std::string(key), text).first);
    } catch (const std::bad_alloc&) {
    }
}

void ReleaseDefinitionIndex(HTMLImportContext* context) {
    delete context->definitions;
    context->definitions = nullptr;
}

STATUS EmitParagraphStart(HTMLImportContext* context, WORD id, bool paragraph) {
    STATUS status = kOK;
    const record_storage* at = context->insert_after ? context->insert_after : context->tail;
    if (paragraph && !IsRecord(at, SIG_CD_PARAGRAPH)) {
        BYTE record[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        status = CopyCDUpdatedToRec(reinterpret_cast<char*>(record), SIG_CD_PARAGRAPH, 2, context);
    }
    context->paragraph_id = id;
    BYTE reference[4] = {(BYTE)SIG_CD_PABREFERENCE, 4, (BYTE)id, (BYTE)(id >> 8)};
    STATUS ref = CopyCDUpdatedToRec(reinterpret_cast<char*>(reference), SIG_CD_PABREFERENCE, 4, context);
    return ref ? ref : status;
}

void ResetImportTemplate(HTMLImportContext* context) {
    std::memset(context->pabdef, 0, sizeof context->pabdef);
    CDPABDEFINITION pab{};
    pab.PABID = 1;
    pab.LeftMargin = 1440;
    pab.FirstLineLeftMargin = 1440;
    pab.Tab[0] = 720;
    pab.Flags = 0x0100;
    std::memcpy(context->pabdef, &pab, sizeof pab);
    context->pabdef[0] = (BYTE)SIG_CD_PABDEFINITION;
    context->pabdef[1] = (BYTE)(SIG_CD_PABDEFINITION >> 8);
    context->pabdef[2] = PABDEF_AREA_SIZE;
}

record_storage* UntouchedCellParagraph(HTMLImportContext* context) {
    record_storage* at = context->insert_after ? context->insert_after : context->tail;
    if (!at || at->record_type != SIG_CD_TEXT || at->record_length != 8) return nullptr;
    record_storage* reference = at->prev;
    if (!reference || reference->record_type != SIG_CD_PABREFERENCE || reference->record_length < 4) return nullptr;
    record_storage* definition = reference->prev;
    if (!definition || definition->record_type != SIG_CD_PABDEFINITION || definition->record_length < PABDEF_AREA_SIZE)
        return nullptr;
    record_storage* before = definition->prev;
    if (!before || before->record_type != SIG_CD_PARAGRAPH || !before->prev) return nullptr;
    const WORD cell = before->prev->record_type;
    return cell == SIG_CD_TABLECELL || cell == SIG_CD_NESTEDTABLECELL ? definition : nullptr;
}

STATUS TakeCellParagraph(HTMLImportContext* context, record_storage* cell, WORD id, const BYTE* definition,
                         record_storage** made) {
    record_storage* reference = cell->next;
    record_storage* text = reference->next;
    STATUS status = kOK;
    *made = nullptr;
    if (definition) {
        context->insert_after = cell;
        status = EmitDefinition(context, definition);
        if (status || context->last_added == cell) {
            context->insert_after = text;
            return status ? status : kNoMemory;
        }
        *made = context->last_added;
    }
    reference->data[2] = (char)(id & 0xFF);
    reference->data[3] = (char)(id >> 8);
    context->insert_after = reference;
    context->paragraph_id = id;
    return kOK;
}

namespace {

/* Inside a table a block's offsets count from the cell, and a block
 * without a right margin ends at its column's width. */
void CellMargins(HTMLImportContext* context, BYTE* definition) {
    for (size_t at : {size_t(72), size_t(76)}) {
        const WORD offset = WordAt(definition, at);
        if (offset >= 1440) PutU16(definition, PABDEF_AREA_SIZE, at, (WORD)(offset - 1440));
    }
    if (WordAt(definition, 16) != 0) return;
    int depth = 0;
    for (const record_storage* r = context->insert_after ? context->insert_after : context->tail; r; r = r->prev) {
        const WORD t = r->record_type;
        if (t == SIG_CD_TABLEEND || t == SIG_CD_NESTEDTABLEEND) ++depth;
        if ((t == SIG_CD_TABLEBEGIN || t == SIG_CD_NESTEDTABLEBEGIN) && depth-- == 0) return;
        if ((t == SIG_CD_TABLECELL || t == SIG_CD_NESTEDTABLECELL) && depth == 0) {
            const table_level_state* level = TableLevel(context, context->table_level);
            const BYTE column = r->record_length > 3 ? (BYTE)r->data[3] : 0;
            if (level && column < IMPORT_GRID_COLUMNS && level->column_widths[column])
                PutU16(definition, PABDEF_AREA_SIZE, 16, level->column_widths[column]);
            return;
        }
    }
}

/* The block's box border (border, padding) as a border record after its
 * paragraph's reference. */
STATUS BoxBorder(HTMLImportContext* context, Node* n) {
    char text[1024] = "";
    CalculateBorderSettingFromHTML(context, n, text, sizeof text, 1);
    if (!text[0]) return kOK;
    BYTE record[BORDERINFO_SIZE] = {};
    PutU16(record, sizeof record, 0, SIG_CD_BORDERINFO);
    PutU16(record, sizeof record, 2, BORDERINFO_SIZE);
    ApplyPropertiesToBorderRecord(context->session, SIG_CD_BORDERINFO, record, text, 1);
    return CopyCDUpdatedToRec(reinterpret_cast<char*>(record), SIG_CD_BORDERINFO, BORDERINFO_SIZE, context);
}

}  // namespace

STATUS BeginBlockParagraph(chunkproc_info* state, HTMLImportContext* context, Node* n) {
    if (n->tag == tag_pre) context->in_pre = 1;
    /* A page's first block that says only "line-height:normal;" says nothing. */
    if (n->parent == nullptr || (FirstChild(n) && ParentIsBody(n))) {
        AttVal* style = GetAttrByName(n, "style");
        if (style && style->value && std::strcmp(style->value, "line-height:normal;") == 0) RemoveAttribute(n, style);
    }
    /* A block with content that leaves its paragraph to its first child or
     * its parent still begins one after content (the words of
     * "<p>A</p><div><p>B</p></div>" never run together). */
    if (NoParagraph(context, n) && (!n->content || !ParagraphHasContent(context))) return context->convert_status;
    char text[4096];
    CalculateParagraphSettingFromHTML(context, n, text, sizeof text);
    /* The names the block and its ancestors declare: a style the block's
     * own lookups ask for and none declares is not looked for. */
    const unsigned long long above = StyleNamesAbove(n, context->css_rules, context->css_rules_2);
    paragraph_change change;
    ParseImportParagraph(state, context, text, &change);
    context->convert_status = kOK;
    BYTE definition[PABDEF_AREA_SIZE];
    std::memcpy(definition, context->pabdef, PABDEF_AREA_SIZE);
    CDPABDEFINITION pab;
    std::memcpy(&pab, definition, sizeof pab);
    pab.Flags &= 0xF801;
    std::memcpy(definition, &pab, sizeof pab);
    ApplyParagraphChange(context, definition, change);
    std::memcpy(&pab, definition, sizeof pab);
    ApplyPageBreak(context, n, above, &pab);
    ApplyTabs(context, n, above, &pab);
    std::memcpy(definition, &pab, sizeof pab);
    STATUS status = kOK;
    if (context->table_level > 0) CellMargins(context, definition);
    /* The first block of a cell takes the cell's own first paragraph
     * rather than leaving it empty above the block. */
    record_storage* cell = context->table_level > 0 && FirstChild(n) && n->parent &&
                                   (n->parent->tag == tag_td || n->parent->tag == tag_th)
                               ? UntouchedCellParagraph(context)
                               : nullptr;
    if (cell) {
        const record_storage* same = FindEqualDefinition(context, definition);
        const WORD id = same ? WordAt(same->data, 4) : NextParagraphId(state);
        SetDefinitionId(definition, id);
        record_storage* made = nullptr;
        status = TakeCellParagraph(context, cell, id, same ? nullptr : definition, &made);
        if (!status) {
            std::memcpy(context->pabdef, definition, PABDEF_AREA_SIZE);
            STATUS border = BoxBorder(context, n);
            if (border) status = border;
            ApplyBlockFontSize(state, context, n, above);
            context->paragraph_text_size = 0;
            return status;
        }
    }
    const record_storage* equal = FindEqualDefinition(context, definition);
    WORD id;
    /* The body's first block goes on in the paragraph the item holds, but
     * as the import's first record only with that paragraph's attributes:
     * its own alignment or margins need a paragraph of their own. */
    const bool first_in_body = !n->prev && ParentIsBody(n);
    const bool nothing_yet = !context->head && !context->tail;
    const bool joins = first_in_body && (!nothing_yet || (equal && WordAt(equal->data, 4) == context->paragraph_id));
    if (joins) context->mark_loaded_records = 1;
    if (!joins) {
        const record_storage* at = context->insert_after ? context->insert_after : context->tail;
        if (!IsRecord(at, SIG_CD_PARAGRAPH)) {
            BYTE record[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
            status = CopyCDUpdatedToRec(reinterpret_cast<char*>(record), SIG_CD_PARAGRAPH, 2, context);
        }
    }
    if (equal) {
        id = WordAt(equal->data, 4);
    } else {
        id = NextParagraphId(state);
        SetDefinitionId(definition, id);
        status = EmitDefinition(context, definition);
    }
    std::memcpy(context->pabdef, definition, PABDEF_AREA_SIZE);
    SetDefinitionId(context->pabdef, id);
    STATUS ref = EmitParagraphStart(context, id, false);
    if (ref) status = ref;
    STATUS border = BoxBorder(context, n);
    if (border) status = border;
    ApplyBlockFontSize(state, context, n, above);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
    return status;
}

BYTE BlockPointSize(HTMLImportContext* context, const char* value, BYTE current) {
    auto half_up = [](float v) -> BYTE {
        const int whole = Saturate<int>(v);
        const int n = whole + (v - (float)whole >= 0.5f ? 1 : 0);
        return (BYTE)(n < 0 ? 0 : n > 255 ? 255 : n);
    };
    /* A whole number of pixels (the usual form) is read as such: atof
     * would give the same number. */
    {
        long pixels = 0;
        const char* at = value;
        while (*at >= '0' && *at <= '9' && at - value < 9) pixels = pixels * 10 + (*at++ - '0');
        if (at > value && (at[0] == 'p' || at[0] == 'P') && (at[1] == 'x' || at[1] == 'X') && !at[2])
            return half_up(0.77f * (float)pixels);
    }
    const float number = (float)atof(value);
    if (strcasestr(value, "px")) return half_up(0.77f * number);
    if (strcasestr(value, "pt")) return (BYTE)atoi(value);
    if (strcasestr(value, "pc")) return (BYTE)(12 * atoi(value));
    if (strcasestr(value, "em")) {
        const BYTE size = half_up((float)context->base_point_size * number);
        return size < 2 ? 2 : size;
    }
    if ((value[0] >= 'a' && value[0] <= 'z') || (value[0] >= 'A' && value[0] <= 'Z'))
        return PointSizeFromCSSConstant(context, value, current);
    if (std::strchr(value, '%')) return (BYTE)Saturate<int>((float)current * number / 100.0f);
    return (BYTE)atoi(value);
}

namespace {

bool ParagraphBlock(const Node* n) { return n && n->tag && (n->tag->model & CM_PARAGRAPH_BLOCK); }

/* Content after a block that gets no paragraph of its own from the next
 * element: none, a table on either side, a block next, or a br before one. */
bool NothingFollows(HTMLImportContext* context, Node* n, bool word_rule) {
    Node* next = n->next;
    if (!next || IsNamed(next, "table") || (n->prev && IsNamed(n->prev, "table"))) return true;
    if (word_rule && context->is_word2000 && n->content && n->content->tag == tag_p) return true;
    if (ParagraphBlock(next)) return true;
    return next->tag == tag_br && ParagraphBlock(next->next);
}

/* After a blockquote: its indent taken back by a quarter inch each side. */
STATUS EndQuote(chunkproc_info* state, HTMLImportContext* context) {
    paragraph_change change;
    ParseImportParagraph(state, context, "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'", &change);
    context->convert_status = kOK;
    BYTE definition[PABDEF_AREA_SIZE];
    std::memcpy(definition, context->pabdef, sizeof definition);
    ApplyParagraphChange(context, definition, change);
    /* What follows the quote is a paragraph of its own, the first block's
     * too (or its words would run on into the quote's last line). */
    BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
    CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
    WORD id;
    if (const record_storage* equal = FindEqualDefinition(context, definition)) {
        std::memcpy(&id, equal->data + 4, 2);
    } else {
        id = NextParagraphId(state);
        SetDefinitionId(definition, id);
        EmitDefinition(context, definition);
    }
    std::memcpy(context->pabdef, definition, sizeof definition);
    SetDefinitionId(context->pabdef, id);
    STATUS status = EmitParagraphStart(context, id, false);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
    return status;
}

}  // namespace

STATUS EndBlockParagraph(chunkproc_info* state, HTMLImportContext* context, Node* n) {
    if (n->tag == tag_pre) {
        context->in_pre = 0;
        context->skip_children = 0;
    }
    if (n->tag == tag_div) {
        if (n->content && !n->content->next && n->content->tag == tag_table) return kOK;
        const char* cls = FindAttrValuePtr(n, "class");
        if (cls && (std::strstr(cls, "sctnh-") || std::strncmp(cls, "sctnc", 5) == 0 ||
                    std::strncmp(cls, "RTSection", 9) == 0))
            return kOK;
    }
    if (n->tag == tag_p) {
        /* The text after a p goes on in the import's first definition, in
         * a paragraph of its own (the first p's too: its words would run
         * on into the p's last line). */
        const WORD id = context->base_paragraph_id ? context->base_paragraph_id : 1;
        if (NothingFollows(context, n, false)) {
            /* A table after it stands in that definition's paragraph, not
             * in the p's alignment. */
            if (n->next && IsNamed(n->next, "table")) context->paragraph_id = id;
            return kOK;
        }
        if (const record_storage* r = FindDefinitionById(context, id)) {
            std::memset(context->pabdef, 0, sizeof context->pabdef);
            std::memcpy(context->pabdef, r->data, r->record_length < 92 ? r->record_length : 92);
        }
        STATUS status = EmitParagraphStart(context, id, true);
        WriteEmptyText(state, context);
        context->paragraph_text_size = 0;
        return status;
    }
    if (n->tag == tag_blockquote) return EndQuote(state, context);
    /* What follows a centred block is a left-aligned paragraph, as after a div. */
    if (n->tag != tag_div && n->tag != tag_pre && n->tag != tag_center) return kOK;
    if (NothingFollows(context, n, n->tag == tag_div)) return kOK;
    /* A paragraph in the template's style, left aligned. */
    BYTE definition[PABDEF_AREA_SIZE];
    std::memcpy(definition, context->pabdef, sizeof definition);
    definition[6] = definition[7] = 0;
    WORD id;
    if (const record_storage* equal = FindEqualDefinition(context, definition)) {
        std::memcpy(&id, equal->data + 4, 2);
        BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
    } else {
        BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
        id = NextParagraphId(state);
        SetDefinitionId(definition, id);
        EmitDefinition(context, definition);
    }
    std::memcpy(context->pabdef, definition, sizeof definition);
    SetDefinitionId(context->pabdef, id);
    STATUS status = EmitParagraphStart(context, id, false);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
    return status;
}

WORD EmitParagraphWithDefinition(chunkproc_info* state, HTMLImportContext* context, const BYTE* definition,
                                 bool paragraph_first) {
    const record_storage* at = context->insert_after ? context->insert_after : context->tail;
    if (paragraph_first && !IsRecord(at, SIG_CD_PARAGRAPH)) {
        BYTE paragraph[2] = {(BYTE)SIG_CD_PARAGRAPH, 2};
        context->convert_status =
            CopyCDUpdatedToRec(reinterpret_cast<char*>(paragraph), SIG_CD_PARAGRAPH, 2, context);
    }
    BYTE kept[PABDEF_AREA_SIZE];
    std::memcpy(kept, definition, sizeof kept);
    WORD id;
    if (const record_storage* equal = FindEqualDefinition(context, kept)) {
        std::memcpy(&id, equal->data + 4, 2);
    } else {
        id = NextParagraphId(state);
        SetDefinitionId(kept, id);
        context->convert_status = EmitDefinition(context, kept);
    }
    std::memcpy(context->pabdef, kept, sizeof kept);
    SetDefinitionId(context->pabdef, id);
    context->convert_status = EmitParagraphStart(context, id, !paragraph_first);
    WriteEmptyText(state, context);
    context->paragraph_text_size = 0;
    return id;
}

WORD BeginParagraphFromText(chunkproc_info* state, HTMLImportContext* context, const char* text) {
    paragraph_change change;
    ParseImportParagraph(state, context, text, &change);
    context->convert_status = kOK;
    BYTE definition[PABDEF_AREA_SIZE];
    std::memcpy(definition, context->pabdef, sizeof definition);
    ApplyParagraphChange(context, definition, change);
    return EmitParagraphWithDefinition(state, context, definition, true);
}
