// Real installs over a copy of a small program that stands for the running launcher, in folders
// of the test's: where the new program goes, what is refused before the switch, and the way back
// when the new program does not take over.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/identity.h"
#include "forked_user.h"
#include "temp_dir.h"
#include "update_support.h"
#include "updates/player_copy.h"
#include "updates/self_install.h"

namespace velmoran::updates {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> PROGRAM_ONLY = {"velmoran-launcher"};

class SelfInstall : public ::testing::Test {
 protected:
  SelfInstall() {
    test::write_file(program_, test::stand_in_build("0.4.12"));
    fs::permissions(program_, fs::perms(0755));
    target_.executable = program_;
    target_.player_copy = player_ / "launcher" / "velmoran-launcher";
    target_.arguments = {program_.string(), "--record", record_.string()};
    target_.system_folder = "/usr";
  }

  std::expected<pid_t, InstallProblem> install(const std::string& package,
                                               const std::string& version = "0.4.13") {
    return install_package(target_, hand_over_.calls(), package, version);
  }

  void expect_old_program_only() const {
    EXPECT_TRUE(test::read_file(program_) == test::stand_in_build("0.4.12"));
    EXPECT_EQ(names_in(app_.path()), PROGRAM_ONLY);
  }

  test::TempDir app_;
  test::TempDir player_;
  test::TempDir records_;
  fs::path program_ = app_ / "velmoran-launcher";
  fs::path record_ = records_ / "record";
  InstallTarget target_;
  test::StandInHandOver hand_over_;
};

TEST_F(SelfInstall, TheNewProgramTakesThePlaceOfTheOldAndStartsWithTheSameArguments) {
  target_.arguments = {program_.string(), "--record", record_.string(), "two words", "",
                       "--последний"};
  // What a killed install left beside the program goes with the next one.
  for (const auto* name : {".velmoran-launcher.update-AAAAAA", ".velmoran-launcher.previous-BBBBBB"}) {
    test::write_file(app_ / name, "left over");
  }
  const auto package = test::stand_in_build("0.4.13");
  // A strict umask must not take the execute bits away.
  const mode_t old_umask = umask(077);
  const auto started = install(package);
  umask(old_umask);
  ASSERT_TRUE(started);

  EXPECT_EQ(hand_over_.released, 1);
  EXPECT_EQ(hand_over_.reclaimed, 0);
  const auto record = test::read_stand_in_record(record_);
  EXPECT_EQ(record.build, "0.4.13");  // the program that ran is the installed one
  EXPECT_EQ(record.arguments, target_.arguments);
  EXPECT_TRUE(test::read_file(program_) == package);
  struct stat info{};
  ASSERT_EQ(stat(program_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(names_in(app_.path()), PROGRAM_ONLY);
  EXPECT_FALSE(fs::exists(*target_.player_copy));
}

TEST_F(SelfInstall, APackageThatDoesNotSayTheAnnouncedVersionIsRefusedBeforeTheSwitch) {
  const struct {
    const char* what;
    std::string package;
  } rows[] = {
      {"not a program", "not a program\n"},
      {"a program of another release", test::stand_in_build("0.4.14")},
      {"a program that says more than its version",
       "#!/bin/sh\necho 'Velmoran Launcher 0.4.13'\necho more\n"},
      {"an empty file", ""},
  };
  for (const auto& row : rows) {
    const auto started = install(row.package);
    ASSERT_FALSE(started) << row.what;
    EXPECT_EQ(started.error(), InstallProblem::not_the_release) << row.what;
    EXPECT_EQ(hand_over_.released, 0) << row.what;
    expect_old_program_only();
  }
}

TEST_F(SelfInstall, AStartThatFailsAfterTheSwitchPutsTheOldProgramBackAndTakesTheLockAgain) {
  target_.arguments.push_back("--fail");
  const auto started = install(test::stand_in_build("0.4.13"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), InstallProblem::cannot_start);
  EXPECT_EQ(test::read_stand_in_record(record_).build, "0.4.13");  // it did run, and failed
  EXPECT_EQ(hand_over_.released, 1);
  EXPECT_EQ(hand_over_.reclaimed, 1);
  expect_old_program_only();
}

TEST_F(SelfInstall, WhereTheProgramMayNotBeReplacedThePackageBecomesThePlayersCopy) {
  test::TempDir elsewhere;
  const fs::path linked = elsewhere / "velmoran-launcher";
  // Owns the folders the install writes to, not the program file, which stays root's.
  const uid_t other_user = 65534;
  const auto hand_folders_to = [&](uid_t owner) {
    for (const fs::path& folder : {app_.path(), player_.path(), records_.path()}) {
      ASSERT_EQ(chown(folder.c_str(), owner, owner), 0) << folder;
    }
  };
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    bool as_other_user;  // the install runs as `other_user` (root only)
  } rows[] = {
      {"a read-only folder", [&] { fs::permissions(app_.path(), fs::perms(0555)); },
       [&] { fs::permissions(app_.path(), fs::perms(0755)); }, false},
      {"a file in the package manager's folder", [&] { target_.system_folder = app_.path(); },
       [&] { target_.system_folder = "/usr"; }, false},
      {"a file replaced on disk", [&] { target_.executable.reset(); },
       [&] { target_.executable = program_; }, false},
      // Replacing the link would leave the file it names behind, out of date.
      {"a symbolic link to the program",
       [&] {
         fs::rename(program_, linked);
         fs::create_symlink(linked, program_);
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(program_));
         fs::remove(program_);
         fs::rename(linked, program_);
       },
       false},
      {"another user's file in a folder of this user",
       [&] {
         fs::remove(record_);  // an earlier row's, which that user could not write over
         hand_folders_to(other_user);
       },
       [&] { hand_folders_to(0); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.as_other_user && geteuid() != 0) continue;
    row.arrange();
    const auto package = test::stand_in_build("0.4.13");
    bool started = false;
    if (row.as_other_user) {
      started = test::run_forked_as(other_user, std::nullopt,
                                    [&] { return install(package).has_value() ? 0 : 1; }) == 0;
    } else {
      test::run_as_plain_user([&] { started = install(package).has_value(); });
    }
    row.undo();
    ASSERT_TRUE(started);
    EXPECT_TRUE(test::read_file(*target_.player_copy) == package);
    const auto record = test::read_stand_in_record(record_);
    EXPECT_EQ(record.build, "0.4.13");
    EXPECT_EQ(record.arguments.front(), target_.player_copy->string());
    EXPECT_EQ(names_in(target_.player_copy->parent_path()), PROGRAM_ONLY);
    struct stat folder{};
    ASSERT_EQ(stat(target_.player_copy->parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    expect_old_program_only();
    fs::remove_all(target_.player_copy->parent_path());
  }
}

TEST_F(SelfInstall, AFailedStartOfANewPlayersCopyLeavesNoCopy) {
  target_.executable.reset();
  target_.arguments.push_back("--fail");
  const auto started = install(test::stand_in_build("0.4.13"));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), InstallProblem::cannot_start);
  EXPECT_EQ(names_in(target_.player_copy->parent_path()), std::vector<std::string>{});
  expect_old_program_only();
}

TEST_F(SelfInstall, NoWritableFolderChangesNothing) {
  target_.player_copy.reset();
  fs::permissions(app_.path(), fs::perms(0555));
  std::expected<pid_t, InstallProblem> started;
  test::run_as_plain_user([&] { started = install(test::stand_in_build("0.4.13")); });
  fs::permissions(app_.path(), fs::perms(0755));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), InstallProblem::cannot_write);
  EXPECT_EQ(hand_over_.released, 0);
  expect_old_program_only();
}

