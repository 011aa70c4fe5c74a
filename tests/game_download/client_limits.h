// The download client's two time limits as a test case chooses them. Only the limit a case is
// about is short, and only against a peer that stalls far longer than it; the other stays at a
// value no loaded machine reaches, so a case counts exactly the requests its server scripted.
#pragma once

#include <chrono>

#include "net/download_client.h"

namespace velmoran::test {

struct ClientLimits {
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  std::chrono::milliseconds read = std::chrono::seconds(30);

  void apply_to(net::DownloadSettings& settings) const {
    settings.connect_timeout = connect;
    settings.read_timeout = read;
  }
};

inline constexpr ClientLimits GENEROUS_LIMITS{};
// For a peer that never completes a connection, or never sends a byte of its answer: nothing
// the case could receive comes in time, so the limit it trips can be as short as it likes.
inline constexpr ClientLimits SHORT_CONNECT_LIMIT{.connect = std::chrono::milliseconds(100)};
inline constexpr ClientLimits SHORT_READ_LIMIT{.read = std::chrono::milliseconds(100)};
// For a case where one attempt stalls and the next must come through: a gap of a second
// between two pieces of a loopback transfer is the stall, never the machine.
inline constexpr ClientLimits READ_LIMIT_OF_A_SECOND{.read = std::chrono::seconds(1)};

}  // namespace velmoran::test
