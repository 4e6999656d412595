// Options an export reads before its documents: flavour and single-object
// mode, dates, character set, separator, switches, the limit of pairs and
// the property string of rich-text renderings.
#include <gtest/gtest.h>

#include <string>

#include "base/status.h"
#include "collection/export.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Reads an export's option text into an export_run and checks the fields that come out. Read fills
// in the format, the options, the only-document mark and the rich-text format, then expects
// ExportReadOptions to accept them. Tests of refused options therefore build their own run. The
// last test passes the finished run on to ExportBuildRenderProperties, which derives the property
// string from it.
export_run Read(WORD format, const std::string& options, bool onlyDocument = false, const char* rtf = "HTML") {
    export_run run;
    run.format = format;
    run.options = options;
    run.has_only_document = onlyDocument;
    run.rich_text_format = rtf;
    EXPECT_EQ(ExportReadOptions(run), 0);
    return run;
}

TEST(ExportOptions, FlavourAndSingleObjectMode) {
    // An unknown JSONFormat falls through to the separate switches, so "other" with MongoDB=Yes is
    // mongodb. The Videda flavour brings single-object mode with it unless Single=No, and so does
    // a lone document without options. Plain takes Single=Yes, but Cloudant ignores it.
    struct Case {
        const char* options;
        bool only;
        export_flavour flavour;
        bool single;
    } cases[] = {
        {"", false, export_flavour::plain, false},
        {"Cloudant=Yes Videda=Yes", false, export_flavour::cloudant, false},
        {"Videda=Yes Cloudant=Yes", false, export_flavour::cloudant,
         false},  // key order decides, not text order
        {"JSONFormat=VadavVideda", false, export_flavour::videda, true},
        {"JSONFormat=NoteStyle", false, export_flavour::videda, true},
        {"JSONFormat=mongodb", false, export_flavour::mongodb, false},
        {"JSONFormat=Salesforce", false, export_flavour::salesforce, false},
        {"JSONFormat=KorbaneWatson", false, export_flavour::watson, false},
        {"JSONFormat=other MongoDB=Yes", false, export_flavour::mongodb, false},
        {"", true, export_flavour::videda, true},
        {"JSONFormat=Videda Single=No", false, export_flavour::videda, false},
        {"Single=Yes", false, export_flavour::plain, true},
        {"Cloudant=Yes Single=Yes", false, export_flavour::cloudant, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        export_run run = Read(EXPORT_FORMAT_JSON, c.options, c.only);
        EXPECT_EQ(run.flavour, c.flavour);
        EXPECT_EQ(run.single_object, c.single);
    }
    // Flavours are JSON only.
    EXPECT_EQ(Read(EXPORT_FORMAT_XML, "Cloudant=Yes").flavour, export_flavour::plain);
}

TEST(ExportOptions, VidedaMetadataSwitches) {
    export_run on = Read(EXPORT_FORMAT_JSON, "JSONFormat=Videda");
    EXPECT_TRUE(on.videda_metadata && on.include_unid && on.include_parent_unid && on.omit_empty_parent);
    export_run off = Read(EXPORT_FORMAT_JSON, "JSONFormat=Videda VidedaMetadata=No");
    // The switches are joined with "or" here and with "and" above, so one wrong switch is enough
    // to fail either check.
    EXPECT_FALSE(off.videda_metadata || off.include_unid || off.include_parent_unid || off.omit_empty_parent);
    // XML has no flavour to turn the metadata on, so the switch alone does it, and without the
    // switch it stays off.
    export_run xml = Read(EXPORT_FORMAT_XML, "VidedaMetadata=Yes");
    EXPECT_TRUE(xml.videda_metadata && xml.include_unid && xml.include_parent_unid);
    EXPECT_FALSE(Read(EXPORT_FORMAT_XML, "").videda_metadata);
}

TEST(ExportOptions, DatesCharacterSetsAndSeparators) {
    // Modes up to 7 are kept and anything else becomes 0. The number is cut to 16 bits before the
    // range check: 65539 - 65536 = 3, which passes, while -1 becomes 65535 and fails.
    struct DateCase {
        const char* options;
        WORD mode;
    } dates[] = {{"ISODate=7", 7}, {"ISODate=8", 0}, {"ISODate=-1", 0}, {"ISODate=x", 0}, {"", 0}, {"ISODate=65539", 3}};
    for (const DateCase& c : dates) EXPECT_EQ(Read(EXPORT_FORMAT_JSON, c.options).date_mode, c.mode) << c.options;

    struct CharsetCase {
        // JSON keeps 171 whatever Charset says. In CSV a name is also recognised by a part of it,
        // as "1252" inside "Strange-1252-Set" shows. An unknown name falls back to 32 in XML, the
        // value that latin1 gives in CSV.
        WORD format;
        const char* options;
        WORD csid;
    } sets[] = {
        {EXPORT_FORMAT_JSON, "Charset=ISO-8859-1", 171},      {EXPORT_FORMAT_XML, "", 171},
        {EXPORT_FORMAT_CSV, "", 0},                           {EXPORT_FORMAT_CSV, "Charset=XHTML", 0},
        {EXPORT_FORMAT_CSV, "Charset=Strange-1252-Set", 82},  {EXPORT_FORMAT_XML, "Charset=Nothing", 32},
        {EXPORT_FORMAT_CSV, "Charset=Shift_JIS", 0x1C},       {EXPORT_FORMAT_CSV, "Charset=latin1", 32},
    };
    for (const CharsetCase& c : sets) EXPECT_EQ(Read(c.format, c.options).csid, c.csid) << c.options;
    // CSV writes in the set it names: one it cannot write is refused, not
    // written as Latin-1 (UTF-16's NUL bytes, LMBCS groups, unknown names).
    for (const char* options : {"Charset=Nothing", "Charset=UTF-16", "Charset=UNICODE", "Charset=LMBCS12",
                                "Charset=BASE64"}) {
        // Read cannot be used here, because it expects status 0.
        export_run run;
        run.format = EXPORT_FORMAT_CSV;
        run.options = options;
        EXPECT_EQ(ExportReadOptions(run), kNotSupported) << options;
    }

    // The words comma, caret and tab stand for their characters, and "TAB" shows that case does
    // not matter. Other text is used as it is, cut to 11 characters: the 16 letters end at "k".
    struct SeparatorCase {
        const char* options;
        const char* separator;
    } separators[] = {{"", ","},           {"Separator=comma", ","},         {"Separator=caret", "^"},
                      {"Separator=TAB", "\t"}, {"Separator=;", ";"},          {"Separator=abcdefghijklmnop", "abcdefghijk"}};
    for (const SeparatorCase& c : separators)
        EXPECT_EQ(Read(EXPORT_FORMAT_CSV, c.options).separator, c.separator) << c.options;
}

TEST(ExportOptions, SwitchesAndDefaults) {
    export_run json = Read(EXPORT_FORMAT_JSON, "");
    EXPECT_FALSE(json.all_items);
    EXPECT_TRUE(json.skip_extracts);
    EXPECT_TRUE(json.unid_folders);
    EXPECT_EQ(json.salesforce_id_item, "$SFDC");
    // The default depends on the format: without options CSV takes all items and JSON does not.
    EXPECT_TRUE(Read(EXPORT_FORMAT_CSV, "").all_items);
    EXPECT_TRUE(Read(EXPORT_FORMAT_XML, "").use_cdata);
    EXPECT_FALSE(Read(EXPORT_FORMAT_XML, "UseCDATA=No").use_cdata);
    // A value that is neither yes nor no leaves the default, which is on for XML.
    EXPECT_TRUE(Read(EXPORT_FORMAT_XML, "UseCDATA=maybe").use_cdata);
    EXPECT_FALSE(Read(EXPORT_FORMAT_JSON, "SkipExtracts=No").skip_extracts);
    EXPECT_EQ(Read(EXPORT_FORMAT_JSON, "RTFieldsToFiles=MHT").field_files, export_field_files::web_archive);
    // A value other than No that names no file type, such as "Sure", still switches the files on,
    // as HTML.
    EXPECT_EQ(Read(EXPORT_FORMAT_JSON, "RTFieldsToFiles=Sure").field_files, export_field_files::html);
    EXPECT_EQ(Read(EXPORT_FORMAT_JSON, "RTFieldsToFiles=No").field_files, export_field_files::none);
    EXPECT_EQ(Read(EXPORT_FORMAT_JSON, "", false, "xhtml").empty_closer, " /");
    EXPECT_EQ(Read(EXPORT_FORMAT_JSON, "JSONFormat=Salesforce SalesforceIDItem=SFID").salesforce_id_item, "SFID");
    EXPECT_TRUE(Read(EXPORT_FORMAT_XML, "SkipDoctype=1").skip_doctype);
    EXPECT_FALSE(Read(EXPORT_FORMAT_XML, "SkipDoctype=No").skip_doctype);
}

// Every pair a request's options can hold is seen (the pairs a caller adds
// after 40 of a client's were lost, and the answer with them); past the
// capacity the rest is not.
TEST(ExportOptions, EveryPairOfARequestIsSeen) {
    std::string options;
    // Each filler ends with a blank, so a further pair can be appended directly. Separator is then
    // pair 41 and must still be read.
    for (int i = 0; i < 40; ++i) options += "K" + std::to_string(i) + "=v ";
    EXPECT_EQ(Read(EXPORT_FORMAT_CSV, options + "Separator=tab").separator, "\t");
    options.clear();
    for (int i = 0; i < PROPERTY_MARK_CAPACITY; ++i) options += "K" + std::to_string(i) + "=v ";
    // The fillers use up the whole capacity, so Separator is one pair too many and the default
    // comma stays. Placed first, as in the next check, it is read and the last filler drops out
    // instead.
    EXPECT_EQ(Read(EXPORT_FORMAT_CSV, options + "Separator=tab").separator, ",");
    EXPECT_EQ(Read(EXPORT_FORMAT_CSV, "Separator=tab " + options).separator, "\t");
}

TEST(ExportOptions, RenderPropertiesPutFormatKeysFirst) {
    export_run xml = Read(EXPORT_FORMAT_XML, "Generation='Part'");
    ExportBuildRenderProperties(xml);
    // The whole string is compared, so order and blanks count. The caller's Generation='Part'
    // stands between the format's own keys and the closing pair that both formats get.
    EXPECT_EQ(xml.render_properties, "XML='Yes' UseXMLEntities='yes' Generation='whole' AllowRemoteImages='yes' "
                                     "Generation='Part' Generation='Fragment' AddNewlines='No'");
    export_run csv = Read(EXPORT_FORMAT_CSV, "");
    // Read does not set the path fields, so they are filled in by hand. The directory with its
    // closing slash appears in all three directory properties, while the base without the slash
    // does not show up in the string.
    csv.has_path = true;
    csv.attachment_directory = "/data/list_files/";
    csv.attachment_base = "/data/list_files";
    ExportBuildRenderProperties(csv);
    // The double blank before Generation='Fragment' is where the caller's options would stand;
    // they are empty here.
    EXPECT_EQ(csv.render_properties,
              "CSV='Yes'  AttachmentHandling='DISK' ImageHandling='DISK' AttachmentDirectory='/data/list_files/' "
              "ImageDirectory='/data/list_files/' DefaultURLDirectory='/data/list_files/' ImageUNIDAsPrefix='Yes'  "
              "Generation='Fragment' AddNewlines='No'");
}

}  // namespace
