// A launcher in a process of its own that starts the game, as the program's entry leaves a
// process: with the signal handling its parent gave it put right first. Then, by MODE:
//   killed-with-group  prints "pid N" for the started Java process and is killed together with
//                      its whole process group, as a closed terminal or a crash would end it;
//   until-exit         waits for the game to end and prints "ended PHASE MESSAGE".
//
//   launch_probe MODE SETTINGS CA_FILE MANIFEST_URL SIGNATURE_URL BUILD_KEY PLAYER KEY_TEXT
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "game/launch.h"
#include "launch_site.h"
#include "net/download_client.h"
#include "os/system.h"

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
  if (argc != 9) return 2;
  const std::string_view mode = argv[1];
  if (mode != "killed-with-group" && mode != "until-exit") return 2;
  velmoran::os::reset_inherited_signals();
  setpgid(0, 0);  // a group of its own, so the kill below reaches only this launcher
  if (!velmoran::net::init_network()) return 3;
  auto game = velmoran::game::create_game_context(argv[2],
                                                  velmoran::test::test_download_settings(argv[3]));
  if (!game) return 4;
  velmoran::game::SyncSettings sync;
  sync.manifest_url = argv[4];
  sync.signature_url = argv[5];
  sync.config_text = velmoran::test::config_text_with_key(argv[6]);
  sync.platform = "linux";
  const velmoran::game::LaunchTicket ticket{argv[7], "probe-certificate", argv[8]};
  const auto launched = velmoran::game::launch_game(*game, velmoran::Preferences{}, ticket, sync);
  if (!launched) {
    std::printf("error %s\n", launched.error().c_str());
    return 5;
  }
  if (mode == "until-exit") {
    const auto ended =
        velmoran::test::wait_while_phase(*game->status, velmoran::game::GamePhase::running);
    std::printf("ended %s %s\n", std::string(velmoran::game::phase_name(ended.phase)).c_str(),
                ended.message.c_str());
    return 0;
  }
  std::printf("pid %s\n", first_child().c_str());
  std::fflush(stdout);
  kill(0, SIGKILL);
  return 6;
}
