#include "main/page_origin.h"

#include "shell/shell.h"

namespace velmoran::main {

bool is_trusted_origin(const url::Url& address) {
  return address.scheme == shell::PAGE_SCHEME && address.host && *address.host == shell::PAGE_HOST;
}

bool navigation_filter(std::string_view address) {
  const auto parsed = url::parse(address);
  return parsed && is_trusted_origin(*parsed);
}

}  // namespace velmoran::main
