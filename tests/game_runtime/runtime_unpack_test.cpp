// The runtime unpacking against real ZIP and tar.gz archives written by make_archive.py: what
// it refuses and with which message, that nothing ever lands outside the runtime folder, and how
// an old runtime is kept or replaced.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "game/runtime_unpack.h"
#include "runtime_archives.h"
#include "temp_dir.h"

namespace velmoran::game {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using test::TreePicture;

// The hash handed to each unpacking. A successful run leaves exactly this text in the runtime
// marker, and a later run compares the marker against the hash it is given to decide whether the
// runtime is current.
constexpr const char* HASH = "0f343b0931126a20f133d67c2b018a3b";
// The runtime folder relative to the sandbox root: the instance folder plus the ".runtime/java"
// directory that runtime_entry names. outside() also uses it as the skipped subtree.
constexpr const char* RUNTIME = "instance/.runtime/java";

// Most archives carry this entry so that the search for Java succeeds and only the row's other
// entries decide the result. Mode 0755 matters: a jdk/bin/java with mode 0644 counts as missing in
// JavaIsSearchedFourFoldersDeepAndNoFurther.
const ArchiveItem JAVA{.name = "jdk/bin/java", .data = "#!/bin/sh\n", .mode = 0755};

// Builders for ArchiveItem rows. Any field they do not set keeps its default: a file, no stored
// mode, Unix system, compressed, written once.
ArchiveItem file(std::string name, std::string data = "data") {
  return {.name = std::move(name), .data = std::move(data)};
}
ArchiveItem folder(std::string name, std::optional<int> mode = std::nullopt) {
  return {.name = std::move(name), .type = "dir", .mode = mode};
}
ArchiveItem symlink(std::string name, std::string target) {
  return {.name = std::move(name), .type = "symlink", .target = std::move(target)};
}
ArchiveItem hard_link(std::string name, std::string target) {
  return {.name = std::move(name), .type = "hardlink", .target = std::move(target)};
}
// system = 0 marks the ZIP entry as MS-DOS, so the rows in HostileEntriesAreRefusedOrKeptInside
// can write names whose only separator is "\".
ArchiveItem dos(std::string name, std::string type = "file") {
  return {.name = std::move(name), .type = std::move(type), .system = 0};
}

// Turns a Status into one comparable string, with empty meaning success. This lets a table hold
// accepted and refused rows in the same column.
std::string message_of(const Status& status) { return status ? "" : status.error(); }

// lstat reports a link's own mode rather than its target's. On failure the answer 07777777 lies
// outside the 07777 mask, so it can never equal an expected mode.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 07777777;
  return info.st_mode & 07777;
}

// An instance folder with a file beside it that no archive may touch.
struct Sandbox {
  // Declared first because instance, runtime and victim are built from it, and members are
  // initialized in declaration order.
  test::TempDir root;
  fs::path instance = root / "instance";
  fs::path runtime = root / RUNTIME;
  fs::path victim = root / "outside" / "victim";

  Sandbox() {
    // Fixes the process umask so that files and folders created during a test do not depend on the
    // umask the test binary inherited.
    umask(022);
    fs::create_directories(instance);
    // The victim file lies outside the instance folder. expect_nothing_else checks both its
    // picture and its hard link count after every run.
    test::write_file(victim, "victim");
  }

  // Any format other than "zip" gets the .tar.gz name. So in FormatAndDamage the job formats
  // "anything" and "ZIP" both look for runtime.tar.gz.
  static std::string archive_name(const std::string& format) {
    return format == "zip" ? "runtime.zip" : "runtime.tar.gz";
  }

  // The job description: archive name, runtime directory relative to the instance, "25", and the
  // format exactly as given. The job format therefore reaches unpack_java_runtime unchanged.
  static Runtime runtime_entry(const std::string& format) {
    return {archive_name(format), ".runtime/java", "25", format};
  }

