// The Java command line of a game start, made from the verified manifest and the player's
// choices: the player-name rule, the offline identifier, the placeholders of the launch section,
// the class path and the argument list. Pure functions over values (build_classpath only reads
// the file system for its link test); any thread, no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "game/manifest.h"

namespace velmoran::game {

// The largest heap the launcher asks for, in GiB, whatever the settings say.
inline constexpr uint64_t MAX_JAVA_HEAP_GB = 32;
// Joins class-path entries for the Java of this platform.
inline constexpr char CLASSPATH_SEPARATOR = ':';

inline constexpr std::string_view BAD_PLAYER_NAME =
    "Для Minecraft нужен ник из 3–16 латинских букв, цифр или знака _. Проверь ник в профиле "
    "сайта.";
inline constexpr std::string_view UNKNOWN_LAUNCH_PARAMETER =
    "Неизвестный параметр запуска клиента.";

// 3 to 16 bytes, each a Latin letter, a digit or "_": the only names the game server accepts.
bool is_valid_player_name(std::string_view name);

// The identifier the game gives a player of this name when it plays without a Mojang account:
// MD5 of "OfflinePlayer:" + name with the version-3 and variant bits set, 32 lower-case hex
// digits without hyphens.
std::string offline_player_uuid(std::string_view name);

// Placeholder name (without "${" and "}") to value, applied in this order.
using PlaceholderMap = std::vector<std::pair<std::string, std::string>>;

// The stem of the first file of the whole list (any platform, any option) under
// "assets/indexes/", or the manifest's Minecraft version when there is none or it has no stem.
std::string assets_index_name(const Manifest& manifest);

// The launch's fourteen placeholders. Paths are passed as the system's bytes of the path, so
// the game opens exactly the folders the launcher made.
PlaceholderMap launch_placeholders(std::string_view player_name,
                                   const std::filesystem::path& instance_folder,
                                   const Manifest& manifest, std::string classpath);

// Replaces every "${name}" of each entry in turn; a text that still holds "${" afterwards is
// refused with UNKNOWN_LAUNCH_PARAMETER.
Result<std::string> expand_launch_argument(const PlaceholderMap& placeholders,
                                           std::string_view text);

// Each class-path entry joined under the instance folder through safe_build_path; the first
// unsafe entry ends the list with its message.
Result<std::vector<std::string>> build_classpath(const std::filesystem::path& instance_folder,
                                                 const std::vector<std::string>& classpath);

std::string join_classpath(const std::vector<std::string>& entries);

// True for a manifest JVM item that sets the heap (the launcher sets it from the settings):
// "-Xmx", "-Xms", "-XX:MaxHeapSize=", "-XX:InitialHeapSize=" as a case-sensitive prefix.
bool is_heap_argument(std::string_view raw);

// "-Xmx<N>G" with N the setting clamped to 1..MAX_JAVA_HEAP_GB.
std::string max_heap_argument(uint64_t ram_gb);

// Everything after the program: the fixed JVM options, the manifest's JVM items without heap
// items, the heap, the main class as written, then the game items. The first item that cannot
// be expanded ends the list with its message.
Result<std::vector<std::string>> java_arguments(const Launch& launch,
                                                const PlaceholderMap& placeholders,
                                                uint64_t ram_gb);

}  // namespace velmoran::game
