// Every fallible operation answers either its value or the finished Russian message for the
// player. Exceptions are kept for broken invariants, which end the process.
#pragma once

#include <expected>
#include <string>

namespace velmoran {

template <class T>
using Result = std::expected<T, std::string>;

// A success that carries no value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace velmoran
