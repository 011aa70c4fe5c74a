// Values read by the strict reader, written again as a reply: objects come out with their
// members in ascending byte order of the keys, and of a repeated key the last value stays.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "common/json_reader.h"

namespace velmoran::main {

nlohmann::json reply_value(const json::Value& value);

}  // namespace velmoran::main
