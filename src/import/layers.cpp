/* Layers of the body walk: a div positioned by its inline style becomes a
 * layer anchor carrying its position, size, background, class and id; its
 * content follows as ordinary content. */
#include <strings.h>

#include <cstring>
#include <string>

#include "records/paragraphs.h"
#include "import/blocks.h"
#include "import/css.h"
#include "import/queries.h"
#include "import/regions.h"
#include "import/styles.h"
#include "records/chunkproc.h"
#include "records/images.h"
#include "session/session.h"

namespace {

/* A z-index that does not make a layer by itself. */
const DWORD kNoZIndex = 999;

const char* const kLayerProperties[] = {"position", "left",  "top",    "right", "bottom",
                                        "width",    "height", "background-color", nullptr};

/* key=value enclosed in a quote the value does not hold, and a blank;
 * left out when it would not fit. */
void AppendPair(std::string& text, const char* key, const char* value) {
    if (!value) return;
    const char quote = !std::strchr(value, '\'') ? '\'' : !std::strchr(value, '"') ? '"' : '|';
    std::string pair = std::string(key) + quote + value + quote + " ";
    if (text.size() + pair.size() <= LAYER_PROPERTIES_MAX) text += pair;
}

bool HasStyle(HTMLImportContext* context, Node* node, const char* name, bool rules) {
    DWORD allocated = 0;
    const char* value = FindStyleValue(node, name, &allocated, rules ? context->css_rules : nullptr,
                                       rules ? context->css_rules_2 : nullptr);
    FreeStyleValue(value, allocated);
    return value != nullptr;
}

}  // namespace

int HasLayerElements(HTMLImportContext* context, Node* node, int rules) {
    if (!context || !node) return 0;
    _CSSSRuleHeader* first = rules ? context->css_rules : nullptr;
    _CSSSRuleHeader* second = rules ? context->css_rules_2 : nullptr;
    if (FindStyleInt(node, "z-index", first, second, kNoZIndex) != kNoZIndex) return 1;
    /* A div that stays in the flow of the page (static or relative, shifted
     * or not) is no layer: a browser keeps it where its text stands. */
    DWORD allocated = 0;
    const char* position = FindStyleValue(node, "position", &allocated, first, second);
    const bool in_flow = position && (strncasecmp(position, "static", 6) == 0 || strncasecmp(position, "relative", 8) == 0);
    FreeStyleValue(position, allocated);
    if (in_flow) return 0;
    for (const char* name : {"position", "left", "top", "bottom", "right"})
        if (HasStyle(context, node, name, rules != 0)) return 1;
    return 0;
}

STATUS ImportHTMLLayer(chunkproc_info* state, HTMLImportContext* context, Node* div, WORD /*depth*/) {
    const DWORD z_index = FindStyleInt(div, "z-index", context->css_rules, context->css_rules_2, 0);
    char pairs[LAYER_PROPERTIES_MAX + 1] = "";
    CreatePropertiesStringFromArgs(div, kLayerProperties, context->css_rules, context->css_rules_2, pairs,
                                   sizeof pairs);
    std::string properties = pairs;
    AppendPair(properties, "LayerHTMLClass=", FindAttrValuePtr(div, "class"));
    AppendPair(properties, "LayerHTMLID=", FindAttrValuePtr(div, "id"));

    /* The layer's paragraph settings; the session's scratch stays empty, as
     * the layer builder reads a hide formula from it. */
    LSXLsiSession* session = state->session;
    session->scratch_length = 0;
    session->scratch[0] = 0;
    char paragraph[1024] = "";
    CalculateParagraphSettingFromHTML(context, div, paragraph, sizeof paragraph);
    paragraph_change change;
    context->convert_status = ParseImportParagraph(state, context, paragraph, &change);
    return GenerateLayer(z_index, state, properties.c_str(), nullptr);
}

bool BeginLayer(chunkproc_info* state, HTMLImportContext* context, Node* div, WORD depth) {
    if (div->tag != tag_div || !HasLayerElements(context, div, 0)) return false;
    DWORD allocated = 0;
    const char* visibility = FindStyleValue(div, "visibility", &allocated, context->css_rules, context->css_rules_2);
    const bool hidden = visibility && strncasecmp(visibility, "hid", 3) == 0;
    FreeStyleValue(visibility, allocated);
    if (!hidden) context->convert_status = ImportHTMLLayer(state, context, div, (WORD)(depth + 1));
    return true;
}
