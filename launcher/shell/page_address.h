// The one reading of an address of the embedded page. The window's navigation filter, the asset
// handler and the bridge's check of the calling page all ask it, so the window never accepts an
// address that the handler would not serve (a blank window), nor the other way round.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmoran::shell {

// The asset key that `address` names ("/index.html" for the bare origin), or none unless the
// address is exactly velmoran://localhost: no user name or password, no port. Query and
// fragment are the page's own business and do not change the key.
std::optional<std::string> page_asset_path(std::string_view address);

}  // namespace velmoran::shell
