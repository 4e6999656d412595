/* CSS lengths to pixels and to value-and-unit records, and image-map area
 * coordinates from HTML coordinate lists or from separate properties. */
#include "session/csslength.h"
#include "base/numbers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <vector>

#include "base/bytes.h"
#include "session/props.h"
#include "session/session.h"

namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr double kTwipsPerPixel = 15.0;

/* Inches per unit, in single precision as the renderer has always used them
 * (so 2.54cm comes to 95 pixels, not 96). */
struct UnitFactor {
    const char* unit;
    float inches;
};
const UnitFactor kFactors[] = {
    {"in", 1.0f},
    {"cm", 0.39370078f},
    {"mm", 0.039370078f},
    {"pt", 0.013888889f},
};
constexpr float kEmFactor = 0.15f;

bool AsciiDigit(char c) { return c >= '0' && c <= '9'; }

/* Reads name= into the buffer; false when absent. */
bool ReadProperty(const char* props, const char* key, char* buffer) {
    return props && ExtractProperty(props, key, buffer);
}

}  // namespace

WORD CalculatedPXSize(const char* text, WORD defaultSize) {
    if (!text) return defaultSize;
    if (strcasecmp(text, "thin") == 0) return 2;
    if (strcasecmp(text, "medium") == 0) return 4;
    if (strcasecmp(text, "thick") == 0) return 6;

    double factor = 0;
    bool found = false;
    for (const UnitFactor& f : kFactors) {
        if (strstr(text, f.unit)) {
            factor = (double)f.inches;
            found = true;
            break;
        }
    }
    if (!found && strstr(text, "px")) return (WORD)atol(text);
    if (!found && (strstr(text, "em") || strstr(text, "ex"))) {
        factor = (double)kEmFactor;
        found = true;
    }
    if (found) {
        double pixels = atof(text) * factor * kTwipsPerInch / kTwipsPerPixel;
        return (WORD)Saturate<long>(pixels);
    }

    size_t n = strlen(text);
    if (n > 0 && AsciiDigit(text[0]) && AsciiDigit(text[n - 1])) {
        long v = atol(text);
        if (v >= 1) return (WORD)v;
    }
    return defaultSize;
}

void ParseLengthValue(length_value_info* record, const char* text, DWORD keepUnit) {
    if (!record || !text) return;
    size_t n = strlen(text);
    if (stristr(text, "auto")) {
        record->flags |= LENGTH_FLAG_AUTO;
        if (n == 4 && !keepUnit) return;
    }
    if (stristr(text, "inherit")) {
        record->flags |= LENGTH_FLAG_INHERIT;
        if (n == 7 && !keepUnit) return;
    }
    record->value = atof(text);
    if (!keepUnit) record->unit = LENGTH_UNIT_PIXELS;
    if (record->flags) {
        record->unit = LENGTH_UNIT_NONE;
        return;
    }
    if (stristr(text, "px")) {
        record->unit = LENGTH_UNIT_PIXELS;
    } else if (strchr(text, '%')) {
        record->unit = LENGTH_UNIT_PERCENT;
    } else if (stristr(text, "in")) {
        record->unit = LENGTH_UNIT_TWIPS;
        record->value *= kTwipsPerInch;
    } else if (stristr(text, "ch")) {
        record->unit = LENGTH_UNIT_CH;
    } else if (stristr(text, "em")) {
        record->unit = LENGTH_UNIT_EM;
    } else if (stristr(text, "ex")) {
        record->unit = LENGTH_UNIT_EX;
    }
}

