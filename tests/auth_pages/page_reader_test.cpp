// Pages read in the confined helper process: the same values as reading them here, and for
// pages that crash the parser or would run it out of time or memory, no values at all while
// this process goes on unharmed and the next page is read by a fresh helper.
#include "auth/page_reader.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "auth/site_session.h"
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
  PageReader reader;
  for (const auto& page : pages) {
    const PageFacts here = read_page_facts(page, site_base());
    EXPECT_EQ(describe(reader.read(page, site_base())), describe(here)) << page;
  }
}

// A page the parser cannot survive or cannot finish in time counts as a page without values,
// and the page after it is read as usual.
TEST(PageReader, HostilePagesGiveNoValuesAndTheNextPageIsRead) {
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
      {"a page beyond the site's answer cap",
       SIGNED_IN_HEADER + std::string(MAX_SITE_RESPONSE, ' ')},
  };
  // The pages that run the parser out of time need seconds of CPU under any budget; a short
  // one ends them sooner. The pages read between them need a tiny part of it.
  PageReaderLimits limits;
  limits.cpu_time = std::chrono::milliseconds(300);
  PageReader reader(limits);
  for (const auto& row : rows) {
    EXPECT_EQ(describe(reader.read(row.page, site_base())), describe(PageFacts{})) << row.what;
    const auto next = reader.read(SIGNED_IN_HEADER, site_base());
    ASSERT_TRUE(next.account) << "after " << row.what;
    EXPECT_EQ(next.account->name, "Steve");
  }
}

// The site's cap counts the bytes of the body, and each invalid byte becomes a three-byte
// U+FFFD in the text: every page the cap lets through is read, however long its text, and
// only a text that no body within the cap decodes to is turned away.
TEST(PageReader, ReadsEveryPageTheSiteCapLetsThrough) {
  const std::string opening = SIGNED_IN_HEADER + "<p>";
  struct Row {
    const char* what;
    std::string body;
    bool read;
  };
  const Row rows[] = {
      {"a megabyte and a half of invalid bytes", opening + std::string(1'500'000, '\xFF'), true},
      {"the cap exactly, nearly all of it invalid bytes",
       opening + std::string(MAX_SITE_RESPONSE - opening.size(), '\xFF'), true},
      {"one invalid byte beyond the cap",
       opening + std::string(MAX_SITE_RESPONSE - opening.size() + 1, '\xFF'), false},
  };
  // Twelve megabytes of text take the parser a good part of a second, many times that under
  // the sanitizers: the limits here leave room for any machine.
  PageReaderLimits limits;
  limits.cpu_time = std::chrono::seconds(60);
  limits.wall_time = std::chrono::seconds(120);
  PageReader reader(limits);
  for (const auto& row : rows) {
    const auto facts = reader.read(decode_site_text(row.body), site_base());
    EXPECT_EQ(facts.account.has_value(), row.read) << row.what;
    if (facts.account) {
      EXPECT_EQ(facts.account->name, "Steve") << row.what;
    }
  }
}

// Each page has its own CPU budget: a page over it ends the helper, and a fresh one reads on.
// Many small pages in a row never add up to a page over the budget. Each small page needs about
// an eightieth of the budget in a plain build and a fifteenth under the sanitizers, so a loaded
// machine that inflates processor time several times over still leaves it well inside; the
// hundred and twenty of a round need more than the whole budget in either build.
TEST(PageReader, TheCpuBudgetHoldsPerPage) {
  PageReaderLimits limits;
  limits.cpu_time = std::chrono::milliseconds(300);
  limits.wall_time = std::chrono::seconds(60);  // so only the CPU budget can end the deep page
  PageReader reader(limits);
  std::string deep = SIGNED_IN_HEADER;
  for (int i = 0; i < 128000; ++i) deep += "<div>";
  std::string long_but_easy = SIGNED_IN_HEADER;
  for (int i = 0; i < 500; ++i) long_but_easy += "<p>Новость <b>дня</b></p>";
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(describe(reader.read(deep, site_base())), describe(PageFacts{})) << round;
    for (int page = 0; page < 120; ++page) {
      const auto facts = reader.read(long_but_easy, site_base());
      ASSERT_TRUE(facts.account) << "round " << round << " page " << page;
      EXPECT_EQ(facts.account->name, "Steve");
    }
  }
}

// Worker threads share one reader; each page's answer is its own.
TEST(PageReader, PagesFromSeveralThreadsGetTheirOwnAnswers) {
  PageReader reader;
  const std::vector<std::string> pages = {
      SIGNED_IN_HEADER,
      "<form><input name=csrf_token value=t1></form>",
      "<div class=alert-danger>Неверный пароль.</div><form><input id=loginIdentifier></form>",
  };
  std::vector<std::string> expected;
  for (const auto& page : pages) expected.push_back(describe(read_page_facts(page, site_base())));
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> workers;
  for (int worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&, worker] {
      for (int i = 0; i < 60; ++i) {
        const std::size_t which = static_cast<std::size_t>(worker + i) % pages.size();
        if (describe(reader.read(pages[which], site_base())) != expected[which]) {
          ++mismatches[static_cast<std::size_t>(worker)];
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// The release executable is its own page reader under the helper's name.
TEST(PageReader, TheLauncherExecutableServesAsTheHelper) {
  PageReaderLimits limits;
  limits.program = VELMORAN_LAUNCHER_EXE;
  PageReader reader(limits);
  for (int page = 0; page < 3; ++page) {
    const auto facts = reader.read(SIGNED_IN_HEADER, site_base());
    ASSERT_TRUE(facts.account);
    EXPECT_EQ(facts.account->name, "Steve");
  }
}

// The helper's filter: its streams work, opening a file ends the process.
TEST(Confinement, LeavesOnlyTheStreams) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!os::confine_to_stream_work({PAGE_READER_ADDRESS_SPACE, 4})) {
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
