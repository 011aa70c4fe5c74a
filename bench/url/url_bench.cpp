// What parsing a build file's address costs next to the least any reader of it must do: cut the
// same string into scheme, host and path segments with std::string::find and copy the pieces.
// Prints the median time per address of each and the median of the rounds' ratios.
//
//   url_bench [addresses]   (default 30000, the most files a build may list)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

constexpr int ROUNDS = 31;

// Shaped like the addresses of a real build: a CDN host, the build's folder, Maven-style library
// paths of varying depth, now and then an upper-case scheme or host, a query or an escape.
std::vector<std::string> build_addresses(std::size_t count) {
  static constexpr const char* GROUPS[] = {"org/example", "net/fabricmc", "com/google/code/gson",
                                           "io/netty", "org/lwjgl", "it/unimi/dsi"};
  std::vector<std::string> addresses;
  addresses.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string artifact = "lib" + std::to_string(i % 997);
    const std::string version = "1." + std::to_string(i % 13) + "." + std::to_string(i % 7);
    std::string address = i % 50 == 0 ? "HTTPS://CDN.Velmoran.ru/" : "https://cdn.velmoran.ru/";
    address += "minigame/libraries/";
    address += GROUPS[i % std::size(GROUPS)];
    address += "/" + artifact + "/" + version + "/" + artifact + "-" + version;
    address += i % 10 == 0 ? "-natives-linux.jar" : ".jar";
    if (i % 100 == 0) address += "?v=" + std::to_string(i);
    if (i % 250 == 0) address += "&name=%D0%BC%D0%B8%D1%80";
    addresses.push_back(std::move(address));
  }
  return addresses;
}

struct Pieces {
  std::string scheme, host;
  std::vector<std::string> segments;
};

// The baseline: no validation, no lower-casing, no escaping; only finding and copying.
Pieces naive_split(const std::string& address) {
  Pieces pieces;
  const auto scheme_end = address.find("://");
  pieces.scheme = address.substr(0, scheme_end);
  const auto host_start = scheme_end + 3;
  auto slash = address.find('/', host_start);
  pieces.host = address.substr(host_start, slash - host_start);
  while (slash != std::string::npos) {
    const auto next = address.find('/', slash + 1);
    pieces.segments.push_back(address.substr(slash + 1, next - slash - 1));
    slash = next;
  }
  return pieces;
}

double seconds_for(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30000;
  if (count == 0) return 2;
  const auto addresses = build_addresses(count);

  // Every address must parse, or the timing would measure the refusal path instead.
  for (const auto& address : addresses) {
    const auto parsed = velmoran::url::parse(address);
    if (!parsed || parsed->scheme != "https" || parsed->host != "cdn.velmoran.ru") {
      std::fprintf(stderr, "did not parse as expected: %s\n", address.c_str());
      return 1;
    }
  }

  // The two alternate round by round, so that a change in the machine's load between rounds
  // (other programs, frequency) falls on both alike; each round's own ratio is kept as well.
  std::size_t sink = 0;  // keeps the compiler from dropping the work
  std::vector<double> baseline, measured, ratios;
  for (int round = 0; round < ROUNDS; ++round) {
    baseline.push_back(seconds_for([&] {
      for (const auto& address : addresses) sink += naive_split(address).segments.size();
    }));
    measured.push_back(seconds_for([&] {
      for (const auto& address : addresses) sink += velmoran::url::parse(address)->path.size();
    }));
    ratios.push_back(measured.back() / baseline.back());
  }
  const double per_address = 1e9 / static_cast<double>(count);
  std::printf("%zu build addresses, median of %d alternating rounds\n", count, ROUNDS);
  std::printf("naive find-and-copy split %8.1f ns/address   url::parse %8.1f ns/address   "
              "ratio %.2f\n",
              median(baseline) * per_address, median(measured) * per_address, median(ratios));
  return sink == 0 ? 1 : 0;
}
