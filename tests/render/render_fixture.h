// Fixture of the renderer tests: a temporary data directory whose "tmp"
// folder is the session's temporary directory, a started session, render
// contexts made from option strings, an item view with a small face table,
// and a chunk event that collects the pieces handed to it.
#ifndef TOLVO_TESTS_RENDER_FIXTURE_H
#define TOLVO_TESTS_RENDER_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/memory.h>

#include "fixture_chain.h"
#include "fixture_richtext.h"
#include "render/render.h"
#include "session/session.h"
#include "temp_data.h"

namespace tolvo::test {

// The page's text (up to the write position), and a page set to a text.
inline std::string Page(const xml_properties_info* ctx) {
    return std::string(ctx->page_buffer, ctx->out.cursor[2]);
}
inline void SetPage(xml_properties_info* ctx, const std::string& text) {
    memcpy(ctx->page_buffer, text.data(), text.size());
    ctx->page_buffer[text.size()] = '\0';
    ctx->out.cursor[2] = (DWORD)text.size();
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data.file("tmp"));
        OSSetEnvironmentVariable("$RavikTempDirectory", data.file("tmp").c_str());
        session = std::make_unique<LSXLsiSession>();
        ASSERT_EQ(session->Start(), 0);
        item.find_face = [](void* owner, BYTE face, char* out) -> BOOL {
            auto* faces = static_cast<std::map<BYTE, std::string>*>(owner);
            auto it = faces->find(face);
            if (it == faces->end()) return FALSE;
            snprintf(out, MAXFACESIZE, "%s", it->second.c_str());
            return TRUE;
        };
        item.owner = &faces;
        item.default_font = Font();
        const BYTE header[8] = {0x85, 0xFF, 8, 0, FONT_FACE_SWISS, 0, 0, 10};
        memcpy(item.text_template, header, sizeof header);
    }

    void TearDown() override {
        for (xml_properties_info* ctx : contexts) ReleaseXMLProperties(session.get(), ctx);
        contexts.clear();
        VadavFailAllocationAfter(0);
        session.reset();
    }

    // A context with the options read, bound to the item view, its page of
    // pageSize bytes (0: the largest), base font Swiss 10 point.
    xml_properties_info* Make(const std::string& options, const char* format = "HTML", DWORD pageSize = 0,
                              int mime = 0, int toFile = 0, const char* fileName = nullptr) {
        xml_properties_info* ctx = NewXMLProperties(session.get());
        EXPECT_NE(ctx, nullptr);
        if (!ctx) return nullptr;
        contexts.push_back(ctx);
        EXPECT_EQ(PreprocessXMLProperties(session.get(), ctx, 0, mime, format, options.c_str(),
                                          (WORD)options.size(), toFile, fileName),
                  0);
        BindPageBuffer(ctx, pageSize);
        ctx->item_view = &item;
        ctx->base_font = Font();
        ctx->chunk_view.act_on_text = [](void* owner, char* text, WORD length) -> STATUS {
            auto* self = static_cast<RenderTest*>(owner);
            self->pieces.emplace_back(text, length);
            return self->eventStatus;
        };
        ctx->chunk_view.owner = this;
        return ctx;
    }

    // Renders the fixture's records from the first text record on as one
    // call of the text renderer; the page afterwards.
    std::string Run(xml_properties_info* ctx, const RichText& rt, size_t first = 0, DWORD trim = 0) {
        chains.push_back(std::make_unique<FxChain>(rt));
        FxChain& chain = *chains.back();
        ctx->current_record = chain.at(first);
        ctx->last_record = chain.last();
        EXPECT_EQ(ProcessXMLText(ctx, 0, trim), 0);
        return Page(ctx);
    }

    TempDataDir data;
    LogCapture log;
    std::unique_ptr<LSXLsiSession> session;
    std::map<BYTE, std::string> faces{{0, "Default Serif"},     {1, "Default Sans Serif"},
                                      {4, "Default Monospace"}, {5, "Arial"},
                                      {6, "Wingdings"},         {7, "Symbol"}};
    render_item_view item{};
    std::vector<xml_properties_info*> contexts;
    std::vector<std::unique_ptr<FxChain>> chains;
    std::vector<std::string> pieces;
    STATUS eventStatus = 0;
};

}  // namespace tolvo::test

#endif
