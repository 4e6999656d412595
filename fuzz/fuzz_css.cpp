// libFuzzer target: the CSS reader over arbitrary bytes, into an import's
// store and into a render context's store, and as a linked sheet from a zip
// entry (chunks and gathering); then every rule's text split into
// declarations and ten properties looked up, shorthands expanded, on every
// node of a small fixed tree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attach/zip.h"
#include "fuzz_session.h"
#include "import/css.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/queries.h"
#include "import/styleprops.h"
#include "render/context.h"

namespace {

const char kTree[] =
    "<html><head><link rel=stylesheet href=s.css></head><body><div id=main class='box note'><p class=note style='margin: 1px 2px'>a"
    "<span id=s style='border: 1px solid #ff0000'>b</span></p></div><table><tr><td class=c>c</td></tr>"
    "</table><h1 id=h>d</h1></body></html>";

const char* const kProperties[] = {"color",        "border-top-color", "border-left-width", "border-style",
                                   "margin-left",  "padding-top",      "background-color",  "background-position",
                                   "border-width", "font-size"};

/* The fixed tree, parsed once; its nodes keep their cached declarations. */
HTMLImportContext& Tree() {
    static HTMLImportContext* tree = [] {
        auto* context = new HTMLImportContext{};
        context->session = FuzzSession();
        html_settings.char_encoding = ENC_UTF8;
        if (LoadAndParseHTMLInline(kTree, sizeof kTree - 1, "", 1, context, nullptr)) std::abort();
        return context;
    }();
    return *tree;
}

/* The bytes as the archive's entry "s.css", read through the link element. */
void LinkedSheet(HTMLImportContext& tree, const uint8_t* data, size_t size) {
    LSXLsiSession* session = FuzzSession();
    if (!session->internal->zip_store) session->internal->zip_store = new zipstorage(session);
    zipstorage* store = session->internal->zip_store;
    for (zip_item_storage* e = store->items; e; e = e->next) e->DeleteData();
    OrvekAddToZipItems(store, "s.css", data, (DWORD)size);
    Node* link = FindTagRecursively(tree.root, "link", nullptr, nullptr, nullptr);
    if (!link) std::abort();
    STATUS status = ImportHTMLStylesheet(nullptr, &tree, link, nullptr);
    if (status != 0) std::abort();
}

void Nodes(Node* node, std::vector<Node*>& out) {
    for (; node; node = node->next) {
        out.push_back(node);
        Nodes(node->content, out);
    }
}

void SplitEveryRule(_CSSSRuleHeader* store) {
    for (_CSSRules* list : {store->ids, store->classes, store->others})
        for (_CSSRules* rule = list; rule; rule = rule->next) {
            StyleProp* props = CreateProps(static_cast<StyleProp*>(nullptr), rule->stylestr);
            for (const char* name : kProperties) {
                DWORD allocated = 0;
                const char* value = FindStyleValueInternal(props, name, &allocated);
                FreeStyleValue(value, allocated);
            }
            FreeStyleProps(props);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzDataDirectory();
    Tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the text is caught.
    char* sheet = static_cast<char*>(std::malloc(size ? size : 1));
    if (!sheet) return 0;
    if (size) std::memcpy(sheet, data, size);

    HTMLImportContext& tree = Tree();
    if (ParseAndLoadCSS(&tree, nullptr, sheet, (DWORD)size) != 0) std::abort();
    // One render context for the process (it is large, and the reader uses
    // only its store, emptied after each input).
    static xml_properties_info* render = new xml_properties_info();
    if (ParseAndLoadCSS(nullptr, render, sheet, (DWORD)size) != 0) std::abort();
    std::free(sheet);

    LinkedSheet(tree, data, size);
    SplitEveryRule(tree.css_rules);
    std::vector<Node*> nodes;
    Nodes(tree.root, nodes);
    for (Node* node : nodes)
        for (const char* name : kProperties) {
            DWORD allocated = 0;
            const char* value = FindStyleValue(node, name, &allocated, tree.css_rules, nullptr);
            FreeStyleValue(value, allocated);
            FindStyleValue(node, name, nullptr, tree.css_rules, nullptr);
        }
    delete tree.css_rules;
    tree.css_rules = nullptr;
    delete render->css_rules;
    render->css_rules = nullptr;
    return 0;
}
