// Which addresses the window may show: only the embedded page, velmoran://localhost, read the
// way the asset handler reads it (shell/page_address.h). The other form a web view shell may
// use, http(s)://velmoran.localhost, is a real loopback name here, so any local server could
// answer it and drive the bridge: it is refused.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace velmoran::main {

// The window's navigation filter: the address as the web view hands it over.
bool navigation_filter(std::string_view address);

}  // namespace velmoran::main
