// Fixture of the import tests: a data directory, a session, a log capture,
// an import context, and a compact text form of a parsed tree.
#ifndef TOLVO_TESTS_IMPORT_FIXTURE_H
#define TOLVO_TESTS_IMPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "import/import.h"
#include "import/parser.h"
#include "import/tree.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

// The text of a node (its bytes in the lexer's buffer).
inline std::string TextOf(const Lexer* lexer, const Node* node) {
    if (!lexer || !node || node->end < node->start || node->end > lexer->lexsize) return "?";
    return std::string(lexer->lexbuf + node->start, node->end - node->start);
}

// Elements as name(children), texts in single quotes, other nodes skipped.
inline std::string Shape(const Lexer* lexer, const Node* first) {
    std::string out;
    for (const Node* n = first; n; n = n->next) {
        if (n->type == TextNode) {
            if (!out.empty()) out += ' ';
            out += "'" + TextOf(lexer, n) + "'";
        } else if (IsElement(n)) {
            if (!out.empty()) out += ' ';
            out += n->element ? n->element : "?";
            if (n->content) out += "(" + Shape(lexer, n->content) + ")";
        }
    }
    return out;
}

class ImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        session = std::make_unique<LSXLsiSession>();
        html_settings.char_encoding = ENC_UTF8;
        Reset();
    }
    void TearDown() override {
        Reset();
        session.reset();
    }
    void Reset() {
        FreeNode(ctx.root);
        FreeLexer(ctx.lexer);
        ctx = HTMLImportContext{};
        ctx.session = session.get();
    }
    // Parses inline HTML; the status of the loader.
    STATUS Parse(const std::string& html, const char* options = "", DWORD checks = 1) {
        Reset();
        return LoadAndParseHTMLInline(html.c_str(), (DWORD)html.size(), options, checks, &ctx, nullptr);
    }
    // The shape of the body's children (of the root's without a body).
    std::string Body() const {
        Node* body = FindBody(ctx.root);
        return Shape(ctx.lexer, body ? body->content : (ctx.root ? ctx.root->content : nullptr));
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    HTMLImportContext ctx{};
};

}  // namespace tolvo::test

#endif
