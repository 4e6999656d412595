/* A formula's view of an open note (store note handle), and the user name a
 * formula sees on a database handle. */
#ifndef VADAV_FORMULA_NOTE_H
#define VADAV_FORMULA_NOTE_H

#include "formula_engine.h"

namespace vadav {
namespace store {
struct Note;
}
}  // namespace vadav

namespace vadav::formula {

class NoteDocument : public Document {
public:
    explicit NoteDocument(NOTEHANDLE note) : note_(note) {}
    bool ReadItem(const std::string& name, Value& out) override;
    bool HasItem(const std::string& name) override;
    STATUS WriteItem(const std::string& name, const Value& v) override;
    STATUS RemoveItem(const std::string& name) override;
    NOTEID NoteId() override;
    bool Unid(UNID* out) override;
    bool Created(TIMEDATE* out) override;
    bool Modified(TIMEDATE* out) override;
    bool IsNew() override;
    std::string DbPath() override;
    std::string DbTitle() override;

private:
    NOTEHANDLE note_;
};

/* A formula's read-only view of a note loaded by the store without a handle
 * (views and searches scan notes this way). Writes are refused. */
class LoadedNoteDocument : public Document {
public:
    explicit LoadedNoteDocument(const vadav::store::Note& note) : note_(note) {}
    bool ReadItem(const std::string& name, Value& out) override;
    bool HasItem(const std::string& name) override;
    STATUS WriteItem(const std::string& name, const Value& v) override;
    STATUS RemoveItem(const std::string& name) override;
    NOTEID NoteId() override;
    bool Unid(UNID* out) override;
    bool Created(TIMEDATE* out) override;
    bool Modified(TIMEDATE* out) override;
    std::string DbPath() override;

private:
    const vadav::store::Note& note_;
};

/* Whether the handle names an open note. */
bool NoteExists(NOTEHANDLE note);
/* Who runs formulas on this note: the database handle's user, or the server. */
std::string UserNameForNote(NOTEHANDLE note);

}  // namespace vadav::formula

#endif
