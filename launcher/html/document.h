// An HTML page parsed into its element tree by the HTML standard's rules, the way a browser
// repairs broken markup (gumbo underneath; nothing outside this module sees gumbo).
//
// Every walk over the tree is iterative, so a page nested a hundred thousand levels deep costs
// heap, never stack. Template contents are not part of the tree that walks and texts see, as in
// a browser's DOM, where they live in a separate fragment.
//
// A Document is immutable once parsed; any thread may read it, and Elements are views into it
// that stay valid while it lives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmoran::html {

class Element {
 public:
  // The local name: lower case for HTML elements, the standard's mixed case for the few SVG
  // names that have it (foreignObject). Empty for a parser-made element of an unknown name.
  std::string name() const;
  bool is_html() const;

  // The attribute's value with character references decoded; none when it is absent. HTML
  // attribute names are stored in lower case, so `name` is compared exactly. Attributes in a
  // namespace (xlink:href, xml:lang) are never found, as a selector does not find them.
  std::optional<std::string_view> attribute(std::string_view name) const;

  // All text of the element's descendants in document order (text, white-space and CDATA
  // nodes), joined with nothing between them; comments do not count.
  std::string text() const;

  bool operator==(const Element&) const = default;

 private:
  friend class Document;
  explicit Element(const void* node) : node_(node) {}
  const void* node_;
};

// What a walk does after visiting an element.
enum class Walk {
  into,  // go on into the element's children
  over,  // skip its children, go on with the next element after it
  stop,  // end the walk
};

class Document {
 public:
  // Never fails: any text is some document.
  static Document parse(std::string_view html);

  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Documents without a standard doctype: browsers then match #id and .class selectors
  // without regard to ASCII case.
  bool quirks_mode() const;

  // Visits every element in document order with its depth (the number of its element
  // ancestors; the root element has depth 0).
  void walk_elements(const std::function<Walk(const Element&, std::size_t depth)>& visit) const;

 private:
  struct Parsed;
  explicit Document(std::unique_ptr<Parsed> parsed);
  std::unique_ptr<Parsed> parsed_;
};

}  // namespace velmoran::html
