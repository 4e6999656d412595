/* The member tables of the six object classes, the argument documentation
 * records and the member lookup. The argument-name lists share the records'
 * name arrays (the same pointer), so that a list entry finds its record. */
#include "jsonrpc/members.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

/* The names of the documentation records: list entries that point here are
 * "completed" entries and find their record. */
const wchar_t kAnchorText[] = L"AnchorText";
// These are arrays, not pointers to literals, so each has its own address, the same wherever its
// name is used in this file. A list entry written kViewName and the record written kViewName
// therefore hold one pointer, while a separate L"ViewName" literal in a list would hold another
// and find no record.
const wchar_t kClonedName[] = L"ClonedName";
const wchar_t kDefinition[] = L"Definition";
const wchar_t kFieldname[] = L"Fieldname";
// Differs from kFieldname in its text as well as its address, unlike kItemList2 and kUNID2, which
// repeat the text of their first form.
const wchar_t kFieldname2[] = L"Fieldname2";
const wchar_t kFilePath[] = L"FilePath";
const wchar_t kFontSpecs[] = L"FontSpecs";
const wchar_t kFormula[] = L"Formula";
const wchar_t kHandle[] = L"Handle";
const wchar_t kHTMLProperties[] = L"HTMLProperties";
const wchar_t kHTMLType[] = L"HTMLType";
const wchar_t kHyperlinkText[] = L"HyperlinkText";
const wchar_t kIdStr[] = L"IdStr";
const wchar_t kItemList[] = L"ItemList";
// Holds the same text as kItemList at another address, and the address alone picks the record:
// this one is described as adding to the standard metadata items. Folding the two into one array
// would give both uses the first record.
const wchar_t kItemList2[] = L"ItemList";
const wchar_t kLinkedItemList[] = L"LinkedItemList";
const wchar_t kMatchFontSpecs[] = L"MatchFontSpecs";
const wchar_t kName[] = L"Name";
const wchar_t kNoteUNID[] = L"NoteUNID";
const wchar_t kPathname[] = L"Pathname";
const wchar_t kPopupText[] = L"PopupText";
// One record serves the last argument of five lists: the four named database methods and RunAgent
// of the document. A change to its description or examples shows in all of them.
const wchar_t kProperties[] = L"Properties";
const wchar_t kRepIdOrURL[] = L"RepIdOrURL";
const wchar_t kReplicaID[] = L"ReplicaID";
const wchar_t kServer[] = L"Server";
const wchar_t kServerHint[] = L"ServerHint";
const wchar_t kSubDef[] = L"SubDef";
const wchar_t kTargetType[] = L"TargetType";
const wchar_t kText[] = L"Text";
const wchar_t kUNID[] = L"UNID";
// Same text as kUNID but a record of its own, whose description also admits a JSON document object
// that includes the id. A list picks the wider or the narrower wording by which array it points
// to.
const wchar_t kUNID2[] = L"UNID";
const wchar_t kViewName[] = L"ViewName";
const wchar_t kViewUNID[] = L"ViewUNID";

// The last row, with its null name, is what stops LookupStaticString, so a new record goes before
// it. The 33 records stay below the 100 rows the lookup is willing to read; a record past that
// limit would not be found. Null and "" differ in the second column: kFilePath has null, while
// kServer has "", to which its description gives a meaning of its own, a local database.
const static_string_info static_strings[] = {
    {kAnchorText, "", "String to use as anchor in either HTML or rich text on a document or form.",
     {"toc", "beginning", "section-3", "top-related", "index"}, nullptr},
    {kClonedName, nullptr, "Name of the design element to clone.", {"StatusTemplate"}, nullptr},
    {kDefinition, "Everything", "Definition of the rich text chunk, e.g., 'Table 2' or 'After Section 1'.",
     {"Table 1", "After Section 2", "Everything"}, nullptr},
    {kFieldname, "Body", "Name of the Vadav item (defaults to 'Body' for rich text fields).",
     {"Body", "Description", "Comments"}, nullptr},
    {kFieldname2, nullptr, "Name of a second Vadav item.", {"Content", "BriefDesc"}, nullptr},
    {kFilePath, nullptr, "File pathname to database, often relative to data directory.",
     {"Sample.nsf", "Orders.nsf", "sales/Plans.nsf", "SLP001.nsf", "MLDiscuss.nsf"}, nullptr},
    {kFontSpecs, "", "Loose description of text attributes, color, font face, and/or size.",
     {"+Bold", "Plain", "-Bold 10pt", "#f0000 Italic", "12pt -Bold"}, nullptr},
    {kFormula, nullptr, "Vadav formula which will be evaluated against the current Vadav context.",
     {"Select @All", "@Command([CN]; @V3UserName)", "FirstName + \" \" + LastName"}, nullptr},
    {kHandle, nullptr, "Internal note handle representing an open note in memory.",
     {"Table 1", "After Section 2", "Everything"}, nullptr},
    {kHTMLProperties, "", "HTML generation properties", {"Generation='fragment'", "UsePTags='yes'", "Everything"},
     nullptr},
    {kHTMLType, "XHTML", "HTML type, usually either HTML or XHTML", {"HTML", "XHTML"}, nullptr},
    {kHyperlinkText, "", "The displayed text for a document or URL hyperlink.",
     {"red foxes", "business justification", "Microsoft", "vendor discussion", "Partner Forum"}, nullptr},
    {kIdStr, nullptr, "Universal ID or Vadav ID as a string. Assumed to be UNID if 32-byte hex string.",
     {"938CF2B521B116234D6C082410F896D1", "0E3"}, nullptr},
    {kItemList, "", "Comma-separated list of items. Single asterisk includes all Vadav items.",
     {"Subject,Author", "Subject,@Now=Time"}, nullptr},
    {kItemList2, "",
     "Comma-separated list of items in addition to standard doc metadata items. Single asterisk includes all "
     "Vadav items.",
     {"Subject,Author", "Subject,@Now=Time", ""}, nullptr},
    {kLinkedItemList, "",
     "Comma-separated list of items to use with linked documents. Single asterisk includes all Vadav items.",
     {"Subject,Author", "Subject,@Now=Time"}, nullptr},
    {kMatchFontSpecs, "", "Description of text attributes, color, font face, or size to match against.",
     {"+Bold", "-Bold 10pt", "#f0000 Italic", "12pt -Bold"}, nullptr},
    {kName, nullptr, "Name of the design element.", {"LetterTemplate"}, nullptr},
    {kNoteUNID, nullptr, "Universal ID of a note as a 32-byte hex string.",
     {"938CF2B521F163861C6C087380F897D2", "9E8E5F799D36973C0525659500609666"}, nullptr},
    {kPathname, nullptr, "Pathname to the file, resource, or directory.", {}, nullptr},
    {kPopupText, nullptr, "Popup text to display on mouseover of a link.", {"C API Vadav/Videda 9.0.1 Reference"},
     nullptr},
    {kProperties, "", "Property pairs such as attr='value' or JSON object representing the same properties.",
     {"Spacing='yes' MaxCount=200"}, nullptr},
    {kRepIdOrURL, nullptr, "Either a replica id or a URL.", {"F163861C6C08738", "5F799D3697525659"}, nullptr},
    {kReplicaID, nullptr, "Replica id for a Vadav database as a 16-byte hex string.",
     {"16386F1C6C08738", "5799D369F7525659"}, nullptr},
    {kServer, "", "Videda server where a database resides, or \"\" for a local database.", {"CN=Server/O=Org"},
     nullptr},
    {kServerHint, "",
     "Videda server to use for resolving a doclink if no local replica, or \"\" if there is no server hint.",
     {"CN=Server/O=Org"}, nullptr},
    {kSubDef, "",
     "Subdefinition of a rich text chunk to narrow the scope, such as 'Row 2; Column 1' narrowing the scope of "
     "'Table 2'.",
     {"Text 12", "Inside Section 2", "Before Text 1"}, nullptr},
    {kTargetType, nullptr,
     "One of the valid types of targets for rich text chunks, such as 'Table', 'Hotspot', 'Field'.",
     {"Table", "Section", "NonBlankText", "Hotspot", "Paragraph"}, nullptr},
    {kText, "", "A text string in UTF8 format.",
     {"Lorem ipsum", "dolor sit amet", "consectetur", "adipiscing elit", "sed do eiusmod"}, nullptr},
    {kUNID, nullptr, "Universal ID as a 32-byte hex string.",
     {"938CF2B521F163861C6C087380F897D2", "9E8E5F799D36973C0525659500609666"}, nullptr},
    {kUNID2, nullptr, "Either JSON doc object including id or universal ID as a 32-byte hex string.",
     {"938CF2B521F163861C6C087380F897D2", "9E8E5F799D36973C0525659500609666"}, nullptr},
    {kViewName, nullptr, "Name of a view or folder. May be main view name or an alias.",
     {"All Documents", "Inbox", "By Date", "LUByOrder", "Examples"}, nullptr},
    {kViewUNID, nullptr, "Universal ID of a view or folder as a 32-byte hex string.",
     {"73C0525659500609669E8E5F799D3696", "1F163861C6C938CF2897D2B52087380F"}, nullptr},
    {nullptr, nullptr, nullptr, {}, nullptr},
};

