/* Design-element lookups by kind and name (the design lookup's flag
 * patterns), the file-type icon for an attachment and the font used to draw
 * text into icons. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include <vadav/design.h>
#include <vadav/env.h>
#include <vadav/nls.h>

#include "base/status.h"
#include "session/design.h"
#include "session/props.h"
#include "session/session.h"

namespace {

// Longer extensions get the default icon without a search of the table.
constexpr size_t kMaxExtension = 10;
constexpr int kMaxIconRows = 98;
// Characters of a font path without its terminator: at most 63 bytes are written into the 64 the
// caller provides.
constexpr size_t kFontPathMax = 62;
constexpr DWORD kDefaultPointSize = 12;

/* Without a flag pattern, any design note of the class with that name. */
int Lookup(DBHANDLE db, const char* name, WORD noteClass, const char* pattern, NOTEID* noteId) {
    // The lookups here that return int end in this function. Any nonzero status, not only "not
    // found", becomes 0, and *noteId is then left untouched; a caller that must tell the two apart
    // uses FindForm.
    if (!db || !name) return 0;
    NOTEID id = 0;
    STATUS status = pattern ? NIFFindDesignNoteExt(db, name, noteClass, pattern, &id, 0)
                            : NIFFindDesignNote(db, name, noteClass, &id);
    if (status != kOK) return 0;
    if (noteId) *noteId = id;
    return 1;
}

}  // namespace

// Views and folders are both NOTE_CLASS_VIEW notes; only the flag pattern separates this lookup
// from FolderExists. The session parameter is unnamed because the lookup does not need it.
int ViewExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_VIEW, "-G40n^", noteId);
}

int FolderExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_VIEW, "(+-04n*F", noteId);
}

// Shared by FormExists and FindForm, so that both agree on which notes count as forms.
constexpr char kFormPattern[] = "-FQMUGXWy#i:|@0nK;g~%z^";

int FormExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, kFormPattern, noteId);
}

// Hands back the lookup's own status, and noteId goes straight to the call. Only a null database
// or name is answered here, with kNotFound.
STATUS FindForm(DBHANDLE db, const char* name, NOTEID* noteId) {
    if (!db || !name) return kNotFound;
    return NIFFindDesignNoteExt(db, name, NOTE_CLASS_FORM, kFormPattern, noteId, 0);
}

int SubformExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "(+U-40n*", noteId);
}

int PageExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "(+-*W", noteId);
}

int ThemeExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "*~Cg", noteId);
}

int StyleSheetExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "+=", noteId);
}

int FileResourceExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "+g-K[];`,", noteId);
}

int CustomControlExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FORM, "*g;", noteId);
}

// Both kinds of script library are NOTE_CLASS_FILTER notes; serverSide chooses the flag pattern
// that tells them apart.
int JSLibraryExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId, int serverSide) {
    return Lookup(db, name, NOTE_CLASS_FILTER, serverSide ? "+h" : "+.", noteId);
}

int LSLibraryExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FILTER, "(+s-jh.*", noteId);
}

// Passes no pattern, so Lookup takes its NIFFindDesignNote branch: the note class alone identifies
// a shared field.
int SharedFieldExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    return Lookup(db, name, NOTE_CLASS_FIELD, nullptr, noteId);
}

int ImageResourceExists(LSXLsiSession*, DBHANDLE db, const char* name, NOTEID* noteId) {
    // Must come before the std::string is built, which may not be made from a null pointer.
    if (!name) return 0;
    /* A URL command after the name is not part of it; the caller's text stays as it is. */
    std::string lookup(name);
    // Cuts at the last '?', and at the last '!' only when there is no '?'.
    // "logo.gif?OpenImageResource" is looked up as "logo.gif", and "a!b?c" as "a!b".
    size_t cut = lookup.rfind('?');
    if (cut == std::string::npos) cut = lookup.rfind('!');
    if (cut != std::string::npos) lookup.resize(cut);
    NOTEID id = 0;
    if (!Lookup(db, lookup.c_str(), NOTE_CLASS_FORM, "+i", &id)) return 0;
    if (noteId) *noteId = id;
    return 1;
}

