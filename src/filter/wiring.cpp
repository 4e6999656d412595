/* The filter's wiring, made once at start (FilterInit): the stages the REST
 * router hands accepted requests to, and the entries the session needs of
 * classes that higher folders define. Everything that connects the layers at
 * run time is set here, so a reader can follow a request from the router to
 * its stage and an object from the session to its deleter. */
#include "filter/filter.h"
#include "session/config.h"
#include "filter/docjson.h"
#include "filter/router_internal.h"
#include "attach/attach.h"
#include "attach/files.h"
#include "attach/graphics.h"
#include "chunk/chunk.h"
#include "chunk/vocabulary.h"
#include "collection/collection.h"
#include "import/entry.h"
#include "import/walk.h"
#include "collection/export.h"
#include "export/export.h"
#include "import/import.h"
#include "item/rtitem.h"
#include "jsonrpc/fieldsjson.h"
#include "jsonrpc/jsondata.h"
#include "jsonrpc/templates.h"
#include "session/colours.h"
#include "records/page_script.h"
#include "records/scans.h"
#include "render/controls.h"
#include "render/hotspot.h"
#include "render/loop.h"
#include "render/page.h"
#include "render/render.h"
#include "render/renderers.h"
#include "session/design.h"
#include "session/session.h"

#include <cstring>
#include <string>

