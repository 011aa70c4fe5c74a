/*
 * Parses a small subset of CSS selector text into a group of complex selectors, each a chain of
 * compounds, and matches a group against a document in a single walk in document order.
 * SelectorReader holds the text and a cursor. read takes comma-separated members through
 * read_complex, which joins compounds with white space, and read_compound gathers an optional type
 * plus #id, .class and [attr] parts. for_each_match keeps a flat progress table indexed by depth
 * and member, reports each element whose member has all its ancestor compounds matched above it
 * and its last compound matching the element, and lets visit steer the walk. select_first stops
 * that walk at the first report.
 */
#include "html/selector.h"

#include <cstddef>
#include <stdexcept>

#include "common/ascii.h"

namespace velmoran::html {
namespace {

// ------------------------------------------------------------------ reading selector text

bool is_css_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Every byte from 0x80 up counts as a name character, so a multi-byte UTF-8 character inside a
// name is taken whole without being decoded.
bool is_non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool starts_name(char c) { return is_ascii_letter(c) || c == '_' || is_non_ascii(c); }
bool continues_name(char c) { return starts_name(c) || is_ascii_digit(c) || c == '-'; }

class SelectorReader {
 public:
  // Only a view is kept, so the text must outlive the reader; parse_selector uses the reader
  // within one expression.
  explicit SelectorReader(std::string_view text) : text_(text) {}