// The signature arrays below share one layout: the return type, then kSelf for the object the
// method is called on, then one entry per argument. The name lists leave out the first two, so
// name i belongs to signature entry i + 2, and an argument added to one array must be added at the
// matching place in the other.
constexpr DWORD kSelf = RPC_TYPE_SELF;
constexpr DWORD kTextArg = RPC_TYPE_TEXT;
// Optional is a bit set on top of the type, so code comparing types has to mask it off first. In
// the signatures here an optional entry stands last, so leaving it out does not shift the
// arguments before it.
constexpr DWORD kOptText = RPC_TYPE_TEXT | RPC_TYPE_OPTIONAL;

/* The session (class 1): never reached over JSON-RPC. */
const gproperty_info sess_gproperties[] = {
    {"SystemDefinedFaces", 1701, RPC_TYPE_VARIANT, 0x10000},
    {"Version", 1702, RPC_TYPE_DOUBLE, 0x10000},
    {"CompiledVersion", 1703, RPC_TYPE_DOUBLE, 0x10000},
    {"BatchRTItem", 1704, RPC_TYPE_OBJECT(2), 0x10000},
};
// Signatures and names are null throughout, yet the low digits of the last column still give the
// number of arguments with the session counted in. UpdateWithJSON has 6: session, server, path,
// source type, source and properties, as its session form in jsondata.h takes them.
const gmethod_info sess_gmethods[] = {
    {"New", 1710, nullptr, nullptr, 0x300001},
    {"BatchBackend", 1711, nullptr, nullptr, 0x200004},
    {"BatchProcess", 1712, nullptr, nullptr, 0x80200007},
    {"GetProperty", 1713, nullptr, nullptr, 0x200003},
    {"CreateODLFile", 1714, nullptr, nullptr, 0x80200003},
    {"CreateForm", 1715, nullptr, nullptr, 0x200005},
    {"CreateImageResource", 1716, nullptr, nullptr, 0x200005},
    {"CreatePage", 1717, nullptr, nullptr, 0x200005},
    {"CreateSharedField", 1718, nullptr, nullptr, 0x200005},
    {"CreateSubform", 1719, nullptr, nullptr, 0x200005},
    {"Batch", 1720, nullptr, nullptr, 0x200006},
    {"CreateFileResource", 1721, nullptr, nullptr, 0x200005},
    {"GetDefaultForm", 1722, nullptr, nullptr, 0x200003},
    {"UpdateWithJSON", 1723, nullptr, nullptr, 0x200006},
    {"JSONScript", 1724, nullptr, nullptr, 0x200007},
    {"AddDocsWithJSON", 1725, nullptr, nullptr, 0x200006},
    {"AddViewWithJSON", 1726, nullptr, nullptr, 0x200007},
    {"CalculateFromJSON", 1727, nullptr, nullptr, 0x200009},
    {"RenderingImproved", 1728, nullptr, nullptr, 0x20001C},
};