// ---------------------------------------------------------------- the player's copy at start
TEST(PlayerCopy, OnlyANewerCopyOfThisUserRunsAndOnlyOneThatIsNotNewerGoes) {
  const struct {
    const char* what;
    std::string copy;  // the copy's bytes; "" for no copy
    mode_t mode;
    bool as_link;        // the copy is a symbolic link to such a file
    bool other_owner;    // owned by another user (root only)
    bool from_its_folder;  // the program runs from the copy's own folder
    PlayerCopyVerdict verdict;
    bool copy_stays;
  } rows[] = {
      {"none", "", 0755, false, false, false, PlayerCopyVerdict::absent, false},
      {"newer", test::stand_in_build("0.5.0"), 0755, false, false, false,
       PlayerCopyVerdict::newer, true},
      {"newer, pre-release order", test::stand_in_build("0.4.13-beta.1"), 0755, false, false,
       false, PlayerCopyVerdict::newer, true},
      {"the same version", test::stand_in_build("0.4.12"), 0755, false, false, false,
       PlayerCopyVerdict::removed, false},
      {"older", test::stand_in_build("0.4.11"), 0755, false, false, false,
       PlayerCopyVerdict::removed, false},
      {"a pre-release of this version", test::stand_in_build("0.4.12-rc.1"), 0755, false, false,
       false, PlayerCopyVerdict::removed, false},
      {"not a launcher", "#!/bin/sh\necho hello\n", 0755, false, false, false,
       PlayerCopyVerdict::removed, false},
      {"a program that fails", "#!/bin/sh\nexit 1\n", 0755, false, false, false,
       PlayerCopyVerdict::removed, false},
      {"not executable", test::stand_in_build("0.5.0"), 0644, false, false, false,
       PlayerCopyVerdict::left_alone, true},
      {"a link", test::stand_in_build("0.5.0"), 0755, true, false, false,
       PlayerCopyVerdict::left_alone, true},
      {"another user's", test::stand_in_build("0.5.0"), 0755, false, true, false,
       PlayerCopyVerdict::left_alone, true},
      {"the program is the copy", test::stand_in_build("0.5.0"), 0755, false, false, true,
       PlayerCopyVerdict::absent, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.other_owner && geteuid() != 0) continue;
    test::TempDir folder;
    const auto copy = folder / "velmoran-launcher";
    const auto file = row.as_link ? folder / "elsewhere" : copy;
    if (!row.copy.empty()) {
      test::write_file(file, row.copy);
      ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
      if (row.as_link) fs::create_symlink(file, copy);
      if (row.other_owner) {
        ASSERT_EQ(lchown(copy.c_str(), 65534, 65534), 0);
      }
    }
    const fs::path program = row.from_its_folder ? folder / ".velmoran-launcher.update-CCCCCC"
                                                 : fs::path("/usr/bin/velmoran-launcher");
    EXPECT_EQ(judge_player_copy(copy, program, "0.4.12", std::chrono::seconds(30)), row.verdict);
    EXPECT_EQ(fs::exists(fs::symlink_status(copy)), row.copy_stays);
  }
}

