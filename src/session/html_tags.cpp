/* The tag table: the elements of HTML 4 and the legacy elements the
 * parser knows, the two image elements of Word documents, and the
 * paragraph-block flag on the elements that always begin a line. */
#include "session/html_tags.h"

#include <cstring>

namespace {

// Each named row carries this same value, so versions tells no two elements apart.
const DWORD kAll = 0xFFFFu;
// Both bits together, 0x400008. Rows such as dl, form, table and hr have CM_BLOCK alone, so a test
// for CM_BLOCK finds more elements than a test for CM_PARAGRAPH_BLOCK.
const DWORD kBlockLine = CM_BLOCK | CM_PARAGRAPH_BLOCK;

/* Sorted by nothing: the table keeps the parser's order, and lookups are by
 * name. "button" is an empty inline element: what is written between its tags
 * follows it. */
const tag_row kTags[] = {
    {"html", kAll, CM_HTML | CM_OPT | CM_OMITST, nullptr, nullptr},
    {"head", kAll, CM_HTML | CM_OPT | CM_OMITST, nullptr, nullptr},
    {"title", kAll, CM_HEAD, nullptr, nullptr},
    {"base", kAll, CM_HEAD | CM_EMPTY, nullptr, nullptr},
    {"link", kAll, CM_HEAD | CM_EMPTY, nullptr, nullptr},
    {"meta", kAll, CM_HEAD | CM_EMPTY, nullptr, nullptr},
    {"style", kAll, CM_HEAD, nullptr, nullptr},
    {"script", kAll, CM_HEAD | CM_MIXED | CM_BLOCK | CM_INLINE, nullptr, nullptr},
    {"server", kAll, CM_HEAD | CM_MIXED | CM_BLOCK | CM_INLINE, nullptr, nullptr},
    {"body", kAll, CM_HTML | CM_OPT | CM_OMITST, nullptr, nullptr},
    {"frameset", kAll, CM_HTML | CM_FRAMES, nullptr, nullptr},
    {"p", kAll, kBlockLine | CM_OPT, nullptr, nullptr},
    {"h1", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"h2", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"h3", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"h4", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"h5", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"h6", kAll, kBlockLine | CM_HEADING, nullptr, nullptr},
    {"ul", kAll, kBlockLine, nullptr, nullptr},
    {"ol", kAll, kBlockLine, nullptr, nullptr},
    {"dl", kAll, CM_BLOCK, nullptr, nullptr},
    {"dir", kAll, CM_BLOCK | CM_OBSOLETE, nullptr, nullptr},
    {"menu", kAll, CM_BLOCK | CM_OBSOLETE, nullptr, nullptr},
    {"pre", kAll, kBlockLine, nullptr, nullptr},
    {"listing", kAll, CM_BLOCK | CM_OBSOLETE, nullptr, nullptr},
    {"xmp", kAll, CM_BLOCK | CM_OBSOLETE, nullptr, nullptr},
    {"plaintext", kAll, CM_BLOCK | CM_OBSOLETE, nullptr, nullptr},
    {"address", kAll, CM_BLOCK, nullptr, nullptr},
    {"blockquote", kAll, kBlockLine, nullptr, nullptr},
    {"form", kAll, CM_BLOCK, nullptr, nullptr},
    {"table", kAll, CM_BLOCK, nullptr, nullptr},
    {"caption", kAll, CM_TABLE, nullptr, nullptr},
    {"col", kAll, CM_TABLE | CM_EMPTY, nullptr, nullptr},
    {"colgroup", kAll, CM_TABLE | CM_OPT, nullptr, nullptr},
    {"thead", kAll, CM_TABLE | CM_ROWGRP | CM_OPT, nullptr, nullptr},
    {"tfoot", kAll, CM_TABLE | CM_ROWGRP | CM_OPT, nullptr, nullptr},
    {"tbody", kAll, CM_TABLE | CM_ROWGRP | CM_OPT, nullptr, nullptr},
    {"tr", kAll, CM_TABLE | CM_OPT, nullptr, nullptr},
    {"td", kAll, CM_ROW | CM_OPT | CM_NO_INDENT, nullptr, nullptr},
    {"th", kAll, CM_ROW | CM_OPT | CM_NO_INDENT, nullptr, nullptr},
    {"div", kAll, kBlockLine, nullptr, nullptr},
    {"center", kAll, kBlockLine, nullptr, nullptr},
    {"align", kAll, kBlockLine, nullptr, nullptr},
    {"hr", kAll, CM_BLOCK | CM_EMPTY, nullptr, nullptr},
    {"li", kAll, CM_LIST | CM_OPT | CM_NO_INDENT, nullptr, nullptr},
    {"dt", kAll, CM_DEFLIST | CM_OPT | CM_NO_INDENT, nullptr, nullptr},
    {"dd", kAll, CM_DEFLIST | CM_OPT | CM_NO_INDENT, nullptr, nullptr},
    {"noscript", kAll, CM_BLOCK | CM_INLINE | CM_MIXED, nullptr, nullptr},
    {"noframes", kAll, CM_BLOCK | CM_FRAMES, nullptr, nullptr},
    {"frame", kAll, CM_FRAMES | CM_EMPTY, nullptr, nullptr},
    {"iframe", kAll, CM_INLINE, nullptr, nullptr},
    {"isindex", kAll, CM_BLOCK | CM_EMPTY, nullptr, nullptr},
    {"a", kAll, CM_INLINE, nullptr, nullptr},
    {"br", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"span", kAll, CM_INLINE, nullptr, nullptr},
    {"font", kAll, CM_INLINE, nullptr, nullptr},
    {"basefont", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"b", kAll, CM_INLINE, nullptr, nullptr},
    {"i", kAll, CM_INLINE, nullptr, nullptr},
    {"u", kAll, CM_INLINE, nullptr, nullptr},
    {"s", kAll, CM_INLINE, nullptr, nullptr},
    {"strike", kAll, CM_INLINE, nullptr, nullptr},
    {"tt", kAll, CM_INLINE, nullptr, nullptr},
    {"big", kAll, CM_INLINE, nullptr, nullptr},
    {"small", kAll, CM_INLINE, nullptr, nullptr},
    {"sub", kAll, CM_INLINE, nullptr, nullptr},
    {"sup", kAll, CM_INLINE, nullptr, nullptr},
    {"em", kAll, CM_INLINE, nullptr, nullptr},
    {"strong", kAll, CM_INLINE, nullptr, nullptr},
    {"dfn", kAll, CM_INLINE, nullptr, nullptr},
    {"code", kAll, CM_INLINE, nullptr, nullptr},
    {"samp", kAll, CM_INLINE, nullptr, nullptr},
    {"kbd", kAll, CM_INLINE, nullptr, nullptr},
    {"var", kAll, CM_INLINE, nullptr, nullptr},
    {"cite", kAll, CM_INLINE, nullptr, nullptr},
    {"abbr", kAll, CM_INLINE, nullptr, nullptr},
    {"acronym", kAll, CM_INLINE, nullptr, nullptr},
    {"q", kAll, CM_INLINE, nullptr, nullptr},
    {"ins", kAll, CM_INLINE | CM_BLOCK | CM_MIXED, nullptr, nullptr},
    {"del", kAll, CM_INLINE | CM_BLOCK | CM_MIXED, nullptr, nullptr},
    {"img", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"object", kAll, CM_OBJECT | CM_HEAD | CM_IMG | CM_INLINE | CM_PARAM, nullptr, nullptr},
    {"applet", kAll, CM_OBJECT | CM_IMG | CM_INLINE | CM_PARAM, nullptr, nullptr},
    {"param", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"embed", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"map", kAll, CM_INLINE, nullptr, nullptr},
    {"area", kAll, CM_BLOCK | CM_EMPTY, nullptr, nullptr},
    {"input", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"button", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"select", kAll, CM_INLINE | CM_FIELD, nullptr, nullptr},
    {"optgroup", kAll, CM_FIELD | CM_OPT, nullptr, nullptr},
    {"option", kAll, CM_FIELD | CM_OPT, nullptr, nullptr},
    {"textarea", kAll, CM_INLINE | CM_FIELD, nullptr, nullptr},
    {"label", kAll, CM_INLINE, nullptr, nullptr},
    {"fieldset", kAll, CM_BLOCK, nullptr, nullptr},
    {"legend", kAll, CM_INLINE, nullptr, nullptr},
    {"bdo", kAll, CM_INLINE, nullptr, nullptr},
    {"v:imagedata", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"w:wrap", kAll, CM_INLINE | CM_IMG | CM_EMPTY, nullptr, nullptr},
    {"layer", kAll, CM_BLOCK, nullptr, nullptr},
    {"ilayer", kAll, CM_INLINE, nullptr, nullptr},
    {"nolayer", kAll, CM_BLOCK | CM_INLINE | CM_MIXED, nullptr, nullptr},
    {"blink", kAll, CM_INLINE, nullptr, nullptr},
    {"marquee", kAll, CM_INLINE | CM_OPT, nullptr, nullptr},
    {"multicol", kAll, CM_BLOCK, nullptr, nullptr},
    {"nobr", kAll, CM_INLINE, nullptr, nullptr},
    {"wbr", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"bgsound", kAll, CM_HEAD | CM_EMPTY, nullptr, nullptr},
    {"comment", kAll, CM_INLINE, nullptr, nullptr},
    {"keygen", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"noembed", kAll, CM_INLINE, nullptr, nullptr},
    {"spacer", kAll, CM_INLINE | CM_EMPTY, nullptr, nullptr},
    {"rb", kAll, CM_INLINE, nullptr, nullptr},
    {"rbc", kAll, CM_INLINE, nullptr, nullptr},
    {"rp", kAll, CM_INLINE, nullptr, nullptr},
    {"rt", kAll, CM_INLINE, nullptr, nullptr},
    {"rtc", kAll, CM_INLINE, nullptr, nullptr},
    {"ruby", kAll, CM_INLINE, nullptr, nullptr},
    {nullptr, 0, 0, nullptr, nullptr},
};

/* An element name's hash (FNV-1a over its bytes). */
size_t NameHash(const char* name) {
    // Unsigned arithmetic, so the multiplication may wrap. The bytes are read as unsigned char: a
    // byte of 0x80 or more would otherwise be sign-extended and change the upper bits too.
    unsigned hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) hash = (hash ^ *p) * 16777619u;
    return hash;
}