  // Unpacks whatever archive is already in the instance folder. Tests use it to run again without
  // writing a new archive.
  Status run(const std::string& format, const std::string& hash = HASH) const {
    return unpack_java_runtime(instance, runtime_entry(format), hash);
  }

  // Writes the archive in `format` and unpacks it as `job_format`.
  Status unpack(const std::string& format, const std::vector<ArchiveItem>& items,
                const std::string& hash = HASH, std::string job_format = "") {
    // "zip" stays "zip" and every tar variant ("tar", "tar.gz", "tar.gz.gz") becomes "tar.gz". A
    // row's format then decides only how the bytes are written, not how they are read.
    if (job_format.empty()) job_format = format == "zip" ? "zip" : "tar.gz";
    // The archive is written under the name the job looks for, even when its content is in a
    // different format.
    test::make_archive(instance / archive_name(job_format), format, items);
    return run(job_format, hash);
  }

  // Everything but the runtime folder's content.
  TreePicture outside() const { return test::picture_tree(root.path(), {RUNTIME}); }
  // The runtime folder's own content, used to show that a kept runtime did not change at all.
  TreePicture inside() const { return test::picture_tree(runtime); }

  // The marker file holds the hash of the archive the runtime came from.
  std::string marker() const { return test::read_file(runtime / RUNTIME_MARKER); }
};

// What the unpacking may change outside the runtime folder: the archive it was given and the
// runtime's parent folder.
void expect_nothing_else(const Sandbox& box, TreePicture before, const std::string& context) {
  // Taken after the run and compared with the caller's picture from before it.
  TreePicture after = box.outside();
  // The unpacking may create the runtime's parent folder, so it is added to the earlier picture.
  // If it already existed, it was "dir" there too.
  before["instance/.runtime"] = "dir";
  // Both possible archive names are dropped from both pictures. Whether a run kept, changed or
  // removed its archive then never counts as a difference.
  for (const char* archive : {"instance/runtime.zip", "instance/runtime.tar.gz"}) {
    before.erase(archive);
    after.erase(archive);
  }
  EXPECT_EQ(after, before) << context;
  // A hard link made inside the runtime to the victim would not show in either picture, because
  // the runtime's content is skipped. It would raise this count above 1.
  EXPECT_EQ(fs::hard_link_count(box.victim), 1u) << context;
}

// One archive and its expected outcome. The two strings are read as a pair: a message means
// refused, an empty message means the present path must exist.
struct HostileRow {
  std::string format;
  std::vector<ArchiveItem> items;
  std::string message;  // empty: unpacked
  std::string present;  // on success, this path exists in the runtime folder (links not followed)
};

