// The item's page writer and its file export: the default file name, the
// item target (refused over an existing item, the one-record form with its
// pass-through frame and pad byte), and the raw CD file.
#include "export_fixture.h"

#include <vadav/cdrecords.h>

namespace tolvo::test {
namespace {

class ItemHTML : public ExportTest {
protected:
    // The value of the note's item (type word first).
    std::string Value(NOTEHANDLE note, const char* name) {
        BLOCKID item{}, value{};
        WORD type = 0;
        DWORD length = 0;
        if (NSFItemInfo(note, name, WORD(strlen(name)), &item, &type, &value, &length)) return std::string();
        const char* p = static_cast<const char*>(OSLockBlock(value));
        std::string bytes(p, length);
        OSUnlockBlock(value);
        return bytes;
    }
    static WORD Word(const std::string& bytes, size_t at) {
        return WORD((unsigned char)bytes[at] | ((unsigned char)bytes[at + 1] << 8));
    }
};

TEST_F(ItemHTML, DefaultFileName) {
    OrvekRTItem* item = Note({Text("Subject", "Plan")});
    const std::string path = data.file("tmp") + "/export.htm";
    std::filesystem::remove(path);
    ExportItemToHTML(item, "", "HTML", "", 0, nullptr);
    EXPECT_EQ(item->last_status, 0);
    std::ifstream in(path, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(page.find("First the plan, then questions."), std::string::npos) << page;
    EXPECT_NE(page.find("</html>"), std::string::npos);
    // A name outside the output folders is refused, nothing written.
    ExportItemToHTML(item, "/etc/tolvo-refused.htm", "HTML", "", 0, nullptr);
    EXPECT_EQ(item->last_status, 546);
    EXPECT_EQ(item->error_detail, 20014);
    EXPECT_FALSE(std::filesystem::exists("/etc/tolvo-refused.htm"));
}

TEST_F(ItemHTML, ItemTarget) {
    struct Case {
        const char* properties;
        bool passthrough;
    } cases[] = {
        {"CreateRTItem=No", false},
        {"CreateRTItem=No PassthruHTML=No", false},
        {"CreateRTItem=No PassthruHTML=Yes", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        OrvekRTItem* item = Note({Text("Subject", "Plan")});
        const std::string props = std::string(c.properties) + " Generation=Fragment";
        SaveAsHTMLInternal(item, "Page", "HTML", props.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        ASSERT_EQ(item->last_status, 0);
        const std::string value = Value(item->note_handle, "Page");
        ASSERT_GE(value.size(), 10u);
        EXPECT_EQ(Word(value, 0), TYPE_COMPOSITE);
        size_t at = 2;
        if (c.passthrough) {
            EXPECT_EQ(Word(value, at), SIG_CD_HTMLBEGIN);
            EXPECT_EQ(Word(value, at + 2), 8);
            at += 8;
        }
        ASSERT_EQ(Word(value, at), SIG_CD_TEXT);
        const WORD recordLength = Word(value, at + 2);
        EXPECT_EQ(recordLength % 2, 0) << "padded to even";
        const std::string text = value.substr(at + 8, recordLength - 8);
        EXPECT_NE(text.find("First the plan, then questions."), std::string::npos) << text;
        at += recordLength;
        if (c.passthrough) {
            EXPECT_EQ(Word(value, at), SIG_CD_HTMLEND);
            at += 8;
        }
        EXPECT_EQ(at, value.size());
        // Again: refused while the item stands, replaced with Overwrite=Yes.
        SaveAsHTMLInternal(item, "Page", "HTML", props.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(item->last_status, 260);
        item->last_status = 0;
        const std::string again = props + " Overwrite=Yes";
        SaveAsHTMLInternal(item, "Page", "HTML", again.c_str(), 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
        EXPECT_EQ(item->last_status, 0);
        EXPECT_EQ(Value(item->note_handle, "Page"), value);
    }
}

TEST_F(ItemHTML, FilesOfTheItem) {
    OrvekRTItem* item = Note({Text("Subject", "Plan")});
    const std::string dir = data.file("tmp");
    struct Case {
        std::string name;
        const char* type;
        bool written;
    } cases[] = {
        {dir + "/raw.bin", ".cd", true},
        {dir + "/report.cd", nullptr, true},
        {dir + "/report.doc", nullptr, false},
        {"/etc/tolvo-refused.cd", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WORD status = ExportItemToFile(item, c.name.c_str(), c.type);
        EXPECT_EQ(std::filesystem::exists(c.name), c.written);
        if (c.written) {
            EXPECT_EQ(status, 0);
            std::ifstream in(c.name, std::ios::binary);
            const std::string cd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(cd.substr(0, 2), std::string("\x01\x00", 2));
            EXPECT_NE(cd.find("First the plan"), std::string::npos);
        } else if (c.name.find("/etc/") == 0) {
            EXPECT_NE(status, 0);
        } else {
            EXPECT_EQ(status, 0);
        }
    }
}

}  // namespace
}  // namespace tolvo::test