/* Slots of the name table: a power of two, above twice the rows. */
const size_t kNameSlots = 512;

/* A name of at most eight bytes packed into a word, its first byte lowest
 * (no byte of a name is 0, so the word tells the name); false for a longer
 * name. */
bool PackName(const char* name, unsigned long long* key) {
    // Built in a local, so that *key is untouched when the name turns out too long.
    unsigned long long packed = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (!name[i]) break;
        // "tr" gives 0x74 | 0x72 << 8 = 0x7274. The cast to unsigned char keeps a high byte from
        // spreading ones over the bytes above it.
        packed |= (unsigned long long)(unsigned char)name[i] << (8 * i);
        // name[8] is read only after eight bytes other than zero, so it is at worst the
        // terminator. "optgroup" has exactly eight bytes and fits; "plaintext" has nine and does
        // not.
        if (i == 7 && name[8]) return false;
    }
    *key = packed;
    return true;
}

// Multiplies by an odd constant, modulo 2^64, and takes the top nine bits, which every bit of the
// key can influence. Nine bits give 0 to 511, matching kNameSlots; if the table grows, the shift
// of 55 has to shrink with it, or the new slots are never a starting point.
size_t PackedSlot(unsigned long long key) {
    return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 55) & (kNameSlots - 1);
}