// Each archive must either be refused with an exact message, or unpacked with everything placed
// below the runtime folder and nothing changed elsewhere.
TEST(RuntimeUnpack, HostileEntriesAreRefusedOrKeptInside) {
  // Expected refusal texts, compared as whole strings.
  const std::string unsafe_archive = "Небезопасный архив Java.";
  const std::string unsafe_link = "Небезопасная ссылка Java.";
  const std::string link_outside = "Ссылка за пределами Java.";
  const std::string file_outside = "Файл за пределами Java.";
  const std::string zip_link = "Символическая ссылка в ZIP Java.";
  const std::vector<HostileRow> rows = {
      // ZIP names.
      {"zip", {JAVA, file("../x")}, unsafe_archive, ""},
      {"zip", {JAVA, file("/x")}, unsafe_archive, ""},
      {"zip", {JAVA, file("C:/x")}, unsafe_archive, ""},
      {"zip", {JAVA, file("a/../b")}, "", "b"},
      {"zip", {JAVA, file("a/../../b")}, unsafe_archive, ""},
      {"zip", {JAVA, file("a/b\\c")}, unsafe_archive, ""},
      // MS-DOS names with "\" only: the reader takes "\" as the separator, then the same rules.
      {"zip", {JAVA, dos("..\\x")}, unsafe_archive, ""},
      {"zip", {JAVA, dos("C:\\x")}, unsafe_archive, ""},
      {"zip", {JAVA, dos("\\x")}, unsafe_archive, ""},
      {"zip", {JAVA, dos("tools\\", "dir")}, "", "tools"},
      {"zip", {JAVA, file("./a//b")}, "", "a/b"},
      {"zip", {JAVA, file("legal/n\u00e9.txt")}, "", "legal/n\u00e9.txt"},
      {"zip", {JAVA, symlink("lib", "jdk")}, zip_link, ""},
      {"zip", {JAVA, symlink("out", "../../outside"), file("out/victim", "x")}, zip_link, ""},
      // Tar names.
      {"tar.gz", {JAVA, file("../x")}, unsafe_archive, ""},
      {"tar.gz", {JAVA, file("/x")}, unsafe_archive, ""},
      {"tar.gz", {JAVA, file("C:/x")}, unsafe_archive, ""},
      {"tar.gz", {JAVA, file("a/../b")}, unsafe_archive, ""},
      {"tar.gz", {JAVA, file("a\\b")}, unsafe_archive, ""},
      {"tar.gz", {JAVA, file("./x")}, "", "x"},
      {"tar.gz", {JAVA, file("legal/n\u00e9.txt")}, "", "legal/n\u00e9.txt"},
      // Tar links, checked by their text.
      {"tar.gz", {JAVA, symlink("a/b", "../c")}, "", "a/b"},
      {"tar.gz", {JAVA, symlink("a/b", "../../c")}, link_outside, ""},
      {"tar.gz", {JAVA, symlink("a/b", "/c")}, unsafe_link, ""},
      {"tar.gz", {JAVA, symlink("a/b", "C:/c")}, unsafe_link, ""},
      {"tar.gz", {JAVA, symlink("a/b", "")}, unsafe_link, ""},
      {"tar.gz", {JAVA, hard_link("a/b", "../c")}, link_outside, ""},
      {"tar.gz", {JAVA, symlink("./a", "../c")}, link_outside, ""},
      {"tar.gz", {JAVA, symlink("out", "../../../outside"), file("out/victim", "x")},
       link_outside, ""},
      {"tar.gz", {JAVA, hard_link("h", "../../../outside/victim")}, link_outside, ""},
      {"tar.gz", {JAVA, hard_link("h", "/etc/passwd")}, unsafe_link, ""},
      // Links that look harmless one by one and climb out through each other.
      {"tar.gz", {JAVA, symlink("s", "."), symlink("t", "s/..")}, link_outside, ""},
      {"tar.gz", {JAVA, symlink("s", "."), symlink("t", "s/.."), file("t/escaped", "x")},
       file_outside, ""},
      {"tar.gz", {JAVA, symlink("d/s", ".."), symlink("t", "d/s/..")}, link_outside, ""},
      // A hard link to a symbolic link reads the same text from another folder.
      {"tar.gz", {JAVA, symlink("a/b/s", "../x"), hard_link("h", "a/b/s")}, link_outside, ""},
      // Nothing is written through a link, even one that stays inside.
      {"tar.gz", {JAVA, folder("real"), symlink("lib", "real"), file("lib/x")}, file_outside, ""},
      {"tar.gz", {JAVA, symlink("l1", "l2"), symlink("l2", "l1")}, "", "l1"},
      {"tar.gz", {JAVA, file("jdk/lib/a"), hard_link("jdk/lib/b", "jdk/lib/a")}, "", "jdk/lib/b"},
      // Never made at all.
      {"tar.gz", {JAVA, {.name = "pipe", .type = "fifo"}}, unsafe_archive, ""},
      {"tar.gz", {JAVA, {.name = "tty", .type = "chardev"}}, unsafe_archive, ""},
      {"tar.gz", {JAVA, {.name = "disk", .type = "blockdev"}}, unsafe_archive, ""},
  };
  // Rows share entry names, so the context carries the index as well as the last entry's name.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HostileRow& row = rows[i];
    const std::string context = "row " + std::to_string(i) + ": " + row.items.back().name;
    // A fresh sandbox for each row, so no row sees files or links left by another.
    Sandbox box;
    const TreePicture before = box.outside();
    EXPECT_EQ(message_of(box.unpack(row.format, row.items)), row.message) << context;
    expect_nothing_else(box, before, context);
    if (row.message.empty()) {
      // symlink_status makes a dangling link count as present. For example, a/b pointing at "../c"
      // points at nothing, yet it must exist.
      EXPECT_TRUE(fs::exists(fs::symlink_status(box.runtime / row.present))) << context;
      // A successful run writes the marker. A refused one leaves no marker because it leaves no
      // folder.
      EXPECT_EQ(box.marker(), HASH) << context;
    } else {
      // A refused archive leaves no runtime folder at all, not even a partly written one.
      EXPECT_FALSE(fs::exists(box.runtime)) << context;
    }
  }
}

