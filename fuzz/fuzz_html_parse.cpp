// libFuzzer target: the HTML import's loaders over arbitrary bytes. The first
// byte chooses the encoding (raw, Latin-1, UTF-8, ISO-2022; low two bits),
// "clean" (0x10), "xml" (0x40) and the loader (0x80: the text held in
// records of a loaded body). Every tree must pass the integrity check, keep
// its texts inside the text buffer, answer the queries on every node and
// print into a small buffer. The same bytes with their script taken out
// read the same when taken out again: no cut joins what is left into script.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_session.h"
#include "session/pool.h"
#include "import/import.h"
#include "import/parser.h"
#include "import/printer.h"
#include "import/queries.h"
#include "import/scriptfree.h"
#include "records/records.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void QueryEveryNode(Lexer* lexer, Node* root) {
    std::vector<Node*> pending{root};
    while (!pending.empty()) {
        Node* node = pending.back();
        pending.pop_back();
        Check(node->start <= node->end && node->end <= lexer->lexsize);
        FindFirstTag(node, tag_p, 3, TRUE);
        FindFirstTag(node, tag_td, 4, FALSE);
        Node* text = FindTextBelow(node, nullptr, 0);
        if (text) FindTextBelow(node, text, text->end);
        FindNonBlankTextBelow(lexer, node, nullptr, 0);
        FirstNonBlankTextNodeMatchingString(lexer, node, nullptr, "T", TRUE);
        EnclosingTag(node, "table");
        CountAncestorTags(node, "ol", "ul");
        FindAttrValueIncludingParentsPtr(node, "valign", "tr", "table");
        OnlyAttributesAreVals(node, "align", "left", "dir", "ltr", "style", "line-height:normal;", TRUE);
        IsSectionContainerDiv(node);
        for (AttVal* a = node->attributes; a; a = a->next) Check(a->attribute != nullptr);
        for (Node* child = node->content; child; child = child->next) pending.push_back(child);
    }
    FindTagRecursively(root, "span", "font", nullptr, nullptr);
    IncludesDeepNestedTable(root, 9, 0);
    IncludesRemoteImages(root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzDataDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    LSXLsiSession* session = FuzzSession();
    static const char* const kEncodings[] = {"raw", "latin1", "utf8", "iso2022"};
    BYTE mode = data[0];
    std::string options = std::string("CharEncoding=") + kEncodings[mode & 3];
    if (mode & 0x10) options += " clean";
    if (mode & 0x40) options += " xml";
    const char* html = reinterpret_cast<const char*>(data + 1);
    DWORD length = (DWORD)(size - 1);

    HTMLImportContext context{};
    context.session = session;
    STATUS status;
    record_storage* first = nullptr;
    if (mode & 0x80) {
        // The bytes as two text records with a paragraph between them.
        DWORD half = length / 2;
        const DWORD sizes[] = {half, 0, length - half};
        const WORD signatures[] = {0xFF85, 0x81, 0xFF85};
        record_storage* last = nullptr;
        DWORD at = 0;
        for (int i = 0; i < 3; ++i) {
            record_storage* node = NewRecordNode(0);
            DWORD record_length = signatures[i] == 0x81 ? 2 : 8 + sizes[i];
            node->data = NewRecordData(record_length);
            node->record_type = signatures[i];
            node->record_length = record_length;
            node->flags = RECORD_OWNS_DATA;
            if (sizes[i]) std::memcpy(node->data + 8, html + at, sizes[i]);
            at += sizes[i];
            if (last)
                last->InsertRecordAfter(node);
            else
                first = node;
            last = node;
        }
        body_context body{};
        body.first_node = first;
        status = LoadAndParseHTMLFromBodyContext(&body, nullptr, options.c_str(), &context);
    } else {
        status = LoadAndParseHTMLInline(length ? html : "", length, options.c_str(), 1, &context, nullptr);
    }
    if (status == 0 && context.root) {
        Check(CheckNodeIntegrity(context.root) == 1);
        QueryEveryNode(context.lexer, context.root);
        char buffer[256];
        html_output output;
        OpenOutputForText(&output, buffer, sizeof buffer);
        PPrintXMLTree(&output, 0, 2, context.lexer, context.root);
        CloseOutput(&output);
        if (output.temp_path[0]) unlink(output.temp_path);
    }
    const std::string once = WithoutScripts(std::string(html, length));
    Check(WithoutScripts(once) == once);
    FreeNode(context.root);
    FreeLexer(context.lexer);
    ORVEK_FREE(session, context.doclink_text);
    while (first) {
        record_storage* next = first->next;
        DeleteRecordNode(first);
        first = next;
    }
    return 0;
}
