/* Labelled fields appended to rich text from JSON: on a form or subform
 * body real fields, on a document's rich text the values, as paragraphs or
 * as a table. */
#ifndef TOLVO_JSONRPC_FIELDSJSON_H
#define TOLVO_JSONRPC_FIELDSJSON_H

class OrvekRTChunk;
struct cJSON;

/* Appends after the chunk one entry per field that the JSON node "ChildOf="
 * names describes. An object (or, with "AsObjectArray=Yes", an array whose
 * first element is an object) is a record: its members (those of a member
 * holding an object too, "@" names passed over) are the fields, and on a
 * document their values are shown; otherwise the elements are the fields:
 * a string names one (a document shows its item's text), an object with
 * "FieldName" defines one. "AsTable=" Yes gives a two-column table,
 * "Horiz..." one column per field (further records in rows 3 to 200);
 * "Items=name=Title,..." picks the members of a record shown in a table.
 * Fonts: "TitleFont="/"ColumnFont="/"Font=" of properties, "TextFont=" of
 * the column property strings. Nothing is appended without a chunk of an
 * item, or a root that is not an array or object with members. Always null. */
char* AppendFieldsWithJSONInternal(OrvekRTChunk* chunk, const cJSON* root, const char* properties,
                                   const char* col1Properties, const char* col2Properties);

#endif
