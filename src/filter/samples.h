/* The rich-text sample documents of a new data directory, written through the
 * rich-text item, the record sink and the record builders. The host lays out
 * the database with its form "Memo" and view "Memos" and calls this (found by
 * name in the filter library) to fill it. */
#ifndef TOLVO_FILTER_SAMPLES_H
#define TOLVO_FILTER_SAMPLES_H

#include <vadav/types.h>

/* The name the host looks the function up by. */
#define TOLVO_SAMPLE_FUNCTION "TolvoWriteRichTextSamples"

/* Writes the image resource "logo.gif" and the sample documents (Form "Memo",
 * Subject "Sample: ...", a rich-text Body) into the open database; 0 or the
 * status of the first write that failed. */
extern "C" STATUS TolvoWriteRichTextSamples(DBHANDLE db);
typedef STATUS (*TolvoSampleWriter)(DBHANDLE db);

/* Makes the written memo of that UNID the meeting sample: Form "Notice", a
 * time zone, start and end, a chair, two attendees and a location. */
STATUS MakeMeetingSample(DBHANDLE db, const UNID& unid);

#endif
