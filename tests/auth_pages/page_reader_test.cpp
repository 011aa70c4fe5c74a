// Pages read in the confined helper process: the same values as reading them here, and for
// pages that crash the parser or would run it out of time or memory, no values at all while
// this process goes on unharmed.
#include "auth/page_reader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os/confinement.h"
#include "os/helper_process.h"

namespace velmoran::auth {
namespace {

url::Url site_base() { return url::parse("https://velmoran.ru").value(); }

const std::string SIGNED_IN_HEADER =
    "<!doctype html><header><a href=/logout>Выйти</a><span class=user-nav-name>Steve</span>"
    "</header>";

std::string describe(const PageFacts& facts) {
  return "account=" + (facts.account ? facts.account->name : "none") +
         " token=" + facts.form_token.value_or("none") +
         " error=" + facts.site_error.value_or("none");
}

TEST(PageReader, ReadsInTheHelperWhatItReadsHere) {
  const std::string pages[] = {
      SIGNED_IN_HEADER,
      "<form><input name=csrf_token value=\"a&quot;b\\c\tя😀\"></form>",
      "<div class=alert-danger>  Неверный пароль. </div><form><input id=loginIdentifier></form>",
      "<header><a href=\"https://xn--80ak6aa92e.com/logout\">x</a></header>",
      "<header><a href=\"https://пример.рф/logout\">x</a></header>" + SIGNED_IN_HEADER,
      std::string("a\0b\xff", 4),
      "",
  };
  for (const auto& page : pages) {
    const PageFacts here = read_page_facts(page, site_base());
    EXPECT_EQ(describe(read_page_apart(page, site_base())), describe(here)) << page;
  }
}

// A page the parser cannot survive or cannot finish in time counts as a page without values.
TEST(PageReader, HostilePagesGiveNoValues) {
  // Formatting elements closed with their paragraph stay active, so every later paragraph's
  // text opens all of them again: elements without end, from 70 KB of markup.
  std::string formatting_and_paragraphs = SIGNED_IN_HEADER + "<p>";
  for (int i = 0; i < 2500; ++i) formatting_and_paragraphs += "<b id=" + std::to_string(i) + ">";
  formatting_and_paragraphs += "</p>";
  for (int i = 0; i < 6000; ++i) formatting_and_paragraphs += "<p>x</p>";
  std::string deep = SIGNED_IN_HEADER;
  for (int i = 0; i < 128000; ++i) deep += "<div>";
  struct Row {
    const char* what;
    std::string page;
  };
  const Row rows[] = {
      {"markup on which the parser asserts",
       SIGNED_IN_HEADER + "<table><svg><select><title><select><table>"},
      {"unclosed formatting elements before many paragraphs", formatting_and_paragraphs},
      {"a hundred and twenty-eight thousand nested blocks", deep},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(describe(read_page_apart(row.page, site_base())), describe(PageFacts{})) << row.what;
  }
  // And the launcher's side goes on reading pages.
  EXPECT_EQ(read_page_apart(SIGNED_IN_HEADER, site_base()).account->name, "Steve");
}

// The release executable is its own page reader under the helper's name.
TEST(PageReader, TheLauncherExecutableServesAsTheHelper) {
  os::HelperCall call;
  call.program = VELMORAN_LAUNCHER_EXE;
  call.argv = {std::string(PAGE_READER_NAME), "https://velmoran.ru/"};
  call.time_limit = PAGE_READER_TIME_LIMIT;
  call.max_output = 1 << 20;
  const auto output = os::run_helper(call, SIGNED_IN_HEADER);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, R"({"account":"Steve","error":null,"token":null})");
}

// The helper's filter: its streams work, opening a file ends the process.
TEST(Confinement, LeavesOnlyTheStreams) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!os::confine_to_stream_work({PAGE_READER_ADDRESS_SPACE, PAGE_READER_CPU_SECONDS})) {
      _exit(10);
    }
    if (::write(pipe_ends[1], "ok", 2) != 2) _exit(11);
    ::open("/etc/hostname", O_RDONLY);
    _exit(12);  // not reached: the open above ends the process
  }
  ::close(pipe_ends[1]);
  char said[3] = {};
  EXPECT_EQ(::read(pipe_ends[0], said, 2), 2);
  EXPECT_STREQ(said, "ok");
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSYS);
}

}  // namespace
}  // namespace velmoran::auth
