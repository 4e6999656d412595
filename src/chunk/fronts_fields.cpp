/* The form-field front: the field's five records set up in the chunk's
 * field buffers and written after (or before) the chunk. */
#include <string.h>

#include <vadav/memory.h>

#include "base/status.h"
#include "chunk/fronts.h"
#include "records/fields.h"
#include "session/session.h"

namespace {

// Operation code handed to AlterRichText; it selects the field write and is not a length or a
// flag.
constexpr WORD kField = 2411;

// Null and empty text are treated alike, so Or("", "Text") and Or(nullptr, "Text") both give
// "Text". The result points at one of the two arguments, and nothing is copied.
const char* Or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

/* The chunk's five field buffers, zeroed, for the scope of one field. */
class FieldBuffers {
public:
    // Only the pointer is kept here. Allocation is a separate call because it can fail and has a
    // status to report.
    explicit FieldBuffers(_internal_RTCHUNK* own) : own_(own) {}
    // Also cleans up after an Allocate that stopped halfway: slots without a handle are skipped,
    // the others are unlocked and then freed. The pointers in the build data are cleared too,
    // since that data outlives the field and would otherwise point into freed memory.
    ~FieldBuffers() {
        for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
            if (own_->field_handles[i]) {
                OSUnlockObject(own_->field_handles[i]);
                OSMemFree(own_->field_handles[i]);
            }
            own_->field_handles[i] = 0;
            own_->field_buffers[i] = nullptr;
            own_->build.field_records[i] = nullptr;
        }
    }
    // A copy would unlock and free the same handles a second time.
    FieldBuffers(const FieldBuffers&) = delete;
    FieldBuffers& operator=(const FieldBuffers&) = delete;
    // Stops at the first slot that fails and leaves the earlier ones in place. If slot 2 fails,
    // slots 0 and 1 stay allocated until the destructor releases them, so the caller just returns
    // the status.
    STATUS Allocate() {
        for (int i = 0; i < FIELD_RECORD_SLOTS; ++i) {
            if (STATUS status = OSMemAlloc(BLK_MEM_ALLOC, FIELD_RECORD_SIZE, &own_->field_handles[i])) {
                // A zero handle tells the destructor that there is nothing to free in this slot.
                own_->field_handles[i] = 0;
                return status;
            }
            own_->field_buffers[i] = OSLockObject(own_->field_handles[i]);
            if (!own_->field_buffers[i]) return kNoMemory;
            // OSMemAlloc does not clear the memory it returns, so the record is zeroed before
            // anything is set up in it.
            memset(own_->field_buffers[i], 0, FIELD_RECORD_SIZE);
            // The build data gets a second pointer to the same locked memory, not a copy, so it is
            // valid only while this object lives.
            own_->build.field_records[i] = static_cast<BYTE*>(own_->field_buffers[i]);
        }
        return kOK;
    }

private:
    _internal_RTCHUNK* own_;
};

}  // namespace

// Defaults are filled in, the records are allocated and set up, and only then is the chunk
// written. A nonzero return comes from the steps before the write; the member status is cleared
// only once these have succeeded.
WORD OrvekRTChunk::AppendField(const char* name, const char* type, const char* editType, const char* defaultFormula,
                               WORD defaultLength, const char* inputTranslation, WORD translationLength,
                               const char* inputValidation, WORD validationLength, const char* font,
                               const char* choices, WORD choicesLength, const char* description,
                               const char* properties) {
    if (!internal) return kBadArgument;
    name = Or(name, "Untitled");
    // Only null is replaced here. An empty font stays empty, while an empty name has become
    // "Untitled".
    font = font ? font : "";
    FieldBuffers buffers(internal);
    if (STATUS status = buffers.Allocate()) return WORD(status);
    // A length counts only together with its text: a null defaultFormula with a defaultLength of
    // 12 is passed on as length 0, so no length ever describes a missing text.
    STATUS setup = SetupFieldData(1, session, name, Or(type, "Text"), Or(editType, "Editable"), defaultFormula,
                                  defaultFormula ? defaultLength : 0, inputTranslation,
                                  inputTranslation ? translationLength : 0, inputValidation,
                                  inputValidation ? validationLength : 0, font, choices, choices ? choicesLength : 0,
                                  description ? description : "", properties ? properties : "", 1, 1,
                                  &internal->build);
    if (setup) return WORD(setup);
    status = 0;
    // Only the name and font travel as arguments; the rest was prepared in internal->build. The
    // buffers object must therefore stay in scope until this call returns.
    AlterRichText(kField, 0, 0, 0, 0, name, font, nullptr, nullptr);
    return 0;
}

WORD OrvekRTChunk::InsertField(const char* name, const char* type, const char* editType, const char* defaultFormula,
                               WORD defaultLength, const char* inputTranslation, WORD translationLength,
                               const char* inputValidation, WORD validationLength, const char* font,
                               const char* choices, WORD choicesLength, const char* description,
                               const char* properties) {
    // AppendField sets no append mode itself, so the scope is opened first and lasts until its
    // result has been returned.
    AppendScope scope(this, CHUNK_INSERT);
    return AppendField(name, type, editType, defaultFormula, defaultLength, inputTranslation, translationLength,
                       inputValidation, validationLength, font, choices, choicesLength, description, properties);
}