WORD ParseCoords(LSXLsiSession* session, const char* properties, const char* coordinates, void* out) {
    if (!out) return 0;
    char local[PROPERTY_MAX_VALUE + 1];
    char* buffer = session ? session->work_text : local;
    const char* props = properties ? properties : "";

    /* The numbers of the coordinate text, as 16-bit values. */
    std::vector<WORD> numbers;
    if (coordinates) {
        const char* p = coordinates;
        while (numbers.size() < 2 * COORDS_MAX_POINTS + 1) {
            numbers.push_back((WORD)atol(p));
            const char* comma = strchr(p, ',');
            if (!comma) break;
            p = comma + 1;
        }
    }

    /* Every block fits COORDS_MAX_BLOCK: at most COORDS_MAX_POINTS points. */
    ByteWriter w(out, COORDS_MAX_BLOCK);
    if (stristr(props, "poly")) {
        if (coordinates && coordinates[0]) {
            size_t count = numbers.size() / 2;
            if (count > COORDS_MAX_POINTS) count = COORDS_MAX_POINTS;
            if (count == 0) return 0;
            if (count > 2 && numbers[2 * (count - 1)] == numbers[0] &&
                numbers[2 * (count - 1) + 1] == numbers[1])
                --count; /* the ring closes by itself */
            w.U16((WORD)count);
            for (size_t i = 0; i < count; ++i) {
                w.U32(numbers[2 * i]);
                w.U32(numbers[2 * i + 1]);
            }
            return (WORD)(2 + 8 * count);
        }
        if (!ReadProperty(props, "NumPoints=", buffer)) return 0;
        long count = atol(buffer);
        if (count <= 0 || count > COORDS_MAX_POINTS) return 0;
        w.U16((WORD)count);
        for (long i = 1; i <= count; ++i) {
            char key[24]; /* "x", a long, "=" */
            snprintf(key, sizeof key, "x%ld=", i);
            w.U32((DWORD)(ReadProperty(props, key, buffer) ? (LONG)atol(buffer) : 0));
            snprintf(key, sizeof key, "y%ld=", i);
            w.U32((DWORD)(ReadProperty(props, key, buffer) ? (LONG)atol(buffer) : 0));
        }
        return (WORD)(2 + 8 * count);
    }

    bool circle = coordinates && stristr(props, "circ");
    LONG left = 0, top = 0, right = 20, bottom = 20;
    if (!coordinates) {
        /* One axis: its start, then its size or else its end; an empty or
         * reversed span becomes 20 wide. The axes do not depend on each other. */
        auto axis = [&](const char* start, const char* size, const char* end, LONG& low, LONG& high) {
            if (ReadProperty(props, start, buffer)) {
                low = atol(buffer);
                if (high <= low) high = low + 20;
            }
            if (ReadProperty(props, size, buffer)) {
                high = low + atol(buffer);
                if (high <= low) high = low + 20;
            } else if (ReadProperty(props, end, buffer)) {
                high = atol(buffer);
                if (high <= low) low = high - 20;
            }
        };
        axis("left=", "width=", "right=", left, right);
        axis("top=", "height=", "bottom=", top, bottom);
    } else if (circle) {
        if (numbers.size() >= 3) {
            LONG x = numbers[0], y = numbers[1], r = numbers[2];
            left = x - r;
            top = y + r; /* top holds the larger value */
            right = x + r;
            bottom = y - r;
        }
    } else if (numbers.size() >= 4) {
        left = numbers[0];
        top = numbers[1];
        right = numbers[2];
        bottom = numbers[3];
    }
    w.U32((DWORD)left);
    w.U32((DWORD)top);
    w.U32((DWORD)right);
    w.U32((DWORD)bottom);
    return 16;
}

void FormatLengthValue(const length_value_info* value, char* text, size_t size) {
    if (!value || !text || size == 0) return;
    size_t used = strnlen(text, size - 1);
    text[used] = '\0';
    auto append = [&](const char* format, auto number) {
        int n = snprintf(text + used, size - used, format, number);
        if (n > 0) used += std::min((size_t)n, size - 1 - used);
    };
    if (value->flags & LENGTH_FLAG_AUTO) append("%s", "auto ");
    if (value->flags & LENGTH_FLAG_INHERIT) append("%s", "inherit ");
    switch (value->unit) {
        case LENGTH_UNIT_TWIPS:
            append("%fin", (double)(float)(Saturate<int>(value->value) / 1440.0));
            break;
        case LENGTH_UNIT_PIXELS:
            append("%dpx", Saturate<int>(value->value));
            break;
        case LENGTH_UNIT_PERCENT:
            append("%d%%", Saturate<int>(value->value));
            break;
        case LENGTH_UNIT_EM:
            append("%ldem", Saturate<long>(value->value));
            break;
        case LENGTH_UNIT_EX:
            append("%ldex", Saturate<long>(value->value));
            break;
        case LENGTH_UNIT_CH:
            append("%ldch", Saturate<long>(value->value));
            break;
        default:
            break;
    }
    if ((value->flags & (LENGTH_FLAG_AUTO | LENGTH_FLAG_INHERIT)) && used > 0 && text[used - 1] == ' ')
        text[--used] = '\0';
}
