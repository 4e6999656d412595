/* The attachments folder's front header: base64, MD5 digests and zip
 * archives of zip stores. */
#ifndef TOLVO_ATTACH_ATTACH_H
#define TOLVO_ATTACH_ATTACH_H

#include "attach/base64.h"
#include "attach/md5.h"
#include "attach/zip.h"

#endif
