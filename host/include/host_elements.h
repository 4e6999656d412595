// What rendered pages link to on the server itself: a database's image
// resources (?OpenImageResource), a document's attachments ($FILE/<name>),
// the pictures of its rich text (<item>/<n>.<offset>?OpenElement&FieldElemFormat=)
// and the document as a page (?OpenDocument), each under the database's
// access control list as the requesting user.
#ifndef TOLVO_HOST_ELEMENTS_H
#define TOLVO_HOST_ELEMENTS_H

#include "host_http.h"

#include <vadav/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::host {

struct ElementAddress {
    enum class Kind { ImageResource, Attachment, Picture, Document };
    Kind kind = Kind::Document;
    std::string database;    // relative to the data directory, decoded
    std::string view;        // Attachment, Picture, Document: as given ("0", a UNID or a name)
    std::string document;    // Attachment, Picture, Document: a UNID (32 hex digits) or a note id in hex
    std::string name;        // ImageResource, Attachment: the name; Picture: the item's name (UTF-8)
    unsigned itemIndex = 0;  // Picture: which item of that name, from 0
    unsigned offset = 0;     // Picture: byte offset of its header in that item's value
};

// The form a request URL (path and query, as sent) names, or nullopt for any
// other URL. Paths that leave the data directory (".." and the like) name none.
std::optional<ElementAddress> ParseElementAddress(std::string_view url);

struct ElementUser {
    std::string canonicalName;
    bool anonymous = true;
};

// Runs a request of the filter (a URL path and query) as the same user.
using FilterPage = std::function<HttpResponse(const std::string& url)>;
// Makes a document's item stored as MIME parts (the note, the item's name as
// stored) into the rich text the filter's pages show of it, in the open
// note only; false when it could not.
using MimeReader = std::function<bool(NOTEHANDLE note, const std::string& item)>;

// The answer for the form: the bytes with their type, or 401 (anonymous and
// refused; the caller adds the challenge), 403, 404 or 405. `htmlDirectory`
// holds the server's icons (an attachment's icon when its note has none).
// A document whose body is stored as MIME is read through `readMime`, so
// that the pictures and attachments of its pages are there.
HttpResponse ServeElement(const ElementAddress& address, const HttpRequest& request, const ElementUser& user,
                          const std::string& htmlDirectory, const FilterPage& renderPage,
                          const MimeReader& readMime = {});

}  // namespace tolvo::host

#endif