// A hard link whose target lies inside the archive must end up as a second name for the same file.
TEST(RuntimeUnpack, HardLinkInsideSharesTheFile) {
  Sandbox box;
  ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA, file("jdk/lib/a", "shared"),
                                             hard_link("jdk/lib/b", "jdk/lib/a")})),
            "");
  // fs::equivalent compares the file identity, so a separate copy with the same bytes would fail
  // here even though the read below would pass.
  EXPECT_TRUE(fs::equivalent(box.runtime / "jdk/lib/a", box.runtime / "jdk/lib/b"));
  EXPECT_EQ(test::read_file(box.runtime / "jdk/lib/b"), "shared");
}

// The table expects the setuid, setgid and sticky bits to be dropped. For example, 06755 arrives
// as 0755 and the 01777 folder as 0755. A ZIP without Unix modes gives jdk/bin/java 0755 (MS-DOS)
// or 0700 (no mode), and every other file 0644.
TEST(RuntimeUnpack, OnlyPermissionBitsAreApplied) {
  struct Row {
    std::string format;
    ArchiveItem item;
    mode_t want;
  };
  const Row rows[] = {
      {"tar.gz", {.name = "jdk/bin/java", .data = "j", .mode = 04755}, 0755},
      {"tar.gz", {.name = "jdk/lib/tool", .data = "t", .mode = 06755}, 0755},
      {"tar.gz", {.name = "jdk/lib/conf", .data = "c", .mode = 02640}, 0640},
      {"tar.gz", folder("jdk/tmp", 01777), 0755},
      {"zip", {.name = "jdk/bin/java", .data = "j", .mode = 04755}, 0755},
      {"zip", {.name = "jdk/lib/conf", .data = "c", .mode = 02600}, 0600},
      // A ZIP without Unix modes: Java still becomes a program, nothing else does.
      {"zip", {.name = "jdk/bin/java", .data = "j", .system = 0}, 0755},
      {"zip", {.name = "jdk/bin/java", .data = "j", .no_mode = true}, 0700},
      {"zip", {.name = "jdk/lib/other", .data = "o", .system = 0}, 0644},
      {"zip", {.name = "jdk/bin/javac", .data = "c", .system = 0}, 0644},
  };
  for (const Row& row : rows) {
    Sandbox box;
    std::vector<ArchiveItem> items{row.item};
    // Java is added only when the row's item is not Java itself. The jdk/bin/java rows then stay
    // single-entry archives whose own mode is the one checked, with no second entry under the same
    // name.
    if (row.item.name != "jdk/bin/java") items.push_back(JAVA);
    EXPECT_EQ(message_of(box.unpack(row.format, items)), "") << row.item.name;
    EXPECT_EQ(mode_of(box.runtime / row.item.name), row.want)
        << row.format << " " << row.item.name;
  }
}

