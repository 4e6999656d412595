/* Colour text and the two colour tables: ParseColorString and
 * TranslateColorToDWORD read colour names, hex, rgb()/rgba() and COLORn;
 * the Calculate functions write palette colours back as names, hex or rgb(). */
#include "session/colours.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/item.h>
#include <vadav/memory.h>

#include "base/status.h"
#include "session/props.h"
#include "session/words.h"

DWORD global_client_preference = CLIENT_PREFERENCE_VADAV;

/* 0x00BBGGRR by palette index. */
const DWORD RGB_TABLE[241] = {
    0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0xFF00FF, 0x00FFFF, 0xFFFF00, 0x000080, 0x008000,
    0x800000, 0x800080, 0x008080, 0x808000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0xFFEFCE, 0xFFFFC2, 0xFFFFD0,
    0xE0FFBF, 0xE0FFDF, 0xE0FFFF, 0xC2EFFF, 0xE0F1FF, 0xE0E0FF, 0xE8E0FF, 0xF1E0FF, 0xFFE0FF, 0xFFE0F5,
    0xFFE0E6, 0xFFFFFF, 0xFFE1DC, 0xFFE1B0, 0xFFFF7F, 0xF1F1B4, 0xC2FF91, 0xC1FFD5, 0xA4FFFF, 0xA1E2FF,
    0xC0E1FF, 0xBFBFFF, 0xD2BFFF, 0xE1BFFF, 0xFFC1FD, 0xFFC0E4, 0xFFC0CE, 0xF7F7F7, 0xFFC0B6, 0xFFC281,
    0xFFFF35, 0xF1F180, 0x7FFF7F, 0x82FFCA, 0x7FFFFF, 0x82E0FF, 0x82C0FF, 0x9F9FFF, 0xC29FFF, 0xE29FFF,
    0xFF9FFF, 0xFF9FCF, 0xFF9FA9, 0xEFEFEF, 0xFF9F9F, 0xFF9F71, 0xFFFF00, 0xE0E074, 0x41FF32, 0x42FFC7,
    0x42FFFF, 0x00BFFF, 0x5291EF, 0x8080FF, 0xC082FF, 0xE081FF, 0xFF7FFF, 0xFF82C2, 0xFF82A0, 0xE1E1E1,
    0xFF8080, 0xFF8141, 0xFFE118, 0xE1E140, 0x00FF00, 0x00FFB2, 0x00FFFF, 0x00A1E0, 0x2181FF, 0x6181FF,
    0xA160FF, 0xC062FF, 0xFF5FFF, 0xFF60AF, 0xFF6088, 0xD2D2D2, 0xFF4040, 0xFF421E, 0xFFBF18, 0xE1E100,
    0x00E100, 0x00E1AD, 0x00E0E0, 0x0082BF, 0x0080FF, 0x4181FF, 0x8242FF, 0xC140FF, 0xFF42F9, 0xFF40A0,
    0xFF4070, 0xC0C0C0, 0xFF1F35, 0xFF1F10, 0xFF8100, 0xBFBF00, 0x00C200, 0x00C196, 0x00C1C2, 0x4181C0,
    0x0062E1, 0x4141FF, 0x4200FF, 0xC200FF, 0xFF22FF, 0xF52B97, 0xFF2259, 0xB2B2B2, 0xE01F25, 0xE12000,
    0xE26200, 0xA1A100, 0x00A000, 0x009F82, 0x3F8080, 0x0060A0, 0x0041C2, 0x0021BF, 0x4100C2, 0x8100FF,
    0xFF00FF, 0xFF0080, 0xFF0041, 0xA2A2A2, 0xC20000, 0xFF0000, 0xBF4100, 0x80803F, 0x3F803F, 0x008250,
    0x006062, 0x004080, 0x001FE2, 0x4040C2, 0x4000A2, 0x6000A1, 0xE000E0, 0xDF007F, 0xC20041, 0x8F8F8F,
    0xA00000, 0xE10000, 0xA13F00, 0x626200, 0x006000, 0x00603C, 0x004041, 0x002F80, 0x0000FF, 0x2020A0,
    0x2200A1, 0x400080, 0xA1009F, 0xC0007F, 0x9F000F, 0x808080, 0x600000, 0xC21212, 0x824200, 0x424200,
    0x004200, 0x004023, 0x00323F, 0x002060, 0x0020C2, 0x2222C0, 0x000080, 0x1F007F, 0x800080, 0x820040,
    0x800000, 0x5F5F5F, 0x400000, 0xA11F12, 0x604200, 0x212100, 0x002100, 0x00201F, 0x002041, 0x00204F,
    0x0000E0, 0x0000A1, 0x000061, 0x1F0062, 0x40005F, 0x620042, 0x620012, 0x4F4F4F, 0xD0B1A1, 0xE0A175,
    0xD2B06A, 0xC0C27C, 0x82C168, 0x81C097, 0x7FC2BC, 0x71B2CF, 0xB1B1D2, 0x9F9FE0, 0xC0A1E0, 0xE29FDE,
    0xEF91EB, 0xE29FC8, 0xF18FBC, 0x2F2F2F, 0x7F604F, 0xA16252, 0x806210, 0x82823F, 0x3F621F, 0x3C613E,
    0x37605E, 0x104160, 0x424282, 0x6260A1, 0x624181, 0x603181, 0x602162, 0x622152, 0x813F62, 0x000000,
    0x000000,
};

