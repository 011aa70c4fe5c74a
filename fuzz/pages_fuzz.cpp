// Site pages read in this process by the functions the page-reading helper runs, without
// starting a helper per input, so a run covers thousands of pages instead of a few hundred.
// Whatever the page, the name read keeps its limits. The helper itself, confinement and all,
// is the pages_helper target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/page_reader.h"
#include "common/ascii.h"
#include "page_facts_check.h"

namespace {

// Debian's gumbo keeps its assertions, and this markup trips one: a `select` element in SVG or
// MathML content inside a table, an HTML select in that content's HTML island (title, desc,
// foreignObject, mi, annotation-xml) and then a table tag, as in
// `<table><svg><select><title><select><table>`: node_qualified_tag_is aborts the process. The
// launcher survives it in the helper; in this process it would end the run. So the pages that
// can hold it are left out here: they need a table, SVG or MathML and two select start tags,
// and none of those tags can be written without its name's letters (any case) after the `<`.
bool may_trip_parser_assertion(std::string_view page) {
  const std::string lower = velmoran::ascii_lowercase(page);
  const auto first_select = lower.find("<select");
  return first_select != std::string::npos &&
         lower.find("<select", first_select + 1) != std::string::npos &&
         lower.find("<table") != std::string::npos &&
         (lower.find("<svg") != std::string::npos || lower.find("<math") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto base = velmoran::url::parse("https://velmoran.ru");
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  if (may_trip_parser_assertion(page)) return -1;  // -1: not kept in the corpus either
  const auto facts = velmoran::auth::read_page_facts(page, *base);
  require_facts_within_limits(facts);
  return 0;
}
