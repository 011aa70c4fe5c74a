/*
 * Tests for the HTML parser and selector matcher: which selector texts parse, which elements a
 * selector matches and in what order, how an element's text is joined, how very deep pages behave
 * on a small stack, and whether a document's memory is released. Each test parses a page with
 * Document::parse and queries it with parse_selector or static_selector, through for_each_match or
 * select_first. The matched helper turns a walk into a comma-joined string of "n" attributes, so
 * one row of a table states a whole expected result.
 */
#include <malloc.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html/document.h"
#include "html/selector.h"
#include "small_stack.h"

namespace velmoran::html {
namespace {

// The "n" attributes of the matching elements in the order reported, joined by commas.
std::string matched(std::string_view page, std::string_view selector_text) {
  const auto selector = parse_selector(selector_text);
  // A marker distinct from "", which means the selector parsed but matched nothing.
  if (!selector) return "(does not parse)";
  const Document document = Document::parse(page);
  std::string names;
  for_each_match(document, *selector, [&](const Element& element) {
    if (!names.empty()) names += ",";
    // An element without an "n" attribute shows as "?", so stray matches still show up in the
    // result.
    names += std::string(element.attribute("n").value_or("?"));
    // Returning Walk::into keeps the walk going below this element, so a nested match such as the
    // inner <p> in "div, p" is reported too.
    return Walk::into;
  });
  return names;
}

TEST(Selectors, ParseOnlyTheSupportedForms) {
  struct Row {
    std::string_view text;
    bool parses;
  };
  // Only type, id, class and attribute selectors joined by whitespace and commas are accepted.
  // Combinators, "*", pseudo-classes, "~=", backslash escapes, and names starting with a digit or
  // with "-" followed by a digit are all rejected, as are empty groups like "a,,b".
  const Row rows[] = {
      {"div", true},
      {"#loginIdentifier", true},
      {".user-nav-name", true},
      {"header a[href]", true},
      {"form input[name=csrf_token]", true},
      {"[name=\"a b\"]", true},
      {"[name='x']", true},
      {"[ name = x ]", true},
      {"a.b.c#d[e][f=g]", true},
      {" header  .x ,\n.y\t", true},
      {"-x, _y, -\xD0\xB0", true},
      {"", false},
      {"   ", false},
      {"a,", false},
      {",a", false},
      {"a,,b", false},
      {"a > b", false},
      {"a + b", false},
      {"*", false},
      {"a:hover", false},
      {"#1a", false},
      {".", false},
      {"-1x", false},
      {"[x", false},
      {"[x=]", false},
      {"[x=\"unterminated]", false},
      {"[x=a b]", false},
      {"[x~=a]", false},
      {"[x=\"a\\\"b\"]", false},
      {"a\\b", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_selector(row.text).has_value(), row.parses) << row.text;
  }
}

TEST(Selectors, MatchInDocumentOrder) {
  struct Row {
    std::string_view page;
    std::string_view selector;
    std::string_view expected;
  };
  // The doctype puts each page in no-quirks mode, where ids and classes match case-sensitively;
  // the quirks case is tested separately below.
  const std::string_view standard = "<!DOCTYPE html>";
  // In ".a .b .a .c" against a>a>b>c, no .a lies below the .b, so nothing matches. Against a>b>a>c
  // the chain fits. In "p p", the second <p> closes the first, so the two are siblings and nothing
  // matches.
  const Row rows[] = {
      // type selectors, in any case for HTML elements
      {"<div n=1><p n=2></p></div><DIV n=3></DIV>", "div", "1,3"},
      {"<div n=1></div>", "DiV", "1"},
      {"<my-widget n=1></my-widget>", "my-widget", "1"},
      // ids and classes
      {"<p id=a n=1></p><p id=A n=2></p><p id=ab n=3></p>", "#a", "1"},
      {"<p class=\"x y\" n=1></p><p class=xy n=2></p><p class=\" y\tx\n\" n=3></p>", ".x", "1,3"},
      {"<p class=\"x y\" n=1></p><p class=x n=2></p>", ".x.y", "1"},
      {"<p class=\"X\" n=1></p>", ".x", ""},
      {"<p id=\"a b\" n=1></p>", "#a", ""},
      // attributes: presence, exact value, quoted values, names in any case
      {"<a href n=1></a><a n=2></a><a href=\"/x\" n=3></a>", "[href]", "1,3"},
      {"<input name=csrf_token n=1><input name=CSRF_TOKEN n=2><input name=csrf n=3>",
       "input[name=csrf_token]", "1"},
      {"<input name=\"a b\" n=1><input name=a n=2>", "[name='a b']", "1"},
      {"<input name=\"a b\" n=1><input name=a n=2>", "[name=\"a\"]", "2"},
      {"<a HREF=/x n=1></a>", "a[HREF]", "1"},
      {"<a href=x href=y n=1></a>", "[href=y]", ""},
      // descendant chains
      {"<header><nav><a href=/ n=1></a></nav></header><a href=/ n=2></a>", "header a[href]", "1"},
      {"<header><header><a href=/ n=1></a></header></header>", "header a", "1"},
      {"<div class=a><div class=b><div class=a><span class=c n=1></span></div></div></div>",
       ".a .b .c", "1"},
      {"<div class=a><div class=a><div class=b><span class=c n=1></span></div></div></div>",
       ".a .b .a .c", ""},
      {"<div class=a><div class=b><div class=a><span class=c n=1></span></div></div></div>",
       ".a .b .a .c", "1"},
      {"<span class=\"a c\" n=1></span>", ".a .c", ""},
      {"<form n=1><div><input name=t n=2></div></form>", "form input", "2"},
      // groups: one walk in document order, each element once
      {"<p n=1></p><div n=2><p n=3></p></div>", "div, p", "1,2,3"},
      {"<div class=x n=1></div>", ".x, div", "1"},
      // template contents are not in the tree; the template element itself is
      {"<template n=1><div class=t n=2></div></template><div class=t n=3></div>", ".t", "3"},
      {"<template n=1><div></div></template>", "template", "1"},
      // foreign elements keep the case of their names
      {"<svg n=1><foreignObject n=2></foreignObject></svg>", "foreignObject", "2"},
      {"<svg n=1><foreignObject n=2></foreignObject></svg>", "foreignobject", ""},
      // broken markup is repaired as a browser does
      {"<p n=1>one<p n=2>two", "p p", ""},
      {"<table><tr><td><b n=1>x</td></tr></table>", "td b", "1"},
      {"<header><div></header><a href=/ n=1></a>", "header a", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(matched(std::string(standard) + std::string(row.page), row.selector),
              row.expected)
        << row.page << " / " << row.selector;
  }
}

TEST(Selectors, QuirksDocumentsMatchIdsAndClassesInAnyCase) {
  // Without a doctype the page is in quirks mode, so "#login" finds id=Login; title values are
  // compared exactly in both modes.
  const std::string page = "<p id=Login n=1></p><p class=Alert n=2></p><p title=Login n=3></p>";
  EXPECT_EQ(matched(page, "#login"), "1");
  EXPECT_EQ(matched(page, ".alert"), "2");
  EXPECT_EQ(matched(page, "[title=login]"), "");  // attribute values keep their case
  // The same page with a doctype switches to no-quirks mode, and the mixed-case id and class no
  // longer match.
  EXPECT_EQ(matched("<!doctype html>" + page, "#login"), "");
  EXPECT_EQ(matched("<!doctype html>" + page, ".alert"), "");
}

TEST(Selectors, StaticSelectorThatDoesNotParseIsAProgramFault) {
  EXPECT_NO_THROW(static_selector("header a[href]"));
  // "header > a" uses the child combinator, which does not parse, so static_selector throws
  // instead of returning an empty result.
  EXPECT_THROW(static_selector("header > a"), std::logic_error);
}

TEST(ElementText, JoinsTextWhiteSpaceAndCdataInDocumentOrder) {
  struct Row {
    std::string_view inner;
    std::string_view expected;
  };
  // The text keeps white space untrimmed and includes script text and SVG CDATA. It skips comments
  // and template contents, and decodes references even without their semicolon, as with "&copy".
  const Row rows[] = {
      {"<b>Ste</b><i>ve</i>", "Steve"},
      {"<span>a</span> <span>b</span>", "a b"},
      {"a<!-- hidden -->b", "ab"},
      {"&amp;&lt;&nbsp;&#x41;&#1046;&copy", "&<\u00A0A\u0416\u00A9"},
      {"  a\n\t b  ", "  a\n\t b  "},
      {"a<template>hidden</template>b", "ab"},
      {"<svg><![CDATA[x<y]]></svg>", "x<y"},
      {"a<script>b</script>c", "abc"},
      {"<br><img alt=x>", ""},
  };
  for (const Row& row : rows) {
    const Document document =
        Document::parse("<!doctype html><div id=t>" + std::string(row.inner) + "</div>");
    const auto element = select_first(document, static_selector("#t"));
    ASSERT_TRUE(element) << row.inner;
    EXPECT_EQ(element->text(), row.expected) << row.inner;
  }
}

TEST(ElementText, TemplateElementHasNoText) {
  // The template's contents are not its children, so even a template holding text reports empty
  // text.
  const Document document = Document::parse("<template id=t>inside</template>");
  const auto element = select_first(document, static_selector("#t"));
  ASSERT_TRUE(element);
  EXPECT_EQ(element->text(), "");
}

TEST(DeepPages, HundredThousandLevelsNeitherOverflowNorCrawl) {
  // The 512 KB stack passed to run_with_stack cannot hold a frame per level. Parsing, matching and
  // text must therefore all work without recursion over depth.
  constexpr std::size_t depth = 100'000;
  std::string page = "<!doctype html><header>";
  for (std::size_t i = 0; i < depth; ++i) page += "<span class=user-name> ";
  page += "<a href=/logout n=deep>x</a>";
  std::size_t matches = 0;
  std::string outer_text_tail;
  test::run_with_stack(512 * 1024, [&] {
    const Document document = Document::parse(page);
    // A descendant chain over every level and a match at the bottom.
    for_each_match(document, static_selector("header span a[href], footer .user-name"),
                   [&](const Element&) {
                     ++matches;
                     return Walk::into;
                   });
    // The outermost span comes first in document order. Its text is the 100,000 spaces of every
    // level, followed by "x". substr(depth - 2) therefore keeps the last two spaces and the "x".
    const auto outer = select_first(document, static_selector("header .user-name"));
    if (outer) outer_text_tail = outer->text().substr(depth - 2);
  });
  EXPECT_EQ(matches, 1u);
  EXPECT_EQ(outer_text_tail, "  x");
}

TEST(DeepPages, MillionLevelsFreedWithoutRecursion) {
  std::string page;
  for (int i = 0; i < 1'000'000; ++i) page += "<q>";
  bool parsed = false;
  test::run_with_stack(256 * 1024, [&] {
    // The document is also destroyed inside the small stack, so freeing a million nested nodes
    // must not recurse either.
    const Document document = Document::parse(page);
    parsed = select_first(document, static_selector("q q q")).has_value();
  });
  EXPECT_TRUE(parsed);
}

// Bytes the program holds from malloc right now (glibc's count; zero under a sanitizer, whose
// leak check covers the same fault there).
std::size_t bytes_in_use() { return mallinfo2().uordblks; }

TEST(DocumentMemory, EveryNodeIsFreedWithTheDocument) {
  // Text, comments and the white space between elements are nodes without children.
  std::string page = "<!doctype html><body>";
  for (int i = 0; i < 20'000; ++i) page += "<p>text <!-- note --> <b>bold</b></p>\n";
  const auto parse_and_drop = [&] {
    const Document document = Document::parse(page);
    ASSERT_TRUE(select_first(document, static_selector("p b")).has_value());
  };
  // The first call absorbs one-time allocations. "before" is then read after that document is
  // gone, so the difference measures only what the second parse leaves behind.
  parse_and_drop();  // one-time allocations of the parser and the test framework
  const std::size_t before = bytes_in_use();
  parse_and_drop();
  const std::size_t after = bytes_in_use();
  // 80,000 leaked nodes would be several megabytes.
  EXPECT_LT(after, before + 64 * 1024) << "held before " << before << ", after " << after;
}

}  // namespace
}  // namespace velmoran::html
