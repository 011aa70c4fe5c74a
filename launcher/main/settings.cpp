/*
 * Keeps the player's preferences in settings.json and keeps them inside memory bounds derived from
 * physical memory. Loading creates the folders and starts from the defaults. A missing file gets
 * the defaults written, and a damaged or out-of-range file is copied to a timestamped backup
 * before the defaults replace it. Every write goes through replace_file, so the file at the target
 * name is either the old one or the new one. save_settings keeps the rule that the context's
 * preferences always pass validation.
 */
#include "main/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "game/game_context.h"
#include "os/file_io.h"

namespace velmoran::main {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SAVE_FAILED = "Не удалось сохранить настройки.";

Result<Mods> mods_from_value(const json::Value& value) {
  // The fields are read before any error is checked; the first failure in the order minimap, fps,
  // effects is the one reported.
  auto record = json::Record::read(value, "struct Mods", {"minimap", "fps", "effects"});
  if (!record) return fail(record.error());
  auto minimap = json::read_bool(record->field(0));
  auto fps = json::read_bool(record->field(1));
  auto effects = json::read_bool(record->field(2));
  if (!minimap) return fail(minimap.error());
  if (!fps) return fail(fps.error());
  if (!effects) return fail(effects.error());
  return Mods{*minimap, *fps, *effects};
}

// Document { version, instances: Instances { minigame: Preferences } }
Result<Preferences> preferences_from_document(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return fail(root.error());
  auto document = json::Record::read(*root, "struct Document", {"version", "instances"});
  if (!document) return fail(document.error());
  // The version must read as a u32, but its value is then ignored. Only the minigame instance is
  // used.
  if (auto version = json::read_u32(document->field(0)); !version) return fail(version.error());
  auto instances = json::Record::read(document->field(1), "struct Instances", {"minigame"});
  if (!instances) return fail(instances.error());
  return preferences_from_value(instances->field(0));
}

// Puts `text` in place of `name` in the folder through a fresh temporary file there that is
// flushed and moved over it: the old file stays whole on any failure, and nothing at that name
// (a link, a FIFO) is ever opened.
bool replace_file(const fs::path& folder, const fs::path& name, std::string_view text) {
  fs::path temporary;
  // Starts as an error with an empty code so that the loop runs at least once.
  os::SysResult<os::UniqueFd> file = std::unexpected(std::error_code());
  // Up to 100 random names are tried. Only a name that already exists (O_EXCL) leads to another
  // try; any other open error, or a failure to make a name, stops at once.
  for (int tries = 0; tries < 100 && !file; ++tries) {
    const auto random = os::random_name(".tmp");
    if (!random) break;
    temporary = folder / *random;
    file = os::open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!file && file.error() != std::errc::file_exists) break;
  }
  if (!file) return false;

