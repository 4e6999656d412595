// Test fixture of the graphic and attachment file tests: a database with one
// note, the session's temporary folder inside the data directory, and an
// operation state whose records are collected in a list.
#ifndef TOLVO_TESTS_ATTACH_RECORDS_FIXTURE_H
#define TOLVO_TESTS_ATTACH_RECORDS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <vadav/attach.h>
#include <vadav/cdrecords.h>
#include <vadav/database.h>
#include <vadav/note.h>

#include "attach/attach.h"
#include "attach_fixture.h"
#include "records/chunkproc.h"
#include "records/sink.h"

namespace tolvo::test {

// Collects the records an import emits in a list that tests can search, and builds small image
// files with chosen sizes. SetUp points the operation state at a sink, which stores a copy of each
// record or refuses the one chosen by failAt. Tests then look records up by signature and read
// numbers by offset. A read past the end gives 0, so where 0 is the expected value the record's
// length should be checked too.
struct Rec {
    uint16_t signature;
    std::string bytes;
    uint16_t U16(size_t at) const {
        uint16_t v = 0;
        if (at + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 2);
        return v;
    }
    uint32_t U32(size_t at) const {
        uint32_t v = 0;
        if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

class RecordsTest : public AttachTest {
protected:
    void SetUp() override {
        ASSERT_EQ(VadavDbCreate("files.nsf", "Files", nullptr, 6), NOERROR);
        ASSERT_EQ(NSFDbOpen("files.nsf", &db), NOERROR);
        ASSERT_EQ(NSFNoteCreate(db, &note), NOERROR);
        // Creates the folder before temp_directory names it. That global must end in a slash, and
        // its length has to be kept in step with the text.
        ASSERT_TRUE(dir.writeFile("tmp/.keep", ""));
        snprintf(temp_directory, sizeof temp_directory, "%s/", dir.file("tmp").c_str());
        temp_directory_len = WORD(strlen(temp_directory));
        state = std::make_unique<chunkproc_info>();
        state->session = session.get();
        // Set separately from the state's own session because some calls are given just the
        // generation part.
        state->generation.output.session = session.get();
        state->generation.record_list_target = &records;
        // The sink captures nothing, so the list reaches it through the target pointer and failAt
        // has to be static.
        state->generation.record_list_sink = [](char* record, WORD signature, DWORD length,
                                                void* t) -> STATUS {
            auto* list = static_cast<std::vector<Rec>*>(t);
            // With failAt at 3 the list takes two records and refuses the next. A refused record
            // isn't stored, so the size stays at 2 and further attempts are refused as well, until
            // the list or failAt changes.
            if (failAt && list->size() + 1 == failAt) return 1234;
            // Copies the bytes, so the list doesn't depend on how long the caller keeps its
            // buffer.
            list->push_back(Rec{signature, std::string(record, length)});
            return 0;
        };
        failAt = 0;
    }
    void TearDown() override {
        // The note belongs to the database and is closed before it.
        NSFNoteClose(note);
        NSFDbClose(db);
    }
    // A file in the import folder; its absolute path.
    std::string ImportFolderFile(const std::string& name, const std::string& content) {
        EXPECT_TRUE(dir.writeFile("import/" + name, content));
        return dir.file("import/" + name);
    }
    void Attach(const std::string& name, const std::string& content) {
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_EQ(
            CreateAttachmentBackendFromBuffer(db, note, name.c_str(), content.data(), DWORD(content.size())),
            0);
    }
    std::vector<uint16_t> Signatures() const {
        std::vector<uint16_t> out;
        for (const Rec& r : records) out.push_back(r.signature);
        return out;
    }
    // Points into the list, so the result is valid only until records is cleared or grows. It is
    // null when there is no such record.
    const Rec* First(uint16_t signature) const {
        for (const Rec& r : records)
            if (r.signature == signature) return &r;
        return nullptr;
    }

    DBHANDLE db = NULLHANDLE;
    NOTEHANDLE note = NULLHANDLE;
    std::unique_ptr<chunkproc_info> state;
    std::vector<Rec> records;
    static inline size_t failAt = 0;  // the record (1-based) the list refuses
};

// Image bytes of each kind with a declared size.
inline std::string Gif(uint16_t width, uint16_t height, size_t size = 32) {
    // Width stands at offset 6 and height at 8, low byte first; 400 becomes 90 01. A size below 10
    // is raised to 10 so that both sides stay whole.
    std::string g = "GIF89a";
    g.push_back(char(width & 0xFF));
    g.push_back(char(width >> 8));
    g.push_back(char(height & 0xFF));
    g.push_back(char(height >> 8));
    g.resize(size < 10 ? 10 : size, '\x11');
    return g;
}
// A JPEG with an APP0 segment, then a frame header of that marker.
inline std::string Jpeg(uint8_t frame, uint16_t width, uint16_t height, size_t tail = 40) {
    // Height comes before width and the high byte first, the reverse of the GIF; 480 becomes 01
    // E0. The APP0 segment in front forces a reader to skip by segment length to find the frame.
    std::string j("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    j += std::string("\xFF", 1) + char(frame) + std::string("\x00\x11\x08", 3);
    j += char(height >> 8);
    j += char(height & 0xFF);
    j += char(width >> 8);
    j += char(width & 0xFF);
    j += std::string(tail, '\x22');
    return j;
}
// ihdrLength changes the declared chunk length but not the bytes written, so a wrong value tests
// that field alone. The sides take 32 bits, which allows values beyond 65535.
inline std::string Png(uint32_t width, uint32_t height, uint32_t ihdrLength = 13, size_t tail = 30) {
    std::string p("\x89PNG\r\n\x1a\n", 8);
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) p.push_back(char((v >> s) & 0xFF));
    };
    be32(ihdrLength);
    p += "IHDR";
    be32(width);
    be32(height);
    p += std::string(tail, '\x33');
    return p;
}

}  // namespace tolvo::test

#endif
