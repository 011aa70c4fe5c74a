// Site pages as the launcher reads them: in the confined helper, which this program also is
// (started again under the helper's name). Whatever the page does to the helper, the caller
// gets facts that keep their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/page_reader.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (velmoran::auth::is_page_reader_call(*argc, *argv)) {
    std::exit(velmoran::auth::run_page_reader(*argc, *argv));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static const auto base = velmoran::url::parse("https://velmoran.ru");
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  const auto facts = velmoran::auth::read_page_apart(page, *base);
  if (facts.account) {
    const std::string& name = facts.account->name;
    if (name.empty() || velmoran::auth::first_chars(name, velmoran::auth::MAX_PLAYER_NAME_CHARS)
                            .size() != name.size()) {
      std::abort();
    }
  }
  return 0;
}
