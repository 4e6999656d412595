// Helpers of the CSS and style tests: nodes found by id, sheets loaded into
// the import context's store.
#ifndef TOLVO_TESTS_IMPORT_CSS_FIXTURE_H
#define TOLVO_TESTS_IMPORT_CSS_FIXTURE_H

#include <string.h>

#include <string>

#include "import/css.h"
#include "import/styleprops.h"
#include "import/queries.h"
#include "import_fixture.h"

namespace tolvo::test {

// The first element below node (depth first) whose id is exactly id.
inline Node* FindById(Node* node, const char* id) {
    for (; node; node = node->next) {
        const char* value = IsElement(node) ? FindAttrValuePtr(node, "id") : nullptr;
        if (value && strcmp(value, id) == 0) return node;
        if (Node* below = FindById(node->content, id)) return below;
    }
    return nullptr;
}

class CssTest : public ImportTest {
protected:
    void TearDown() override {
        delete ctx.css_rules;
        delete ctx.css_rules_2;
        ctx.css_rules = ctx.css_rules_2 = nullptr;
        ImportTest::TearDown();
    }
    // Parsing starts a new context: the old stores go first.
    STATUS Parse(const std::string& html, const char* options = "") {
        delete ctx.css_rules;
        delete ctx.css_rules_2;
        ctx.css_rules = ctx.css_rules_2 = nullptr;
        return ImportTest::Parse(html, options);
    }
    Node* ById(const char* id) { return FindById(ctx.root, id); }
    void Load(const std::string& sheet) {
        ASSERT_EQ(ParseAndLoadCSS(&ctx, nullptr, sheet.c_str(), (DWORD)sheet.size()), 0);
    }
    // A value of the node as text ("<none>" when absent); frees copies.
    std::string Value(Node* node, const char* name, bool stores = true) {
        DWORD allocated = 0;
        const char* v = FindStyleValue(node, name, &allocated, stores ? ctx.css_rules : nullptr,
                                       stores ? ctx.css_rules_2 : nullptr);
        std::string out = v ? v : "<none>";
        FreeStyleValue(v, allocated);
        return out;
    }
};

}  // namespace tolvo::test

#endif
