/* The engine's status texts handed to the server's log while this library
 * is loaded, so a line ending with one of our statuses names it in words. */
#include <vadav/env.h>

#include "base/status.h"

namespace {

struct StatusTextsInLog {
    StatusTextsInLog() { VadavSetStatusTexts(&EngineStatusText); }
    /* The log must not call into a library that is gone. */
    ~StatusTextsInLog() { VadavSetStatusTexts(nullptr); }
};

const StatusTextsInLog kStatusTextsInLog;

}  // namespace