const color_choice ExtendedColorChoices[144] = {
    {"AliceBlue", "F0F8FF", 0},
    {"Aqua", "00FFFF", 0},
    {"Azure", "F0FFFF", 0},
    {"Bisque", "FFE4C4", 0},
    {"BlanchedAlmond", "FFEBCD", 0},
    {"BlueViolet", "8A2BE2", 0},
    {"BurlyWood", "DEB887", 0},
    {"Chartreuse", "7FFF00", 0},
    {"Coral", "FF7F50", 0},
    {"Cornsilk", "FFF8DC", 0},
    {"Cyan", "00FFFF", 0},
    {"DarkCyan", "008B8B", 0},
    {"DarkGray", "A9A9A9", 0},
    {"DarkKhaki", "BDB76B", 0},
    {"DarkOliveGreen", "556B2F", 0},
    {"DarkOrchid", "9932CC", 0},
    {"DarkSalmon", "E9967A", 0},
    {"DarkSlateBlue", "483D8B", 0},
    {"DarkTurquoise", "00CED1", 0},
    {"DeepPink", "FF1493", 0},
    {"DimGray", "696969", 0},
    {"Feldspar", "D19275", 0},
    {"FloralWhite", "FFFAF0", 0},
    {"Fuchsia", "FF00FF", 0},
    {"GhostWhite", "F8F8FF", 0},
    {"GoldenRod", "DAA520", 0},
    {"Green", "008000", 0},
    {"HoneyDew", "F0FFF0", 0},
    {"IndianRed", "CD5C5C", 0},
    {"Ivory", "FFFFF0", 0},
    {"Lavender", "E6E6FA", 0},
    {"LawnGreen", "7CFC00", 0},
    {"LightBlue", "ADD8E6", 0},
    {"LightCyan", "E0FFFF", 0},
    {"LightGrey", "D3D3D3", 0},
    {"LightPink", "FFB6C1", 0},
    {"LightSeaGreen", "20B2AA", 0},
    {"LightSlateBlue", "8470FF", 0},
    {"LightSteelBlue", "B0C4DE", 0},
    {"Lime", "00FF00", 0},
    {"Linen", "FAF0E6", 0},
    {"Maroon", "800000", 0},
    {"MediumBlue", "0000CD", 0},
    {"MediumPurple", "9370D8", 0},
    {"MediumSlateBlue", "7B68EE", 0},
    {"MediumTurquoise", "48D1CC", 0},
    {"MidnightBlue", "191970", 0},
    {"MistyRose", "FFE4E1", 0},
    {"NavajoWhite", "FFDEAD", 0},
    {"OldLace", "FDF5E6", 0},
    {"OliveDrab", "6B8E23", 0},
    {"OrangeRed", "FF4500", 0},
    {"PaleGoldenRod", "EEE8AA", 0},
    {"PaleTurquoise", "AFEEEE", 0},
    {"PapayaWhip", "FFEFD5", 0},
    {"Peru", "CD853F", 0},
    {"Plum", "DDA0DD", 0},
    {"Purple", "800080", 0},
    {"RosyBrown", "BC8F8F", 0},
    {"SaddleBrown", "8B4513", 0},
    {"SandyBrown", "F4A460", 0},
    {"SeaShell", "FFF5EE", 0},
    {"Silver", "C0C0C0", 0},
    {"SlateBlue", "6A5ACD", 0},
    {"Snow", "FFFAFA", 0},
    {"SteelBlue", "4682B4", 0},
    {"Teal", "008080", 0},
    {"Tomato", "FF6347", 0},
    {"Violet", "EE82EE", 0},
    {"Wheat", "F5DEB3", 0},
    {"WhiteSmoke", "F5F5F5", 0},
    {"YellowGreen", "9ACD32", 0},
    {"AntiqueWhite", "FAEBD7", 0},
    {"Aquamarine", "7FFFD4", 0},
    {"Beige", "F5F5DC", 0},
    {"Black", "000000", 0},
    {"Blue", "0000FF", 0},
    {"Brown", "A52A2A", 0},
    {"CadetBlue", "5F9EA0", 0},
    {"Chocolate", "D2691E", 0},
    {"CornflowerBlue", "6495ED", 0},
    {"Crimson", "DC143C", 0},
    {"DarkBlue", "00008B", 0},
    {"DarkGoldenRod", "B8860B", 0},
    {"DarkGreen", "006400", 0},
    {"DarkMagenta", "8B008B", 0},
    {"Darkorange", "FF8C00", 0},
    {"DarkRed", "8B0000", 0},
    {"DarkSeaGreen", "8FBC8F", 0},
    {"DarkSlateGray", "2F4F4F", 0},
    {"DarkViolet", "9400D3", 0},
    {"DeepSkyBlue", "00BFFF", 0},
    {"DodgerBlue", "1E90FF", 0},
    {"FireBrick", "B22222", 0},
    {"ForestGreen", "228B22", 0},
    {"Gainsboro", "DCDCDC", 0},
    {"Gold", "FFD700", 0},
    {"Gray", "808080", 0},
    {"GreenYellow", "ADFF2F", 0},
    {"HotPink", "FF69B4", 0},
    {"Indigo", "4B0082", 0},
    {"Khaki", "F0E68C", 0},
    {"LavenderBlush", "FFF0F5", 0},
    {"LemonChiffon", "FFFACD", 0},
    {"LightCoral", "F08080", 0},
    {"LightGoldenRodYellow", "FAFAD2", 0},
    {"LightGreen", "90EE90", 0},
    {"LightSalmon", "FFA07A", 0},
    {"LightSkyBlue", "87CEFA", 0},
    {"LightSlateGray", "778899", 0},
    {"LightYellow", "FFFFE0", 0},
    {"LimeGreen", "32CD32", 0},
    {"Magenta", "FF00FF", 0},
    {"MediumAquaMarine", "66CDAA", 0},
    {"MediumOrchid", "BA55D3", 0},
    {"MediumSeaGreen", "3CB371", 0},
    {"MediumSpringGreen", "00FA9A", 0},
    {"MediumVioletRed", "C71585", 0},
    {"MintCream", "F5FFFA", 0},
    {"Moccasin", "FFE4B5", 0},
    {"Navy", "000080", 0},
    {"Olive", "808000", 0},
    {"Orange", "FFA500", 0},
    {"Orchid", "DA70D6", 0},
    {"PaleGreen", "98FB98", 0},
    {"PaleVioletRed", "D87093", 0},
    {"PeachPuff", "FFDAB9", 0},
    {"Pink", "FFC0CB", 0},
    {"PowderBlue", "B0E0E6", 0},
    {"Red", "FF0000", 0},
    {"RoyalBlue", "4169E1", 0},
    {"Salmon", "FA8072", 0},
    {"SeaGreen", "2E8B57", 0},
    {"Sienna", "A0522D", 0},
    {"SkyBlue", "87CEEB", 0},
    {"SlateGray", "708090", 0},
    {"SpringGreen", "00FF7F", 0},
    {"Tan", "D2B48C", 0},
    {"Thistle", "D8BFD8", 0},
    {"Turquoise", "40E0D0", 0},
    {"VioletRed", "D02090", 0},
    {"White", "FFFFFF", 0},
    {"Yellow", "FFFF00", 0},
    {"", "", 0},
};

