// Site pages as the launcher reads them: in the confined helper, which this program also is
// (started again under the helper's name), a process per page, so a few hundred pages a run.
// Whatever the page does to the helper, the caller gets facts that keep their limits. The
// reading itself, in process and much faster, is the pages target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/page_reader.h"
#include "page_facts_check.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (velmoran::auth::is_page_reader_call(*argc, *argv)) {
    std::exit(velmoran::auth::run_page_reader(*argc, *argv));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto base = velmoran::url::parse("https://velmoran.ru");
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  static velmoran::auth::PageReader reader;
  const auto facts = reader.read(page, *base);
  require_facts_within_limits(facts);
  return 0;
}
