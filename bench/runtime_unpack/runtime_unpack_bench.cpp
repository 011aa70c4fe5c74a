// How fast the Java runtime unpacks, against bsdtar unpacking the same archive in the same run.
//
//   runtime_unpack_bench [work folder]
//
// Builds a runtime-like tree (one large module image, a large and many middling libraries,
// thousands of small text files, some links; about 140 MB, compressing roughly as a real
// runtime does), packs it once as tar.gz and once as ZIP with bsdtar, then times, for each
// format, unpack_java_runtime into an instance folder and `bsdtar -xf` into a fresh folder.
// Each is run several times, alternating, with the file system synced before each run; the
// medians are compared. A ratio of 1.0 or less means we are as fast as bsdtar.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/runtime_unpack.h"

// Passed to posix_spawnp so each bsdtar run gets this process's environment, including the PATH it
// is looked up in.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Each format gets this many runs of each side; with an odd count the median is one measured run,
// the fourth of seven once sorted.
constexpr int RUNS = 7;
constexpr std::size_t MiB = 1 << 20;

// Bytes that compress about as a runtime's files do: stretches of dense data between runs of
// symbol names, tables and text.
class Content {
 public:
  // Builds a vocabulary of 600 lower-case words, 3 to 16 letters each (3 plus 0 to 13), drawn from
  // the fixed-seed generator.
  Content() {
    for (int i = 0; i < 600; ++i) {
      std::string word;
      const std::size_t length = 3 + rng_() % 14;
      for (std::size_t j = 0; j < length; ++j) word += static_cast<char>('a' + rng_() % 26);
      words_.push_back(std::move(word));
    }
  }

  // Alternates stretches of 256 to 8447 bytes: about 15 in 100 are random bytes, the rest are
  // words joined by NUL bytes. The last stretch can run past `size`, so the result is cut back to
  // exactly `size`.
  std::string binary(std::size_t size) {
    std::string out;
    out.reserve(size + 8192);
    while (out.size() < size) {
      const std::size_t stretch = 256 + rng_() % 8192;
      if (rng_() % 100 < 15) {
        append_random(out, stretch);
      } else {
        append_words(out, stretch, '\0');
      }
    }
    out.resize(size);
    return out;
  }

  // Words split by spaces, with about one separator in nine a newline. append_words overshoots by
  // at most one word and its separator (17 bytes), so the reserve covers it before the cut to
  // `size`.
  std::string text(std::size_t size) {
    std::string out;
    out.reserve(size + 64);
    append_words(out, size, ' ');
    out.resize(size);
    return out;
  }

  // A value in [0, limit); `limit` must not be zero.
  std::size_t below(std::size_t limit) { return rng_() % limit; }

 private:
  // Each draw yields 8 bytes, and the last draw gives only what remains: a count of 13 appends 8
  // bytes, then 5.
  void append_random(std::string& out, std::size_t count) {
    for (std::size_t i = 0; i < count; i += 8) {
      const uint64_t value = rng_();
      out.append(reinterpret_cast<const char*>(&value), std::min<std::size_t>(8, count - i));
    }
  }

  // Stops only once the string has reached `end`, so it may pass it by one word and separator;
  // callers trim.
  void append_words(std::string& out, std::size_t count, char separator) {
    const std::size_t end = out.size() + count;
    while (out.size() < end) {
      out += words_[rng_() % words_.size()];
      out += rng_() % 9 == 0 ? '\n' : separator;
    }
  }

  // A fixed seed gives the same tree on every run, so archive sizes and compression stay
  // comparable between runs.
  std::mt19937_64 rng_{20250611};
  std::vector<std::string> words_;
};

// Creates missing parent folders and truncates any old file. A failed write throws. The mode is
// set afterwards, so the file ends up with exactly `mode`.
void write(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.close();
  fs::permissions(path, mode);
}

// Returns the bytes of regular file data written; the links add nothing to it.
uint64_t make_runtime_tree(const fs::path& top) {
  Content content;
  uint64_t total = 0;
  const auto add = [&](const std::string& name, const std::string& bytes,
                       fs::perms mode = fs::perms(0644)) {
    total += bytes.size();
    write(top / name, bytes, mode);
  };
  add("lib/modules", content.binary(80 * MiB));
  add("lib/server/libjvm.so", content.binary(20 * MiB), fs::perms(0755));
  for (int i = 0; i < 40; ++i) {
    // Each library is between 64 KiB and 64 KiB plus 1 MiB minus one byte.
    add("lib/libpart" + std::to_string(i) + ".so", content.binary(64 * 1024 + content.below(MiB)),
        fs::perms(0755));
  }
  add("bin/java", content.binary(16 * 1024), fs::perms(0755));
  for (int i = 0; i < 24; ++i) {
    add("bin/tool" + std::to_string(i), content.binary(16 * 1024), fs::perms(0755));
  }
  for (int module = 0; module < 70; ++module) {
    const std::string folder = "legal/module" + std::to_string(module);
    for (int i = 0; i < 40; ++i) {
      add(folder + "/NOTICE" + std::to_string(i) + ".md", content.text(512 + content.below(8192)));
    }
    // Runtimes share licence texts between modules through links.
    if (module > 0) {
      // Module 0 holds the targets and gets no links. The other 69 modules get three relative
      // links each, 207 in all, made after the notices they point to exist.
      for (int i = 0; i < 3; ++i) {
        fs::create_symlink("../module0/NOTICE" + std::to_string(i) + ".md",
                           top / folder / ("SHARED" + std::to_string(i)));
      }
    }
  }
  for (int i = 0; i < 300; ++i) {
    add("include/header" + std::to_string(i) + ".h", content.text(256 + content.below(16384)));
  }
  for (int i = 0; i < 120; ++i) {
    add("conf/security/policy" + std::to_string(i), content.text(128 + content.below(4096)));
  }
  return total;
}

