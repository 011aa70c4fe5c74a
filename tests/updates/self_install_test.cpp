// A real install over a copy of a small program that stands for the running launcher, in a
// folder of the test's.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "update_support.h"
#include "updates/self_install.h"

namespace velmoran::updates {
namespace {

namespace fs = std::filesystem;

class SelfInstall : public ::testing::Test {
 protected:
  SelfInstall() {
    test::write_file(executable_, test::stand_in_build("old"));
    fs::permissions(executable_, fs::perms(0755));
  }

  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(app_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir app_;
  test::TempDir records_;
  fs::path executable_ = app_ / "velmoran-launcher";
  fs::path record_ = records_ / "record";
};

TEST_F(SelfInstall, ReplacesTheExecutableAndStartsTheNewOneWithTheSameArguments) {
  const auto package = test::stand_in_build("new");
  const std::vector<std::string> arguments = {executable_.string(), "--record", record_.string(),
                                              "two words", "", "--последний"};
  // A strict umask must not take the execute bits away.
  const mode_t old_umask = umask(077);
  bool replaced_before_release = false;
  const auto started = install_package({executable_, arguments}, package, [&] {
    replaced_before_release = test::read_file(executable_) == package;
  });
  umask(old_umask);
  ASSERT_TRUE(started);
  EXPECT_TRUE(replaced_before_release);

  int status = 0;
  ASSERT_EQ(waitpid(*started, &status, 0), *started);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const auto record = test::read_stand_in_record(record_);
  EXPECT_EQ(record.build, "new");  // the program that ran is the installed one
  EXPECT_EQ(record.arguments, arguments);

  EXPECT_TRUE(test::read_file(executable_) == package);
  struct stat info {};
  ASSERT_EQ(stat(executable_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velmoran-launcher"});
}

TEST_F(SelfInstall, ReadOnlyFolderLeavesTheOldProgram) {
  fs::permissions(app_.path(), fs::perms(0555));
  bool released = false;
  test::run_as_plain_user([&] {
    const auto started = install_package({executable_, {executable_.string()}},
                                         test::stand_in_build("new"), [&] { released = true; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), InstallProblem::cannot_write);
  });
  fs::permissions(app_.path(), fs::perms(0755));
  EXPECT_FALSE(released);
  EXPECT_TRUE(test::read_file(executable_) == test::stand_in_build("old"));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"velmoran-launcher"});
}

TEST_F(SelfInstall, NewProgramThatCannotStartIsReported) {
  // Installed, but not a program: the start fails and says so.
  const auto started =
      install_package({executable_, {executable_.string()}}, "not a program\n", [] {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), InstallProblem::cannot_start);
}

}  // namespace
}  // namespace velmoran::updates
