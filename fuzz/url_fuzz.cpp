// The address parser on any text, alone and against a base, and its serialization read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto base = velmoran::url::parse("https://velmoran.ru/a/b?c#d");
  if (const auto alone = velmoran::url::parse(text)) {
    (void)alone->origin();
    (void)velmoran::url::parse(alone->href());
  }
  if (const auto relative = velmoran::url::parse(text, &*base)) (void)relative->href();
  return 0;
}