const char* FileIconByExtension(const char* fileName) {
    // The text after the comma of row 0. Each row needs a comma after its extension, since the
    // code relies on it to find where the icon begins.
    const char* fallback = strchr(file_icon_table[0], ',') + 1;
    const char* dot = fileName ? strrchr(fileName, '.') : nullptr;
    if (!dot) return fallback;
    const char* ext = dot + 1;
    size_t n = strlen(ext);
    if (n > kMaxExtension) return fallback;
    // Row 0 is the default and is not compared. The search ends at the null entry or after row 98,
    // so rows added beyond that number would not be found.
    for (int row = 1; row <= kMaxIconRows && file_icon_table[row]; ++row) {
        const char* r = file_icon_table[row];
        // The comma test demands the whole extension: "htm" agrees with the start of a row
        // "HTML,..." but finds 'L' where the comma should be. It also keeps a name ending in '.',
        // whose extension has length 0, from matching every row.
        if (strncasecmp(r, ext, n) == 0 && r[n] == ',') return r + n + 1;
    }
    return fallback;
}

int IconFont(LSXLsiSession* session, const char* text, const char* properties, int useDefaults,
             char* fontPath, DWORD* pointSize) {
    // The only case that returns 0. A result of 1 does not mean that both outputs were written:
    // with useDefaults 0 the point size is left alone, and so is fontPath when the text selects no
    // font.
    if (!fontPath || !pointSize) return 0;
    char value[PROPERTY_MAX_VALUE + 1] = {0};
    bool configured = false;
    // The IconFont= option comes first, then the environment setting; the text is examined only
    // when neither gives a font. With useDefaults 0 both settings are ignored.
    if (useDefaults) {
        if (properties && ExtractProperty(properties, "IconFont=", value) && value[0])
            configured = true;
        else if (OSGetEnvironmentString("KorbaneIconFont", value, 64) && value[0])
            configured = true;
        if (configured) {
            // Cuts a longer setting so that it fits the caller's buffer: of 80 characters the
            // first 62 are kept.
            value[kFontPathMax] = '\0';
            memcpy(fontPath, value, strlen(value) + 1);
        }
    }
    if (!configured && text) {
        NLS_PINFO nls =
            session && session->internal ? (NLS_PINFO)session->internal->charset_info : OSGetLMBCSCLS();
        int group = -1;
        // Finds the first character that takes more than one byte and keeps its lead byte as the
        // group. Stopping there means that the loop does not step into the character's remaining
        // bytes. Text of single-byte characters leaves group at -1.
        for (const BYTE* p = (const BYTE*)text; *p; ++p) {
            WORD bytes = 1;
            if (NLS_string_bytes(p, 1, &bytes, nls) == NLS_SUCCESS && bytes > 1) {
                group = *p;
                break;
            }
        }
        const char* font = nullptr;
        switch (group) {
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
                font = "c:\\windows\\fonts\\arialuni.ttf";
                break;
            case 11:
                font = "c:\\windows\\fonts\\angsa.ttf";
                break;
            case 16:
                font = "c:\\windows\\fonts\\meiryo.ttc";
                break;
            case 17:
                font = "c:\\windows\\fonts\\batang.ttc";
                break;
            case 18:
                font = "c:\\windows\\fonts\\msjh.ttf";
                break;
            case 19:
                font = "c:\\windows\\fonts\\msyh.ttf";
                break;
            default:
                // Reached by single-byte text and by groups without a font of their own. Without
                // useDefaults fontPath keeps what the caller had in it.
                if (useDefaults) font = "c:\\windows\\fonts\\arialuni.ttf";
                break;
        }
        if (font) snprintf(fontPath, kFontPathMax + 1, "%s", font);
    }
    if (useDefaults) {
        DWORD size = kDefaultPointSize;
        bool set = false;
        if (properties && ExtractProperty(properties, "IconPtSize=", value))
            set = true;
        else if (OSGetEnvironmentString("KorbaneIconPtSize", value, 4))
            set = true;
        if (set) {
            long v = atol(value);
            // Zero, which atol also gives for text that is not a number, is tested first and means
            // 12; otherwise it would be raised to 8. Other values are held between 8 and 72: 5
            // gives 8, 24 stays 24, and 100 gives 72.
            size = v == 0 ? 12 : v >= 73 ? 72 : v < 8 ? 8 : (DWORD)v;
        }
        *pointSize = size;
    }
    return 1;
}
