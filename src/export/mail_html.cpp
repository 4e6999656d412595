/* The header block of a mail message exported as a page: the sender's
 * logo, the subject, sender, recipients and date as a mail reader's memo
 * view shows them, then a From/To/Cc/Bcc table and a rule. The two images
 * it names are made next to the page from the database's image resources. */
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vadav/env.h>
#include <vadav/item.h>
#include <vadav/note.h>

#include "attach/graphics.h"
#include "base/status.h"
#include "export/export.h"
#include "export/export_internal.h"
#include "item/rtitem.h"
#include "session/lmbcs.h"
#include "session/outbuf.h"
#include "session/outpaths.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// ItemText and Recipients allocate one byte more than these limits and zero-fill it, so the text
// still ends in a zero byte when a value takes up the full room.
constexpr WORD kItemText = 4096;
constexpr WORD kListRoom = 4095;
// Has no extension on purpose: the image resource is looked up under this bare name, while
// WrapMailFields adds ".gif" for the file beside the page.
const char kStandardLogo[] = "StdVadavLtr25";
const char kSansSerif[] = "font-family: sans-serif;";

// Returns an absent item as "", which the callers take as the cue for their fallbacks. The entries
// of a list value come back joined by commas. The bytes are in the stored character set, so names
// and subject still have to go through ExportUtf8 before they reach the page.
std::string ItemText(NOTEHANDLE note, const char* name) {
    std::vector<char> text(kItemText + 1, '\0');
    if (!NSFItemIsPresent(note, name, (WORD)strlen(name))) return std::string();
    const WORD n = NSFItemConvertToText(note, name, text.data(), kItemText, ',');
    return std::string(text.data(), n);
}

/* A recipient list as the directory names it (UTF-8), "" when none. */
std::string Recipients(LSXLsiSession* session, NOTEHANDLE note, const char* field, bool top) {
    std::vector<char> out(kListRoom + 1, '\0');
    DWORD first = 1;
    // `top` switches two arguments together: true passes 0 and then 1, false passes 1 and then 0.
    // The memo view at the top of the page and the table below it each ask for their own form of
    // the same field.
    const WORD n = LookupItemForMultipleUsersInField(session, nullptr, "$Users", note, field, "InternetAddress",
                                                     out.data(), kListRoom, 0, top ? 0 : 1, 0, top ? 1 : 0, 0,
                                                     nullptr, nullptr, &first);
    // The text ends at the first zero byte or after n bytes, whichever comes first, so nothing
    // beyond the reported length is read.
    return n ? std::string(out.data(), strnlen(out.data(), n)) : std::string();
}

// The `internet` field is read only when `field` yields nothing; the two are never merged. With
// dropUndisclosed, a list that holds the marker is emptied as a whole, including other names in
// it, and the caller then leaves out that row.
std::string List(LSXLsiSession* session, NOTEHANDLE note, const char* field, const char* internet, bool top,
                 bool dropUndisclosed) {
    std::string list = Recipients(session, note, field, top);
    if (list.empty()) list = Recipients(session, note, internet, top);
    if (dropUndisclosed && stristr(list.c_str(), "undisclosed-recipients")) list.clear();
    return list;
}

std::string Escaped(const std::string& utf8) {
    std::string out;
    AppendXMLEscaped(out, utf8);
    return out;
}

/* A plain file name, or "" for one that would lead elsewhere. */
bool PlainName(const std::string& name) {
    // "logo.gif" passes, while "a/logo.gif", "a\logo.gif" and ".." are refused. The backslash
    // counts as a separator here although the paths are built with "/".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

/* A transparent GIF of one pixel: the spacer when the database has none. */
const unsigned char kSpacer[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C,
                                 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00,
                                 0x3B};

/* The image file beside the page, made from the image resource when it is
 * not there (else from `fallback`, when given); true when the file is there
 * for the page to name. */
bool EnsureImage(OrvekRTItem* item, const std::string& basePath, const std::string& file,
                 const std::string& resource, const unsigned char* fallback = nullptr, size_t fallbackSize = 0) {
    // The last part of basePath is replaced by the file name: "/out/mail/page" and "logo.gif" give
    // "/out/mail/logo.gif". A basePath without a slash is taken as a folder, so "out" gives
    // "out/logo.gif".
    const size_t slash = basePath.rfind('/');
    const std::string path = slash == std::string::npos ? basePath + "/" + file : basePath.substr(0, slash + 1) + file;
    char resolved[1024];
    // From here on only `resolved` is used to test, write and remove; going back to `path` would
    // bypass the confinement.
    if (ConfineOutputPath(path.c_str(), resolved, sizeof resolved) != kOK) {
        AddInLogMessageText("%s: the mail header image '%s' lies outside the output folders; not written", 0,
                            item->session->product_name, path.c_str());
        return false;
    }
    // A file already there is kept as it is, so pages exported to the same folder share one copy,
    // and a later change to the image resource does not reach it.
    if (access(resolved, F_OK) == 0) return true;
    GenerateGraphicFileFromImageResource(item->session, item->server, item->file_path, resource.c_str(), resolved);
    // Whether the resource could be written is judged by the file being there, not by a result of
    // the call.
    if (access(resolved, F_OK) == 0) return true;
    if (!fallback) return false;
    STATUS status = kOK;
    FILE* made = CreateConfinedFile(resolved, &status, kCreateNew);
    if (!made) return false;
    const bool whole = fwrite(fallback, 1, fallbackSize, made) == fallbackSize;
    // fclose comes first in the condition so that the file is closed after a short write too. An
    // incomplete file must be removed, since the next export would find it by name and take it for
    // a finished image.
    if (fclose(made) != 0 || !whole) {
        remove(resolved);
        return false;
    }
    return true;
}

}  // namespace

