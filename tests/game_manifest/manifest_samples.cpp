#include "manifest_samples.h"

namespace velmoran::test {
namespace {

Json launch(const std::string& natives) {
  return Json{{"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
              {"classpath", Json::array({"libraries/fabric-loader.jar", natives})},
              {"jvm", Json::array({"-Xmx${ram}", "-Djava.library.path=${natives_directory}"})},
              {"game", Json::array({"--version", "${version_name}"})}};
}

Json runtime(const std::string& archive, const std::string& format) {
  return Json{{"archive", archive},
              {"directory", ".runtime/java-25"},
              {"version", "25.0.1"},
              {"format", format}};
}

Json file_as_array(const Json& file) {
  Json values = Json::array({file["path"], file["url"], file["size"], file["hash"],
                             file["algorithm"], file["platform"]});
  values.push_back(file.contains("option") ? file["option"] : Json(nullptr));
  if (file.contains("preserve")) values.push_back(file["preserve"]);
  return values;
}

Json map_as_arrays(const Json& map, std::initializer_list<const char*> members) {
  Json out = Json::object();
  for (const auto& [name, record] : map.items()) {
    Json values = Json::array();
    for (const char* member : members) values.push_back(record[member]);
    out[name] = values;
  }
  return out;
}

}  // namespace

Json sample_file(const std::string& path, const std::string& platform) {
  return Json{{"path", path},
              {"url", "https://velmoran.example/downloads/minigame/" + path},
              {"size", 1024},
              {"hash", std::string(64, 'a')},
              {"algorithm", "sha256"},
              {"platform", platform}};
}

Json sample_manifest() {
  Json files = Json::array({
      sample_file("libraries/fabric-loader.jar", "all"),
      sample_file("libraries/natives-linux.jar", "linux"),
      sample_file("libraries/natives-windows.jar", "windows"),
      sample_file("java/java-linux.tar.gz", "linux"),
      sample_file("java/java-windows.zip", "windows"),
      sample_file("mods/minimap.jar", "all"),
      sample_file("options.txt", "all"),
  });
  files[5]["option"] = "minimap";
  files[6]["preserve"] = true;
  files[6]["option"] = nullptr;
  files[1]["algorithm"] = "sha1";
  files[1]["hash"] = std::string(40, 'b');
  files[2]["algorithm"] = "sha512";
  files[2]["hash"] = std::string(128, 'C');
  return Json{{"schema", 1},
              {"id", "minigame"},
              {"version", "2026.12.1"},
              {"minecraft", "26.2"},
              {"fabric", "0.17.3"},
              {"java", 25},
              {"server", "play.velmoran.example"},
              {"files", files},
              {"launch", {{"linux", launch("libraries/natives-linux.jar")},
                          {"windows", launch("libraries/natives-windows.jar")}}},
              {"runtime", {{"linux", runtime("java/java-linux.tar.gz", "tar.gz")},
                           {"windows", runtime("java/java-windows.zip", "zip")}}}};
}

Json as_arrays(const Json& manifest) {
  Json files = Json::array();
  for (const auto& file : manifest["files"]) files.push_back(file_as_array(file));
  return Json::array({manifest["schema"], manifest["id"], manifest["version"],
                      manifest["minecraft"], manifest["fabric"], manifest["java"],
                      manifest["server"], files,
                      map_as_arrays(manifest["launch"], {"mainClass", "classpath", "jvm", "game"}),
                      map_as_arrays(manifest["runtime"],
                                    {"archive", "directory", "version", "format"})});
}

Json manifest_with_files(std::size_t count) {
  Json manifest = sample_manifest();
  Json& files = manifest["files"];
  files.erase(files.begin() + 5, files.end());  // keep what the launches and runtimes name
  for (std::size_t i = files.size(); i < count; ++i) {
    files.push_back(sample_file("mods/extra-" + std::to_string(i) + ".jar", "all"));
  }
  return manifest;
}

}  // namespace velmoran::test
