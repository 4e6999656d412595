/* The script functions and the tab style a page carries for the features it
 * uses (tabbed, click-through and captioned tables, collapsible sections,
 * form fields), written once per page into its head. */
#include <stdio.h>
#include <string.h>

#include "records/page_script.h"
#include "render/page.h"

namespace {

// Appends, for each table, section or form feature the page uses and its flags allow, either the
// caller's option text or the built-in block. AddScriptingFunctions decides which blocks are due
// and passes one script_writer through them. That writer keeps the first failing status and
// whether a script element is open, so the features share a single element, opened by the first
// that needs it and closed at the end. Tabbed tables come first because their style element has to
// be out before a script element opens.
const char* const kTabStyle[] = {
    "<style type=\"text/css\">", "ul.RTTabUL {", "font: bold 11px verdana, arial, sans-serif;",
    "list-style-type: none;", "padding-bottom: 24px;", "padding-left: 10px;", "border-bottom:none;",
    "margin: 0;", "}", "ul.RTTabUL li {", "float: left;", "height: 21px;", "background-color: #cfc;",
    "margin: 2px 2px 0 2px;", "border: 1px solid #6c6;", "border-bottom:none;", "}",
    "body#tab1 li.tab1, body#tab2 li.tab2,", "body#tab3 li.tab3, body#tab4 li.tab4 {",
    "border-bottom: 1px solid #fff;", "background-color: #fff;", "}",
    "body#tab1 li.tab1 a, body#tab2 li.tab2 a,", "body#tab3 li.tab3 a, body#tab4 li.tab4 a {", "color: #000;",
    "}", "", "", "ul.RTTabUL a {", "display: block;", "color: #666;", "text-decoration: none;", "padding: 4px;",
    "}", "ul.RTTabUL a:hover {", "background: #fff;", "}", "</style>"};

// Shows the row after row i and hides the others, wrapping from the last to the first. With
// numberOfRows 3, i = 1 shows row 2, while i = 3 shows row 1, since f == i+1 would need a row 4.
const char* const kClickTables[] = {"function clickTblForward(numberOfRows, tbl, i){",
                                    " if (document.getElementById){",
                                    "  for (f=1;f<numberOfRows+1;f++){",
                                    "    if ((i==numberOfRows && f==1)||(f == i+1)){",
                                    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='block';",
                                    "    } else {",
                                    "      document.getElementById('ktbl'+tbl+'row'+f).style.display='none';",
                                    "    }",
                                    "  }",
                                    " }",
                                    "}"};

// Gathers the page's script output behind one sticky status: after a failed append the later ones
// are skipped, so callers write line after line and check once at the end.
class script_writer {
public:
    explicit script_writer(xml_properties_info* ctx) : ctx_(ctx) {}
    void Line(const char* text) {
        if (status_) return;
        status_ = PageAppend(ctx_, text);
        if (!status_) status_ = PageAppend(ctx_, "\n");
    }
    /* A line holding one colour (the default when none is given). */
    void Colour(const char* format, const char* colour, const char* fallback) {
        // The format must hold exactly one %s. An empty colour counts as none given, just like a
        // null one.
        char line[160];
        snprintf(line, sizeof line, format, colour && *colour ? colour : fallback);
        Line(line);
    }
    // Takes the count from the array's type, so it fits only tables whose size is visible here.
    // Tables known by pointer and count use the other overload.
    template <size_t N>
    void Lines(const char* const (&lines)[N]) {
        Lines(lines, N);
    }
    void Lines(const char* const* lines, size_t count) {
        for (size_t i = 0; i < count; ++i) Line(lines[i]);
    }
    // Repeated calls write nothing, so each feature can ask for the element without knowing
    // whether an earlier one opened it. The HTML comment begun here is ended by the //--> line in
    // AddScriptingFunctions.
    void OpenScript() {
        if (script_open_) return;
        script_open_ = true;
        Line("<script type=\"text/javascript\">");
        Line("<!--");
    }
    /* The option's text in place of a feature's own block; false when absent. */
    bool Header(const char* key) {
        // Calling this writes to the page, so its place in a condition matters: tests to its left
        // can prevent the option's text, tests to its right only the built-in block. It returns
        // true for a present option even if the append failed, and the failure stays in status_.
        render_option_reader read(ctx_);
        if (!read.Text(key)) return false;
        if (!status_) status_ = PageAppendText(ctx_, read.value());
        return true;
    }
    bool script_open() const { return script_open_; }
    STATUS status() const { return status_; }

private:
    xml_properties_info* ctx_;
    // Set by OpenScript and not cleared again, so it also tells the caller that the closing lines
    // are due.
    bool script_open_ = false;
    STATUS status_ = 0;
};

// With pseudo set only the style is written, and no script element is opened for it.
void TabbedTables(xml_properties_info* ctx, script_writer& w, bool pseudo) {
    w.Lines(kTabStyle);
    if (pseudo) return;
    w.OpenScript();
    // Hides all rows and gives all links the unselected colours, then undoes both for tab i. For
    // switchTab(3, 1, 2), ttbl1row1 to ttbl1row3 are hidden, then ttbl1row2 is shown and t1link2
    // gets the selected colours. Ids count from 1.
    w.Line("function switchTab(numberOfTabs, tbl, i){");
    w.Line(" if (document.getElementById){");
    w.Line("  for (f=1;f<numberOfTabs+1;f++){");
    w.Line("   document.getElementById('ttbl'+tbl+'row'+f).style.display='none';");
    w.Colour("   document.getElementById('t'+tbl+'link'+f).style.background='%s';", ctx->css_tab_nosel_background,
             "#e0e0e0");
    w.Colour("   document.getElementById('t'+tbl+'link'+f).style.color='%s';", ctx->css_tab_nosel_text, "#0e0e0e");
    w.Line("  }");
    w.Line("  document.getElementById('ttbl'+tbl+'row'+i).style.display='block';");
    w.Colour("  document.getElementById('t'+tbl+'link'+i).style.background='%s';", ctx->css_tab_sel_background,
             "#f7f7f7");
    w.Colour("  document.getElementById('t'+tbl+'link'+i).style.color='%s';", ctx->css_tab_sel_text, "#000000");
    w.Line(" }");
    w.Line("}");
}

// Works like switchTab, but the background goes on the caption row itself, there being no separate
// link element to colour.
void CaptionTables(xml_properties_info* ctx, script_writer& w) {
    w.OpenScript();
    w.Line("function switchCaption(numberOfCaptions, tbl, i){");
    w.Line(" if (document.getElementById){");
    w.Line("  for (f=1;f<numberOfCaptions+1;f++){");
    w.Line("   document.getElementById('ctbl'+tbl+'row'+f).style.display='none';");
    w.Colour("   document.getElementById('ctbl'+tbl+'row'+f).style.background='%s';",
             ctx->css_caption_nosel_background, "#c0c0c0");
    w.Line("  }");
    w.Line("  document.getElementById('ctbl'+tbl+'row'+i).style.display='block';");
    w.Colour("  document.getElementById('ctbl'+tbl+'row'+i).style.background='%s';", ctx->css_caption_sel_background,
             "#f0f0f0");
    w.Line(" }");
    w.Line("}");
}

}  // namespace

