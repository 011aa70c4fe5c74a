// A launcher that starts the game and is then killed together with its whole process group, as
// a closed terminal or a crash would end it. Prints "pid N" for the started Java process first.
//
//   launch_probe SETTINGS CA_FILE MANIFEST_URL SIGNATURE_URL BUILD_KEY PLAYER KEY_TEXT
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "game/launch.h"
#include "launch_site.h"
#include "net/download_client.h"

namespace {

// The first child of this process, read from /proc: the game, the only child it makes.
std::string first_child() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream children(task.path() / "children");
    std::string pid;
    if (children >> pid) return pid;
  }
  return "none";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) return 2;
  setpgid(0, 0);  // a group of its own, so the kill below reaches only this launcher
  if (!velmoran::net::init_network()) return 3;
  auto game = velmoran::game::create_game_context(argv[1],
                                                  velmoran::test::test_download_settings(argv[2]));
  if (!game) return 4;
  velmoran::game::SyncSettings sync;
  sync.manifest_url = argv[3];
  sync.signature_url = argv[4];
  sync.config_text = velmoran::test::config_text_with_key(argv[5]);
  sync.platform = "linux";
  const velmoran::game::LaunchTicket ticket{argv[6], "probe-certificate", argv[7]};
  const auto launched = velmoran::game::launch_game(*game, velmoran::Preferences{}, ticket, sync);
  if (!launched) {
    std::printf("error %s\n", launched.error().c_str());
    return 5;
  }
  std::printf("pid %s\n", first_child().c_str());
  std::fflush(stdout);
  kill(0, SIGKILL);
  return 6;
}