// Folders with modes 0555 and 0 still receive their files, and a later unpacking with a new hash
// must be able to delete them.
TEST(RuntimeUnpack, FoldersWithoutOwnerAccessAreUnpackedAndReplaced) {
  Sandbox box;
  ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA, folder("jdk/conf", 0555),
                                             file("jdk/conf/a"), folder("jdk/secret", 0),
                                             file("jdk/secret/b")})),
            "");
  EXPECT_EQ(mode_of(box.runtime / "jdk/conf"), 0555u);
  EXPECT_EQ(mode_of(box.runtime / "jdk/secret"), 0u);
  // A different hash makes the old runtime stale, so the whole tree, including the unreadable
  // folder, must go.
  ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA, file("new")}, "other-hash")), "");
  EXPECT_FALSE(fs::exists(box.runtime / "jdk/conf"));
  EXPECT_TRUE(fs::exists(box.runtime / "new"));
  // Skipping "java" leaves only whatever else sits in .runtime. It must be empty: no temporary or
  // old folder survived the replacement.
  EXPECT_EQ(test::picture_tree(box.instance / ".runtime", {"java"}), TreePicture{});
}

// Rows show the limit: bin/java below four folders (a/b/c/d) is found, while below five
// (a/b/c/d/e) it is not, in both formats. A non-executable file and a folder named java also count
// as missing.
TEST(RuntimeUnpack, JavaIsSearchedFourFoldersDeepAndNoFurther) {
  const std::string missing = "Java 25 отсутствует в сборке.";
  struct Row {
    std::string format;
    std::vector<ArchiveItem> items;
    std::string message;
  };
  const Row rows[] = {
      {"tar.gz", {{.name = "bin/java", .data = "j", .mode = 0755}}, ""},
      {"tar.gz", {{.name = "a/b/c/d/bin/java", .data = "j", .mode = 0755}}, ""},
      {"tar.gz", {{.name = "a/b/c/d/e/bin/java", .data = "j", .mode = 0755}}, missing},
      {"zip", {{.name = "a/b/c/d/bin/java", .data = "j", .mode = 0755}}, ""},
      {"zip", {{.name = "a/b/c/d/e/bin/java", .data = "j", .mode = 0755}}, missing},
      {"tar.gz", {{.name = "jdk/bin/java", .data = "j", .mode = 0644}}, missing},
      {"tar.gz", {folder("jdk/bin/java")}, missing},
      // A link to a folder is not searched.
      {"tar.gz",
       {{.name = "x/y/z/w/v/bin/java", .data = "j", .mode = 0755}, symlink("jdk", "x/y/z/w/v")},
       missing},
      // A link as the program itself is followed.
      {"tar.gz", {{.name = "jdk/lib/java", .data = "j", .mode = 0755},
                  symlink("jdk/bin/java", "../lib/java")}, ""},
      {"tar.gz", {}, missing},
  };
  for (const Row& row : rows) {
    const std::string context =
        row.format + " " + (row.items.empty() ? "(empty)" : row.items.front().name);
    Sandbox box;
    const TreePicture before = box.outside();
    EXPECT_EQ(message_of(box.unpack(row.format, row.items)), row.message) << context;
    expect_nothing_else(box, before, context);
    // The runtime folder exists exactly when the unpacking succeeded.
    EXPECT_EQ(fs::exists(box.runtime), row.message.empty()) << context;
  }
}

// 200001 copies of the 17-byte line give 3400017 bytes, and 250000 copies of the 13-byte "stored
// bytes " give 3250000. Both are checked whole or by size after unpacking in each format. The
// stored flag only has a meaning in the ZIP.
TEST(RuntimeUnpack, LargeFilesArriveWhole) {
  for (const std::string format : {"zip", "tar.gz"}) {
    Sandbox box;
    const ArchiveItem modules{.name = "jdk/lib/modules", .data = "0123456789abcdef\n",
                              .repeat = 200001};
    const ArchiveItem stored{.name = "jdk/lib/stored", .data = "stored bytes ", .stored = true,
                             .repeat = 250000};
    ASSERT_EQ(message_of(box.unpack(format, {JAVA, modules, stored})), "") << format;
    std::string want;
    for (int i = 0; i < modules.repeat; ++i) want += modules.data;
    EXPECT_EQ(test::read_file(box.runtime / "jdk/lib/modules"), want) << format;
    EXPECT_EQ(fs::file_size(box.runtime / "jdk/lib/stored"), 13u * 250000u) << format;
  }
}

