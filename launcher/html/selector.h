// CSS selectors for reading site pages: the few forms the launcher needs, matched the way a
// browser matches them in an HTML document.
//
// Supported: type selectors, #id, .class, [attr], [attr=value] with the value written as an
// identifier or quoted with ' or ", compounds of these, the descendant combinator (white space)
// and groups joined by commas. Anything else does not parse.
//
// Matching is one walk over the document in order: an element is reported once, in its place in
// the page, whichever member of a group it matches. The walk keeps, for each open element, how
// far each member's chain of ancestors has matched, so an element costs constant work however
// deep it sits.
//
// Plain values and pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "html/document.h"

namespace velmoran::html {

struct AttributeTest {
  std::string name;
  std::optional<std::string> value;  // none: the attribute only has to be present
};

// One element's conditions, e.g. input[name=csrf_token] or .user-name.
struct CompoundSelector {
  std::optional<std::string> type;
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
};

// Compounds joined by descendant combinators: each one matches an ancestor of the element that
// the next one matches; the last one matches the element itself.
struct ComplexSelector {
  std::vector<CompoundSelector> compounds;
};

struct Selector {
  std::vector<ComplexSelector> group;
};

// None when the text is not a selector of the supported forms.
std::optional<Selector> parse_selector(std::string_view text);

// For selectors written into the program: one that does not parse is a programming error and
// ends the process.
Selector static_selector(std::string_view text);

// Calls `visit` for every element that matches, in document order. Its answer steers the walk:
// Walk::over skips the matched element's descendants, Walk::stop ends the walk.
void for_each_match(const Document& document, const Selector& selector,
                    const std::function<Walk(const Element&)>& visit);

// The first element in document order that matches.
std::optional<Element> select_first(const Document& document, const Selector& selector);

}  // namespace velmoran::html
