/* Placeholders of the per-document writers of the export: each answers
 * kNotSupported and writes nothing until the writers are built. */
#include "base/status.h"
#include "collection/export.h"

STATUS ExportReadFormatDocument(export_run&) { return kOK; }

STATUS ExportPrepareItems(export_run&) { return kNotSupported; }

STATUS ExportWriteHeader(export_run&) { return kNotSupported; }

STATUS ExportWriteDocument(export_run&, orvek_collection*, NOTEHANDLE) { return kNotSupported; }

STATUS ExportWriteTrailer(export_run&) { return kNotSupported; }

void ExportFreeWriterState(export_run& run) { run.writer_state = nullptr; }
