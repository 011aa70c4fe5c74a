// Manifests for the tests, built as JSON so each case can change one member of a valid one.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace velmoran::test {

using Json = nlohmann::ordered_json;

// A valid manifest in object form with a launch and a runtime for both "linux" and "windows":
// files of all platforms, of each platform alone, and an optional mod.
Json sample_manifest();

// A file record in object form, without `option` and `preserve`.
Json sample_file(const std::string& path, const std::string& platform);

// The same manifest with every record (the manifest, its files, launches and runtimes) written
// as an array of its values in member order; a file without `preserve` gets 7 values and one
// without `option` a null in its place.
Json as_arrays(const Json& manifest);

// The sample with `count` files in place of its own: the ones its launches and runtimes need,
// then "all" files under mods/ to make up the number.
Json manifest_with_files(std::size_t count);

}  // namespace velmoran::test
