/* Colour comparisons of the renderers: lightness contrast, reddish and
 * bluish colours, and colour values written as CSS colour text. */
#include <stdio.h>

#include "render/render_internal.h"

namespace {

constexpr DWORD kSystemColour = 0xF0F0F0;

double Lightness(DWORD red, DWORD green, DWORD blue) {
    return 1.0 + (299.0 * red + 587.0 * green + 114.0 * blue) / 1000.0;
}

/* The RGB value a colour value stands for. */
DWORD RGBOf(const COLOR_VALUE* color, DWORD defaultRGB) {
    if (!color || (color->Flags & COLOR_VALUE_FLAGS_NOCOLOR)) return defaultRGB;
    if (color->Flags & COLOR_VALUE_FLAGS_SYSTEMCOLOR) return kSystemColour;
    return (DWORD)color->Component1 | (DWORD)color->Component2 << 8 | (DWORD)color->Component3 << 16;
}

}  // namespace

void ComponentsFromRGB(DWORD rgb, DWORD* red, DWORD* green, DWORD* blue) {
    if (red) *red = rgb & 0xFF;
    if (green) *green = (rgb >> 8) & 0xFF;
    if (blue) *blue = (rgb >> 16) & 0xFF;
}

double ContrastComponents(DWORD red1, DWORD green1, DWORD blue1, DWORD red2, DWORD green2, DWORD blue2) {
    double a = Lightness(red1, green1, blue1), b = Lightness(red2, green2, blue2);
    return a > b ? a / b : b / a;
}

double ContrastRGB(DWORD rgb1, DWORD rgb2) {
    DWORD r, g, b;
    ComponentsFromRGB(rgb2, &r, &g, &b);
    return ContrastRGBComponents(rgb1, r, g, b);
}

double ContrastRGBComponents(DWORD rgb, DWORD red, DWORD green, DWORD blue) {
    DWORD r, g, b;
    ComponentsFromRGB(rgb, &r, &g, &b);
    return ContrastComponents(r, g, b, red, green, blue);
}

double ContrastRGBCV(DWORD rgb, const COLOR_VALUE* color, DWORD defaultRGB) {
    return ContrastRGB(rgb, RGBOf(color, defaultRGB));
}

double ContrastComponentsCV(const COLOR_VALUE* first, const COLOR_VALUE* second, DWORD defaultRGB) {
    return ContrastRGB(RGBOf(first, defaultRGB), RGBOf(second, defaultRGB));
}

BOOL ReddishColor(int red, int green, int blue) {
    return green + blue <= red && green <= 150 && blue <= 150 && red + 10 >= 2 * green &&
           red + 10 >= 2 * blue;
}

BOOL ReddishColorRGB(DWORD rgb) { return ReddishColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

BOOL BluishColor(int red, int green, int blue) {
    return red + green <= blue && red <= 150 && green <= 150 && blue + 10 >= 2 * red &&
           blue + 10 >= 2 * green;
}

BOOL BluishColorRGB(DWORD rgb) { return BluishColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

WORD GenerateRGBstrFromCV(const COLOR_VALUE* color, char* out, DWORD transparentWhenNone, DWORD defaultRGB) {
    if (!out) return 0;
    bool none = !color || (color->Flags & COLOR_VALUE_FLAGS_NOCOLOR);
    DWORD r, g, b;
    ComponentsFromRGB(RGBOf(color, defaultRGB), &r, &g, &b);
    int n = snprintf(out, 24, none && transparentWhenNone ? "rgba(%u,%u,%u,0)" : "rgb(%u,%u,%u)", (unsigned)r,
                     (unsigned)g, (unsigned)b);
    return n < 0 ? 0 : (WORD)n;
}
