// How the runtime archive's link check scales with the length of the link targets. It checks
// 800 links whose targets are 40 characters long (the baseline) and 800 whose targets are 100
// times longer, and prints the time per target character of each and their ratio: near 1 means
// the check grows with the targets' length, not with its square.
//
//   bench_link_check [links]   (default 800)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/runtime_unpack_rules.h"

namespace {

// `links` links in one folder, each to a file as deep in the tree as its length allows.
velmoran::game::PlacedLinks placed(int links, std::size_t target_length) {
  velmoran::game::PlacedLinks placed;
  for (int i = 0; i < links; ++i) {
    std::string target;
    while (target.size() + 3 <= target_length) target += "d/";
    target += "f";
    placed.add("lib/link" + std::to_string(i), target);
  }
  return placed;
}

double seconds_per_char(int links, std::size_t target_length, int rounds) {
  const velmoran::game::PlacedLinks links_placed = placed(links, target_length);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (!links_placed.all_inside()) std::abort();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds / (static_cast<double>(links) * static_cast<double>(target_length) * rounds);
}

}  // namespace

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::atoi(argv[1]) : 800;
  if (links <= 0) return 1;
  const double short_targets = seconds_per_char(links, 40, 100);
  const double long_targets = seconds_per_char(links, 4000, 1);
  std::printf("%d links  40-char targets %.2f ns/char  4000-char targets %.2f ns/char  "
              "ratio %.2f\n",
              links, short_targets * 1e9, long_targets * 1e9, long_targets / short_targets);
  return 0;
}
