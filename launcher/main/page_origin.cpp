/*
 * A navigation passes only when the page asset lookup resolves it.
 */
#include "main/page_origin.h"

#include "shell/page_address.h"

namespace velmoran::main {

bool navigation_filter(std::string_view address) {
  return shell::page_asset_path(address).has_value();
}

}  // namespace velmoran::main