  // Example "a, .b": the first complex stops before the comma, the comma is taken, spaces are
  // skipped, then ".b" is read and the end returns both. Empty text or a trailing comma fails in
  // read_complex, so the whole parse gives none.
  std::optional<Selector> read() {
    Selector selector;
    skip_white_space();
    while (true) {
      auto complex = read_complex();
      if (!complex) return std::nullopt;
      selector.group.push_back(std::move(*complex));
      skip_white_space();
      if (at_end()) return selector;
      if (!take(',')) return std::nullopt;
      skip_white_space();
    }
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  // Past the end this gives '\0', which is no name character, quote or punctuation tested here, so
  // lookahead beyond the text simply fails.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool take(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  // The result says whether anything was skipped, which read_complex needs to tell a descendant
  // combinator from no space at all.
  bool skip_white_space() {
    const std::size_t start = pos_;
    while (!at_end() && is_css_white_space(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  // An identifier without escapes: "-" may lead only when a name character follows it.
  std::optional<std::string> read_identifier() {
    const std::size_t start = pos_;
    // "-a" and "--" consume two characters and continue, while "-" alone or "-1" is no identifier.
    if (peek() == '-' && (starts_name(peek(1)) || peek(1) == '-')) pos_ += 2;
    else if (starts_name(peek())) ++pos_;
    else return std::nullopt;
    while (!at_end() && continues_name(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

  std::optional<std::string> read_quoted() {
    // Called only when the cursor is on ' or "; that same character is needed to close the value.
    const char quote = text_[pos_++];
    const std::size_t start = pos_;
    while (!at_end() && text_[pos_] != quote) {
      // Escapes and line breaks are beyond what the program's selectors need.
      if (text_[pos_] == '\\' || text_[pos_] == '\n' || text_[pos_] == '\r' ||
          text_[pos_] == '\f')
        return std::nullopt;
      ++pos_;
    }
    // An unterminated quote fails the whole selector.
    if (at_end()) return std::nullopt;
    std::string value(text_.substr(start, pos_ - start));
    // Steps past the closing quote after copying the value without its quotes.
    ++pos_;
    return value;
  }

  // Called just after '['; white space is allowed around the name, the '=' and the value.
  std::optional<AttributeTest> read_attribute() {
    skip_white_space();
    auto name = read_identifier();
    if (!name) return std::nullopt;
    AttributeTest test{std::move(*name), std::nullopt};
    skip_white_space();
    if (take('=')) {
      skip_white_space();
      // An unquoted value has to be an identifier, so [n=1] fails while [n="1"] parses.
      test.value = (peek() == '"' || peek() == '\'') ? read_quoted() : read_identifier();
      if (!test.value) return std::nullopt;
      skip_white_space();
    }
    if (!take(']')) return std::nullopt;
    return test;
  }

  // A compound with no type and no parts fails, which keeps "", " " and "," from parsing.
  std::optional<CompoundSelector> read_compound() {
    CompoundSelector compound;
    bool empty = true;
    if (auto type = read_identifier()) {
      compound.type = std::move(type);
      empty = false;
    }
    while (!at_end()) {
      if (take('#')) {
        auto id = read_identifier();
        if (!id) return std::nullopt;
        compound.ids.push_back(std::move(*id));
      } else if (take('.')) {
        auto name = read_identifier();
        if (!name) return std::nullopt;
        compound.classes.push_back(std::move(*name));
      } else if (take('[')) {
        auto attribute = read_attribute();
        if (!attribute) return std::nullopt;
        compound.attributes.push_back(std::move(*attribute));
      } else {
        // Any other character ends the compound. In "a>b" the '>' is neither white space, a comma
        // nor the end, so read refuses the text.
        break;
      }
      empty = false;
    }
    if (empty) return std::nullopt;
    return compound;
  }

  std::optional<ComplexSelector> read_complex() {
    ComplexSelector complex;
    while (true) {
      auto compound = read_compound();
      if (!compound) return std::nullopt;
      complex.compounds.push_back(std::move(*compound));
      // White space followed by another compound is the descendant combinator; before a comma
      // or the end it is only spacing.
      if (!skip_white_space() || at_end() || peek() == ',') return complex;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// ------------------------------------------------------------------ matching one element

// The class attribute is a set of names separated by ASCII white space.
bool has_class(std::string_view class_list, std::string_view name, bool ignore_case) {
  // Splits on white space and skips empty pieces, so "a  b" contains "b". In quirks mode the
  // comparison ignores ASCII case.
  std::size_t pos = 0;
  while (pos < class_list.size()) {
    while (pos < class_list.size() && is_css_white_space(class_list[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < class_list.size() && !is_css_white_space(class_list[pos])) ++pos;
    const std::string_view candidate = class_list.substr(start, pos - start);
    if (!candidate.empty() &&
        (ignore_case ? equals_ignoring_case(candidate, name) : candidate == name))
      return true;
  }
  return false;
}

bool matches(const CompoundSelector& compound, const Element& element, bool quirks) {
  // In an HTML document, names of HTML elements and their attributes match in any case.
  const bool html = element.is_html();
  // For HTML elements the selector's type is lowercased before the exact comparison, so "DIV" and
  // "div" select alike; other elements compare as written.
  if (compound.type &&
      element.name() != (html ? ascii_lowercase(*compound.type) : *compound.type))
    return false;
  if (!compound.ids.empty()) {
    const auto id = element.attribute("id");
    if (!id) return false;
    // Each wanted id must equal the one id attribute, so "#a#b" can match only when both names are
    // equal (ignoring case in quirks mode).
    for (const std::string& wanted : compound.ids)
      if (quirks ? !equals_ignoring_case(*id, wanted) : *id != wanted) return false;
  }
  if (!compound.classes.empty()) {
    const auto class_list = element.attribute("class");
    if (!class_list) return false;
    for (const std::string& wanted : compound.classes)
      if (!has_class(*class_list, wanted, quirks)) return false;
  }
  for (const AttributeTest& test : compound.attributes) {
    const auto value = element.attribute(html ? ascii_lowercase(test.name) : test.name);
    // The value comparison is exact and case-sensitive in every mode; only the attribute name is
    // lowercased for HTML elements.
    if (!value || (test.value && *value != *test.value)) return false;
  }
  return true;
}

}  // namespace

std::optional<Selector> parse_selector(std::string_view text) {
  return SelectorReader(text).read();
}

Selector static_selector(std::string_view text) {
  auto selector = parse_selector(text);
  // A selector written into the program that does not parse is a fault of the program.
  if (!selector) throw std::logic_error("static selector");
  return std::move(*selector);
}

void for_each_match(const Document& document, const Selector& selector,
                    const std::function<Walk(const Element&)>& visit) {
  const bool quirks = document.quirks_mode();
  const std::size_t members = selector.group.size();
  // progress[depth * members + i]: how many of member i's ancestor compounds (all but its last)
  // are matched, in order, by the open element at that depth and its ancestors. Taking the
  // highest ancestor that fits each compound never misses a match, so one number suffices.
  std::vector<std::size_t> progress;
  document.walk_elements([&](const Element& element, std::size_t depth) {
    // Entries at this depth are rewritten before any child reads them; resizing drops those left
    // by closed deeper elements.
    progress.resize((depth + 1) * members);
    bool matched = false;
    for (std::size_t i = 0; i < members; ++i) {
      const auto& compounds = selector.group[i].compounds;
      // Assumes each member has at least one compound, which read_compound's refusal of empty
      // compounds ensures.
      const std::size_t ancestors = compounds.size() - 1;
      // Example "div p" (one member, one ancestor): html and body keep 0, a div raises 0 to 1, and
      // a p below it finds above == 1, so it is tested against p and reported.
      const std::size_t above = depth == 0 ? 0 : progress[(depth - 1) * members + i];
      std::size_t own = above;
      if (above == ancestors) {
        matched = matched || matches(compounds[ancestors], element, quirks);
      } else if (matches(compounds[above], element, quirks)) {
        ++own;
      }
      progress[depth * members + i] = own;
    }
    // An element with no match is always walked into; a matched one lets visit choose.
    return matched ? visit(element) : Walk::into;
  });
}

std::optional<Element> select_first(const Document& document, const Selector& selector) {
  std::optional<Element> first;
  for_each_match(document, selector, [&](const Element& element) {
    // The element is copied out before the walk stops, so it is still returned after the walk
    // ends.
    first = element;
    return Walk::stop;
  });
  return first;
}

}  // namespace velmoran::html
