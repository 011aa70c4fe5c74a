#include "shell/page_address.h"

#include "shell/shell.h"
#include "url/url.h"

namespace velmoran::shell {

std::optional<std::string> page_asset_path(std::string_view address) {
  const auto parsed = url::parse(address);
  // A user name or a port would make a second spelling of the origin, one the page's scripts,
  // its security policy and the bridge's script injection never name.
  if (!parsed || parsed->scheme != PAGE_SCHEME || parsed->host != PAGE_HOST ||
      parsed->has_credentials() || parsed->port || parsed->opaque_path) {
    return std::nullopt;
  }
  std::string path = parsed->pathname();
  if (path.empty() || path == "/") path = "/index.html";
  return path;
}

}  // namespace velmoran::shell
