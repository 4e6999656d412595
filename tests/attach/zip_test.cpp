// Zip stores: the memory I/O, archives written and read back in memory and on
// disk, lookup by path, damaged archives, zip-slip and unpacking caps.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "attach/zip.h"
#include "attach_fixture.h"

namespace tolvo::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

class ZipTest : public AttachTest {
protected:
    std::unique_ptr<zipstorage> Store() { return std::make_unique<zipstorage>(session.get()); }

    // An archive in memory of the given entries (deflated unless stored).
    std::string Build(const Entries& entries, bool stored = false) {
        auto store = Store();
        EXPECT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
        for (const auto& [name, data] : entries)
            EXPECT_EQ(OrvekAddToZipFile(store.get(), name.c_str(), data.data(), DWORD(data.size()), TRUE,
                                        TRUE, stored),
                      0)
                << name;
        EXPECT_EQ(OrvekStopZip(store.get()), 0);
        return std::string(store->buffer, store->data_length);
    }

    // A store reading bytes, its entries listed; null when it cannot be opened.
    std::unique_ptr<zipstorage> Open(const std::string& bytes) {
        auto store = Store();
        if (ReadZipFileFromBuffer(store.get(), bytes.data(), DWORD(bytes.size())) != 0 ||
            OrvekStartUnzip(store.get()) != 0)
            return nullptr;
        store->items = OrvekCreateZipItemStorage(store.get(), 0);
        return store;
    }

    static std::vector<std::string> Names(zipstorage* store) {
        std::vector<std::string> names;
        for (zip_item_storage* e = store->items; e; e = e->next) names.push_back(e->name);
        return names;
    }
};

const Entries kSample = {
    {"mimetype", "application/epub+zip"},
    {"dir/", ""},
    {"dir/text.txt", std::string(5000, 'x') + "end"},
    {"images/a.gif", std::string("GIF89a\0\1\2\3", 10)},
};

// zlib's raw deflate of data at the level, window and memory level the store
// writes with.
std::string RawDeflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

uint32_t Le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + i]);
    return value;
}

// Each entry of an archive is deflated on its own: its local header and its
// central record carry zlib's CRC and sizes, and its data is exactly zlib's
// raw stream of its bytes, however the bytes were handed over (in portions,
// none at all, or left open when the archive is closed), and whatever was
// deflated before it in the same archive.
TEST_F(ZipTest, DeflatedEntriesAreZlibsStreamOfTheirBytes) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the page\n";
    std::string noise(70000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
    struct Portion {
        std::string name, data;
        size_t cut;  // written as two calls at this offset; npos: one call
        bool stored;
    };
    const std::vector<Portion> portions = {
        {"mimetype", "application/epub+zip", std::string::npos, true},
        {"a.txt", text, std::string::npos, false},
        {"b.bin", noise, 40000, false},
        {"empty.txt", "", std::string::npos, false},
        {"c.txt", text.substr(0, 999), 10, false},
        {"open.txt", text.substr(500, 5000), std::string::npos, false},  // never closed: the stop closes it
    };
    auto store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    for (const Portion& p : portions) {
        const bool last = &p == &portions.back();
        if (p.cut == std::string::npos) {
            ASSERT_EQ(OrvekAddToZipFile(store.get(), p.name.c_str(), p.data.data(), DWORD(p.data.size()), TRUE,
                                        last ? FALSE : TRUE, p.stored),
                      0);
            continue;
        }
        ASSERT_EQ(OrvekAddToZipFile(store.get(), p.name.c_str(), p.data.data(), DWORD(p.cut), TRUE, FALSE,
                                    p.stored),
                  0);
        ASSERT_EQ(OrvekAddToZipFile(store.get(), p.name.c_str(), p.data.data() + p.cut,
                                    DWORD(p.data.size() - p.cut), FALSE, TRUE, p.stored),
                  0);
    }
    ASSERT_EQ(OrvekStopZip(store.get()), 0);
    const std::string zip(store->buffer, store->data_length);

    size_t at = 0;
    for (const Portion& p : portions) {
        SCOPED_TRACE(p.name);
        ASSERT_EQ(Le(zip, at, 4), 0x04034b50u);
        const uint32_t method = Le(zip, at + 8, 2), crc = Le(zip, at + 14, 4), packed = Le(zip, at + 18, 4),
                       size = Le(zip, at + 22, 4), nameLength = Le(zip, at + 26, 2), extra = Le(zip, at + 28, 2);
        EXPECT_EQ(zip.substr(at + 30, nameLength), p.name);
        const std::string expected = p.stored ? p.data : RawDeflate(p.data);
        EXPECT_EQ(method, p.stored ? 0u : 8u);
        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(p.data.data()), uInt(p.data.size())));
        EXPECT_EQ(size, p.data.size());
        ASSERT_EQ(packed, expected.size());
        EXPECT_TRUE(zip.compare(at + 30 + nameLength + extra, packed, expected) == 0);
        at += 30 + nameLength + extra + packed;
    }
    auto reader = Open(zip);
    ASSERT_NE(reader, nullptr);
    size_t i = 0;
    for (zip_item_storage* e = reader->items; e; e = e->next, ++i) {
        ASSERT_LT(i, portions.size());
        ASSERT_EQ(OrvekUnzipFile(reader.get(), e, 0, FALSE), 0) << e->name;
        EXPECT_EQ(std::string(e->data ? e->data : "", e->size1), portions[i].data) << e->name;
    }
    EXPECT_EQ(i, portions.size());
}

