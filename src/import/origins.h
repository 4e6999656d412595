/* What the source markup says of the elements the parser builds: the start
 * tags as written, each at the line and column the parser reports for its
 * element, and whether a matching end tag follows. The tree copy derives from
 * them an element's closed, implicit and earlier-tag fields. */
#ifndef TOLVO_IMPORT_ORIGINS_H
#define TOLVO_IMPORT_ORIGINS_H

#include <string>
#include <vector>

#include <vadav/types.h>

#include "import/tree.h"

/* One start tag of the source. */
struct source_tag {
    unsigned long long place; /* line in the high half, column in the low */
    DWORD name_at;            /* the name's offset in the scanned text */
    WORD name_length;
    bool closed; /* a matching end tag follows */
};

class SourceTags {
public:
    /* Records the start tags of the staged markup (the parser's input); with
     * xml every element may hold markup, else raw-text elements are skipped
     * and empty elements expect no end tag. Outside xml, it also writes the
     * text's references to Latin-1 characters, where the parser would read
     * them as those characters, as the characters themselves: the parser
     * then builds and reports the same from less work. Places and names are
     * those of the text so written, which must outlive the record. */
    void Scan(std::string& staged, bool xml);
    /* The start tag at a place (line in the high half, column in the low,
     * as the parser counts them), or null; places are asked in ascending
     * order, *from (0 at first) keeping where the last search ended, so
     * that the tags are passed once in all. */
    const source_tag* AtFrom(unsigned long long place, size_t* from) const;
    /* How many start tags the text holds. */
    size_t Count() const { return tags_.size(); }
    /* 1 when the tag's name equals name, ignoring case. */
    int Names(const source_tag* tag, const char* name) const;
    /* The tag's name in lower case. */
    std::string LowerName(const source_tag* tag) const;
    /* Copies the tags' names out of the scanned text, which may then go:
     * after the parse only the names are read, and a large page's text
     * would be held beside both trees. */
    void KeepNames();

private:
    const std::string* text_ = nullptr;
    std::string names_; /* the names KeepNames copied, text_ then pointing at it */
    std::vector<source_tag> tags_; /* in source order, so by place */
};

/* One element of the copied tree with the parser's place of it. */
struct placed_element {
    unsigned long long place; /* line in the high half, column in the low */
    Node* node;
};

/* Sets the closed, implicit and earlier-tag fields of the elements, given
 * in document order as they are copied. Document order mostly is source
 * order: each run of elements of one place is then set as soon as the next
 * place begins, while they are fresh in memory; an element out of source
 * order leaves them all to Finish, which sets them by place. */
class OriginSetter {
public:
    /* Room for an element per start tag, and a few the parser infers. */
    OriginSetter(const SourceTags& tags, bool xml) : tags_(tags), xml_(xml) { placed_.reserve(tags.Count() + 16); }

    void Add(unsigned long long place, Node* node);
    void Finish();

private:
    void SetRun(size_t begin, size_t end);
    void SortByPlace();

    const SourceTags& tags_;
    bool xml_;
    std::vector<placed_element> placed_;
    size_t run_ = 0;  /* the first element not yet set */
    size_t from_ = 0; /* where the last search of the tags ended */
    bool sorted_ = true;
};

#endif