/* The database (class 7). */
const gproperty_info db_gproperties[] = {
    {"DefaultForm", 2901, RPC_TYPE_TEXT, 0},
    {"FilePath", 2902, RPC_TYPE_TEXT, 0x1},
    {"Server", 2903, RPC_TYPE_TEXT, 0x1},
    {"Title", 2904, RPC_TYPE_TEXT, 0x1},
    {nullptr, 0, 0, 0},
    {nullptr, 0, 0, 0},
};
// Takes nothing but the object itself and returns an object of class 7, the database. Having no
// arguments to name, its method row carries a null name list, which a reader of the table must
// expect beside a signature that is not null.
const DWORD NewNDBArgs[] = {RPC_TYPE_OBJECT(7), kSelf};
// The long returned is the number of documents created. The two required texts are the source type
// and the source.
const DWORD AddDocsWithJSONDBArgs[] = {RPC_TYPE_LONG, kSelf, kTextArg, kTextArg, kOptText};
// Three names for a signature of five entries. kProperties leads to a documentation record; the
// two literals have no record, so LookupStaticString gives null for them.
const wchar_t* const AddDocsWithJSONDBArgnames[] = {L"Source_Type", L"Source", kProperties};
// The worker behind this answers a bool, which the signature declares as a short. The view name
// comes before the source type, so the source arguments stand one place later than in
// AddDocsWithJSON and UpdateWithJSON.
const DWORD AddViewWithJSONDBArgs[] = {RPC_TYPE_SHORT, kSelf, kTextArg, kTextArg, kTextArg, kOptText};
// Two entries here are completed ones, kViewName at the start and kProperties at the end; the
// literals between them are bare names.
const wchar_t* const AddViewWithJSONDBArgnames[] = {kViewName, L"Source_Type", L"Source", kProperties};
// The four 0x4 entries stand where the worker CalculateFromJSON has its out-arguments sum,
// average, maximum and minimum, and their order must stay that of the names below. The count of
// values is the return value and has no entry among the arguments.
const DWORD CalculateFromJSONDBArgs[] = {RPC_TYPE_LONG, kSelf, kTextArg, kTextArg, kTextArg, 0x4, 0x4, 0x4, 0x4,
                                         kOptText};
// Eight names for signature entries 2 to 9: "Sum" is name 3 and so describes entry 5, the first of
// the 0x4 entries. The first name is written without the underscore that the other three database
// lists have in "Source_Type".
const wchar_t* const CalculateFromJSONDBArgnames[] = {L"SourceType", L"Source", L"Item", L"Sum",
                                                      L"Average", L"Maximum", L"Minimum", kProperties};
// Declares no return value, although the worker UpdateWithJSON hands back a status word, which it
// also leaves in the database's error_code.
const DWORD UpdateWithJSONDBArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg, kTextArg, kOptText};
const wchar_t* const UpdateWithJSONDBArgnames[] = {L"Source_Type", L"Source", kProperties};
// The low digits of the last column count the signature entries after the return type, the object
// included: AddDocsWithJSON has five entries and 4, CalculateFromJSON ten entries and 9. They are
// written by hand, so they must be changed together with the signature. The first row has no name,
// so the search by name passes over it and its id 2921 cannot be reached that way.
const gmethod_info db_gmethods[] = {
    {nullptr, 2921, NewNDBArgs, nullptr, 0x300001},
    {"AddDocsWithJSON", 2922, AddDocsWithJSONDBArgs, AddDocsWithJSONDBArgnames, 0x200004},
    {"AddViewWithJSON", 2923, AddViewWithJSONDBArgs, AddViewWithJSONDBArgnames, 0x200005},
    {"CalculateFromJSON", 2924, CalculateFromJSONDBArgs, CalculateFromJSONDBArgnames, 0x200009},
    {"UpdateWithJSON", 2925, UpdateWithJSONDBArgs, UpdateWithJSONDBArgnames, 0x200004},
};

/* The document (class 8). */
const gproperty_info doc_gproperties[] = {
    {"Authors", 2951, RPC_TYPE_TEXT, 0},
    {"Readers", 2952, RPC_TYPE_TEXT, 0},
};
// Returns an object of class 8, the document, and takes only the object itself, in the same form
// as NewNDBArgs.
const DWORD NewDOCArgs[] = {RPC_TYPE_OBJECT(8), kSelf};
const DWORD AddToFolderDOCArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg};
// A literal without a documentation record, so LookupStaticString finds nothing for the folder
// name, here and in RemoveFromFolder.
const wchar_t* const AddToFolderDOCArgnames[] = {L"Folder"};
// The type and the optional bit are joined in place for the flag, since the shorthand constants
// cover only texts and the object. The field name before it is required.
const DWORD ConnectRTItemDOCArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg, RPC_TYPE_SHORT | RPC_TYPE_OPTIONAL};
// kFieldname brings a record that names "Body" as the default for rich text fields. That is
// documentation only: in the signature the optional bit is set on CreateFlag, not on the field
// name.
const wchar_t* const ConnectRTItemDOCArgnames[] = {kFieldname, L"CreateFlag"};
const DWORD DefineRTChunkDOCArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg};
// A completed entry: its record explains chunk definitions such as "Table 1" or "After Section 2"
// and has "Everything" in its second column.
const wchar_t* const DefineRTChunkDOCArgnames[] = {kDefinition};
const DWORD RemoveFromFolderDOCArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg};
const wchar_t* const RemoveFromFolderDOCArgnames[] = {L"Folder"};
// The agent name is required and the properties may be left out. No return value is declared, so
// the signature promises a caller no result from the agent.
const DWORD RunAgentDOCArgs[] = {RPC_TYPE_NONE, kSelf, kTextArg, kOptText};
const wchar_t* const RunAgentDOCArgnames[] = {L"Agent", kProperties};
// Rows stand in the order of their names, not of their ids: RemoveFromFolder, 2976, comes before
// RunAgent, 2975. Nothing may search this table by halving on the id, or work out a row from it.
// The unnamed first row is passed over by the search by name, as in the database table.
const gmethod_info doc_gmethods[] = {
    {nullptr, 2971, NewDOCArgs, nullptr, 0x300001},
    {"AddToFolder", 2972, AddToFolderDOCArgs, AddToFolderDOCArgnames, 0x200002},
    {"ConnectRTItem", 2973, ConnectRTItemDOCArgs, ConnectRTItemDOCArgnames, 0x200003},
    {"DefineRTChunk", 2974, DefineRTChunkDOCArgs, DefineRTChunkDOCArgnames, 0x200002},
    {"RemoveFromFolder", 2976, RemoveFromFolderDOCArgs, RemoveFromFolderDOCArgnames, 0x200002},
    {"RunAgent", 2975, RunAgentDOCArgs, RunAgentDOCArgnames, 0x200003},
};

/* The rich-text item (2), chunk (3) and collection (5): names, ids, types
 * and read-only flags; their argument signatures come with their layers. */
