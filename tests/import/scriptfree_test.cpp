// Script taken out of someone else's HTML as a browser would read it, every
// other byte kept: the tricks that hide a script from a careless reader (a
// comment that closes early, a quote, text elements that svg reads as
// markup) and the look-alikes that run nothing.
#include <gtest/gtest.h>

#include <string>

#include "import/scriptfree.h"

namespace tolvo::test {
namespace {

TEST(WithoutScripts, TakesOutWhatRunsAndKeepsTheRest) {
    const struct {
        const char* html;
        const char* kept;
    } cases[] = {
        {"<p onclick=\"x()\">Grüße € 東京 😀</p>", "<p >Grüße € 東京 😀</p>"},
        {"a<script>alert(1)</script>b", "ab"},
        {"<SCRIPT type=x>if (a<b) alert('</p>')</SCRIPT >c", "c"},
        {"<script src=x />Grüße</script\t>", ""},
        {"<script>never ended", ""},
        {"<img/onerror=alert(1) src=\"cid:a@b\">", "<img/ src=\"cid:a@b\">"},
        {"<a href=\"java&#x09;script:x\" title='javascript: tips'>t</a>", "<a  title='javascript: tips'>t</a>"},
        {"<a href=\"http://example.com/ok\" OnMouseOver = 'x' >", "<a href=\"http://example.com/ok\"  >"},
        {"<p a=\"x\"onclick=\"y\">", "<p a=\"x\">"},
        {"<div =onclick=x>", "<div =onclick=x>"},
        {"<form action=\"javascript:x\"><button formaction=JaVaScRiPt:y>",
         "<form ><button >"},
        {"<object data=\"data:text/html,x\"></object><img src=\"data:image/png;base64,iVBORw0KGgo=\">",
         "<object ></object><img src=\"data:image/png;base64,iVBORw0KGgo=\">"},
        {"<iframe srcdoc=\"&lt;script&gt;x&lt;/script&gt;\" src=\"https://example.com/\"></iframe>",
         "<iframe  src=\"https://example.com/\"></iframe>"},
        {"<!DOCTYPE html><html><body onload=\"x()\" style=\"color:red\">",
         "<!DOCTYPE html><html><body  style=\"color:red\">"},
        // comments and quotes: what they hide stays, what they do not is taken
        {"<!-- <script>x</script> -->ok", "<!-- <script>x</script> -->ok"},
        {"<!--> <script>x</script> -->", "<!-->  -->"},
        {"<!--- x --!><script>x</script>", "<!--- x --!>"},
        {"<a title=\"<script>x</script>\">", "<a title=\"<script>x</script>\">"},
        {"</p onclick=\"x\">", "</p onclick=\"x\">"},
        // text elements: text here, markup inside svg
        {"<textarea><a title=\"</textarea><script>x</script>\">", "<textarea></textarea>\">"},
        {"<svg><style><img src=x onerror=alert(1)></style></svg>", "<svg><style><img src=x ></style></svg>"},
        {"<style><!-- p { color: red } --></style><title>Grüße</title>",
         "<style><!-- p { color: red } --></style><title>Grüße</title>"},
        {"<svg><![CDATA[ > <a title=\"]]><script>x</script>\">", "<svg>\">"},
        {"x < y && y > z <3", "x < y && y > z <3"},
        // a "<" of text before a cut would open a tag with what follows it
        {"<<script>x</script>img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"<<![CDATA[x]]>img onerror=y>", "&lt;img onerror=y>"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutScripts(c.html), c.kept) << c.html;
}

}  // namespace
}  // namespace tolvo::test
