/* The rich-text sample documents of a new data directory, written through the
 * rich-text item, the record sink and the record builders. The host lays out
 * the database with its form "Memo" and view "Memos" and calls this (found by
 * name in the filter library) to fill it; it reads a document's MIME body
 * through the filter as well. */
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

/* The name the host looks up to read a document's MIME body: the item of
 * that name, when stored as MIME parts, becomes in the note (in memory
 * only) the rich text the filter's pages show of it, with the message's
 * attachments, so that what the pages link to is there. 0 (also for an
 * item of another type), or the conversion's status. */
#define TOLVO_MIME_READER_FUNCTION "TolvoReadMimeBodyAsRichText"
extern "C" STATUS TolvoReadMimeBodyAsRichText(NOTEHANDLE note, const char* itemName);
typedef STATUS (*TolvoMimeReader)(NOTEHANDLE note, const char* itemName);

/* Makes the written memo of that UNID the meeting sample: Form "Notice", a
 * time zone, start and end, a chair, two attendees and a location. */
STATUS MakeMeetingSample(DBHANDLE db, const UNID& unid);

#endif