// A copy that lives on past the probe's limit is killed then and counts as one that said
// nothing, whether or not it closed its output first; every start waits at most that long.
TEST(PlayerCopy, ACopyStillRunningAtTheProbesLimitIsKilledAndRemoved) {
  const auto probe_limit = std::chrono::seconds(2);
  const struct {
    const char* what;
    const char* before_closing;  // shell lines run with the output still open
    bool closes_output;
  } rows[] = {
      {"silent, its output closed", "", true},
      {"says a newer version, then closes its output", "echo 'Velmoran Launcher 0.5.0'\n", true},
      {"silent, its output kept open", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir folder;
    const auto copy = folder / "velmoran-launcher";
    const auto pid_file = folder / "pid";
    // `exec` keeps the shell's pid for the sleep, so the pid written is the one the probe ends.
    const std::string close_output = row.closes_output ? "exec <&- >&- 2>&-\n" : "";
    test::write_file(copy, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" +
                               row.before_closing + close_output + "exec sleep 600\n");
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    auto verdict = std::async(std::launch::async, [&] {
      return judge_player_copy(copy, fs::path("/usr/bin/velmoran-launcher"), "0.4.12",
                               probe_limit);
    });
    const bool answered =
        verdict.wait_for(probe_limit + std::chrono::seconds(60)) == std::future_status::ready;
    // No pid: the copy was killed before it wrote one.
    const std::string pid_text = fs::exists(pid_file) ? test::read_file(pid_file) : "";
    const pid_t copy_pid = pid_text.empty() ? pid_t{-1} : std::stoi(pid_text);
    if (!answered && copy_pid > 0) kill(copy_pid, SIGKILL);  // lets the probe return
    ASSERT_TRUE(answered) << "the probe waited for the copy to end";
    EXPECT_EQ(verdict.get(), PlayerCopyVerdict::removed);
    EXPECT_FALSE(fs::exists(copy));
    if (copy_pid > 0) {
      EXPECT_EQ(kill(copy_pid, 0), -1);
      EXPECT_EQ(errno, ESRCH);
    }
  }
}

// The launcher itself, in every mode: a newer copy runs in its place with the same arguments, an
// older one goes and the program goes on as itself.
TEST(PlayerCopy, EveryStartOfTheProgramLooksForTheCopyFirst) {
  const std::string own = std::string(PRODUCT_NAME) + " " + std::string(PRODUCT_VERSION) + "\n";
  const struct {
    const char* what;
    std::string copy;
    std::string out;
    bool copy_stays;
  } rows[] = {
      {"newer", test::stand_in_build("99.0.0"), "Velmoran Launcher 99.0.0\n", true},
      {"this version", test::stand_in_build(std::string(PRODUCT_VERSION)), own, false},
      {"older", test::stand_in_build("0.0.1"), own, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir data;
    const auto copy = data / "velmoran" / "launcher" / "velmoran-launcher";
    fs::create_directories(copy.parent_path());
    test::write_file(copy, row.copy);
    fs::permissions(copy, fs::perms(0755));
    test::ChildOptions options;
    options.arguments = {VELMORAN_LAUNCHER_EXE, "--version"};
    options.environment = test::base_environment({{"XDG_DATA_HOME", data.path().string()}});
    const auto result = test::run_child(VELMORAN_LAUNCHER_EXE, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out, row.out);
    EXPECT_EQ(fs::exists(copy), row.copy_stays);
  }
}

}  // namespace
}  // namespace velmoran::updates
