/* The services this folder calls, as the wiring sets them. */
#include "collection/services.h"

namespace {

archive_writers_service gArchiveWriters{};

}  // namespace

void SetArchiveWriters(const archive_writers_service& service) { gArchiveWriters = service; }
const archive_writers_service& ArchiveWriters() { return gArchiveWriters; }
