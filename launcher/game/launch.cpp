#include "game/launch.h"

#include <string.h>

#include <array>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/io_error.h"
#include "game/launch_command.h"
#include "game/runtime_unpack.h"
#include "game/safe_path.h"
#include "os/process.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> NATIVES_FOLDERS = {"java", "jna", "lwjgl", "netty"};

// The watcher keeps only the status: the rest of the game context is of no use to it, and the
// download client must not be dropped last by a thread that may outlive the launcher's exit.
void watch_game_process(pid_t pid, std::shared_ptr<SharedGameStatus> status) {
  const auto exit_code = os::wait_for_exit(pid);
  if (exit_code == 0) {
    status->set(GamePhase::ready, GAME_CLOSED);
  } else {
    status->set(GamePhase::error, GAME_FAILED);
  }
}

// Wipes the key's copies in the spawn request once the child has its own environment.
struct WipedOnExit {
  os::ProcessSpec& spec;
  ~WipedOnExit() {
    for (auto& [name, value] : spec.extra_environment) explicit_bzero(value.data(), value.size());
  }
};

Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail(io_error_message(BUILD_FILES_ERROR, error));
  return {};
}

template <class Record>
const Record& guaranteed_entry(const PlatformMap<Record>& map, std::string_view platform) {
  const Record* entry = platform_entry(map, platform);
  // The manifest validation refuses a manifest without this platform's entries.
  if (entry == nullptr) throw std::logic_error("validated manifest lacks the platform entry");
  return *entry;
}

// Steps from "starting" to the running process; every failure is the launch's message.
Result<pid_t> start_game(const GameContext& game, const Manifest& manifest,
                         const Preferences& preferences, const LaunchTicket& ticket,
                         std::string_view platform) {
  const fs::path& instance = game.instance_folder;
  const Runtime& runtime = guaranteed_entry(manifest.runtime, platform);
  auto runtime_folder = safe_build_path(instance, runtime.directory);
  if (!runtime_folder) return fail(runtime_folder.error());
  auto java = find_java(*runtime_folder);
  if (!java) return fail(java.error());
  const Launch& launch = guaranteed_entry(manifest.launch, platform);

  for (const auto name : NATIVES_FOLDERS) {
    if (auto made = create_folder(instance / ".natives" / name); !made) return fail(made.error());
  }
  auto classpath = build_classpath(instance, launch.classpath);
  if (!classpath) return fail(classpath.error());
  const auto placeholders =
      launch_placeholders(ticket.player_name, instance, manifest, join_classpath(*classpath));
  auto arguments = java_arguments(launch, placeholders, preferences.ram_gb);
  if (!arguments) return fail(arguments.error());

  const fs::path log_path = instance / GAME_LOG;
  if (auto made = create_folder(log_path.parent_path()); !made) return fail(made.error());
  auto log = os::open_log_file(log_path);
  if (!log) return fail(io_error_message(BUILD_FILES_ERROR, log.error()));

  os::ProcessSpec spec;
  spec.program = std::move(*java);
  spec.arguments = std::move(*arguments);
  // Made in place: pairs from a braced list would be copied out of temporaries that are freed
  // with the key's text still in them.
  spec.extra_environment.reserve(2);
  spec.extra_environment.emplace_back("VELMORAN_CERTIFICATE", ticket.certificate);
  spec.extra_environment.emplace_back("VELMORAN_PRIVATE_KEY", ticket.private_key_text);
  spec.working_folder = instance;
  spec.output_fd = log->get();
  const WipedOnExit wiped{spec};
  auto pid = os::start_detached_process(spec);
  // The system's reason is dropped: the player can do nothing with it.
  if (!pid) return fail(std::string(JAVA_START_ERROR));
  return *pid;  // our handle of the log closes here; the game has its own
}

}  // namespace

Result<GameStatus> launch_game(GameContext& game, const Preferences& preferences,
                               const LaunchTicket& ticket, const SyncSettings& settings) {
  if (!is_valid_player_name(ticket.player_name)) return fail(std::string(BAD_PLAYER_NAME));
  const auto held = game.operation_lock->try_lock();
  if (!held) return fail("Клиент уже занят.");
  if (game.status->snapshot().phase == GamePhase::running) return fail("Minecraft уже запущен.");

  auto failed = [&](const std::string& message) {
    game.status->set(GamePhase::error, message);
    return fail(message);
  };
  auto manifest = sync_build(game, preferences, settings);
  if (!manifest) return failed(manifest.error());
  game.status->set(GamePhase::starting, "Запускаем Minecraft…");
  auto pid = start_game(game, *manifest, preferences, ticket, settings.platform);
  if (!pid) return failed(pid.error());
  game.status->set(GamePhase::running, "Minecraft запущен.");
  // Never joined: the game may outlive the launcher, and so may this wait.
  std::thread(watch_game_process, *pid, game.status).detach();
  return game.status->snapshot();
}

}  // namespace velmoran::game