// The instance path itself may be a link. Only links in the runtime's parent, the runtime folder
// or the archive are refused, as RuntimeAndArchivePaths shows.
TEST(RuntimeUnpack, InstanceFolderBehindALinkWorks) {
  Sandbox box;
  // The link points at the real instance folder, so results are checked below box.runtime, the
  // real path.
  fs::create_symlink(box.instance, box.root / "linked");
  test::make_archive(box.instance / "runtime.tar.gz", "tar.gz", {JAVA});
  ASSERT_EQ(message_of(unpack_java_runtime(box.root / "linked", Sandbox::runtime_entry("tar.gz"),
                                            HASH)),
            "");
  EXPECT_EQ(box.marker(), HASH);
  EXPECT_TRUE(fs::is_regular_file(box.runtime / "jdk/bin/java"));
}

// With a matching marker and Java in place, the run must not touch the runtime.
TEST(RuntimeUnpack, CurrentRuntimeIsLeftAlone) {
  Sandbox box;
  ASSERT_EQ(message_of(box.unpack("zip", {JAVA})), "");
  // An extra file the archive never held. It survives only if no unpacking happens.
  test::write_file(box.runtime / "sentinel", "kept");
  // The archive is gone: an unpacking would fail.
  fs::remove(box.instance / "runtime.zip");
  const TreePicture before = box.inside();
  // Succeeding without the archive shows that the marker and Java alone decided that the runtime
  // is current.
  EXPECT_EQ(message_of(box.run("zip")), "");
  EXPECT_EQ(box.inside(), before);
}

// Each spoil function breaks one thing the current-runtime check looks at. Every case must lead to
// a full new unpacking, which the vanished sentinel proves.
TEST(RuntimeUnpack, StaleRuntimeIsUnpackedAgain) {
  struct Row {
    std::string what;
    void (*spoil)(const fs::path& runtime);
  };
  const Row rows[] = {
      {"marker with a line break",
       [](const fs::path& runtime) {
         // The marker is compared exactly, so the hash followed by a line break already counts as
         // another archive's marker.
         test::write_file(runtime / RUNTIME_MARKER, std::string(HASH) + "\n");
       }},
      {"marker of another archive",
       [](const fs::path& runtime) { test::write_file(runtime / RUNTIME_MARKER, "other"); }},
      {"no marker", [](const fs::path& runtime) { fs::remove(runtime / RUNTIME_MARKER); }},
      {"Java deleted", [](const fs::path& runtime) { fs::remove(runtime / "jdk/bin/java"); }},
  };
  for (const Row& row : rows) {
    Sandbox box;
    ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA})), "") << row.what;
    row.spoil(box.runtime);
    test::write_file(box.runtime / "sentinel", "old");
    EXPECT_EQ(message_of(box.run("tar.gz")), "") << row.what;
    EXPECT_EQ(box.marker(), HASH) << row.what;
    EXPECT_FALSE(fs::exists(box.runtime / "sentinel")) << row.what;
    EXPECT_TRUE(fs::exists(box.runtime / "jdk/bin/java")) << row.what;
  }
}

// Archives of both formats in turn. The second run's hash differs, so its tree replaces the first
// one's entirely.
TEST(RuntimeUnpack, NewArchiveReplacesTheOldRuntime) {
  Sandbox box;
  ASSERT_EQ(message_of(box.unpack("zip", {JAVA, file("old-only")}, "hash-a")), "");
  ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA, file("new-only")}, "hash-b")), "");
  EXPECT_FALSE(fs::exists(box.runtime / "old-only"));
  EXPECT_TRUE(fs::exists(box.runtime / "new-only"));
  EXPECT_EQ(box.marker(), "hash-b");
  // No temporary or old folder is left beside it.
  EXPECT_EQ(test::picture_tree(box.instance / ".runtime", {"java"}), TreePicture{});
}

