// The item view of the record storage tests: the rich-text item's record form
// conversion over a scratch of its own.
#include "records_fixture.h"

#include "item/canonical.h"

namespace tolvo::test {

rtitem_view MakeItemView(LSXLsiSession* session, NOTEHANDLE note, const char* name) {
    rtitem_view view{};
    view.session = session;
    view.note_handle = note;
    view.item_name = name;
    view.client_preference = 1;
    const BYTE text_template[8] = {0x85, 0xFF, 0x08, 0x00, FONT_FACE_SWISS, 0, 0, 10};
    std::memcpy(view.text_template, text_template, 8);
    auto* scratch = new record_form_scratch{session, nullptr, nullptr};
    view.owner = scratch;
    view.from_canonical = RecordFromCanonical;
    view.to_canonical = RecordToCanonical;
    view.non_canonical_length = RecordNonCanonicalLength;
    view.canonical_length = RecordCanonicalLength;
    return view;
}

void FreeItemView(rtitem_view& view) {
    auto* scratch = static_cast<record_form_scratch*>(view.owner);
    if (scratch) {
        ReleaseRecordFormScratch(scratch);
        delete scratch;
    }
    view.owner = nullptr;
}

}  // namespace tolvo::test