const gproperty_info rtitem_gproperties[] = {
    {"AutoMergeText", 1801, 0x801, 0},
    {"AutoSave", 1802, 0x801, 0},
    {"ContainerType", 1803, 0x801, 0x10000},
    {"FieldName", 1804, 0x806, 0x10000},
    {"FilePath", 1805, 0x806, 0x10000},
    {"FontColors", 1806, 0x800, 0x10000},
    {"FontFaces", 1807, 0x800, 0x10000},
    {"Handle", 1808, 0x802, 0x10000},
    {"HighlightFont", 1809, 0x806, 0},
    {"HyperLinkFont", 1810, 0x806, 0},
    {"IsConnected", 1811, 0x801, 0x10000},
    {"Modified", 1812, 0x801, 0},
    {"NoteID", 1813, 0x806, 0x10000},
    {"PermanentPen", 1814, 0x801, 0},
    {"PermanentPenFont", 1815, 0x806, 0},
    {"Server", 1816, 0x806, 0x10000},
    {"TextAttributes", 1817, 0x800, 0x10000},
    {"URLFont", 1818, 0x806, 0},
    {"DefaultTableWidth", 1819, 0x803, 0},
    {"ForceToWindow", 1820, 0x801, 0},
    {"CacheRecords", 1821, 0x801, 0},
    {"ImportNativeImages", 1822, 0x801, 0},
    {"ImportExportFile", 1823, 0x806, 0},
    {"ActionHotspotFont", 1824, 0x806, 0},
    {"WebQueryOpen", 1825, 0x806, 0},
    {"WebQuerySave", 1826, 0x806, 0},
    {"SuppressMessages", 1827, 0x801, 0},
    {"CacheLinkMatching", 1828, 0x801, 0},
    {"WindowTitle", 1829, 0x806, 0},
    {"Everything", 1830, 0x38209, 0},
    {"PopUpFont", 1831, 0x806, 0},
    {"ClientPreference", 1832, 0x806, 0},
    {"AutoDecrypt", 1833, 0x801, 0},
    {"HTMLHeadContent", 1834, 0x806, 0},
    {"HTMLBodyAttributes", 1835, 0x806, 0},
    {"NonStandardFonts", 1836, 0x806, 0},
    {"Theme", 1837, 0x806, 0},
    {"DefaultFormName", 1838, 0x806, 0},
    {"FormName", 1839, 0x806, 0},
    {"RTFields", 1840, 0x806, 0x10000},
};
// Without signatures, the low digits of the last column are 0, except for the unnamed first row,
// so they tell nothing yet about how many arguments a method takes. Code that reads a signature
// has to test for null before using any of these rows.
const gmethod_info rtitem_gmethods[] = {
    {nullptr, 2101, nullptr, nullptr, 0x300001},
    {"Connect", 2102, nullptr, nullptr, 0x200000},
    {"ConnectBackend", 2103, nullptr, nullptr, 0x200000},
    {"ConnectSubformBody", 2104, nullptr, nullptr, 0x200000},
    {"Copy", 2105, nullptr, nullptr, 0x200000},
    {"CopyBackend", 2106, nullptr, nullptr, 0x200000},
    {"Create", 2107, nullptr, nullptr, 0x200000},
    {"CreateBackend", 2108, nullptr, nullptr, 0x200000},
    {"DefineChunk", 2109, nullptr, nullptr, 0x200000},
    {"DefineFont", 2110, nullptr, nullptr, 0x200000},
    {"DefineProperty", 2111, nullptr, nullptr, 0x200000},
    {"Export", 2112, nullptr, nullptr, 0x200000},
    {"Save", 2113, nullptr, nullptr, 0x200000},
    {"SetFooter", 2114, nullptr, nullptr, 0x200000},
    {"SetHeader", 2115, nullptr, nullptr, 0x200000},
    {"ConnectFormBody", 2116, nullptr, nullptr, 0x200000},
    {"ConnectPageBody", 2117, nullptr, nullptr, 0x200000},
    {"Commit", 2118, nullptr, nullptr, 0x200000},
    {"ConnectImageResource", 2119, nullptr, nullptr, 0x200000},
    {"ClearStyleMappings", 2120, nullptr, nullptr, 0x200000},
    {"SetStyleMapping", 2121, nullptr, nullptr, 0x200000},
    {"ConnectSharedField", 2122, nullptr, nullptr, 0x200000},
    {"SaveAsMime", 2123, nullptr, nullptr, 0x200000},
    {"CreateMime", 2124, nullptr, nullptr, 0x200000},
    {"CreateMimeBackend", 2125, nullptr, nullptr, 0x200000},
    {"StoreForm", 2126, nullptr, nullptr, 0x200000},
    {"UnstoreForm", 2127, nullptr, nullptr, 0x200000},
    {"ConvertToMime", 2128, nullptr, nullptr, 0x200000},
    {"ExportToMime", 2129, nullptr, nullptr, 0x200000},
    {"ExportToHTML", 2130, nullptr, nullptr, 0x200000},
    {"ConnectFrameSet", 2131, nullptr, nullptr, 0x200000},
    {"ConvertFromMIME", 2132, nullptr, nullptr, 0x200000},
    {"ConvertFromMIMEBackend", 2133, nullptr, nullptr, 0x200000},
    {"GenerateMIMEForRTItem", 2134, nullptr, nullptr, 0x200000},
    {"ConvertToHTML", 2135, nullptr, nullptr, 0x200000},
    {"ConvertFromHTML", 2136, nullptr, nullptr, 0x200000},
    {"ConnectFileResource", 2137, nullptr, nullptr, 0x200000},
    {"ConnectXPage", 2138, nullptr, nullptr, 0x200000},
    {"ConnectCustomControl", 2139, nullptr, nullptr, 0x200000},
    {"SuggestOutputFormat", 2140, nullptr, nullptr, 0x200000},
    {"FindDependencies", 2141, nullptr, nullptr, 0x200000},
    {"CopyWithDependencies", 2142, nullptr, nullptr, 0x200000},
    {"GetAsText", 2143, nullptr, nullptr, 0x200000},
    {"SetAsText", 2144, nullptr, nullptr, 0x200000},
    {"LinkMatching", 2145, nullptr, nullptr, 0x200000},
    {"ExportToEPub", 2146, nullptr, nullptr, 0x200000},
    {"ExportToEML", 2147, nullptr, nullptr, 0x200000},
    {"ExportToMHT", 2148, nullptr, nullptr, 0x200000},
    {"RenderNote", 2149, nullptr, nullptr, 0x200000},
    {"RenderNoteBackend", 2150, nullptr, nullptr, 0x200000},
    {"ExportToICS", 2151, nullptr, nullptr, 0x200000},
    {"UpdateWithJSON", 2152, nullptr, nullptr, 0x200000},
    {"GetJSON", 2153, nullptr, nullptr, 0x200000},
    {"JSONScript", 2154, nullptr, nullptr, 0x200000},
    {"AppendFieldsWithJSON", 2155, nullptr, nullptr, 0x200000},
};
// An id is not an offset into this table: the ids go from 2348 to 2601 and from 2632 to 2644. The
// unnamed row with id 2325 keeps its place in the sequence but has type 0 and cannot be found by
// name. SetImpliedProperties begins with "Set" itself, so a caller writes
// "setSetImpliedProperties"; the bare name is taken as a setter of "ImpliedProperties", and no
// such row exists.
const gproperty_info rtchunk_gproperties[] = {
    {"ActionFormula", 2301, 0x806, 0},
    {"AnchorText", 2302, 0x806, 0},
    {"ButtonText", 2303, 0x806, 0},
    {"ContainsSomething", 2304, 0x801, 0x10000},
    {"ContainsText", 2305, 0x801, 0x10000},
    {"Definition", 2306, 0x806, 0x10000},
    {"EventRetshort1", 2307, 0x801, 0},
    {"EventRetShort2", 2308, 0x801, 0},
    {"EventretString1", 2309, 0x806, 0},
    {"EventretString2", 2310, 0x806, 0},
    {"EventRetString3", 2311, 0x806, 0},
    {"EventRetstring4", 2312, 0x806, 0},
    {"EventRetString5", 2313, 0x806, 0},
    {"EventretString6", 2314, 0x806, 0},
    {"Exists", 2315, 0x801, 0x10000},
    {"FirstRecord", 2316, 0x802, 0x10000},
    {"Font", 2317, 0x806, 0},
    {"FontColor", 2318, 0x806, 0},
    {"FontFace", 2319, 0x806, 0},
    {"HotSpotBorder", 2320, 0x801, 0},
    {"LastRecord", 2321, 0x802, 0x10000},
    {"LinkNoteUNID", 2322, 0x806, 0},
    {"LinkReplicaID", 2323, 0x806, 0},
    {"LinkViewUNID", 2324, 0x806, 0},
    {nullptr, 2325, 0, 0},
    {"OLEFileName", 2326, 0x806, 0x10000},
    {"ParagraphStyle", 2327, 0x806, 0},
    {"PointSize", 2328, 0x801, 0},
    {"PopUpText", 2329, 0x806, 0},
    {"RecordType", 2330, 0x802, 0x10000},
    {"SectionTitle", 2331, 0x806, 0},
    {"Text", 2332, 0x806, 0},
    {"TextAttributes", 2333, 0x806, 0},
    {"TextWildcards", 2334, 0x801, 0},
    {"UnzoomedDefinition", 2335, 0x806, 0x10000},
    {"RTItem", 2336, 0x28209, 0},
    {"FileName", 2337, 0x806, 0x10000},
    {"LinkAnchorText", 2338, 0x806, 0},
    {"LinkHintServer", 2339, 0x806, 0},
    {"LinkPopupText", 2340, 0x806, 0},
    {"LinkURL", 2341, 0x806, 0},
    {"HideFormula", 2342, 0x806, 0},
    {"PABID", 2343, 0x802, 0x10000},
    {"StyleName", 2344, 0x806, 0x10000},
    {"GraphicHeight", 2345, 0x803, 0},
    {"GraphicWidth", 2346, 0x803, 0},
    {"TableFitToWindow", 2347, 0x801, 0},
    {"TargetType", 2348, 0x806, 0x10000},
    {"CellIsMerged", 2601, 0x801, 0x10000},
    {"TargetColumn", 2602, 0x801, 0x10000},
    {"TargetRow", 2603, 0x801, 0x10000},
    {"MaxRightMargin", 2604, 0x803, 0x10000},
    {"MinLeftMargin", 2605, 0x803, 0x10000},
    {"CellColor", 2606, 0x806, 0},
    {"ImageInPixels", 2607, 0x801, 0},
    {"RowLabel", 2608, 0x806, 0},
    {"TargetFrame", 2609, 0x806, 0},
    {"UnformattedText", 2610, 0x806, 0},
    {"CaseSensitive", 2611, 0x801, 0},
    {"PassthruHTML", 2612, 0x801, 0},
    {"SearchWordBoundaries", 2613, 0x801, 0},
    {"SimpleParagraphStyle", 2614, 0x806, 0},
    {"InsideHotspot", 2615, 0x801, 0x10000},
    {"SetImpliedProperties", 2616, 0x801, 0},
    {"GraphicFormat", 2617, 0x806, 0x10000},
    {"GraphicOffset", 2618, 0x806, 0x10000},
    {"Graphicratio", 2619, 0x803, 0x10000},
    {"GraphicUnit", 2620, 0x806, 0x10000},
    {"OriginalFileName", 2621, 0x806, 0x10000},
    {"AccentSensitive", 2622, 0x801, 0},
    {"TargetNth", 2623, 0x802, 0x10000},
    {"GraphicContentID", 2624, 0x806, 0x10000},
    {"ClientJavaScript", 2625, 0x806, 0},
    {"WebJavaScript", 2626, 0x806, 0},
    {"FileCreated", 2627, 0x800, 0x10000},
    {"FileModified", 2628, 0x800, 0x10000},
    {"FileSize", 2629, 0x802, 0x10000},
    {"GraphicStorage", 2630, 0x806, 0},
    {"CompressedFileSize", 2631, 0x802, 0x10000},
    {"RegularExpression", 2632, 0x801, 0},
    {"ComplexText", 2644, 0x801, 0x10000},
    {"LanguageTag", 2645, 0x806, 0},
    {"LanguageStyle", 2646, 0x806, 0},
    {"OnlyAttachments", 2647, 0x801, 0x10000},
    {"GraphicMD5", 2648, 0x806, 0x10000},
    {"AttachmentMD5", 2649, 0x806, 0x10000},
    {"TextMD5", 2650, 0x806, 0x10000},
    {"RichTextMD5", 2651, 0x806, 0x10000},
    {"TextLen", 2652, 0x802, 0x10000},
    {"RichTextLen", 2653, 0x802, 0x10000},
    {"FileCompression", 2654, 0x806, 0x10000},
    {"GraphicLen", 2655, 0x802, 0x10000},
    {"Resourcename", 2656, 0x806, 0x10000},
    {"SubformName", 2657, 0x806, 0x10000},
    {"ParagraphType", 2658, 0x806, 0x10000},
    {"ListType", 2659, 0x806, 0x10000},
};
// "New" has a name here, so unlike the constructors of the item, the database and the document it
// can be found, as 2350. Ids leave out 2408 and go from 2449 to 2801, so take them from the row
// and do not compute them. Names such as GetTextValue share the "get" prefix with property access;
// they are found because no chunk property is called "TextValue".
const gmethod_info rtchunk_gmethods[] = {
    {"New", 2350, nullptr, nullptr, 0x200000},
    {"AppendAnchor", 2351, nullptr, nullptr, 0x200000},
    {"AppendImportFile", 2352, nullptr, nullptr, 0x200000},
    {"AppendLink", 2353, nullptr, nullptr, 0x200000},
    {"AppendNewLines", 2354, nullptr, nullptr, 0x200000},
    {"AppendRow", 2355, nullptr, nullptr, 0x200000},
    {"AppendRTChunk", 2356, nullptr, nullptr, 0x200000},
    {"AppendRTItem", 2357, nullptr, nullptr, 0x200000},
    {"AppendSubformBody", 2358, nullptr, nullptr, 0x200000},
    {"AppendTable", 2359, nullptr, nullptr, 0x200000},
    {"AppendTabs", 2360, nullptr, nullptr, 0x200000},
    {"AppendText", 2361, nullptr, nullptr, 0x200000},
    {"ChangeDoclinks", 2362, nullptr, nullptr, 0x200000},
    {"ChangeFont", 2363, nullptr, nullptr, 0x200000},
    {"ChangeParagraph", 2364, nullptr, nullptr, 0x200000},
    {"DefineSubChunk", 2365, nullptr, nullptr, 0x200000},
    {"Remove", 2366, nullptr, nullptr, 0x200000},
    {"ExportGraphic", 2367, nullptr, nullptr, 0x200000},
    {"FontInUse", 2368, nullptr, nullptr, 0x200000},
    {"GetNextTarget", 2369, nullptr, nullptr, 0x200000},
    {"GetPreviousTarget", 2370, nullptr, nullptr, 0x200000},
    {"GetTextValue", 2371, nullptr, nullptr, 0x200000},
    {"Highlight", 2372, nullptr, nullptr, 0x200000},
    {"HighlightText", 2373, nullptr, nullptr, 0x200000},
    {"InsertAnchor", 2374, nullptr, nullptr, 0x200000},
    {"InsertImportFile", 2375, nullptr, nullptr, 0x200000},
    {"InsertLink", 2376, nullptr, nullptr, 0x200000},
    {"InsertNewLines", 2377, nullptr, nullptr, 0x200000},
    {"InsertRow", 2378, nullptr, nullptr, 0x200000},
    {"InsertRTChunk", 2379, nullptr, nullptr, 0x200000},
    {"InsertRTItem", 2380, nullptr, nullptr, 0x200000},
    {"InsertSubformBody", 2381, nullptr, nullptr, 0x200000},
    {"InsertTable", 2382, nullptr, nullptr, 0x200000},
    {"InsertTabs", 2383, nullptr, nullptr, 0x200000},
    {"InsertText", 2384, nullptr, nullptr, 0x200000},
    {"LinkByData", 2385, nullptr, nullptr, 0x200000},
    {"LinkMatching", 2386, nullptr, nullptr, 0x200000},
    {"MakeLink", 2387, nullptr, nullptr, 0x200000},
    {"MakeLinkByData", 2388, nullptr, nullptr, 0x200000},
    {"RemoveHotspots", 2389, nullptr, nullptr, 0x200000},
    {"RemoveLinks", 2390, nullptr, nullptr, 0x200000},
    {"RemoveSections", 2391, nullptr, nullptr, 0x200000},
    {"ReplaceText", 2392, nullptr, nullptr, 0x200000},
    {"SetCellBorders", 2393, nullptr, nullptr, 0x200000},
    {"SetCellColor", 2394, nullptr, nullptr, 0x200000},
    {"SetTextValue", 2395, nullptr, nullptr, 0x200000},
    {"Sort", 2396, nullptr, nullptr, 0x200000},
    {"SortByRow", 2397, nullptr, nullptr, 0x200000},
    {"UserActOnText", 2398, nullptr, nullptr, 0x200000},
    {"UserReplaceText", 2399, nullptr, nullptr, 0x200000},
    {"ZoomIn", 2400, nullptr, nullptr, 0x200000},
    {"ZoomOnProperty", 2401, nullptr, nullptr, 0x200000},
    {"ZoomOut", 2402, nullptr, nullptr, 0x200000},
    {"GetNextChunk", 2403, nullptr, nullptr, 0x200000},
    {"MakeSection", 2404, nullptr, nullptr, 0x200000},
    {"MergeCells", 2405, nullptr, nullptr, 0x200000},
    {"SplitCells", 2406, nullptr, nullptr, 0x200000},
    {"GetCellBorder", 2407, nullptr, nullptr, 0x200000},
    {"AppendPageBreak", 2409, nullptr, nullptr, 0x200000},
    {"InsertPageBreak", 2410, nullptr, nullptr, 0x200000},
    {"AppendField", 2411, nullptr, nullptr, 0x200000},
    {"ChangeProperty", 2412, nullptr, nullptr, 0x200000},
    {"ChangeTable", 2413, nullptr, nullptr, 0x200000},
    {"GetTableProperties", 2414, nullptr, nullptr, 0x200000},
    {"InsertField", 2415, nullptr, nullptr, 0x200000},
    {"UserModifyField", 2416, nullptr, nullptr, 0x200000},
    {"AppendParagraph", 2417, nullptr, nullptr, 0x200000},
    {"GetUnformattedText", 2418, nullptr, nullptr, 0x200000},
    {"GenerateXML", 2419, nullptr, nullptr, 0x200000},
    {"GenerateXXX", 2420, nullptr, nullptr, 0x200000},
    {"GetHTMLValue", 2421, nullptr, nullptr, 0x200000},
    {"SetHTMLValue", 2422, nullptr, nullptr, 0x200000},
    {"AppendHotspot", 2423, nullptr, nullptr, 0x200000},
    {"AppendResource", 2424, nullptr, nullptr, 0x200000},
    {"InsertHotspot", 2425, nullptr, nullptr, 0x200000},
    {"InsertResource", 2426, nullptr, nullptr, 0x200000},
    {"FindTextChunk", 2427, nullptr, nullptr, 0x200000},
    {"ChangeResource", 2428, nullptr, nullptr, 0x200000},
    {"InsertParagraph", 2429, nullptr, nullptr, 0x200000},
    {"RemoveFields", 2430, nullptr, nullptr, 0x200000},
    {"GenerateHTML", 2431, nullptr, nullptr, 0x200000},
    {"GetLastTarget", 2432, nullptr, nullptr, 0x200000},
    {"AppendXML", 2433, nullptr, nullptr, 0x200000},
    {"InsertXML", 2434, nullptr, nullptr, 0x200000},
    {"GetCount", 2435, nullptr, nullptr, 0x200000},
    {"GetTargetProperties", 2436, nullptr, nullptr, 0x200000},
    {"SetTargetProperties", 2437, nullptr, nullptr, 0x200000},
    {"AppendGraphic", 2438, nullptr, nullptr, 0x200000},
    {"InsertGraphic", 2439, nullptr, nullptr, 0x200000},
    {"AppendMimePart", 2440, nullptr, nullptr, 0x200000},
    {"InsertMimePart", 2441, nullptr, nullptr, 0x200000},
    {"AppendLayer", 2442, nullptr, nullptr, 0x200000},
    {"AppendViewAsTable", 2443, nullptr, nullptr, 0x200000},
    {"FindNamedChunk", 2444, nullptr, nullptr, 0x200000},
    {"InsertLayer", 2445, nullptr, nullptr, 0x200000},
    {"InsertViewAsTable", 2446, nullptr, nullptr, 0x200000},
    {"SetImageHotspot", 2447, nullptr, nullptr, 0x200000},
    {"AppendHTML", 2448, nullptr, nullptr, 0x200000},
    {"InsertHTML", 2449, nullptr, nullptr, 0x200000},
    {"AppendMatching", 2801, nullptr, nullptr, 0x200000},
    {"HighlightMatching", 2802, nullptr, nullptr, 0x200000},
    {"InsertMatching", 2803, nullptr, nullptr, 0x200000},
    {"KeywordMatching", 2804, nullptr, nullptr, 0x200000},
    {"PopupMatching", 2805, nullptr, nullptr, 0x200000},
    {"ReplaceMatching", 2806, nullptr, nullptr, 0x200000},
    {"ConvertBitmaps", 2807, nullptr, nullptr, 0x200000},
    {"AppendFormBody", 2808, nullptr, nullptr, 0x200000},
    {"AppendPageBody", 2809, nullptr, nullptr, 0x200000},
    {"InsertFormBody", 2810, nullptr, nullptr, 0x200000},
    {"InsertPageBody", 2811, nullptr, nullptr, 0x200000},
    {"AppendFileAttachment", 2812, nullptr, nullptr, 0x200000},
    {"InsertFileAttachment", 2813, nullptr, nullptr, 0x200000},
    {"RefreshAttachmentIcon", 2814, nullptr, nullptr, 0x200000},
    {"RenameAttachment", 2815, nullptr, nullptr, 0x200000},
    {"WikiMatching", 2816, nullptr, nullptr, 0x200000},
    {"RegexHighlight", 2817, nullptr, nullptr, 0x200000},
    {"RegexKeywords", 2818, nullptr, nullptr, 0x200000},
    {"RegexLink", 2819, nullptr, nullptr, 0x200000},
    {"RegexPopup", 2820, nullptr, nullptr, 0x200000},
    {"RegexReplace", 2821, nullptr, nullptr, 0x200000},
    {"FixupGraphics", 2822, nullptr, nullptr, 0x200000},
    {"VerifyGraphics", 2823, nullptr, nullptr, 0x200000},
    {"ChangeLanguage", 2824, nullptr, nullptr, 0x200000},
    {"GetEncodedValue", 2825, nullptr, nullptr, 0x200000},
    {"ExtractOLEFile", 2826, nullptr, nullptr, 0x200000},
    {"ResetGraphicDims", 2827, nullptr, nullptr, 0x200000},
    {"Fixup", 2828, nullptr, nullptr, 0x200000},
    {"AppendRenderedNote", 2829, nullptr, nullptr, 0x200000},
    {"JSONScript", 2830, nullptr, nullptr, 0x200000},
    {"AppendFieldsWithJSON", 2831, nullptr, nullptr, 0x200000},
    {"DefineChunk", 2832, nullptr, nullptr, 0x200000},
    {"ReplaceTextWithJSON", 2833, nullptr, nullptr, 0x200000},
};
// Count and EntriesProcessed carry 0x1 in the last column, as rows of the database table do, where
// the item and chunk tables use 0x10000. Code that tests this column must know both values.
const gproperty_info collection_gproperties[] = {
    {"Count", 2841, 0x802, 0x1},
    {"MaxToAdd", 2842, 0x802, 0},
    {"SkipInitial", 2843, 0x802, 0},
    {"MaxDocs", 2844, 0x802, 0},
    {"EntriesProcessed", 2845, 0x802, 0x1},
};
// "New" can be found by name here too, as 2851. A new method called "GetCount" could not be
// reached through the lookup, because the property Count, 2841, is tried first and takes that
// name.
const gmethod_info collection_gmethods[] = {
    {"New", 2851, nullptr, nullptr, 0x200000},
    {"AddByFormula", 2852, nullptr, nullptr, 0x200000},
    {"AddByFTSearch", 2853, nullptr, nullptr, 0x200000},
    {"AddByView", 2854, nullptr, nullptr, 0x200000},
    {"AddDoc", 2855, nullptr, nullptr, 0x200000},
    {"AddDocBackend", 2856, nullptr, nullptr, 0x200000},
    {"AddLinked", 2857, nullptr, nullptr, 0x200000},
    {"ExportToCSV", 2858, nullptr, nullptr, 0x200000},
    {"ExportToEML", 2859, nullptr, nullptr, 0x200000},
    {"ExportToEPub", 2860, nullptr, nullptr, 0x200000},
    {"ExportToHTML", 2861, nullptr, nullptr, 0x200000},
    {"ExportToJSON", 2862, nullptr, nullptr, 0x200000},
    {"ExportToMHT", 2863, nullptr, nullptr, 0x200000},
    {"GenerateCSV", 2864, nullptr, nullptr, 0x200000},
    {"GenerateHTML", 2865, nullptr, nullptr, 0x200000},
    {"GenerateJSON", 2866, nullptr, nullptr, 0x200000},
    {"GenerateMHT", 2867, nullptr, nullptr, 0x200000},
    {"SortCollection", 2868, nullptr, nullptr, 0x200000},
    {"ExportToXML", 2869, nullptr, nullptr, 0x200000},
    {"GenerateXML", 2870, nullptr, nullptr, 0x200000},
    {"GetDocByUNID", 2871, nullptr, nullptr, 0x200000},
    {"GetFirstDoc", 2872, nullptr, nullptr, 0x200000},
    {"GetNextDoc", 2873, nullptr, nullptr, 0x200000},
    {"RenderingImproved", 2874, nullptr, nullptr, 0x200000},
};

