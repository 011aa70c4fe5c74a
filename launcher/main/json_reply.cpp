#include "main/json_reply.h"

#include <map>
#include <string_view>
#include <vector>

namespace velmoran::main {
namespace {

nlohmann::json scalar_value(const json::Value& value) {
  if (value.is<bool>()) return value.get<bool>();
  if (value.is<uint64_t>()) return value.get<uint64_t>();
  if (value.is<json::NegativeInteger>()) return value.get<json::NegativeInteger>().value;
  if (value.is<json::Real>()) return value.get<json::Real>().value;
  if (value.is<std::string>()) return value.get<std::string>();
  return nullptr;
}

}  // namespace

// Iterative, so that nesting never costs stack: the reader has capped the depth already, and
// this keeps the copy free of recursion all the same.
nlohmann::json reply_value(const json::Value& value) {
  struct Pending {
    const json::Value* source;
    nlohmann::json* target;
  };
  nlohmann::json root;
  std::vector<Pending> pending{{&value, &root}};
  while (!pending.empty()) {
    const Pending next = pending.back();
    pending.pop_back();
    if (next.source->is<json::Array>()) {
      const auto& items = next.source->get<json::Array>();
      *next.target = nlohmann::json::array();
      for (std::size_t i = 0; i < items.size(); ++i) next.target->push_back(nullptr);
      for (std::size_t i = 0; i < items.size(); ++i) pending.push_back({&items[i], &(*next.target)[i]});
    } else if (next.source->is<json::Object>()) {
      *next.target = nlohmann::json::object();
      std::map<std::string_view, const json::Value*> last;  // of a repeated key, the last value
      for (const auto& [key, member] : next.source->get<json::Object>()) last[key] = &member;
      for (const auto& [key, member] : last) {
        pending.push_back({member, &(*next.target)[std::string(key)]});
      }
    } else {
      *next.target = scalar_value(*next.source);
    }
  }
  return root;
}

}  // namespace velmoran::main