  // The data is flushed before the rename, so the new name never points at unwritten bytes.
  bool written = os::write_all(file->get(), text) && ::fsync(file->get()) == 0;
  // Close is attempted even after a failed write so the descriptor is freed. A failed close also
  // counts as a failed write.
  written = file->close() && written;
  std::error_code error;
  if (written) fs::rename(temporary, folder / name, error);
  if (!written || error) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

uint64_t milliseconds_since_epoch(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A time before the epoch clamps to 0 rather than wrapping the unsigned value.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

MemoryBounds memory_bounds(uint64_t total_physical_bytes) {
  // Whole GiB, truncated. For example, 16 GiB gives total 16, max 14 (total minus 2), min 2; 2.5
  // GiB gives 2, then max 1 and min 1; below 1 GiB total reads as 1; from 34 GiB max stays at 32.
  const uint64_t g = total_physical_bytes >> 30;
  MemoryBounds bounds;
  bounds.total_ram_gb = g == 0 ? 1 : g;
  // The `g < 3` guard keeps `total_ram_gb - 2` from reaching 0 or wrapping below it.
  bounds.max_ram_gb = g < 3 ? 1 : std::min<uint64_t>(bounds.total_ram_gb - 2, 32);
  // min never exceeds max, so the range is never empty.
  bounds.min_ram_gb = std::min<uint64_t>(bounds.max_ram_gb, 2);
  return bounds;
}

Preferences default_preferences(const MemoryBounds& bounds) {
  Preferences preferences;
  // Up to 4 GiB, never above max. For example, 16 GiB of memory gives 4, and 4 GiB gives max 2 and
  // so 2. The result is never below min either, since min is at most 2.
  preferences.ram_gb = std::min<uint64_t>(bounds.max_ram_gb, 4);
  return preferences;
}

Status validate_preferences(const Preferences& preferences, const MemoryBounds& bounds) {
  // Both ends are inclusive.
  if (preferences.ram_gb < bounds.min_ram_gb || preferences.ram_gb > bounds.max_ram_gb) {
    return fail("Выберите допустимый объём памяти.");
  }
  const auto& action = preferences.after_launch;
  if (action != "minimize" && action != "keep" && action != "close") {
    return fail("Неизвестное действие после запуска.");
  }
  return {};
}

Result<Preferences> preferences_from_value(const json::Value& value) {
  // Fields are read and checked in the order ramGb, afterLaunch, mods; the first failure is
  // returned.
  auto record = json::Record::read(value, "struct Preferences", {"ramGb", "afterLaunch", "mods"});
  if (!record) return fail(record.error());
  auto ram_gb = json::read_u64(record->field(0));
  if (!ram_gb) return fail(ram_gb.error());
  auto after_launch = json::read_string(record->field(1));
  if (!after_launch) return fail(after_launch.error());
  auto mods = mods_from_value(record->field(2));
  if (!mods) return fail(mods.error());
  return Preferences{*ram_gb, std::move(*after_launch), *mods};
}

std::string render_settings_document(const Preferences& preferences) {
  // ordered_json keeps insertion order, so the file lists members as written here rather than
  // sorted.
  nlohmann::ordered_json mods;
  mods["minimap"] = preferences.mods.minimap;
  mods["fps"] = preferences.mods.fps;
  mods["effects"] = preferences.mods.effects;
  nlohmann::ordered_json minigame;
  minigame["ramGb"] = preferences.ram_gb;
  minigame["afterLaunch"] = preferences.after_launch;
  minigame["mods"] = std::move(mods);
  nlohmann::ordered_json document;
  // Always written as 1; reading accepts any u32 value.
  document["version"] = 1;
  document["instances"]["minigame"] = std::move(minigame);
  // Two-space indent; non-ASCII text stays as UTF-8, and invalid UTF-8 is replaced instead of
  // throwing.
  return document.dump(2, ' ', /*ensure_ascii=*/false,
                       nlohmann::ordered_json::error_handler_t::replace);
}

Status write_settings_file(const fs::path& settings_folder, const Preferences& preferences) {
  if (!replace_file(settings_folder, SETTINGS_FILE, render_settings_document(preferences))) {
    return fail(std::string(SAVE_FAILED));
  }
  return {};
}

std::chrono::system_clock::time_point system_wall_clock() {
  return std::chrono::system_clock::now();
}

Result<LauncherContext> load_launcher_context(const fs::path& settings_folder,
                                              uint64_t total_physical_bytes, const WallClock& now) {
  LauncherContext context;
  context.settings_folder = settings_folder;
  context.bounds = memory_bounds(total_physical_bytes);
  context.preferences = default_preferences(context.bounds);

  for (const fs::path& folder :
       {settings_folder, game::instance_folder_in(settings_folder), settings_folder / "runtime",
        settings_folder / "cache", settings_folder / "logs"}) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail("Не удалось создать папки лаунчера.");
  }

  const fs::path file = settings_folder / SETTINGS_FILE;
  std::error_code error;
  (void)fs::status(file, error);
  // Any error from the status query is treated as an absent file, and the defaults are written and
  // kept.
  if (error) {
    if (auto written = write_settings_file(settings_folder, context.preferences); !written) {
      return fail(written.error());
    }
    return context;
  }

  // Anything but a regular file (a folder, a FIFO, a device) reads as nothing and is damaged.
  const auto text = os::read_whole_file(file);
  const auto loaded = text ? preferences_from_document(*text) : fail("unreadable");
  // A file that parses but fails validation also counts as damaged. For example, ramGb 64 against
  // a max of 14 is damaged.
  if (loaded && validate_preferences(*loaded, context.bounds)) {
    context.preferences = *loaded;
    return context;
  }

  // Damaged: keep a copy before the defaults replace it; without the copy nothing is replaced.
  // The copy holds the bytes just read, so what cannot be read cannot be copied either, and the
  // file is never opened a second time.
  const std::string stamp = std::to_string(milliseconds_since_epoch(now()));
  // A clock at 1234 ms since the epoch names the copy settings-backup-1234.json. An existing copy
  // of that name would be replaced.
  const std::string backup = "settings-backup-" + stamp + ".json";
  if (!text || !replace_file(settings_folder, backup, *text)) {
    return fail("Не удалось сохранить копию повреждённых настроек.");
  }
  if (auto written = write_settings_file(settings_folder, context.preferences); !written) {
    return fail(written.error());
  }
  return context;
}

Result<SettingsView> save_settings(LauncherContext& context, const Preferences& preferences) {
  // Validate, then write, then assign. On either failure the context keeps its previous, valid
  // preferences.
  if (auto valid = validate_preferences(preferences, context.bounds); !valid) {
    return fail(valid.error());
  }
  if (auto written = write_settings_file(context.settings_folder, preferences); !written) {
    return fail(written.error());
  }
  context.preferences = preferences;
  return settings_view(context);
}

SettingsView settings_view(const LauncherContext& context) {
  // The instance path is derived from the settings folder on each call.
  return SettingsView{context.preferences,
                      game::instance_folder_in(context.settings_folder).string(), context.bounds};
}

nlohmann::json settings_view_to_value(const SettingsView& view) {
  // The page receives camelCase keys: the preferences under "settings", plus the three bounds and
  // the instance path.
  const Preferences& p = view.settings;
  return nlohmann::json{
      {"settings",
       {{"ramGb", p.ram_gb},
        {"afterLaunch", p.after_launch},
        {"mods", {{"minimap", p.mods.minimap}, {"fps", p.mods.fps}, {"effects", p.mods.effects}}}}},
      {"totalRamGb", view.bounds.total_ram_gb},
      {"maxRamGb", view.bounds.max_ram_gb},
      {"minRamGb", view.bounds.min_ram_gb},
      {"instancePath", view.instance_path},
  };
}

}  // namespace velmoran::main