// Taking the arrays by reference lets the compiler deduce both lengths, so a row added to a table
// is counted without a number to keep in step. Passing a pointer instead would not compile, which
// guards against a lost length.
template <size_t P, size_t M>
constexpr rpc_member_tables Tables(const gproperty_info (&p)[P], const gmethod_info (&m)[M]) {
    // The counts are of whole arrays, unnamed rows included: the database has 6 properties, two of
    // them empty, and 5 methods. These tables have no end row to stop at, so a loop must run to
    // the count and skip rows whose name is null.
    return {p, P, m, M};
}

// Properties and methods come as a pair from one class. Their element types differ, so swapping
// the two arguments fails to compile, but pairing arrays of two classes would compile and mix
// their ids.
const rpc_member_tables kSession = Tables(sess_gproperties, sess_gmethods);
const rpc_member_tables kItem = Tables(rtitem_gproperties, rtitem_gmethods);
const rpc_member_tables kChunk = Tables(rtchunk_gproperties, rtchunk_gmethods);
const rpc_member_tables kCollection = Tables(collection_gproperties, collection_gmethods);
const rpc_member_tables kDatabase = Tables(db_gproperties, db_gmethods);
const rpc_member_tables kDocument = Tables(doc_gproperties, doc_gmethods);

}  // namespace