// Needs a name that is not null; the public lookups test for that first. The row returned points
// into kTags, so two lookups of one name give the same address and rows can be compared by
// pointer.
const tag_row* Row(const char* name) {
    /* Every element of a parse is looked up: the rows are filed in
     * open-addressed tables, in table order, so that the first row of a
     * name is the one found; short names (nearly all) by their packed word,
     * which is compared at once, the others by the hash of their names. */
    struct filed {
        // Names longer than eight bytes, such as "blockquote" and "v:imagedata". A null pointer
        // marks a free slot.
        const tag_row* slots[kNameSlots] = {};
        // The key lies beside the row, so a comparison does not have to follow the pointer to the
        // name. A slot is free when its row is null, not when its key is 0: an empty name also
        // packs to 0.
        struct packed_slot {
            unsigned long long key;
            const tag_row* row;
        } packed[kNameSlots] = {};
        filed() {
            // Runs up to the row with the null name, which therefore has to stay last in kTags;
            // rows placed after it would never be filed.
            for (const tag_row* row = kTags; row->name; ++row) {
                unsigned long long key = 0;
                if (PackName(row->name, &key)) {
                    // Linear probing: from its home slot the search moves on, wrapping from 511 to
                    // 0, until it meets a free slot or the same key.
                    size_t at = PackedSlot(key);
                    while (packed[at].row && packed[at].key != key) at = (at + 1) & (kNameSlots - 1);
                    // A slot still in use here holds the same name from an earlier row, and that
                    // row is kept.
                    if (!packed[at].row) packed[at] = {key, row};
                    continue;
                }
                // The same filing for long names. The mask keeps the low nine bits of the hash,
                // and since different names can share a slot, the names themselves are compared.
                size_t at = NameHash(row->name) & (kNameSlots - 1);
                while (slots[at] && std::strcmp(slots[at]->name, row->name) != 0) at = (at + 1) & (kNameSlots - 1);
                if (!slots[at]) slots[at] = row;
            }
        }
    };
    // Built on the first call and only read afterwards. Being local to the function, it is ready
    // even for the tag_ variables below, which call Row while the program starts; kTags holds only
    // constants and needs no start-up code of its own.
    static const filed rows;
    unsigned long long key = 0;
    if (PackName(name, &key)) {
        // Has no bound of its own: an unknown name ends the search at a free slot. Rows are never
        // removed, so a free slot proves the name was not filed. A full table would make this loop
        // endless for unknown names, hence the spare slots.
        for (size_t at = PackedSlot(key);; at = (at + 1) & (kNameSlots - 1)) {
            const filed::packed_slot& slot = rows.packed[at];
            // Serves both outcomes: in a free slot row is null, which is the answer for an unknown
            // name. An equal key means an equal name, so no string comparison follows.
            if (!slot.row || slot.key == key) return slot.row;
        }
    }
    // Reached only by names of more than eight bytes; a short name has its answer from the loop
    // above.
    for (size_t at = NameHash(name) & (kNameSlots - 1);; at = (at + 1) & (kNameSlots - 1)) {
        const tag_row* row = rows.slots[at];
        // The null test has to come first, as a free slot has no name to compare.
        if (!row || std::strcmp(row->name, name) == 0) return row;
    }
}

}  // namespace