// Collects the links first and replaces them afterwards, so the tree is not changed while the
// recursive iterator walks it; canonical resolves each link to the file whose contents are copied.
void replace_links_with_copies(const fs::path& top) {
  std::vector<fs::path> links;
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    if (entry.is_symlink()) links.push_back(entry.path());
  }
  for (const auto& link : links) {
    const fs::path target = fs::canonical(link);
    fs::remove(link);
    fs::copy_file(target, link);
  }
}

// Starts the program found on PATH, waits for it, and throws unless it exited normally with status
// 0. A death by signal counts as a failure.
void run(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  int status = 0;
  // Calls waitpid again whenever it returns an error, such as an interrupted wait.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments[0] + " failed");
  }
}

template <class Work>
double seconds(Work work) {
  // Flushes pending writes from earlier work first, so the timed work is not charged for writing
  // them out.
  sync();
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The Runtime names the archive by file name alone, so a copy is put in the instance folder the
// runtime is unpacked into.
void compare(const fs::path& work, const std::string& format, const fs::path& archive) {
  const fs::path instance = work / ("instance-" + format);
  fs::remove_all(instance);
  fs::create_directories(instance);
  fs::copy_file(archive, instance / archive.filename());
  const velmoran::game::Runtime runtime{archive.filename().string(), ".runtime/java", "25", format};
  std::vector<double> ours;
  std::vector<double> baseline;
  // Our unpack and bsdtar take turns within each run, so a change in machine load falls on both
  // alike.
  for (int i = 0; i < RUNS; ++i) {
    // Each unpack starts with no runtime folder in place.
    fs::remove_all(instance / ".runtime");
    ours.push_back(seconds([&] {
      if (auto unpacked = velmoran::game::unpack_java_runtime(instance, runtime, "bench-hash");
          !unpacked) {
        throw std::runtime_error(unpacked.error());
      }
    }));
    const fs::path folder = work / ("bsdtar-" + format);
    // bsdtar gets an empty folder each run, and it is removed afterwards so the next sync has no
    // leftover to write.
    fs::remove_all(folder);
    fs::create_directories(folder);
    baseline.push_back(
        seconds([&] { run({"bsdtar", "-xf", archive.string(), "-C", folder.string()}); }));
    fs::remove_all(folder);
  }
  fs::remove_all(instance);
  const double our_time = median(ours);
  const double bsdtar_time = median(baseline);
  // The ratio is our median over bsdtar's; below 1.0 we are faster.
  std::printf("%-7s archive %6.1f MB  game::unpack_java_runtime %.3f s  bsdtar -xf %.3f s  ratio %.2f\n",
              format.c_str(), static_cast<double>(fs::file_size(archive)) / 1e6, our_time,
              bsdtar_time, our_time / bsdtar_time);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    fs::path work;
    if (argc > 1) {
      work = argv[1];
      fs::create_directories(work);
    } else {
      std::string pattern = (fs::temp_directory_path() / "velmoran-bench-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      work = pattern;
    }
    const fs::path tree = work / "tree";
    // Clears a tree left by an earlier run in the same folder.
    fs::remove_all(tree);
    // Everything sits under one top folder, jdk-25, which both archives hold as their single
    // entry.
    const uint64_t bytes = make_runtime_tree(tree / "jdk-25");
    const fs::path tar_gz = work / "runtime.tar.gz";
    const fs::path zip = work / "runtime.zip";
    fs::remove(tar_gz);
    fs::remove(zip);
    // Packed before the links are replaced, so the tar.gz keeps them as links.
    run({"bsdtar", "-czf", tar_gz.string(), "-C", tree.string(), "jdk-25"});
    // A ZIP carries no symbolic links (the unpacking refuses them): copies take their place.
    replace_links_with_copies(tree);
    run({"bsdtar", "--format", "zip", "-cf", zip.string(), "-C", tree.string(), "jdk-25"});
    // Only the archives are needed for timing; the source tree is dropped.
    fs::remove_all(tree);
    std::printf("runtime tree: %.1f MB of file data; medians of %d runs each\n",
                static_cast<double>(bytes) / 1e6, RUNS);
    compare(work, "tar.gz", tar_gz);
    compare(work, "zip", zip);
    if (argc <= 1) fs::remove_all(work);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "runtime_unpack_bench: %s\n", error.what());
    return 1;
  }
}