// Collects all values first and then builds the markup in one pass. Every stored value must be
// escaped exactly once on its way into `out`. The result leaves <body> open when `head` is set, so
// the caller has to add the message body and the closing tags.
std::string WrapMailFields(OrvekRTItem* item, NOTEHANDLE note, const char* basePath, bool head) {
    LSXLsiSession* session = item->session;
    /* images */
    std::string logoItem = ItemText(note, "Logo");
    // The cut comes before the name and extension tests, so they judge the name that is really
    // used; if the cut removes the dot, ".gif" is added below.
    if (logoItem.size() > 63) logoItem.resize(63);
    if (!logoItem.empty() && !PlainName(logoItem)) {
        AddInLogMessageText("%s: Logo '%s' is no plain image name; the standard logo is used", 0,
                            session->product_name, LoggedText(logoItem).c_str());
        // An empty name is what selects the standard logo in the next step.
        logoItem.clear();
    }
    const std::string resource = logoItem.empty() ? kStandardLogo : logoItem;
    /* the resource is looked up by its stored name; the file beside the
     * page and the page's reference to it are UTF-8, as the page */
    const std::string stored = resource.find('.') == std::string::npos ? resource + ".gif" : resource;
    // "Banner" becomes the file "Banner.gif" and "Banner.jpg" stays as it is; EnsureImage still
    // receives `resource` without the added extension.
    const std::string logo = ExportUtf8(session, stored.c_str());
    /* the page names only the images that are beside it */
    bool logoThere = false, spacerThere = false;
    if (basePath && *basePath) {
        // The logo has no fallback bytes: if its resource yields no file, the page simply shows no
        // logo. The spacer can be written from kSpacer.
        logoThere = EnsureImage(item, basePath, logo, resource);
        spacerThere = EnsureImage(item, basePath, "spacer.gif", "Calendar - Spacer One", kSpacer, sizeof kSpacer);
    } else {
        AddInLogMessageText("%s: no BasePathname= for the mail header images; none written", 0, session->product_name);
    }

    // Escaped here because it is used twice, in the title and in the memo view; escaping it again
    // there would show the entities as text.
    const std::string subject = Escaped(ExportUtf8(session, ItemText(note, "Subject").c_str()));
    std::string fromText = ItemText(note, "From");
    std::string sender = "Not retrieved", fromLine = "Not retrieved";
    if (!fromText.empty()) {
        char name[257];
        snprintf(name, sizeof name, "%s", fromText.c_str());
        // "CN=Mail Desk/O=Org" takes the first branch, in any letter case; an Internet address
        // such as one with a display name takes the second. Both rewrite `name` in place.
        if (strncasecmp(name, "cn=", 3) == 0)
            CommonName(name, nullptr, 256);
        else
            StripToAddress(name, nullptr, 1);
        sender = ExportUtf8(session, name);
        // Filled again from the item because the step above has shortened `name`; the From row
        // needs the whole name to abbreviate.
        snprintf(name, sizeof name, "%s", fromText.c_str());
        AbbreviateName(name, nullptr, 256);
        fromLine = ExportUtf8(session, name);
    }
    const std::string to = List(session, note, "SendTo", "INetSendTo", true, false);
    // The first date item with text wins; the current local time stands in only when all three are
    // empty.
    std::string date = ItemText(note, "DeliveredDate");
    if (date.empty()) date = ItemText(note, "PostedDate");
    if (date.empty()) date = ItemText(note, "OriginalModTime");
    if (date.empty()) {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char text[40];
        // tm_mon counts from 0 and tm_year from 1900: 2 and 124 with day 5 give "03/05/2024
        // (mm/dd/yyyy)".
        snprintf(text, sizeof text, "%02d/%02d/%04d (mm/dd/yyyy)", local.tm_mon + 1, local.tm_mday,
                 local.tm_year + 1900);
        date = text;
    }
    const std::string cc = List(session, note, "CopyTo", "INetCopyTo", true, true);
    const std::string toLine = List(session, note, "SendTo", "INetSendTo", false, false);
    const std::string ccLine = List(session, note, "CopyTo", "INetCopyTo", false, true);
    const std::string bccLine = List(session, note, "BlindCopyTo", "INetBlindCopyTo", false, true);

    const std::string table = "cellspacing=\"0\" cellpadding=\"0\" border=\"0\" style=\"background-color: #ffffff; width: 100%;\"";
    // Differs from `table` only in the fixed layout, which takes the widths from the columns and
    // not from the content, so a long recipient list cannot push the date aside.
    const std::string fixed = "cellspacing=\"0\" cellpadding=\"0\" border=\"0\" style=\"background-color: #ffffff; width: 100%; table-layout: fixed;\"";
    std::string out;
    if (head) out += "<head><title>" + subject + "</title></head><body>";
    out += "<div style=\"font-size: 3pt; color: rgb(128,128,128); " + std::string(kSansSerif) + "\">&nbsp;</div>";
    out += "<div style=\"background-color: #ffffff; text-align: left;\">";
    out += "<table " + table + "><colgroup><col style=\"width: 9%;\"><col style=\"width: 90%;\"></colgroup>";
    // The parentheses around the choice are needed, since + binds tighter than ?: and would
    // otherwise join the text before it into the condition.
    out += "<tr style=\"vertical-align: middle;\"><td style=\"width: 80px;" +
           (logoThere ? " background-image: url('" + Escaped(logo) +
                            "'); background-repeat: no-repeat; background-position: top left;"
                      : std::string()) +
           "\">";
    // Both branches close the cell opened above. The name must stay the one passed to EnsureImage.
    out += spacerThere ? "<img src=\"spacer.gif\" height=\"1\" width=\"80\" alt=\"\"></td>" : "&nbsp;</td>";
    out += "<td style=\"width: 91%; padding-left: 0.13in; padding-right: 10%; " + std::string(kSansSerif) + "\">";
    out += "<div style=\"font-size: 10pt;\">&nbsp;</div>";
    out += "<table " + table + "><tr><td style=\"font-size: 11pt; font-weight: bold;\">" + subject + "</td></tr></table>";
    out += "<table id=\"tmpdisplaysendto\" " + fixed + ">";
    out += "<colgroup><col style=\"width: 14%;\"><col style=\"width: 2%;\"><col style=\"width: 63%;\"><col style=\"width: 18%;\"></colgroup>";
    out += "<tr><td style=\"width: 113px; font-size: 10pt; font-weight: bold; color: rgb(226,98,0);\">" +
           Escaped(sender) + "<b>&nbsp;&nbsp;</b></td>";
    out += "<td id=\"dst1\" style=\"width: 20px; font-size: 10pt; color: rgb(146,146,146);\">to:</td>";
    out += "<td style=\"width: 64%; font-size: 10pt;\">" + Escaped(to) + "</td>";
    out += "<td style=\"width: 140px; text-align: right; font-size: 9pt;\">" + Escaped(date) + "</td></tr>";
    // Fills all four columns of the sender row's table, leaving the "to:" and date places blank.
    if (!cc.empty()) {
        out += "<tr><td style=\"width: 113px; font-size: 10pt;\"><span style=\"color: rgb(146,146,146);\">cc:&nbsp;&nbsp;</span>" +
               Escaped(cc) + "</td><td style=\"width: 20px;\">&nbsp;&nbsp;</td><td style=\"width: 64%;\">&nbsp;</td>"
               "<td style=\"width: 140px; text-align: right; font-size: 9pt;\">&nbsp;</td></tr>";
    }
    out += "</table>";
    out += "<table id=\"detailsTbl\" " + fixed + "><colgroup><col style=\"width: 81%;\"><col style=\"width: 18%;\"></colgroup>"
           "<tr><td></td><td id=\"dt1\" style=\"width: 19%;\"></td></tr></table>";
    // Closes the right-hand cell, its row, the outer table and the white block, in that order.
    out += "</td></tr></table></div>";
    out += "<table id=\"memoReadTable\" " + table + "><colgroup><col style=\"width: 10%;\"><col style=\"width: 83%;\"><col style=\"width: 6%;\"></colgroup>";
    // Escapes `value` itself, so callers pass plain UTF-8; `label` goes in unescaped and must be
    // ready markup.
    auto row = [&out](const char* label, const std::string& value, bool grey) {
        out += "<tr style=\"vertical-align: top;\"><td style=\"width: 90px; font-size: 9pt; color: rgb(146,146,146); " +
               std::string(kSansSerif) + "\">" + label + "</td><td style=\"width: 83%; font-size: 9pt; vertical-align: middle; " +
               std::string(kSansSerif) + (grey ? " color: rgb(146,146,146);" : "") + "\">" + Escaped(value) +
               "</td><td style=\"width: 54px;\"></td></tr>";
    };
    row("From:", fromLine, false);
    // From and To are written even when empty; Cc and Bcc only when List returned something.
    row("To:", toLine, false);
    if (!ccLine.empty()) row("Cc:", ccLine, true);
    if (!bccLine.empty()) row("Bcc:", bccLine, true);
    out += "</table>";
    out += "<div style=\"font-size: 2pt; color: rgb(255,0,0);\">&nbsp;</div>";
    out += "<hr style=\"height: 1px; width: 100%; border: none; background-color: rgb(128,145,165); color: rgb(128,145,165); text-align: left;\">";
    out += "<div style=\"line-height: 1px; font-size: 1pt;\">&nbsp;</div>";
    out += "<div style=\"line-height: normal; font-size: 10pt;\">&nbsp;</div>";
    return out;
}