// The pointer returned is to a constant table with static storage: it stays valid for the whole
// run, and the caller must not free it. The session's table is handed out here as well; it is
// JSONRPCFindMember that withholds it, so another caller has to make that choice itself.
const rpc_member_tables* JSONRPCTablesOf(WORD objectClass) {
    switch (objectClass) {
        case kRpcSession:
            return &kSession;
        case kRpcItem:
            return &kItem;
        case kRpcChunk:
            return &kChunk;
        case kRpcCollection:
            return &kCollection;
        case kRpcDatabase:
            return &kDatabase;
        case kRpcDocument:
            return &kDocument;
        // A class number without tables gives null, not an empty table, so a caller has to test
        // the result before reading a count from it.
        default:
            return nullptr;
    }
}

// Resolves a member name in two passes, properties by "get" or "set" and then methods, and returns
// the row's id or 0. For the database "getTitle" gives 2904 with kRpcGet, "setTitle" the same id
// with kRpcSet, and "addDocsWithJSON" 2922 with kRpcMethod. The row's flags are not consulted, so
// whether a property may be set is for the caller to check.
DWORD JSONRPCFindMember(WORD objectClass, const char* member, WORD* kind) {
    // Set before any test, so it holds kRpcMethod on failure as well. A caller has to judge
    // success by the id, not by the kind; kind itself may be null.
    if (kind) *kind = kRpcMethod;
    const rpc_member_tables* tables = JSONRPCTablesOf(objectClass);
    /* The session's tables are not offered over JSON-RPC. */
    if (!tables || objectClass == kRpcSession || !member) return 0;
    // Case is ignored, so "getTitle" and "GetTitle" are one name. The comparison ends at the
    // terminator, so a member shorter than three characters is not read past its end.
    const bool get = strncasecmp(member, "get", 3) == 0;
    // A property is reached only through a prefix: plain "Title" skips this block, matches no
    // method and yields 0.
    if (get || strncasecmp(member, "set", 3) == 0) {
        for (size_t i = 0; i < tables->property_count; ++i) {
            const gproperty_info& row = tables->properties[i];
            // The null test must come first, as strcasecmp cannot take the unnamed rows of the
            // database and chunk tables. Having matched three characters, member + 3 is at worst
            // the terminator: a bare "get" compares as an empty name and matches no row.
            if (row.name && strcasecmp(row.name, member + 3) == 0) {
                // Both directions share the property's one id, so the kind is the only thing that
                // tells reading from writing; a caller that passes null for it loses the
                // difference.
                if (kind) *kind = get ? kRpcGet : kRpcSet;
                return row.id;
            }
        }
    }
    // Also reached after a prefix that led to no property, which is how methods beginning with Get
    // or Set are found: "getJSON" on the item looks for a property "JSON", finds none, and then
    // matches GetJSON, 2153. Returning 0 from the block above would cut these methods off.
    for (size_t i = 0; i < tables->method_count; ++i) {
        const gmethod_info& row = tables->methods[i];
        if (row.name && strcasecmp(row.name, member) == 0) return row.id;
    }
    // 0 stands for "not found" and must not be given to a row as its id. It covers an unknown
    // class, the session, a null name and a name without a row alike.
    return 0;
}