STATUS AddScriptingFunctions(xml_properties_info* ctx, DWORD) {
    // Appends go to the current write position, which may lie before the end of the page, so it is
    // moved first to keep existing text from being overwritten.
    PageMoveToEnd(ctx);
    script_writer w(ctx);
    const render_loop_state& loop = ctx->loop;
    // Drops the built-in scripts for tabs, sections, click-through and caption tables. Option
    // texts, the tab style and the form functions are still written.
    const bool pseudo = ctx->render_flags_6 & 0x800;
    if (loop.has_tabbed_tables && (ctx->render_flags_2 & RF2_TABBED_TABLES_CSS) && !w.Header("TabbedCSSHeader="))
        TabbedTables(ctx, w, pseudo);
    /* a book's sections stay open: its pages carry no section script */
    const bool book = ctx->render_flags_5 & 0x200;
    // The book test stands before Header, so a book omits the option's text as well. The pseudo
    // test stands after it, so there only the built-in functions are left out.
    if (loop.has_sections && (ctx->render_flags_2 & 0x200) && !book && !w.Header("SectionCSSHeader=") && !pseudo) {
        w.OpenScript();
        w.Lines(kPageSectionFunctionLines, kPageSectionFunctionLineCount);
    }
    if (loop.has_onclick_tables && (ctx->render_flags_5 & 0x10000) && !w.Header("ClickCSSHeader=") && !pseudo) {
        w.OpenScript();
        w.Lines(kClickTables);
    }
    if (loop.has_caption_tables && (ctx->render_flags_5 & 0x1) && !w.Header("CaptionCSSHeader=") && !pseudo)
        CaptionTables(ctx, w);
    // Form functions depend on this flag alone: no option replaces them and pseudo does not
    // suppress them.
    const bool form = ctx->render_flags_2 & 0x10000;
    if (form) {
        w.OpenScript();
        w.Lines(kPageModeFunctionLines, kPageModeFunctionLineCount);
    }
    if (w.script_open()) {
        render_option_reader read(ctx);
        // An Onload= option suppresses the handler written here. Without one, it is written only
        // together with the form functions.
        if (!read.Text("Onload=") && form) {
            w.Line("window.onload = function(){");
            w.Line("loadVornquillDesign();");
            w.Line("}");
        }
        w.Line("//-->");
        w.Line("</script>");
    }
    return w.status();
}