// Three kinds of failure: a name that climbs out, no Java, and links that escape through each
// other. Each must leave the earlier runtime exactly as it was.
TEST(RuntimeUnpack, FailedUnpackKeepsTheOldRuntime) {
  const std::vector<std::vector<ArchiveItem>> bad_archives = {
      {JAVA, file("../x")},
      {file("no-java-here")},
      {JAVA, symlink("s", "."), symlink("t", "s/..")},
  };
  for (const auto& items : bad_archives) {
    Sandbox box;
    ASSERT_EQ(message_of(box.unpack("tar.gz", {JAVA, file("old-only")}, "hash-a")), "");
    const TreePicture before = box.inside();
    const TreePicture outside_before = box.outside();
    EXPECT_NE(message_of(box.unpack("tar.gz", items, "hash-b")), "") << items.back().name;
    // The old tree, with old-only and the marker hash-a, must be unchanged byte for byte.
    EXPECT_EQ(box.inside(), before) << items.back().name;
    expect_nothing_else(box, outside_before, items.back().name);
  }
}

// The job format alone picks the reader. A ZIP read as tar.gz, or as "ZIP" in capitals, fails in
// the gzip layer, while a tar.gz read as a ZIP gives the damaged-archive message. When prefix_only
// is set, only the start of the message is fixed and some detail must follow it.
TEST(RuntimeUnpack, FormatAndDamage) {
  const std::string file_error = "Ошибка файлов сборки: ";
  struct Row {
    std::string file_format;
    std::string job_format;
    void (*damage)(const fs::path& archive);
    std::string message;
    bool prefix_only;
  };
  const auto none = [](const fs::path&) {};
  // Halving the file cuts off the end of either format.
  const auto truncate = [](const fs::path& archive) {
    fs::resize_file(archive, fs::file_size(archive) / 2);
  };
  // A stored entry whose bytes change after the CRC was taken.
  const auto flip = [](const fs::path& archive) {
    std::string bytes = test::read_file(archive);
    // The entry is stored uncompressed, so its text appears in the archive bytes as written. flip
    // is used only for the ZIP row.
    const auto at = bytes.find("CRC-CHECKED");
    // A failed ASSERT_NE returns only from this lambda. The test is marked failed, and the row
    // goes on with the archive unchanged.
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    test::write_file(archive, bytes);
  };
  const Row rows[] = {
      {"tar.gz", "tar.gz", none, "", false},
      {"zip", "zip", none, "", false},
      {"tar.gz", "anything", none, "", false},
      {"zip", "tar.gz", none, file_error, true},
      {"zip", "ZIP", none, file_error, true},
      {"tar.gz", "zip", none, "Повреждён архив Java.", false},
      {"tar", "tar.gz", none, file_error + "invalid gzip header", false},
      {"tar.gz.gz", "tar.gz", none, file_error + "invalid gzip header", false},
      {"zip", "zip", truncate, "Повреждён архив Java.", false},
      {"tar.gz", "tar.gz", truncate, file_error, true},
      {"zip", "zip", flip, file_error, true},
  };
  for (const Row& row : rows) {
    const std::string context = row.file_format + " as " + row.job_format;
    Sandbox box;
    const fs::path archive = box.instance / Sandbox::archive_name(row.job_format);
    // The archive's content is written in file_format but named after job_format, so the bytes and
    // the reader can disagree.
    test::make_archive(archive, row.file_format,
                       {JAVA, {.name = "jdk/lib/data", .data = "CRC-CHECKED", .stored = true}});
    row.damage(archive);
    const TreePicture before = box.outside();
    const std::string message = message_of(box.run(row.job_format));
    // Some messages end in text the reading library supplies. Those rows fix only the start and
    // require more text after it.
    if (row.prefix_only) {
      EXPECT_TRUE(message.starts_with(row.message) && message.size() > row.message.size())
          << context << ": " << message;
    } else {
      EXPECT_EQ(message, row.message) << context;
    }
    expect_nothing_else(box, before, context);
  }
}