// Compares addresses, not text: kItemList2 passes the kItemList row, whose text is equal, and
// stops at its own. A name copied into a buffer is not found even when its characters match, so
// callers must pass the pointer taken from an argument list. The record returned is shared and
// constant.
const static_string_info* LookupStaticString(const wchar_t* name) {
    if (!name) return nullptr;
    // The null name of the last row ends the loop, not the size of the array. The limit of 100 is
    // larger than the table, so it would not keep the loop inside if that row were removed.
    for (size_t i = 0; i < 100 && static_strings[i].name; ++i)
        if (static_strings[i].name == name) return &static_strings[i];
    // An ordinary outcome for entries given as literals, such as L"Folder" or L"Agent": the
    // argument has a name but no documentation, and the caller must allow for that.
    return nullptr;
}

// Lowers the whole leading run of capitals in place, not just the first letter: "AddToFolder"
// becomes "addToFolder", but "RTItem" becomes "rtitem" and "HTMLHeadContent" "htmlheadContent".
// JSONRPCFindMember ignores case, so a name changed this way still finds its row. The buffer must
// be writable, so pass a copy and not a name from the tables.
void camelCase(char* text) {
    if (!text) return;
    // The terminator lies outside 'A' to 'Z', so it ends the loop and an empty text is left as it
    // is. Only ASCII capitals count, whatever the locale; a digit or a lowercase letter ends the
    // run.
    for (; *text >= 'A' && *text <= 'Z'; ++text) *text = (char)(*text - 'A' + 'a');
}

// Has the form qsort expects, for an array of name pointers in which some may be null, as the
// names of some table rows are. Nulls are ordered after all names, so after sorting the usable
// names stand together at the front.
int cmpsortmethods(const void* a, const void* b) {
    // The arguments point to the array's elements, which are themselves pointers, hence the extra
    // level; casting straight to const char* would compare the bytes of the pointers.
    const char* first = *static_cast<const char* const*>(a);
    const char* second = *static_cast<const char* const*>(b);
    // Two nulls must compare equal: giving 1 here whichever way round they come would contradict
    // itself and leave the sort without a consistent order.
    if (!first) return second ? 1 : 0;
    if (!second) return -1;
    // Case counts here, unlike in the lookup: every capital sorts before every lowercase letter,
    // so "RTItem" comes before "addDoc". Names put through camelCase should all be changed before
    // sorting, or the order will mix the two forms.
    return strcmp(first, second);
}
