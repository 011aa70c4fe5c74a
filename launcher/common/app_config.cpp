/*
 * Pulls the updater section out of the configuration text, parsing the text afresh on each call.
 * Both readers walk plugins, then updater, then pubkey or endpoints with find_member, which
 * answers null as soon as a level is missing or is not an object.
 */
#include "common/app_config.h"

#include <initializer_list>

#include "common/json_reader.h"

namespace velmoran {
namespace {

// The member reached by following `names` from `root`; none as soon as a level is not an
// object or lacks the name. Of repeated names the last counts, as in a map.
const json::Value* find_member(const json::Value& root,
                               std::initializer_list<std::string_view> names) {
  // An empty list of names answers the root itself.
  const json::Value* current = &root;
  for (const auto name : names) {
    if (!current->is<json::Object>()) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& [key, value] : current->get<json::Object>()) {
      // No break here: in {"a":1,"a":2} the scan ends on the second member, so the last duplicate
      // wins.
      if (key == name) found = &value;
    }
    if (found == nullptr) return nullptr;
    current = found;
  }
  return current;
}

}  // namespace

std::expected<std::string, ConfigKeyProblem> read_updater_pubkey(std::string_view config_text) {
  const auto root = json::parse(config_text);
  if (!root) return std::unexpected(ConfigKeyProblem::not_json);
  const json::Value* key = find_member(*root, {"plugins", "updater", "pubkey"});
  if (key == nullptr || !key->is<std::string>()) {
    return std::unexpected(ConfigKeyProblem::missing);
  }
  return key->get<std::string>();
}

std::optional<UpdaterConfig> read_updater_config(std::string_view config_text) {
  const auto root = json::parse(config_text);
  if (!root) return std::nullopt;
  const json::Value* endpoints = find_member(*root, {"plugins", "updater", "endpoints"});
  const json::Value* pubkey = find_member(*root, {"plugins", "updater", "pubkey"});
  // Both members are required; an empty endpoints array is accepted and gives no endpoints.
  if (endpoints == nullptr || !endpoints->is<json::Array>()) return std::nullopt;
  if (pubkey == nullptr || !pubkey->is<std::string>()) return std::nullopt;
  UpdaterConfig config;
  for (const auto& endpoint : endpoints->get<json::Array>()) {
    // A single non-string entry rejects the whole section rather than being skipped.
    if (!endpoint.is<std::string>()) return std::nullopt;
    config.endpoints.push_back(endpoint.get<std::string>());
  }
  config.pubkey = pubkey->get<std::string>();
  return config;
}

}  // namespace velmoran
