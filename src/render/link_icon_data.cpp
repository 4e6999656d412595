/* The five built-in link icons (GIF89a) as base64 text: database, view,
 * document, anchor and broken links; and the attachment icon of books. */
#include "render/link_icons.h"

// Rows of kRows in link_icons.cpp point at the five link texts, and InlineOrFile either appends
// the text unchanged to a data URI or has WriteIconFile decode it to disk. Each must therefore
// stay unbroken base64, as adjacent literals join without a separator. This one is 132 characters,
// so WriteIconFile reserves 132 / 4 * 3 + 3 = 102 bytes.
extern const char kIconDatabaseLink[] =
    "R0lGODlhDAALAIEAAP///wAAgP//AMDAwCH5BAEAAAMAIf4ZaWNvbmljb25pY29uaWNvbmljb25pY29uaQAsAAAAAAwACwAA"
    "AheMjwfLbQ3Bi2xSGYTe3FIfgZDoJGZQAAA7";
// Inlined once data_image_limit reaches the text's length; a smaller limit, or 0, sends a wanted
// icon to a file instead.
extern const char kIconViewLink[] =
    "R0lGODlhDAAOAIEAAP///wAAgP//AMDAwCH5BAEAAAMAIf6GaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWMALAAAAAAMAA4AAAIZjI8Hy20NwYssWUXXzJvem2lBKI3hZ5FBAQA7";
// Must stay within 1601 characters: above a limit of 1600 ChooseSource returns an empty source and
// relies on InlineOrFile to inline this text, and a longer one could go to a file and leave the
// img without a source.
extern const char kIconDocumentLink[] =
    "R0lGODlhDAAOAIEAAP///wAAgP//AMDAwCH5BAEAAAMAIf7/aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNv/2ljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb/9pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29MaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbgAsAAAAAAwADgAAAiCMjzYx4r9GlFSyWa1+8N48fZnXcEIIati4mWhKwktCFwA7";
// A high data_image_limit alone does not inline this icon or the broken one; both also need
// local_videda_symbols.
extern const char kIconAnchorLink[] =
    "R0lGODlhDAAOAIEAAP///wAAgP//AMDAwCH5BAEAAAMAIf4oaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbgAsAAAAAAwADgAAAhecH6eau+1QZFPWAWeO2/V3YU9Alma3FQA7";
// Used for every unresolved link. Its row has no cid or calendar name, so MIME output falls
// through to the server or local path.
extern const char kIconBrokenLink[] =
    "R0lGODlhFQAVAIEAAP///wAAgP//AMDAwCH5BAEAAAMAIf7/aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNv/2ljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29u"
    "aWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljb25pY29uaWNvbmljbxNpY29uaWNvbmljb25pY29uaWNvACwAAAAAFQAV"
    "AAACLcyOqWm2j9yQkCla8dE3+zo93IKNYgSeJrh6LYmm8cyeNWS23Bta8kb7NX6kAgA7";
// No row of kRows refers to this text, so WriteLinkIcon never selects it.
extern const char kIconAttachment[] =
    "R0lGODlhDQALAIAAAP///wAAACH+SmF0dGFjaG1lbnQgaWNvbiBhdHRhY2htZW50IGljb24gYXR0YWNobWVudCBpY29uIGF0"
    "dGFjaG1lbnQgaWNvbiBhdHRhY2htZW50ACwAAAAADQALAAACHIx/oBDrtppTTVbEkpyRZQRV3OOBmjdSaHqZWAEAOw==";