TEST_F(ZipTest, MemoryIoGrowsReadsAndSeeks) {
    auto store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);  // a 16384-byte buffer
    ASSERT_EQ(OrvekStopZip(store.get()), 0);
    zipstorage* s = store.get();
    ASSERT_EQ(s->allocated_size, 16384u);
    char bytes[40000] = {1};
    s->cursor = 16380;
    EXPECT_EQ(orvekzip::fwrite_file_func(s, s->buffer, bytes, 10), 10u);
    EXPECT_EQ(s->allocated_size, 24576u);  // grown by half
    EXPECT_EQ(s->data_length, 16390u);
    s->cursor = 0;
    EXPECT_EQ(orvekzip::fwrite_file_func(s, s->buffer, bytes, 40000), 40000u);
    EXPECT_EQ(s->allocated_size, 24576u + 40000u);  // grown by the end itself

    EXPECT_EQ(orvekzip::fseek_file_func(s, s->buffer, 0, ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(orvekzip::ftell_file_func(s, s->buffer), long(s->data_length));
    EXPECT_EQ(orvekzip::fseek_file_func(s, s->buffer, 0, 7), -1);

    s->cursor = s->data_length - 99;
    char out[100];
    EXPECT_EQ(orvekzip::fread_file_func(s, s->buffer, out, 100), 0u);  // never partial
    EXPECT_EQ(s->cursor, s->data_length - 99);
    EXPECT_EQ(orvekzip::fclose_file_func(s, s->buffer), 0);
    EXPECT_EQ(orvekzip::fread_file_func(s, s->buffer, out, 2), 2u);  // from the start again
    EXPECT_EQ(s->cursor, 2u);
}

TEST_F(ZipTest, EntryDataOperations) {
    zip_item_storage entry(session.get(), "a.txt");
    entry.AddBData("hello", 5, __LINE__, "zip_test");
    entry.AddBData("other", 5, __LINE__, "zip_test");  // already has data: unchanged
    EXPECT_STREQ(zip_item_storage::GetData(&entry), "hello");
    entry.ExtendZipItem(16, __LINE__, "zip_test");
    EXPECT_STREQ(entry.data, "hello");  // carried over into the larger block
    EXPECT_EQ(entry.size2, 16u);
    EXPECT_EQ(entry.size3, 5u);  // cursor at the first NUL
    EXPECT_EQ(zip_item_storage::GetData(nullptr), nullptr);
}

TEST_F(ZipTest, WritesAndReadsBackInMemory) {
    for (bool stored : {false, true}) {
        auto store = Open(Build(kSample, stored));
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(Names(store.get()),
                  (std::vector<std::string>{"mimetype", "dir/", "dir/text.txt", "images/a.gif"}));
        size_t i = 0;
        for (zip_item_storage* e = store->items; e; e = e->next, ++i) {
            ASSERT_EQ(OrvekUnzipFile(store.get(), e, 0, FALSE), 0) << e->name;
            EXPECT_EQ(e->size1, kSample[i].second.size());
            EXPECT_EQ(std::string(e->data ? e->data : "", e->size1), kSample[i].second);
            EXPECT_EQ(e->flags, ZIP_ITEM_LISTED | ZIP_ITEM_DATA);
        }
        // Already extracted: 1 without overwrite (data kept), 0 with it.
        zip_item_storage* text = store->items->next->next;
        EXPECT_EQ(OrvekUnzipFile(store.get(), text, 0, FALSE), 1);
        EXPECT_EQ(text->size1, 5003u);
        EXPECT_EQ(OrvekUnzipFile(store.get(), text, 0, TRUE), 0);
        zip_item_storage missing(session.get(), "nope");
        EXPECT_EQ(OrvekUnzipFile(store.get(), &missing, 0, FALSE), 2);
        EXPECT_EQ(OrvekUnzipFile(store.get(), nullptr, 0, FALSE), 2);
        OrvekStopUnzip(store.get());
    }
}

TEST_F(ZipTest, EntryListWhileWriting) {
    auto store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    const char big[] = "0123456789";
    EXPECT_EQ(OrvekAddToZipFile(store.get(), "Part.txt", big, 4, TRUE, FALSE, FALSE), 0);
    EXPECT_EQ(OrvekAddToZipFile(store.get(), "Part.txt", big + 4, 6, FALSE, TRUE, FALSE), 0);
    EXPECT_EQ(OrvekAddToZipFile(store.get(), "part.TXT", big, 3, TRUE, TRUE, FALSE), 0);
    EXPECT_EQ(OrvekAddToZipFile(store.get(), "folder/", big, 0, TRUE, TRUE, FALSE), 0);
    EXPECT_EQ(
        OrvekAddFromB64ToZipFile(session.get(), store.get(), "b64.txt", "  TWFu\r\n", TRUE, TRUE, FALSE), 0);
    EXPECT_EQ(OrvekAddToZipFile(store.get(), nullptr, big, 1, TRUE, TRUE, FALSE), -104);
    EXPECT_EQ(OrvekAddToZipFile(store.get(), "x", nullptr, 1, TRUE, TRUE, FALSE), -104);
    std::string longName(70000, 'n');
    EXPECT_EQ(OrvekAddToZipFile(store.get(), longName.c_str(), big, 1, TRUE, TRUE, FALSE),
              ORVEK_ZIP_NAME_TOO_LONG);
    ASSERT_EQ(Names(store.get()), (std::vector<std::string>{"Part.txt", "folder/", "b64.txt"}));
    EXPECT_EQ(store->items->index, 1);
    EXPECT_EQ(store->items->next->next->index, 3);
    EXPECT_EQ(store->items->flags, ZIP_ITEM_NAME_ONLY);
    ASSERT_EQ(OrvekStopZip(store.get()), 0);

    auto reader = Open(std::string(store->buffer, store->data_length));
    ASSERT_NE(reader, nullptr);
    // Both same-named entries are in the archive; lookup inside it is case-sensitive.
    ASSERT_EQ(Names(reader.get()), (std::vector<std::string>{"Part.txt", "part.TXT", "folder/", "b64.txt"}));
    for (zip_item_storage* e = reader->items; e; e = e->next)
        ASSERT_EQ(OrvekUnzipFile(reader.get(), e, 0, FALSE), 0);
    EXPECT_STREQ(reader->items->data, "0123456789");
    EXPECT_STREQ(reader->items->next->data, "012");
    EXPECT_STREQ(reader->items->next->next->next->data, "Man");
}

// An entry is found by its name whatever order the entries are taken in, and
// where a name is in the archive twice both listed entries get the first's
// data, as a search from the first entry finds it.
TEST_F(ZipTest, ExtractsInAnyOrder) {
    const Entries unique = {{"a.txt", "first"}, {"b.txt", "second"}, {"c/d.txt", "third"}};
    const Entries twice = {{"a.txt", "first"}, {"b.txt", "second"}, {"a.txt", "again"}};
    struct Case {
        const Entries* entries;
        std::vector<int> order;
        std::vector<std::string> data;
    } cases[] = {
        {&unique, {0, 1, 2}, {"first", "second", "third"}},
        {&unique, {2, 1, 0}, {"first", "second", "third"}},
        {&unique, {1, 2, 0}, {"first", "second", "third"}},
        {&twice, {0, 1, 2}, {"first", "second", "first"}},
        {&twice, {2, 1, 0}, {"first", "second", "first"}},
        {&twice, {1, 2, 0}, {"first", "second", "first"}},
    };
    for (const Case& c : cases) {
        auto store = Open(Build(*c.entries));
        ASSERT_NE(store, nullptr);
        std::vector<zip_item_storage*> listed;
        for (zip_item_storage* e = store->items; e; e = e->next) listed.push_back(e);
        ASSERT_EQ(listed.size(), 3u);
        for (int i : c.order) ASSERT_EQ(OrvekUnzipFile(store.get(), listed[i], 0, FALSE), 0) << i;
        for (size_t i = 0; i < listed.size(); i++)
            EXPECT_EQ(std::string(listed[i]->data, listed[i]->size1), c.data[i])
                << (c.entries == &twice ? "twice " : "unique ") << c.order[0] << c.order[1] << c.order[2];
        OrvekStopUnzip(store.get());
    }
}

TEST_F(ZipTest, FindsEntriesByPath) {
    auto store = Open(Build(kSample));
    ASSERT_NE(store, nullptr);
    struct Case {
        const char* path;
        const char* found;  // null: none
    } cases[] = {
        {"images/a.gif", "images/a.gif"},       {".\\images\\a.gif", "images/a.gif"},
        {"../../images/a.gif", "images/a.gif"}, {"IMAGES/A.GIF", "images/a.gif"},
        {"x/images/a.gif", "images/a.gif"},     {"images/a.gif.bak", nullptr},
        {"pages/dir/text.txt", "dir/text.txt"}, {"", nullptr},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        zip_item_storage* e = OrvekFindMatchingZipItem(store.get(), path.data(), 0);
        if (c.found) {
            ASSERT_NE(e, nullptr) << c.path;
            EXPECT_STREQ(e->name, c.found) << c.path;
        } else {
            EXPECT_EQ(e, nullptr) << c.path;
        }
    }
}

TEST_F(ZipTest, DamagedArchivesGiveAStatus) {
    const std::string good = Build(kSample, true);
    int opened = 0, failedExtracts = 0;
    auto probe = [&](const std::string& bytes) {
        auto store = Open(bytes);
        if (!store) return;
        ++opened;
        for (zip_item_storage* e = store->items; e; e = e->next)
            if (OrvekUnzipFile(store.get(), e, 0, FALSE) != 0) ++failedExtracts;
        OrvekStopUnzip(store.get());
    };
    for (size_t cut = 0; cut < good.size(); cut += 7) probe(good.substr(0, cut));
    probe("\x03");  // one byte: a buffer the pool would otherwise share read-only
    for (size_t at = 0; at < good.size(); at += 3) {
        std::string bad = good;
        bad[at] = char(bad[at] ^ 0x5A);
        probe(bad);
    }
    EXPECT_GT(opened, 0);
    EXPECT_GT(failedExtracts, 0);

    // A flipped data byte of a stored entry fails its CRC: no data is kept.
    std::string bad = good;
    size_t at = bad.find(std::string(100, 'x'));
    ASSERT_NE(at, std::string::npos);
    bad[at + 50] = 'y';
    auto store = Open(bad);
    ASSERT_NE(store, nullptr);
    zip_item_storage* text = store->items->next->next;
    EXPECT_EQ(OrvekUnzipFile(store.get(), text, 0, FALSE), 1);
    EXPECT_EQ(text->data, nullptr);
    EXPECT_EQ(OrvekStartUnzip(Store().get()), -1);  // no buffer at all
}

TEST_F(ZipTest, UnzipsToDirectoryAndRefusesEscapes) {
    auto store = Open(Build({{"top.txt", "T"}, {"sub/", ""}, {"sub/in.txt", "I"}, {"deep/x/y.txt", "Y"}}));
    ASSERT_NE(store, nullptr);
    std::string target = dir.path() + "/out/";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(OrvekUnzipAllFiles(store.get(), 0, TRUE, 0, target.c_str()), 0);
    EXPECT_EQ(dir.readFile("out/top.txt"), "T");
    EXPECT_EQ(dir.readFile("out/sub/in.txt"), "I");
    EXPECT_EQ(dir.readFile("out/deep/x/y.txt"), "Y");

    for (const char* name : {"../evil.txt", "/tmp/evil.txt", "a\\..\\evil.txt", "a/../../evil.txt", ".."}) {
        auto bad = Open(Build({{"fine.txt", "F"}, {name, "E"}}));
        ASSERT_NE(bad, nullptr) << name;
        EXPECT_EQ(OrvekUnzipAllFiles(bad.get(), 0, TRUE, 0, target.c_str()), ORVEK_ZIP_UNSAFE_NAME) << name;
        EXPECT_EQ(dir.readFile("out/fine.txt"), "") << "nothing is written: " << name;
        EXPECT_EQ(dir.readFile("evil.txt"), "");
    }

    // A link planted at an entry's name, or at a folder on its way, is
    // never written through; the files written are the owner's alone.
    ASSERT_EQ(rename((target + "deep").c_str(), (dir.path() + "/deep-away").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (target + "deep").c_str()), 0);
    EXPECT_EQ(OrvekUnzipAllFiles(store.get(), 0, TRUE, 0, target.c_str()), 1);
    EXPECT_EQ(dir.readFile("elsewhere/x/y.txt"), "");
    dir.writeFile("victim.txt", "kept");
    ASSERT_EQ(unlink((target + "top.txt").c_str()), 0);
    ASSERT_EQ(symlink((dir.path() + "/victim.txt").c_str(), (target + "top.txt").c_str()), 0);
    EXPECT_EQ(OrvekUnzipAllFiles(store.get(), 0, TRUE, 0, target.c_str()), 1);
    EXPECT_EQ(dir.readFile("victim.txt"), "kept");
    struct stat st;
    ASSERT_EQ(stat((target + "sub/in.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ZipTest, UnpackingCaps) {
    const std::string archive =
        Build({{"a", std::string(2500, 'a')}, {"b", std::string(2500, 'b')}, {"c", std::string(2500, 'c')}});
    const DWORD entryCap = zip_max_entry_bytes, totalCap = zip_max_unpacked_bytes;

    zip_max_entry_bytes = 1000;
    auto store = Open(archive);
    ASSERT_NE(store, nullptr);
    // A freshly opened reader stands on its first entry, "a".
    EXPECT_EQ(do_extract_currentfile(store.get(), store->items, FALSE, nullptr, nullptr),
              ORVEK_ZIP_TOO_LARGE);
    EXPECT_EQ(store->items->data, nullptr);
    zip_max_entry_bytes = entryCap;

    zip_max_unpacked_bytes = 6000;
    store = Open(archive);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(OrvekUnzipFile(store.get(), store->items, 0, FALSE), 0);
    EXPECT_EQ(OrvekUnzipFile(store.get(), store->items->next, 0, FALSE), 0);
    EXPECT_EQ(OrvekUnzipFile(store.get(), store->items->next->next, 0, FALSE), 1);
    store = Open(archive);
    std::string target = dir.path() + "/";
    EXPECT_EQ(OrvekUnzipAllFiles(store.get(), 0, TRUE, 0, target.c_str()), ORVEK_ZIP_TOO_LARGE);
    zip_max_unpacked_bytes = totalCap;
}

TEST_F(ZipTest, DiskFilesAndArchives) {
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 % 251);
    ASSERT_TRUE(dir.writeFile("big.bin", content));
    auto store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    EXPECT_EQ(OrvekAddFromFileToZipFile(session.get(), store.get(), "big.bin", dir.file("big.bin").c_str()),
              0);
    EXPECT_EQ(OrvekAddFromGraphicFileToZipFile(session.get(), store.get(), "x", dir.file("missing").c_str()),
              -1);
    ASSERT_TRUE(dir.writeFile("empty", ""));
    EXPECT_EQ(OrvekAddFromFileToZipFile(session.get(), store.get(), "e", dir.file("empty").c_str()), -1);
    ASSERT_EQ(OrvekStopZip(store.get()), 0);
    ASSERT_EQ(SaveZipFileToDisk(store.get(), dir.file("a.zip").c_str()), 0);
    EXPECT_EQ(SaveZipFileToDisk(store.get(), nullptr), 257);

    auto reader = Store();
    EXPECT_EQ(ReadZipFileFromDisk(reader.get(), dir.file("none.zip").c_str()), 257);
    ASSERT_EQ(ReadZipFileFromDisk(reader.get(), dir.file("a.zip").c_str()), 0);
    EXPECT_EQ(std::string(reader->GetZipFilepath()), dir.file("a.zip"));
    ASSERT_EQ(OrvekStartUnzip(reader.get()), 0);
    reader->items = OrvekCreateZipItemStorage(reader.get(), 0);
    ASSERT_EQ(Names(reader.get()), std::vector<std::string>{"big.bin"});
    ASSERT_EQ(OrvekUnzipFile(reader.get(), reader->items, 0, FALSE), 0);
    EXPECT_EQ(std::string(reader->items->data, reader->items->size1), content);
}

TEST_F(ZipTest, WritesStraightToDiskAndRezips) {
    const std::string source = Build({{"mimetype", "m"},
                                      {"META-INF/manifest.xml", "<m/>"},
                                      {"content.xml", "<c/>"},
                                      {"styles.xml", "<s/>"}});
    for (bool before : {true, false}) {
        // The writer goes to its file first; then the source is loaded for reading.
        std::string path = dir.file(before ? "before.zip" : "after.zip");
        auto store = Store();
        ASSERT_EQ(OrvekStartZip(store.get(), 0, path.c_str()), 0);
        ASSERT_EQ(ReadZipFileFromBuffer(store.get(), source.data(), DWORD(source.size())), 0);
        ASSERT_EQ(OrvekStartUnzip(store.get()), 0);
        EXPECT_EQ(OrvekUnzipandRezip(store.get(), before), 0);
        ASSERT_EQ(OrvekStopZip(store.get()), 0);

        auto copy = Store();
        ASSERT_EQ(ReadZipFileFromDisk(copy.get(), path.c_str()), 0);
        ASSERT_EQ(OrvekStartUnzip(copy.get()), 0);
        copy->items = OrvekCreateZipItemStorage(copy.get(), 0);
        if (before) {
            EXPECT_EQ(Names(copy.get()), (std::vector<std::string>{"mimetype", "META-INF/manifest.xml"}));
            ASSERT_EQ(OrvekUnzipFile(copy.get(), copy->items->next, 0, FALSE), 0);
            EXPECT_STREQ(copy->items->next->data, "<m/>");
        } else {
            EXPECT_EQ(Names(copy.get()), std::vector<std::string>{"styles.xml"});
        }
    }
    // An archive written to its file is saved already.
    auto store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, dir.file("direct.zip").c_str()), 0);
    ASSERT_EQ(OrvekAddToZipFile(store.get(), "a", "b", 1, TRUE, TRUE, FALSE), 0);
    ASSERT_EQ(OrvekStopZip(store.get()), 0);
    EXPECT_EQ(SaveZipFileToDisk(store.get(), "/nonexistent/x.zip"), 0);

    // Reader and writer on one memory buffer would overwrite each other.
    store = Store();
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    ASSERT_EQ(ReadZipFileFromBuffer(store.get(), source.data(), DWORD(source.size())), 0);
    ASSERT_EQ(OrvekStartUnzip(store.get()), 0);
    EXPECT_EQ(OrvekUnzipandRezip(store.get(), TRUE), -102);  // minizip's parameter error
}

TEST_F(ZipTest, StoreClosesOpenHandlesWhenDeleted) {
    auto store = Open(Build(kSample));
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(OrvekStartZip(store.get(), 0, nullptr), 0);
    const char text[] = "left open";
    ASSERT_EQ(OrvekAddToZipFile(store.get(), "open.txt", text, 9, TRUE, FALSE, FALSE), 0);
    store.reset();  // writer, reader and entries go; the sanitizer sees any leak
    DWORD named = 0;
    OrvekCheckAllocated(session.get(), nullptr, nullptr, &named, nullptr);
    EXPECT_EQ(named, 0u);
}

}  // namespace
}  // namespace tolvo::test