// The runtime directory and the archive name come from the job description. A path that climbs
// out, is absolute or is empty is refused, and so is any link in place of the runtime's parent,
// the runtime folder or the archive. A deeper directory, such as .runtime/25/java, is created.
TEST(RuntimeUnpack, RuntimeAndArchivePaths) {
  const std::string unsafe = "Небезопасный путь в сборке.";
  const std::string linked = "Символическая ссылка вместо файла сборки.";
  struct Row {
    std::string what;
    std::string archive;
    std::string directory;
    void (*prepare)(const fs::path& root);
    std::string message;
  };
  const auto none = [](const fs::path&) {};
  const Row rows[] = {
      {"runtime folder climbs", "runtime.tar.gz", ".runtime/../../java", none, unsafe},
      {"runtime folder absolute", "runtime.tar.gz", "/tmp/java", none, unsafe},
      {"runtime folder empty", "runtime.tar.gz", "", none, unsafe},
      {"archive climbs", "../runtime.tar.gz", ".runtime/java", none, unsafe},
      {"runtime parent is a link", "runtime.tar.gz", ".runtime/java",
       [](const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", root / "instance/.runtime");
       },
       linked},
      {"runtime folder is a link", "runtime.tar.gz", ".runtime/java",
       [](const fs::path& root) {
         fs::create_directories(root / "elsewhere");
         fs::create_directories(root / "instance/.runtime");
         fs::create_directory_symlink(root / "elsewhere", root / "instance/.runtime/java");
       },
       linked},
      {"archive is a link", "linked.tar.gz", ".runtime/java",
       [](const fs::path& root) {
         // The link points at a real archive, so only the fact that it is a link can cause the
         // refusal.
         fs::create_symlink(root / "instance/runtime.tar.gz", root / "instance/linked.tar.gz");
       },
       linked},
      {"archive missing", "absent.tar.gz", ".runtime/java", none,
       "Ошибка файлов сборки: No such file or directory (os error 2)"},
      {"deeper runtime folder", "runtime.tar.gz", ".runtime/25/java", none, ""},
  };
  for (const Row& row : rows) {
    Sandbox box;
    test::make_archive(box.instance / "runtime.tar.gz", "tar.gz", {JAVA});
    row.prepare(box.root.path());
    // The whole root, runtime included, because a refused run must leave every path as it found
    // it.
    const TreePicture before = test::picture_tree(box.root.path());
    const Runtime runtime{row.archive, row.directory, "25", "tar.gz"};
    EXPECT_EQ(message_of(unpack_java_runtime(box.instance, runtime, HASH)), row.message)
        << row.what;
    // Successful rows create the runtime, so there is nothing to compare.
    if (row.message.empty()) continue;
    TreePicture after = test::picture_tree(box.root.path());
    // A refused run may leave instance/.runtime behind. It is dropped from the later picture
    // unless it was already there.
    if (!before.contains("instance/.runtime")) after.erase("instance/.runtime");
    EXPECT_EQ(after, before) << row.what;
  }
}

TEST(FindJava, AnswersTheProgramOrTheMessage) {
  test::TempDir root;
  // An empty folder gives the missing-Java message.
  EXPECT_EQ(find_java(root.path()).error(), "Java 25 отсутствует в сборке.");
  test::write_file(root / "jdk/bin/java", "j");
  // owner_all makes the file executable for its owner, which the search requires.
  fs::permissions(root / "jdk/bin/java", fs::perms::owner_all);
  EXPECT_EQ(find_java(root.path()).value(), root / "jdk/bin/java");
  // The second argument counts the folders already descended. With JAVA_SEARCH_DEPTH - 1 the
  // program directly below jdk is found, while with the full depth not even jdk/bin/java is found.
  EXPECT_EQ(search_java(root / "jdk", JAVA_SEARCH_DEPTH - 1).value(), root / "jdk/bin/java");
  EXPECT_FALSE(search_java(root / "jdk", JAVA_SEARCH_DEPTH).has_value());
}

}  // namespace
}  // namespace velmoran::game
