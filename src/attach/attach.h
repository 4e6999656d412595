/* The attachments folder's front header: base64, MD5 digests, zip archives
 * of zip stores, attachment files and streams, graphic import and export,
 * and the import and export filter lookup. */
#ifndef TOLVO_ATTACH_ATTACH_H
#define TOLVO_ATTACH_ATTACH_H

#include "attach/base64.h"
#include "attach/files.h"
#include "attach/filters.h"
#include "attach/graphics.h"
#include "attach/md5.h"
#include "attach/streams.h"
#include "attach/zip.h"

#endif