void WireFilter() {
    rest_stages[REST_STAGE_CREATE] = RESTCreateStage;
    rest_stages[REST_STAGE_UPDATE] = RESTUpdateStage;
    rest_stages[REST_STAGE_RPC_DATABASE] = RESTRpcDatabaseStage;
    rest_stages[REST_STAGE_RPC_DOCUMENT] = RESTRpcDocumentStage;
    rest_stages[REST_STAGE_RPC_ITEM] = RESTRpcItemStage;
    rest_stages[REST_STAGE_RESPONSE] = RESTResponseStage;

    /* The JSON data operations write items as the REST document reader does. */
    JSONDataHooks().write_item = UpdateRESTItemFromJSON;
    session_hooks& hooks = SessionHooks();
    hooks.rtitem.next = RTItemNextLink;
    hooks.rtitem.destroy = DestroyRTItem;
    hooks.rtchunk.next = RTChunkNextLink;
    hooks.rtchunk.destroy = DestroyRTChunk;
    hooks.item_chunk = ItemChunkOps();
    hooks.collection = CollectionListOps();
    hooks.release_xml_properties = CleanupXMLProperties;
    hooks.apply_paragraph_string = ApplyParagraphString;
    hooks.append_chunk = AppendChunkHook;
    hooks.image_writer = WriteBase64ImageHook;

    /* The page side of the renderer: style sheets, the contents icon's files. */
    render_page_hooks& page = RenderPageHooks();
    page.load_style_sheet = LoadStyleSheetResource;
    /* The hotspot renderer: links, their targets and the hotspot closing. */
    RenderObjectHooks().hotspot = RenderXMLHotspot;
    page.make_directory = [](const char* path) -> STATUS { return MakeDirectoryIfNecessary(path) ? kOK : kFileIO; };
    page.write_graphic_file = [](const char* path, const BYTE* data, DWORD length) -> STATUS {
        return length > 0xFFFF ? kBadArgument : GenerateGraphicFileFromData(path, data, WORD(length));
    };
    hooks.import_html = ImportHTMLForChunk;
    InstallImportWalks();
    hooks.render_chunk = RenderChunkRecords;
    RenderObjectHooks().layer = RenderXMLLayer;
    RenderObjectHooks().layout = RenderXMLLayout;
    RenderObjectHooks().field = RenderXMLField;
    RenderObjectHooks().keyword = RenderXMLKeyword;
    RenderViewHooks().view_columns = [](LSXLsiSession* session, DBHANDLE database, const char* viewName,
                                        void (*each)(void*, const char*, int), void* owner) -> STATUS {
        BYTE viewData[16] = {0};
        report_column* columns = GetColumnDataFromView(session, database, viewName, viewData, 0);
        if (!columns) return kNotFound;
        for (report_column* c = columns; c; c = c->next) each(owner, c->title, c->display_width);
        CleanupReportColumns(session, columns);
        return kOK;
    };
    RenderObjectHooks().table = RenderXMLTable;
    /* A page rendered with form elements gets its functions as the note's page script item. */
    RenderObjectHooks().add_scripting_functions = [](xml_properties_info*, NOTEHANDLE note) -> STATUS {
        return AddPageScriptItem(note);
    };
    hooks.is_html_tag = IsThisATag;
    CollectionExportEngine = ExportCollection;
    CollectionArchiveEngine = RunCollectionArchive;
    hooks.replace_text_json = ReplaceTextWithJSONInternal;
    hooks.append_fields_json = AppendFieldsWithJSONInternal;
    hooks.write_mime_file = [](OrvekRTItem* item, const char* path, FILE* file) -> STATUS {
        std::string props(64, '\0');
        SaveAsMimeInternal(item, path, nullptr, nullptr, "HTML", props.data(), 0, nullptr, 0, nullptr, nullptr, 1, 1,
                           nullptr, nullptr, nullptr, nullptr, 0, 0, file, nullptr, nullptr);
        return item->last_status;
    };
    hooks.convert_from_mime = ConvertMimeBodyToRichText;
    hooks.mime_files_to_disk = WriteMimeBodyFiles;
    hooks.synchronize_attachments = SynchronizeMimeAttachments;
    hooks.convert_from_html = ConvertHTMLItemToRichText;
    hooks.translate_text = CopyTranslatedTextToBufferCSID2;
    hooks.extract_text_list = ExtractSessionTextList;

    /* The renderer hands output to an exported collection's ActOnText; the
     * collection keeps no CSV truncation marker yet. */
    render_collection_hooks& render = RenderCollectionHooks();
    render.act_on_text = [](OrvekCollection* collection, char* text, WORD length) -> STATUS {
        return collection->ActOnText ? collection->ActOnText(collection, text, length) : kOK;
    };
    render.has_act_on_text = [](OrvekCollection* collection) -> BOOL {
        return collection->ActOnText != nullptr;
    };
    render.truncation_marker = nullptr;
    render.document_place = [](OrvekCollection* collection, const UNID* note) -> DWORD {
        DWORD place = 0;
        for (orvek_collection* e = collection->first_entry; e; e = e->next) {
            ++place;
            if ((e->flags & 0x1) && memcmp(&e->link.Note, note, sizeof *note) == 0) return place;
        }
        return 0;
    };
    render.has_query_link_data = [](OrvekCollection* collection) -> BOOL {
        return collection->QueryLinkData != nullptr;
    };
    render.query_link_data = [](OrvekCollection* collection, WORD linkKind, char* replicaText, char* viewText,
                                char* noteText, char* text1, char* text2, char* text3, WORD* answerKind,
                                const char* answers[3]) {
        /* an earlier answer is not this one's */
        collection->answer_kind = 0;
        for (int i = 0; i < 3; i++) collection->answer_texts[i] = nullptr;
        char empty[1] = "";
        collection->RaiseQueryLinkData(empty, 0, linkKind, replicaText, viewText, noteText, text1, text2, text3);
        *answerKind = collection->answer_kind;
        for (int i = 0; i < 3; i++) answers[i] = collection->answer_texts[i];
    };
    render.query_export_names = [](OrvekCollection* collection, char* kind, char* path, char* url,
                                   const char** newPath, const char** newUrl) {
        collection->answer_texts[0] = collection->answer_texts[1] = nullptr; /* an earlier answer is not this one's */
        collection->RaiseQueryExportNames(kind, path, url);
        *newPath = collection->answer_texts[0];
        *newUrl = collection->answer_texts[1];
    };

    /* The object renderers of the record loop. */
    RenderObjectHooks().passthru_html = RenderPassthruHTML;
    RenderObjectHooks().doclink = RenderDoclinkRecord;
    RenderObjectHooks().graphic = RenderGraphic;
}
