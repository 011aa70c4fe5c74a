#include <gtest/gtest.h>

#include <functional>

#include "game/manifest.h"
#include "manifest_samples.h"

namespace velmoran::game {
namespace {

using test::Json;
using test::as_arrays;
using test::sample_manifest;

Manifest parsed(const Json& document) {
  auto manifest = parse_manifest(document.dump());
  EXPECT_TRUE(manifest) << manifest.error();
  return manifest.value_or(Manifest{});
}

TEST(ManifestReading, ReadsEveryMember) {
  const Manifest manifest = parsed(sample_manifest());
  EXPECT_EQ(manifest.schema, 1u);
  EXPECT_EQ(manifest.id, "minigame");
  EXPECT_EQ(manifest.version, "2026.12.1");
  EXPECT_EQ(manifest.minecraft, "26.2");
  EXPECT_EQ(manifest.fabric, "0.17.3");
  EXPECT_EQ(manifest.java, 25u);
  EXPECT_EQ(manifest.server, "play.velmoran.example");
  ASSERT_EQ(manifest.files.size(), 7u);
  const PackFile& natives = manifest.files[1];
  EXPECT_EQ(natives.path, "libraries/natives-linux.jar");
  EXPECT_EQ(natives.url, "https://velmoran.example/downloads/minigame/libraries/natives-linux.jar");
  EXPECT_EQ(natives.size, 1024u);
  EXPECT_EQ(natives.hash, std::string(40, 'b'));
  EXPECT_EQ(natives.algorithm, "sha1");
  EXPECT_EQ(natives.platform, "linux");
  EXPECT_EQ(natives.option, std::nullopt);
  EXPECT_FALSE(natives.preserve);
  EXPECT_EQ(manifest.files[5].option, "minimap");
  EXPECT_TRUE(manifest.files[6].preserve);
  ASSERT_NE(platform_entry(manifest.launch, "linux"), nullptr);
  const Launch& launch = *platform_entry(manifest.launch, "linux");
  EXPECT_EQ(launch.main_class, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(launch.classpath,
            (std::vector<std::string>{"libraries/fabric-loader.jar", "libraries/natives-linux.jar"}));
  EXPECT_EQ(launch.jvm.size(), 2u);
  EXPECT_EQ(launch.game, (std::vector<std::string>{"--version", "${version_name}"}));
  ASSERT_NE(platform_entry(manifest.runtime, "windows"), nullptr);
  EXPECT_EQ(*platform_entry(manifest.runtime, "windows"),
            (Runtime{"java/java-windows.zip", ".runtime/java-25", "25.0.1", "zip"}));
}

TEST(ManifestReading, ArrayFormReadsLikeObjectForm) {
  const Json objects = sample_manifest();
  const Manifest expected = parsed(objects);

  Json mixed = objects;  // object form around array-form records
  mixed["files"] = as_arrays(objects)[7];
  mixed["runtime"]["linux"] = as_arrays(objects)[9]["linux"];

  Json eight_values = as_arrays(objects);  // every file with `preserve` spelled out
  for (auto& file : eight_values[7]) {
    if (file.size() == 7) file.push_back(false);
  }

  EXPECT_EQ(parsed(as_arrays(objects)), expected);
  EXPECT_EQ(parsed(mixed), expected);
  EXPECT_EQ(parsed(eight_values), expected);
}

TEST(ManifestReading, OptionalFileMembers) {
  struct Row {
    const char* name;
    Json file_record;
    std::optional<std::string> option;
    bool preserve;
  };
  const Json base = test::sample_file("mods/a.jar", "all");
  auto with = [&](std::function<void(Json&)> change) {
    Json file = base;
    change(file);
    return file;
  };
  const Row rows[] = {
      {"object without both", base, std::nullopt, false},
      {"object with null option", with([](Json& f) { f["option"] = nullptr; }), std::nullopt, false},
      {"object with both", with([](Json& f) { f["option"] = "fps"; f["preserve"] = true; }), "fps",
       true},
      {"array of 7, null option", Json::array({"mods/a.jar", base["url"], 1024, base["hash"],
                                               "sha256", "all", nullptr}),
       std::nullopt, false},
      {"array of 8", Json::array({"mods/a.jar", base["url"], 1024, base["hash"], "sha256", "all",
                                  "effects", true}),
       "effects", true},
  };
  for (const auto& row : rows) {
    Json document = sample_manifest();
    document["files"] = Json::array({row.file_record});
    const Manifest manifest = parsed(document);
    ASSERT_EQ(manifest.files.size(), 1u) << row.name;
    EXPECT_EQ(manifest.files[0].option, row.option) << row.name;
    EXPECT_EQ(manifest.files[0].preserve, row.preserve) << row.name;
    EXPECT_EQ(manifest.files[0].path, "mods/a.jar") << row.name;
  }
}

// Each row turns the valid sample into a document that must be refused as a whole.
TEST(ManifestReading, RefusesWithTheOneMessage) {
  struct Row {
    const char* name;
    std::function<void(Json&)> change;
  };
  auto file = [](Json& m) -> Json& { return m["files"][0]; };
  const Row rows[] = {
      {"missing member", [](Json& m) { m.erase("server"); }},
      {"missing file member", [&](Json& m) { file(m).erase("hash"); }},
      {"size with fraction", [&](Json& m) { file(m)["size"] = 1024.0; }},
      {"size with exponent", [&](Json& m) { file(m)["size"] = 1e3; }},
      {"negative size", [&](Json& m) { file(m)["size"] = -1; }},
      {"size as text", [&](Json& m) { file(m)["size"] = "1024"; }},
      {"schema as 1.0", [](Json& m) { m["schema"] = 1.0; }},
      {"schema above 32 bits", [](Json& m) { m["schema"] = 4294967296ULL; }},
      {"java above 32 bits", [](Json& m) { m["java"] = 4294967321ULL; }},
      {"java negative", [](Json& m) { m["java"] = -25; }},
      {"text as number", [](Json& m) { m["id"] = 1; }},
      {"text as null", [](Json& m) { m["version"] = nullptr; }},
      {"path as null", [&](Json& m) { file(m)["path"] = nullptr; }},
      {"option as number", [&](Json& m) { file(m)["option"] = 5; }},
      {"preserve as text", [&](Json& m) { file(m)["preserve"] = "true"; }},
      {"preserve as null", [&](Json& m) { file(m)["preserve"] = nullptr; }},
      {"files as object", [](Json& m) { m["files"] = Json::object(); }},
      {"file as text", [](Json& m) { m["files"][0] = "mods/a.jar"; }},
      {"file array of 6", [](Json& m) { m["files"][0] = as_arrays(m)[7][0]; m["files"][0].erase(6); }},
      {"file array of 9", [](Json& m) {
         Json values = as_arrays(m)[7][0];
         values.push_back(false);
         values.push_back(false);
         m["files"][0] = values;
       }},
      {"classpath as text", [](Json& m) { m["launch"]["linux"]["classpath"] = "a.jar"; }},
      {"classpath of numbers", [](Json& m) { m["launch"]["linux"]["classpath"] = {1, 2}; }},
      {"launch as array", [](Json& m) { m["launch"] = Json::array({m["launch"]["linux"]}); }},
      {"runtime entry as text", [](Json& m) { m["runtime"]["linux"] = "java"; }},
      {"unused platform malformed", [](Json& m) { m["launch"]["macos"] = {{"mainClass", "x"}}; }},
      {"launch array of 3", [](Json& m) { m["launch"]["linux"] = {"Main", Json::array(), Json::array()}; }},
      {"runtime array of 5", [](Json& m) {
         Json values = as_arrays(m)[9]["linux"];
         values.push_back("extra");
         m["runtime"]["linux"] = values;
       }},
      {"manifest array of 9", [](Json& m) { m = as_arrays(m); m.erase(9); }},
      {"manifest array of 11", [](Json& m) { m = as_arrays(m); m.push_back(nullptr); }},
      {"manifest as text", [](Json& m) { m = "manifest"; }},
  };
  for (const auto& row : rows) {
    Json document = sample_manifest();
    row.change(document);
    const auto manifest = parse_manifest(document.dump());
    ASSERT_FALSE(manifest) << row.name;
    EXPECT_EQ(manifest.error(), "Некорректный манифест сборки.") << row.name;
  }
}

// Texts that no JSON builder writes: repeated members, surrounding bytes, broken encodings.
TEST(ManifestReading, DocumentLevelRules) {
  const std::string valid = sample_manifest().dump();
  const std::string body = valid.substr(1);  // everything after the opening brace
  const std::string first_file = sample_manifest()["files"][0].dump();
  auto with_first_file = [&](const std::string& replacement) {
    std::string text = valid;
    text.replace(text.find(first_file), first_file.size(), replacement);
    return text;
  };
  auto member_added = [&](const std::string& member) {
    return with_first_file(first_file.substr(0, first_file.size() - 1) + "," + member + "}");
  };
  struct Row {
    const char* name;
    std::string text;
    bool reads;
  };
  const Row rows[] = {
      {"blanks around", " \t\r\n" + valid + "\r\n\t ", true},
      {"unknown member at the top", R"({"comment":{"note":["any",1,null]},)" + body, true},
      {"unknown member in a file", member_added(R"("mirror":"https://elsewhere")"), true},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false},
      {"second value", valid + " {}", false},
      {"text after", valid + " x", false},
      {"form feed after", valid + "\f", false},
      {"no-break space before", "\xC2\xA0" + valid, false},
      {"empty", "", false},
      {"truncated", valid.substr(0, valid.size() - 1), false},
      {"comment", "/* build */" + valid, false},
      {"unknown member not JSON", R"({"comment":undefined,)" + body, false},
      {"repeated size", member_added(R"("size":1024)"), false},
      {"repeated option", member_added(R"("option":null,"option":null)"), false},
      {"repeated preserve", member_added(R"("preserve":false,"preserve":false)"), false},
      {"repeated top member", R"({"java":25,)" + body, false},
      {"bad UTF-8 in a text", with_first_file(R"({"path":")" "\xFF" R"("})"), false},
      {"size beyond 64 bits", with_first_file(first_file.substr(0, first_file.find("1024")) +
                                              "18446744073709551616" +
                                              first_file.substr(first_file.find("1024") + 4)),
       false},
  };
  for (const auto& row : rows) {
    const auto manifest = parse_manifest(row.text);
    EXPECT_EQ(manifest.has_value(), row.reads) << row.name;
    if (!manifest) {
      EXPECT_EQ(manifest.error(), "Некорректный манифест сборки.") << row.name;
    }
  }
}

TEST(ManifestReading, RepeatedPlatformNameKeepsTheLaterEntry) {
  const std::string text = sample_manifest().dump();
  const std::string launch_map = R"("launch":{)";
  const std::size_t map_start = text.find(launch_map) + launch_map.size();
  const std::size_t map_end = text.find(R"(,"runtime":{)") - 1;  // its closing brace
  auto entry = [](const char* platform, const char* main_class) {
    return std::string("\"") + platform + R"(":{"mainClass":")" + main_class +
           R"(","classpath":[],"jvm":[],"game":[]})";
  };
  struct Row {
    const char* name;
    std::string text;
    const char* platform;
    const char* main_class;
  };
  const Row rows[] = {
      {"repeat before the original", std::string(text).insert(map_start, entry("windows", "Earlier") + ","),
       "windows", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"repeat after the original", std::string(text).insert(map_end, "," + entry("linux", "Later")),
       "linux", "Later"},
  };
  for (const auto& row : rows) {
    const auto manifest = parse_manifest(row.text);
    ASSERT_TRUE(manifest) << row.name;
    EXPECT_EQ(manifest->launch.size(), 2u) << row.name;
    ASSERT_NE(platform_entry(manifest->launch, row.platform), nullptr) << row.name;
    EXPECT_EQ(platform_entry(manifest->launch, row.platform)->main_class, row.main_class) << row.name;
  }
}

TEST(ManifestReading, FullRangeNumbersRead) {
  Json document = sample_manifest();
  document["files"][0]["size"] = UINT64_MAX;
  document["schema"] = UINT32_MAX;
  document["java"] = 0;
  const Manifest manifest = parsed(document);
  EXPECT_EQ(manifest.files[0].size, UINT64_MAX);
  EXPECT_EQ(manifest.schema, UINT32_MAX);
  EXPECT_EQ(manifest.java, 0u);
}

TEST(ManifestReading, PlatformEntryIsExact) {
  Json document = sample_manifest();
  document["launch"] = {{"Windows", document["launch"]["windows"]},
                        {"linux ", document["launch"]["linux"]}};
  const Manifest manifest = parsed(document);
  EXPECT_EQ(platform_entry(manifest.launch, "windows"), nullptr);
  EXPECT_EQ(platform_entry(manifest.launch, "linux"), nullptr);
  EXPECT_NE(platform_entry(manifest.launch, "Windows"), nullptr);
}

}  // namespace
}  // namespace velmoran::game
