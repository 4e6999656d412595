// The test item of the record storage tests: a real rich-text item whose
// handles are the test's.
#include "records_fixture.h"

#include "session/pool.h"

namespace tolvo::test {

std::unique_ptr<OrvekRTItem> MakeTestItem(LSXLsiSession* session, const char* name) {
    auto item = std::make_unique<OrvekRTItem>(session);
    item->field_name = ORVEK_COPY(session, name, 0);
    item->internal->borrowed_handles = 1;
    return item;
}

}  // namespace tolvo::test
