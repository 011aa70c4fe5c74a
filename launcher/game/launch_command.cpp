/*
 * Builds the pieces of a Java game command line from the manifest and the player's settings.
 * build_classpath resolves each entry under the instance folder, and join_classpath makes one
 * string of them. That string becomes the classpath value of launch_placeholders, so the
 * placeholders can only be built after the class path is joined. java_arguments then expands every
 * manifest item against those placeholders and puts the launcher's own heap options before the
 * main class.
 */
#include "game/launch_command.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/identity.h"
#include "crypto/digest.h"
#include "game/safe_path.h"

namespace velmoran::game {
namespace {

constexpr std::string_view ASSET_INDEXES = "assets/indexes/";
constexpr std::array<std::string_view, 4> HEAP_PREFIXES = {"-Xmx", "-Xms", "-XX:MaxHeapSize=",
                                                           "-XX:InitialHeapSize="};

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The final segment without its extension; a leading "." starts a name, not an extension.
// "", "." and ".." have none.
std::optional<std::string> file_stem(std::string_view path) {
  // Only the last segment counts, and only its last dot: "a/b.tar.gz" gives "b.tar", "a/.cfg"
  // gives ".cfg", and "a/" gives none.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();  // the value is not searched again for the same name
  }
}

}  // namespace

bool is_valid_player_name(std::string_view name) {
  // Sizes are in bytes, so a name with any non-ASCII character fails the byte test.
  return name.size() >= 3 && name.size() <= 16 && std::ranges::all_of(name, is_name_byte);
}

std::string offline_player_uuid(std::string_view name) {
  auto bytes = crypto::md5("OfflinePlayer:" + std::string(name));
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x30);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  // Each byte gives two digits, high nibble first, so 0xA7 becomes "a7" and the 16 MD5 bytes fill
  // the 32 reserved characters.
  for (const unsigned char byte : bytes) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0x0F]);
  }
  return text;
}

std::string assets_index_name(const Manifest& manifest) {
  const auto first = std::ranges::find_if(
      manifest.files, [](const PackFile& file) { return file.path.starts_with(ASSET_INDEXES); });
  if (first == manifest.files.end()) return manifest.minecraft;
  // With "assets/indexes/5.json" first, the name is "5"; a matching path with an empty last
  // segment, such as "assets/indexes/" itself, falls back to the Minecraft version.
  return file_stem(first->path).value_or(manifest.minecraft);
}

PlaceholderMap launch_placeholders(std::string_view player_name,
                                   const std::filesystem::path& instance_folder,
                                   const Manifest& manifest, std::string classpath) {
  return {
      {"auth_player_name", std::string(player_name)},
      {"auth_uuid", offline_player_uuid(player_name)},
      {"auth_access_token", "0"},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"version_name", "Velmoran-" + manifest.minecraft},
      {"version_type", "release"},
      {"game_directory", instance_folder.string()},
      {"assets_root", (instance_folder / "assets").string()},
      {"assets_index_name", assets_index_name(manifest)},
      {"natives_directory", (instance_folder / ".natives").string()},
      {"launcher_name", "Velmoran"},
      {"launcher_version", std::string(PRODUCT_VERSION)},
      {"classpath", std::move(classpath)},
  };
}

Result<std::string> expand_launch_argument(const PlaceholderMap& placeholders,
                                           std::string_view text) {
  std::string expanded(text);
  // Each name is replaced over the whole text, values already inserted included, so a value
  // holding "${" from an earlier name is met by later names and, if it is still there, by the
  // check below.
  for (const auto& [name, value] : placeholders) replace_all(expanded, "${" + name + "}", value);
  // An unknown name and a literal "${" inside a value, such as a folder path, both end here.
  if (expanded.find("${") != std::string::npos) return fail(std::string(UNKNOWN_LAUNCH_PARAMETER));
  return expanded;
}

Result<std::vector<std::string>> build_classpath(const std::filesystem::path& instance_folder,
                                                 const std::vector<std::string>& classpath) {
  std::vector<std::string> entries;
  entries.reserve(classpath.size());
  for (const auto& relative : classpath) {
    auto joined = safe_build_path(instance_folder, relative);
    if (!joined) return fail(joined.error());
    entries.push_back(joined->string());
  }
  return entries;
}

std::string join_classpath(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Separators go only between entries: ["a", "b"] gives "a:b", and an empty list gives an empty
    // string.
    if (i != 0) joined.push_back(CLASSPATH_SEPARATOR);
    joined += entries[i];
  }
  return joined;
}

bool is_heap_argument(std::string_view raw) {
  return std::ranges::any_of(HEAP_PREFIXES,
                             [raw](std::string_view prefix) { return raw.starts_with(prefix); });
}

std::string max_heap_argument(uint64_t ram_gb) {
  // Settings 0, 8 and 64 give "-Xmx1G", "-Xmx8G" and "-Xmx32G".
  return "-Xmx" + std::to_string(std::clamp<uint64_t>(ram_gb, 1, MAX_JAVA_HEAP_GB)) + "G";
}

Result<std::vector<std::string>> java_arguments(const Launch& launch,
                                                const PlaceholderMap& placeholders,
                                                uint64_t ram_gb) {
  std::vector<std::string> arguments = {"-XX:+UseG1GC", "-XX:+UseStringDeduplication",
                                        "-Dfile.encoding=UTF-8"};
  auto add_expanded = [&](const std::string& raw) -> Status {
    auto expanded = expand_launch_argument(placeholders, raw);
    if (!expanded) return fail(expanded.error());
    arguments.push_back(std::move(*expanded));
    return {};
  };
  for (const auto& raw : launch.jvm) {
    // Dropping the manifest's heap items leaves the two lines below as the only heap settings on
    // the command line.
    if (is_heap_argument(raw)) continue;
    if (auto added = add_expanded(raw); !added) return fail(added.error());
  }
  arguments.push_back("-Xms512M");
  arguments.push_back(max_heap_argument(ram_gb));
  // Items before the main class go to the JVM and items after it go to the game; the main class
  // itself is not expanded.
  arguments.push_back(launch.main_class);
  for (const auto& raw : launch.game) {
    if (auto added = add_expanded(raw); !added) return fail(added.error());
  }
  return arguments;
}

}  // namespace velmoran::game
