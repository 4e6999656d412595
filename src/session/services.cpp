/* The services this folder calls, as the wiring sets them. */
#include "session/services.h"

namespace {

session_objects_service gSessionObjects{};

}  // namespace

void SetSessionObjects(const session_objects_service& service) { gSessionObjects = service; }
const session_objects_service& SessionObjects() { return gSessionObjects; }