// These are set by start-up code and are null until it has run, so the initializer of a global in
// another source file must not rely on them. A name misspelt here would not fail to build; its
// variable would just stay null.
const tag_row* tag_a = Row("a");
const tag_row* tag_abbr = Row("abbr");
const tag_row* tag_acronym = Row("acronym");
const tag_row* tag_b = Row("b");
// Ten bytes, so this one is found through the hashed table, unlike its neighbours.
const tag_row* tag_blockquote = Row("blockquote");
const tag_row* tag_body = Row("body");
const tag_row* tag_br = Row("br");
const tag_row* tag_button = Row("button");
const tag_row* tag_center = Row("center");
const tag_row* tag_code = Row("code");
const tag_row* tag_col = Row("col");
const tag_row* tag_colgroup = Row("colgroup");
const tag_row* tag_div = Row("div");
const tag_row* tag_dl = Row("dl");
const tag_row* tag_em = Row("em");
const tag_row* tag_font = Row("font");
const tag_row* tag_form = Row("form");
const tag_row* tag_h1 = Row("h1");
const tag_row* tag_h2 = Row("h2");
const tag_row* tag_h3 = Row("h3");
const tag_row* tag_h4 = Row("h4");
const tag_row* tag_h5 = Row("h5");
const tag_row* tag_h6 = Row("h6");
const tag_row* tag_head = Row("head");
const tag_row* tag_hr = Row("hr");
const tag_row* tag_html = Row("html");
const tag_row* tag_i = Row("i");
// img, embed, input, button and the two Word elements have identical model bits, so only the
// address of the row tells them apart.
const tag_row* tag_img = Row("img");
const tag_row* tag_input = Row("input");
const tag_row* tag_kbd = Row("kbd");
const tag_row* tag_li = Row("li");
const tag_row* tag_link = Row("link");
const tag_row* tag_meta = Row("meta");
const tag_row* tag_ol = Row("ol");
const tag_row* tag_p = Row("p");
const tag_row* tag_pre = Row("pre");
const tag_row* tag_samp = Row("samp");
const tag_row* tag_script = Row("script");
const tag_row* tag_span = Row("span");
const tag_row* tag_strong = Row("strong");
const tag_row* tag_style = Row("style");
const tag_row* tag_table = Row("table");
const tag_row* tag_tbody = Row("tbody");
const tag_row* tag_td = Row("td");
const tag_row* tag_textarea = Row("textarea");
const tag_row* tag_tfoot = Row("tfoot");
const tag_row* tag_th = Row("th");
const tag_row* tag_thead = Row("thead");
const tag_row* tag_title = Row("title");
const tag_row* tag_tr = Row("tr");
const tag_row* tag_tt = Row("tt");
const tag_row* tag_ul = Row("ul");
// A colon cannot stand in a C++ identifier, so the variable has an underscore where the element
// name has the colon; the lookup needs the colon.
const tag_row* tag_v_imagedata = Row("v:imagedata");
const tag_row* tag_w_wrap = Row("w:wrap");

// The names in the table are all lower case, so "TD" gives null where "td" gives its row; a caller
// with mixed-case markup has to lower the name first.
const tag_row* LookupTag(const char* name) {
    return name ? Row(name) : nullptr;
}

// The whole text has to be the name: "td" gives 1, while "td " and an empty text give 0, as does
// null.
int IsThisATag(const char* text) {
    return text && Row(text) ? 1 : 0;
}