namespace {

/* The sixteen base colours: names written under each preference and the
 * fixed hex and rgb texts (index 15's hex is upper case on purpose). */
struct base_color_text {
    const char* web;
    const char* vadav;
    const char* hex;
    const char* rgb;
};
const base_color_text kBaseColors[16] = {
    {"Black", "Black", "#000000", "rgb(0,0,0)"},
    {"White", "White", "#ffffff", "rgb(255,255,255)"},
    {"Red", "Red", "#ff0000", "rgb(255,0,0)"},
    {"Lime", "Green", "#00ff00", "rgb(0,255,0)"},
    {"Blue", "Blue", "#0000ff", "rgb(0,0,255)"},
    {"Fuchsia", "Magenta", "#ff00ff", "rgb(255,0,255)"},
    {"Yellow", "Yellow", "#ffff00", "rgb(255,255,0)"},
    {"Aqua", "Cyan", "#00ffff", "rgb(0,255,255)"},
    {"Maroon", "DarkRed", "#800000", "rgb(128,0,0)"},
    {"Green", "DarkGreen", "#008000", "rgb(0,128,0)"},
    {"Navy", "DarkBlue", "#000080", "rgb(0,0,128)"},
    {"Purple", "DarkMagenta", "#800080", "rgb(128,0,128)"},
    {"Olive", "DarkYellow", "#808000", "rgb(128,128,0)"},
    {"Teal", "DarkCyan", "#008080", "rgb(0,128,128)"},
    {"Gray", "Gray", "#808080", "rgb(128,128,128)"},
    {"Silver", "LightGray", "#C0C0C0", "rgb(192,192,192)"},
};

/* Names read, in the order they are tried; GREEN belongs to index 9 under
 * the Web preference and to index 3 under Vadav. */
struct base_color_name {
    WORD index;
    const char* names[3];
};
const base_color_name kBaseNames[] = {
    {0, {"BLACK"}},
    {1, {"WHITE"}},
    {10, {"DARKBLUE", "NAVY"}},
    {13, {"DARKCYAN", "TEAL"}},
    {9, {"DARKGREEN"}},
    {11, {"DARKMAGENTA", "PURPLE"}},
    {8, {"DARKRED", "MAROON"}},
    {12, {"DARKYELLOW", "OLIVE"}},
    {2, {"RED"}},
    {3, {"LIME"}},
    {4, {"BLUE"}},
    {5, {"MAGENTA", "FUCHSIA"}},
    {7, {"CYAN", "AQUA"}},
    {6, {"YELLOW"}},
    {15, {"LIGHTGRAY", "LIGHTGREY", "SILVER"}},
    {14, {"GRAY", "GREY"}},
};

bool WebPreference() { return global_client_preference == CLIENT_PREFERENCE_WEB; }

/* The first base colour whose name stands as a word in the text. */
bool FindBaseColor(const char* text, WORD* index) {
    for (const base_color_name& row : kBaseNames) {
        bool found = false;
        for (const char* name : row.names)
            if (name && CheckAlphaToken(text, name)) {
                found = true;
                break;
            }
        if (!found && row.index == 9 && WebPreference()) found = CheckAlphaToken(text, "GREEN") != nullptr;
        if (!found && row.index == 3 && !WebPreference()) found = CheckAlphaToken(text, "GREEN") != nullptr;
        if (found) {
            *index = row.index;
            return true;
        }
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Up to two hex digits; reading stops at the first other character. */
DWORD HexPair(const char* p) {
    DWORD value = 0;
    for (int i = 0; i < 2; ++i) {
        int v = HexValue(p[i]);
        if (v < 0) break;
        value = value * 16 + (DWORD)v;
    }
    return value;
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

/* One part of an rgb()/rgba() list: it runs to the next comma, blank or end. */
const char* PartEnd(const char* p) {
    while (*p && *p != ',' && *p != ' ') ++p;
    return p;
}

/* The leading decimal digits of a part, held to 0-255 so a large number
 * cannot spill into the next component. */
DWORD ComponentValue(const char* p, const char* end) {
    DWORD value = 0;
    for (; p < end && isdigit((unsigned char)*p); ++p) {
        value = value * 10 + (DWORD)(*p - '0');
        if (value > 255) value = 255;
    }
    return value;
}

/* An alpha part: a whole percentage when it holds '%', else a fraction. */
double AlphaValue(const char* p, const char* end) {
    std::string part(p, end);
    if (part.find('%') != std::string::npos) return (double)atoi(part.c_str());
    return strtod(part.c_str(), nullptr) * 100.0;
}

struct components {
    DWORD value[3] = {0, 0, 0};
    int read = 0;
};

/* rgb(...) and rgba(...): p is past the word. Returns false when the alpha
 * makes the colour transparent. */
bool ReadRGBList(const char* p, bool withAlpha, components* c) {
    p = SkipBlanks(p);
    if (*p == '(') ++p;
    for (int i = 0; i < 3; ++i) {
        p = SkipBlanks(p);
        const char* end = PartEnd(p);
        c->value[i] = ComponentValue(p, end);
        c->read = i + 1;
        p = SkipBlanks(end);
        if (*p != ',') return true;
        ++p;
    }
    if (withAlpha) {
        p = SkipBlanks(p);
        const char* end = PartEnd(p);
        if (AlphaValue(p, end) < 10.0) return false;
    }
    return true;
}

bool StartsNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

void Copy(char* buffer, const char* text) { strcpy(buffer, text); }

void WriteRGB(char* buffer, DWORD rgb) {
    snprintf(buffer, COLOR_TEXT_SIZE, "rgb(%d,%d,%d)", RGB_RED(rgb), RGB_GREEN(rgb), RGB_BLUE(rgb));
}

void WriteHex(char* buffer, DWORD rgb) {
    snprintf(buffer, COLOR_TEXT_SIZE, "#%.2x%.2x%.2x", RGB_RED(rgb), RGB_GREEN(rgb), RGB_BLUE(rgb));
}

const char* BaseName(WORD index) {
    return WebPreference() ? kBaseColors[index].web : kBaseColors[index].vadav;
}

/* "$Info" of a form as a host CDDOCUMENT. */
STATUS ReadDocumentRecord(NOTEHANDLE form, CDDOCUMENT* doc) {
    if (!form) return kItemNotFound;
    WORD type = 0;
    BLOCKID value;
    DWORD length = 0;
    STATUS status = NSFItemInfo(form, "$Info", 5, nullptr, &type, &value, &length);
    if (status) return status;
    /* A value too short for the record would be read past its end. */
    if (length < sizeof(WORD) + ODSLength(_CDDOCUMENT)) return kRecordDamaged;
    char* p = (char*)OSLockBlock(value);
    if (!p) return kRecordDamaged;
    void* read = p + sizeof(WORD);
    memset(doc, 0, sizeof *doc);
    status = ODSReadMemory(&read, _CDDOCUMENT, doc, 1);
    OSUnlockBlock(value);
    return status;
}

}  // namespace

BOOL IsAllHex(const char* text, WORD count) {
    if (!text) return 0;
    for (WORD i = 0; text[i] && (count == 0 || i < count); ++i)
        if (HexValue(text[i]) < 0) return 0;
    return 1;
}

WORD PaletteIndexOfRGB(DWORD rgb) {
    for (WORD i = 0; i < PALETTE_COLORS; ++i)
        if (RGB_TABLE[i] == rgb) return i;
    return 0;
}

DWORD TranslateColorToDWORD(const char* text, WORD* colorFlags) {
    if (colorFlags) *colorFlags = COLOR_FLAGS_RGB;
    if (!text) return 0;
    size_t length = strlen(text);
    components c;
    if (StartsNoCase(text, "RGBA")) {
        if (!ReadRGBList(text + 4, true, &c)) {
            if (colorFlags) *colorFlags = COLOR_FLAGS_RGB_NOCOLOR;
            return 0;
        }
    } else if (StartsNoCase(text, "RGB")) {
        ReadRGBList(text + 3, false, &c);
    } else if (text[0] == '#' && length >= 7) {
        for (int i = 0; i < 3; ++i) c.value[i] = HexPair(text + 1 + 2 * i);
        c.read = 3;
    } else if (text[0] == '#' && length == 4) {
        for (int i = 0; i < 3; ++i) {
            int v = HexValue(text[1 + i]);
            c.value[i] = v < 0 ? 0 : (DWORD)(v * 17);
        }
        c.read = 3;
    } else if (length == 6 && IsAllHex(text, 6)) {
        for (int i = 0; i < 3; ++i) c.value[i] = HexPair(text + 2 * i);
        c.read = 3;
    } else {
        WORD index = 0;
        DWORD rgb = 0;
        ParseColorString(text, &index, &rgb, colorFlags);
        return rgb;
    }
    bool system = c.read > 0;
    for (int i = 0; i < c.read; ++i)
        if (c.value[i] != 240) system = false;
    if (system && colorFlags && *colorFlags == COLOR_FLAGS_RGB) *colorFlags = COLOR_FLAGS_RGB_SYSTEM;
    return RGB_VALUE(c.value[0], c.value[1], c.value[2]);
}

WORD ParseColorString(const char* text, WORD* paletteIndex, DWORD* rgb, WORD* colorFlags) {
    WORD indexLocal = 0;
    DWORD rgbLocal = 0;
    if (!paletteIndex) paletteIndex = &indexLocal;
    if (!rgb) rgb = &rgbLocal;
    WORD incoming = *paletteIndex;
    *paletteIndex = 0;
    *rgb = 0;
    if (!text || !*text) return 0;

    std::string work(text);
    if (work.size() == 4 && work[0] == '#')
        work = std::string{'#', work[1], work[1], work[2], work[2], work[3], work[3]};
    if (strcasecmp(work.c_str(), "transparent") == 0) {
        if (colorFlags) *colorFlags = COLOR_FLAGS_TRANSPARENT;
        return 0;
    }

    const char* w = work.c_str();
    bool multiWord = strchr(w, ' ') || StartsNoCase(w, "RGB") || w[0] == '#';
    if (!multiWord) {
        if (work.size() == 3 && IsAllHex(w, 3)) {
            work = std::string{work[0], work[0], work[1], work[1], work[2], work[2]};
            w = work.c_str();
        }
        if (work.size() == 6 && IsAllHex(w, 6)) {
            *rgb = TranslateColorToDWORD(w, colorFlags);
            *paletteIndex = PaletteIndexOfRGB(*rgb);
            return 0;
        }
        WORD index = 0;
        if (FindBaseColor(w, &index)) {
            *paletteIndex = index;
            *rgb = RGB_TABLE[index];
            return 0;
        }
        if (CheckAlphaToken(w, "WINDOWTEXT")) {
            *paletteIndex = incoming;
            if (incoming < PALETTE_COLORS) *rgb = RGB_TABLE[incoming];
            return 0;
        }
        for (const color_choice* row = ExtendedColorChoices; row->name[0]; ++row)
            if (strcasecmp(w, row->name) == 0) {
                *paletteIndex = row->index;
                *rgb = TranslateColorToDWORD(row->hex, colorFlags);
                return 0;
            }
        return kNotFound;
    }

    if (w[0] == '#' && work.size() >= 7) {
        *rgb = TranslateColorToDWORD(w, colorFlags);
        *paletteIndex = PaletteIndexOfRGB(*rgb);
        return 0;
    }
    WORD index = 0;
    if (FindBaseColor(w, &index)) {
        *paletteIndex = index;
        *rgb = RGB_TABLE[index];
        return 0;
    }
    if (const char* color = stristr(w, "COLOR")) {
        const char* p = SkipBlanks(color + 5);
        if (isdigit((unsigned char)*p)) {
            DWORD number = 0;
            for (; isdigit((unsigned char)*p); ++p)
                if ((number = number * 10 + (DWORD)(*p - '0')) > MAXWORD) number = MAXWORD;
            *paletteIndex = (WORD)number;
            if (number < PALETTE_COLORS) *rgb = RGB_TABLE[number];
            return 0;
        }
    }
    if (const char* word = stristr(w, "RGB")) {
        *rgb = TranslateColorToDWORD(word, colorFlags);
        *paletteIndex = PaletteIndexOfRGB(*rgb);
        return 0;
    }
    return kNotFound;
}

WORD CalculateColorString(WORD paletteIndex, char* buffer, WORD form) {
    if (!buffer) return 0;
    if (form == COLOR_FORM_NAME) {
        if (paletteIndex < 16)
            Copy(buffer, BaseName(paletteIndex));
        else if (paletteIndex < PALETTE_COLORS)
            WriteHex(buffer, RGB_TABLE[paletteIndex]);
        else
            Copy(buffer, "#000000");
    } else if (form == COLOR_FORM_HEX) {
        if (paletteIndex < 16)
            Copy(buffer, kBaseColors[paletteIndex].hex);
        else if (paletteIndex < PALETTE_COLORS)
            WriteHex(buffer, RGB_TABLE[paletteIndex]);
        else
            Copy(buffer, "#000000");
    } else {
        if (paletteIndex < 16)
            Copy(buffer, kBaseColors[paletteIndex].rgb);
        else if (paletteIndex < PALETTE_COLORS)
            WriteRGB(buffer, RGB_TABLE[paletteIndex]);
        else
            Copy(buffer, "rgb(0,0,0)");
    }
    return 0;
}

WORD CalculateColorStringExt(WORD paletteIndex, const CDCOLOR* record, char* buffer, WORD form) {
    if (!buffer) return 0;
    if (form == COLOR_FORM_HEX) return CalculateColorString(paletteIndex, buffer, form);

    const BYTE* bytes = (const BYTE*)record;
    DWORD rgb = 0;
    bool isRGB = false;
    if (record) {
        rgb = RGB_VALUE(record->Color.Component1, record->Color.Component2, record->Color.Component3);
        isRGB = (record->Color.Flags & COLOR_VALUE_FLAGS_ISRGB) != 0;
    }

    if (form != COLOR_FORM_NAME) {
        if (isRGB)
            WriteRGB(buffer, rgb);
        else
            /* Palette colours keep their own value (not black) when no RGB record says otherwise. */
            CalculateColorString(paletteIndex, buffer, COLOR_FORM_RGB);
        return 0;
    }

    bool paletteColor = false;
    if (record && record->Header.Length == sizeof(CDCOLOR)) {
        for (WORD i = 0; i < 16; ++i)
            if (RGB_TABLE[i] == rgb) {
                paletteColor = i == paletteIndex;
                break;
            }
    }
    if (!paletteColor && isRGB) {
        WriteRGB(buffer, rgb);
        /* The gradient's COLOR_VALUE lies at bytes 8-13. */
        if ((record->Color.Flags & COLOR_VALUE_FLAGS_HASGRADIENT) && record->Header.Length >= 14) {
            size_t used = strlen(buffer);
            snprintf(buffer + used, COLOR_TEXT_SIZE - used, " GRADIENT%d,%d,%d", bytes[10], bytes[11],
                     bytes[12]);
        }
        return 0;
    }
    if (paletteIndex < 16)
        Copy(buffer, BaseName(paletteIndex));
    else
        snprintf(buffer, COLOR_TEXT_SIZE, "COLOR%d", paletteIndex);
    return 0;
}

STATUS GetBackgroundFormColorComponents(NOTEHANDLE form, WORD* paletteIndex, COLOR_VALUE* color) {
    if (paletteIndex) *paletteIndex = 1;
    if (color) {
        memset(color, 0, sizeof *color);
        color->Flags = COLOR_VALUE_FLAGS_NOCOLOR;
    }
    CDDOCUMENT doc;
    STATUS status = ReadDocumentRecord(form, &doc);
    if (status) return status;
    if (color && (doc.PaperColorValue.Flags & COLOR_VALUE_FLAGS_ISRGB)) *color = doc.PaperColorValue;
    if (paletteIndex) {
        if (doc.PaperColorExt < PALETTE_COLORS)
            *paletteIndex = doc.PaperColorExt;
        else if (doc.PaperColor < PALETTE_COLORS)
            *paletteIndex = doc.PaperColor;
    }
    return kOK;
}

void GetBackgroundFormColor(NOTEHANDLE form, char* buffer) {
    if (!buffer) return;
    Copy(buffer, "#ffffff");
    CDDOCUMENT doc;
    if (ReadDocumentRecord(form, &doc)) return;
    const COLOR_VALUE& v = doc.PaperColorValue;
    bool noComponents = v.Component1 == 0 && v.Component2 == 0 && v.Component3 == 0;
    if (noComponents && doc.PaperColorExt < PALETTE_COLORS)
        WriteHex(buffer, RGB_TABLE[doc.PaperColorExt]);
    else if (noComponents && doc.PaperColor < PALETTE_COLORS)
        WriteHex(buffer, RGB_TABLE[doc.PaperColor]);
    else
        WriteHex(buffer, RGB_VALUE(v.Component1, v.Component2, v.Component3));
}
