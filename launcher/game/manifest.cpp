/*
 * Turns the manifest's JSON text into a Manifest and refuses any document whose shape does not
 * match. parse_manifest parses the text and hands the root to read_manifest, which reads its ten
 * members in turn through the readers for strings, file lists, and launch and runtime maps. Each
 * reader chains take with &&, so the first failing member stops the read and its message is kept.
 * parse_manifest then replaces every such message with the one fixed MANIFEST_PARSE_ERROR. Strings
 * are moved out of the parsed document rather than copied, so each value is read only once.
 */
#include "game/manifest.h"

#include <array>
#include <span>

#include "common/json_reader.h"

namespace velmoran::game {
namespace {

using json::Array;
using json::Object;
using json::Value;

// Moves the value of `result` into `out`, or its error into `error`; answers which happened.
template <class T>
bool take(Result<T>&& result, T& out, std::string& error) {
  // On failure `out` keeps whatever it held; only `error` changes.
  if (!result) {
    error = std::move(result.error());
    return false;
  }
  out = std::move(*result);
  return true;
}

// parse_manifest's document is its own and dropped once read, so each text is moved out of it,
// not copied: the largest manifest holds megabytes of them.
Result<std::string> take_string(const Value& value) {
  if (!value.is<std::string>()) return json::read_string(value);  // for its refusal
  // The const_cast lets the text move out of a document that every reader sees by const reference;
  // the value is left moved-from, so it must not be read a second time.
  return std::move(const_cast<Value&>(value).get<std::string>());
}

Result<std::optional<std::string>> read_optional_string(const Value& value) {
  // JSON null reads as an absent option; any other non-string value is refused by take_string.
  if (value.is<json::Null>()) return std::optional<std::string>();
  auto text = take_string(value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

template <class Element, class ReadElement>
Result<std::vector<Element>> read_list(const Value& value, ReadElement&& read_element) {
  if (!value.is<Array>()) {
    return fail("invalid type: " + std::string(value.kind_name()) + ", expected a sequence");
  }
  const auto& items = value.get<Array>();
  std::vector<Element> list;
  list.reserve(items.size());
  for (const auto& item : items) {
    // The first element that fails ends the whole list with that element's message, without its
    // position.
    auto element = read_element(item);
    if (!element) return fail(element.error());
    list.push_back(std::move(*element));
  }
  return list;
}

Result<std::vector<std::string>> read_strings(const Value& value) {
  return read_list<std::string>(value, take_string);
}

// Every entry is read, also one that a later entry of the same name replaces.
template <class Record, class ReadRecord>
Result<PlatformMap<Record>> read_platform_map(const Value& value, ReadRecord&& read_record) {
  if (!value.is<Object>()) {
    return fail("invalid type: " + std::string(value.kind_name()) + ", expected a map");
  }
  PlatformMap<Record> map;
  for (const auto& [name, entry] : value.get<Object>()) {
    auto record = read_record(entry);
    if (!record) return fail(record.error());
    map.insert_or_assign(name, std::move(*record));
  }
  return map;
}

// The last two members may be left out of the object form, and `preserve` out of the array form.
constexpr std::array<std::string_view, 8> PACK_FILE_MEMBERS = {
    "path", "url", "size", "hash", "algorithm", "platform", "option", "preserve"};
// Passed to Record::read as the required names; the remaining two are looked up separately in
// pack_file_members.
constexpr std::size_t PACK_FILE_REQUIRED = 6;

// The members of a PackFile in array order; null where an optional one is absent.
Result<std::array<const Value*, 8>> pack_file_members(const Value& value) {
  std::array<const Value*, 8> members{};
  if (value.is<Array>()) {
    const auto& items = value.get<Array>();
    // A 7-element array leaves out `preserve`; other lengths, such as 6 or 9, are refused.
    if (items.size() != PACK_FILE_MEMBERS.size() && items.size() != PACK_FILE_MEMBERS.size() - 1) {
      return fail("invalid length " + std::to_string(items.size()) +
                  ", expected struct PackFile with 7 or 8 elements");
    }
    // For 7 items, index 7 stays null and read_pack_file keeps PackFile's own default for
    // preserve.
    for (std::size_t i = 0; i < items.size(); ++i) members[i] = &items[i];
    return members;
  }
  auto record = json::Record::read(
      value, "struct PackFile",
      std::span<const std::string_view>(PACK_FILE_MEMBERS.data(), PACK_FILE_REQUIRED));
  if (!record) return fail(record.error());
  // The required fields come back in the order of PACK_FILE_MEMBERS, matching the array form's
  // indexes.
  for (std::size_t i = 0; i < PACK_FILE_REQUIRED; ++i) members[i] = &record->field(i);
  // Only keys matching "option" or "preserve" are taken here; if the object holds one of them
  // twice, the second is refused.
  for (const auto& [key, member] : value.get<Object>()) {
    for (std::size_t i = PACK_FILE_REQUIRED; i < PACK_FILE_MEMBERS.size(); ++i) {
      if (key != PACK_FILE_MEMBERS[i]) continue;
      if (members[i] != nullptr) return fail("duplicate field `" + key + "`");
      members[i] = &member;
    }
  }
  return members;
}

Result<PackFile> read_pack_file(const Value& value) {
  auto members = pack_file_members(value);
  if (!members) return fail(members.error());
  const auto& m = *members;
  PackFile file;
  std::string error;
  // Reading stops at the first failing member and `error` holds its message; a null member pointer
  // means the member is absent and is skipped, not an error.
  const bool read = take(take_string(*m[0]), file.path, error) &&
                    take(take_string(*m[1]), file.url, error) &&
                    take(json::read_u64(*m[2]), file.size, error) &&
                    take(take_string(*m[3]), file.hash, error) &&
                    take(take_string(*m[4]), file.algorithm, error) &&
                    take(take_string(*m[5]), file.platform, error) &&
                    (m[6] == nullptr || take(read_optional_string(*m[6]), file.option, error)) &&
                    (m[7] == nullptr || take(json::read_bool(*m[7]), file.preserve, error));
  if (!read) return fail(error);
  return file;
}

Result<Launch> read_launch(const Value& value) {
  // field(0) to field(3) follow this name order.
  auto record = json::Record::read(value, "struct Launch", {"mainClass", "classpath", "jvm", "game"});
  if (!record) return fail(record.error());
  Launch launch;
  std::string error;
  const bool read = take(take_string(record->field(0)), launch.main_class, error) &&
                    take(read_strings(record->field(1)), launch.classpath, error) &&
                    take(read_strings(record->field(2)), launch.jvm, error) &&
                    take(read_strings(record->field(3)), launch.game, error);
  if (!read) return fail(error);
  return launch;
}

Result<Runtime> read_runtime(const Value& value) {
  auto record =
      json::Record::read(value, "struct Runtime", {"archive", "directory", "version", "format"});
  if (!record) return fail(record.error());
  Runtime runtime;
  std::string error;
  const bool read = take(take_string(record->field(0)), runtime.archive, error) &&
                    take(take_string(record->field(1)), runtime.directory, error) &&
                    take(take_string(record->field(2)), runtime.version, error) &&
                    take(take_string(record->field(3)), runtime.format, error);
  if (!read) return fail(error);
  return runtime;
}

Result<Manifest> read_manifest(const Value& value) {
  auto record = json::Record::read(value, "struct Manifest",
                                   {"schema", "id", "version", "minecraft", "fabric", "java",
                                    "server", "files", "launch", "runtime"});
  if (!record) return fail(record.error());
  Manifest manifest;
  std::string error;
  // Indexes follow the name list above; schema and java must fit u32, files is a list of PackFile,
  // and launch and runtime are maps keyed by platform name.
  const bool read =
      take(json::read_u32(record->field(0)), manifest.schema, error) &&
      take(take_string(record->field(1)), manifest.id, error) &&
      take(take_string(record->field(2)), manifest.version, error) &&
      take(take_string(record->field(3)), manifest.minecraft, error) &&
      take(take_string(record->field(4)), manifest.fabric, error) &&
      take(json::read_u32(record->field(5)), manifest.java, error) &&
      take(take_string(record->field(6)), manifest.server, error) &&
      take(read_list<PackFile>(record->field(7), read_pack_file), manifest.files, error) &&
      take(read_platform_map<Launch>(record->field(8), read_launch), manifest.launch, error) &&
      take(read_platform_map<Runtime>(record->field(9), read_runtime), manifest.runtime, error);
  if (!read) return fail(error);
  return manifest;
}

}  // namespace

// The detail is ignored, so every parse or shape failure shows the player the same fixed text.
std::string manifest_parse_error(std::string_view) { return std::string(MANIFEST_PARSE_ERROR); }

Result<Manifest> parse_manifest(std::string_view bytes) {
  auto document = json::parse(bytes);
  // Malformed JSON and a well-formed document of the wrong shape both end with the same message.
  if (!document) return fail(manifest_parse_error(document.error()));
  auto manifest = read_manifest(*document);
  if (!manifest) return fail(manifest_parse_error(manifest.error()));
  return manifest;
}

}  // namespace velmoran::game
