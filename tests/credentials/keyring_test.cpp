// The remembered sign-in against a real Secret Service. This binary runs under with_keyring.sh
// (a private session bus with an unlocked gnome-keyring); environments it cannot switch to
// itself (no bus, a bus without the service, a locked keyring) are run through credential_probe.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "child_process.h"
#include "credentials/remembered_credentials.h"
#include "os/secret_store.h"
#include "temp_dir.h"

namespace velmoran::credentials {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The store's answers, compared verbatim. They split into unavailable, not saved, not deleted, old
// file not deleted, unreadable bytes, bytes that are not credentials, and credentials that fail
// the text rules.
constexpr std::string_view STORE_UNAVAILABLE = "Защищённое хранилище недоступно.";
constexpr std::string_view NOT_SAVED = "Защищённое хранилище недоступно. Пароль не сохранён.";
constexpr std::string_view NOT_DELETED = "Не удалось удалить пароль из защищённого хранилища.";
constexpr std::string_view OLD_FILE_NOT_DELETED = "Не удалось удалить старый сохранённый пароль.";
constexpr std::string_view NOT_READ =
    "Не удалось открыть защищённое хранилище. Введите пароль вручную.";
constexpr std::string_view NOT_CREDENTIALS =
    "Не удалось прочитать сохранённый пароль. Введите его заново.";
constexpr std::string_view ENTER_CREDENTIALS = "Введите логин и пароль от сайта.";

// Generous enough for a loaded machine; the tests that wait for a deadline use a short one.
constexpr auto DEADLINE = 20s;
// Used wherever a call must wait out a hung service; the bounds further down are measured from it.
constexpr auto SHORT_DEADLINE = 1s;

// UTF-16LE bytes of a text written as a UTF-16 literal by the compiler, so the expected bytes
// do not come from the code under test.
std::string utf16_bytes(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// An unset variable comes back as an empty string, so the child then gets the name with an empty
// value.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// This process's private session: what a child needs to reach the same keyring.
std::map<std::string, std::string> session_environment() {
  // Handed by default to every child, so that secret-tool and the other tools reach the same
  // private bus and keyring as this process.
  return test::base_environment(
      {{"HOME", environment("HOME")},
       {"XDG_DATA_HOME", environment("XDG_DATA_HOME")},
       {"XDG_RUNTIME_DIR", environment("XDG_RUNTIME_DIR")},
       {"DBUS_SESSION_BUS_ADDRESS", environment("DBUS_SESSION_BUS_ADDRESS")}});
}

// arguments.front() is the program's path. The 60-second timeout only bounds a child that never
// ends.
test::ChildResult run(std::vector<std::string> arguments,
                      std::map<std::string, std::string> env = session_environment()) {
  test::ChildOptions options;
  options.arguments = std::move(arguments);
  options.environment = std::move(env);
  options.timeout = 60s;
  return test::run_child(options.arguments.front(), options);
}

// Flat name/value pairs, in the form secret-tool takes them on its command line.
const std::vector<std::string> ENTRY_ATTRIBUTES = {
    "service",  "ru.velmoran.launcher",
    "username", "website-login",
    "target",   "website-login.ru.velmoran.launcher"};

// The entry's secret as another program sees it (secret-tool prints the raw bytes).
std::string stored_secret() {
  std::vector<std::string> arguments = {"/usr/bin/secret-tool", "lookup"};
  arguments.insert(arguments.end(), ENTRY_ATTRIBUTES.begin(), ENTRY_ATTRIBUTES.end());
  // When no entry matches this prints nothing, which is why a forgotten entry reads as "".
  return run(arguments).out;
}

// Every item of the launcher's service, as `secret-tool search --all` lists them (it prints
// the attributes on its error stream).
std::string listed_items() {
  const auto listed =
      run({"/usr/bin/secret-tool", "search", "--all", "service", "ru.velmoran.launcher"});
  return listed.out + listed.err;
}

std::size_t count_of(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  // The search restarts one character after each match, so overlapping matches count: "aaa" holds
  // "aa" twice.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string message_or_done(const std::optional<std::string>& message) {
  // Success (no message) becomes "done", so a result and an expected message compare in one
  // EXPECT.
  return message.value_or("done");
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(environment("DBUS_SESSION_BUS_ADDRESS").empty())
        << "run this binary under tests/credentials/with_keyring.sh";
    // Each test starts with no entry, including one left by a test that failed earlier.
    ASSERT_TRUE(store_.forget_credentials().has_value());
  }

  // A handle from the adapter itself, without RememberedCredentials, so a test can write bytes the
  // store would never write.
  std::unique_ptr<os::CredentialEntry> raw_entry() {
    auto entry = os::secret_service_entry_opener({DEADLINE})();
    EXPECT_NE(entry, nullptr);
    return entry;
  }

  // An empty store answers "null" here; a failure answers "message: " plus its text.
  std::string load_outcome() {
    const auto loaded = store_.load_remembered_credentials();
    return loaded ? remembered_credentials_to_value(*loaded).dump() : "message: " + loaded.error();
  }

  test::TempDir folder_;
  fs::path old_file_ = folder_ / "credentials.bin";
  // Declared after folder_ on purpose: members are built in declaration order, and this one reads
  // folder_.path().
  RememberedCredentials store_{os::secret_service_entry_opener({DEADLINE}), folder_.path()};
};

// The login is trimmed and the password kept as sent, written as compact JSON in UTF-16LE. The
// expected bytes come from compiler-made u"" literals, so an encoding error in the code under test
// cannot hide in both sides. The last row shows quotes, backslashes, control characters and NUL
// written as JSON escapes.
TEST_F(Keyring, RemembersExactlyTheTrimmedLoginAndThePassword) {
  struct Row {
    const char* what;
    Credentials sent;
    std::u16string_view stored;  // the entry's secret, as UTF-16
    const char* answered;        // what `remembered` then answers
  };
  const Row rows[] = {
      {"plain",
       {"player", "secret", true},
       u"{\"login\":\"player\",\"password\":\"secret\",\"remember\":true}",
       R"({"login":"player","password":"secret","remember":true})"},
      {"white space around the login, kept in the password",
       {" \t\u3000player\u00a0 ", "  pass  ", true},
       u"{\"login\":\"player\",\"password\":\"  pass  \",\"remember\":true}",
       R"({"login":"player","password":"  pass  ","remember":true})"},
      {"non-ASCII and characters outside the BMP",
       {"игрок", "пароль😀", true},
       u"{\"login\":\"игрок\",\"password\":\"пароль😀\",\"remember\":true}",
       R"({"login":"игрок","password":"пароль😀","remember":true})"},
      {"escapes and a zero character",
       {"a\"b", std::string("x\\y\n\x01z\0w", 8), true},
       u"{\"login\":\"a\\\"b\",\"password\":\"x\\\\y\\n\\u0001z\\u0000w\",\"remember\":true}",
       R"({"login":"a\"b","password":"x\\y\n\u0001z\u0000w","remember":true})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row overwrites the entry left by the row before.
    EXPECT_EQ(message_or_done(store_.update_remembered_credentials(row.sent)), "done");
    EXPECT_EQ(stored_secret(), utf16_bytes(row.stored));
    EXPECT_EQ(load_outcome(), row.answered);
  }

  // One entry, replaced each time, with the schema and attributes other programs find it by.
  const std::string items = listed_items();
  // After four updates there is still one item, so each update replaces the entry rather than
  // adding one.
  EXPECT_EQ(count_of(items, "schema = ru.velmoran.launcher.Credential"), 1u) << items;
  EXPECT_EQ(count_of(items, "attribute.username = website-login\n"), 1u) << items;
  EXPECT_EQ(count_of(items, "attribute.target = website-login.ru.velmoran.launcher\n"), 1u)
      << items;

  EXPECT_TRUE(store_.forget_credentials().has_value());
  // Forgetting removes the entry entirely: nothing is found by secret-tool and the load answers
  // "null". A second forget with nothing to remove still succeeds.
  EXPECT_EQ(stored_secret(), "");
  EXPECT_EQ(load_outcome(), "null");
  EXPECT_TRUE(store_.forget_credentials().has_value()) << "forgetting twice is fine";
}

// Signing in without remember both forgets the entry and deletes credentials.bin, so no older copy
// of the password stays behind.
TEST_F(Keyring, SignInWithoutRememberForgetsEntryAndOldFile) {
  ASSERT_EQ(message_or_done(store_.update_remembered_credentials({"player", "secret", true})),
            "done");
  test::write_file(old_file_, "old");
  EXPECT_EQ(message_or_done(store_.update_remembered_credentials({"player", "secret", false})),
            "done");
  EXPECT_EQ(load_outcome(), "null");
  EXPECT_FALSE(fs::exists(old_file_));
}

// The entry stores the array form with remember false, yet the load answers remember true. The
// later update replaces that entry whether or not it carried the schema name.
TEST_F(Keyring, ReadsAndReplacesAnEntryWrittenByAnotherProgram) {
  // An entry left by an earlier run or another program, made here by secret-tool from the
  // attributes, with and without the schema's name.
  const std::string secret = utf16_bytes(u"[\"earlier\",\"run\",false]");
  std::string octal;
  for (const char byte : secret) {
    // printf octal escapes, three digits per byte: '[' (91) becomes \133, and a zero byte becomes
    // \000. The high bytes of ASCII in UTF-16LE are zero and could not pass through a shell
    // argument as they are.
    octal += "\\" + std::to_string(static_cast<unsigned char>(byte) >> 6) +
             std::to_string(static_cast<unsigned char>(byte) >> 3 & 7) +
             std::to_string(static_cast<unsigned char>(byte) & 7);
  }
  for (const std::string schema : {" xdg:schema ru.velmoran.launcher.Credential", ""}) {
    SCOPED_TRACE(schema.empty() ? "without the schema" : "with the schema");
    std::string command = "printf '" + octal + "' | secret-tool store --label=earlier" + schema;
    for (const auto& part : ENTRY_ATTRIBUTES) command += " " + part;
    ASSERT_EQ(run({"/bin/sh", "-c", command}).exit_status, 0);

    EXPECT_EQ(load_outcome(), R"({"login":"earlier","password":"run","remember":true})");
    EXPECT_EQ(message_or_done(store_.update_remembered_credentials({"later", "run", true})),
              "done");
    const std::string items = listed_items();
    // Items are counted by their "[/" path headers in secret-tool's listing. One item means the
    // earlier entry was replaced, not joined.
    EXPECT_EQ(count_of(items, "[/"), 1u) << "the earlier entry was replaced: " << items;
    EXPECT_EQ(count_of(items, "schema = ru.velmoran.launcher.Credential"), 1u) << items;
    EXPECT_TRUE(store_.forget_credentials().has_value());
    EXPECT_EQ(stored_secret(), "");
  }
}

// The stored secret may be at most 2,560 bytes, that is 1,280 UTF-16 units. The JSON frame
// {"login":"","password":"","remember":true} is 11+14+17 = 42 units, so 254 + 984 + 42 = 1,280
// fits and one more unit does not. With pairs, 2 + 618×2 + 42 = 1,280. The last row is refused
// earlier by the text rules and gets their message instead.
TEST_F(Keyring, SecretOfAtMost2560BytesIsStored) {
  // The stored text is 42 code units of JSON around the login and the password.
  const std::string emoji = "😀";  // two UTF-16 code units, one character, four UTF-8 bytes
  const auto repeat = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  struct Row {
    const char* what;
    Credentials sent;
    std::string_view answered;
  };
  const Row rows[] = {
      {"1,280 code units", {repeat("a", 254), repeat("b", 984), true}, "done"},
      {"1,281 code units", {repeat("a", 254), repeat("b", 985), true}, NOT_SAVED},
      {"1,280 code units with pairs", {"aa", repeat(emoji, 618), true}, "done"},
      {"1,281 code units with pairs", {"aaa", repeat(emoji, 618), true}, NOT_SAVED},
      {"longest login and password: 1,320 code units",
       {repeat("a", 254), repeat("b", 1024), true},
       NOT_SAVED},
      {"password too long to sign in with", {"a", repeat("b", 1025), true}, ENTER_CREDENTIALS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A known entry and an old file before each row, so a refused row can show that neither was
    // touched.
    ASSERT_EQ(message_or_done(store_.update_remembered_credentials({"before", "x", true})), "done");
    test::write_file(old_file_, "old");

    EXPECT_EQ(message_or_done(store_.update_remembered_credentials(row.sent)), row.answered);
    if (row.answered == "done") {
      // 1,280 code units at two bytes each.
      EXPECT_EQ(stored_secret().size(), 2560u);
      EXPECT_FALSE(fs::exists(old_file_));
    } else {
      EXPECT_EQ(load_outcome(), R"({"login":"before","password":"x","remember":true})")
          << "the previous entry stays";
      EXPECT_TRUE(fs::exists(old_file_)) << "the old file is not touched";
    }
  }
}

// The load distinguishes three failures. Bytes that are not valid UTF-16LE answer NOT_READ. Text
// that is not credentials JSON (empty, trailing text, a leading byte-order mark, a repeated login)
// answers NOT_CREDENTIALS. Credentials that fail the text rules answer ENTER_CREDENTIALS. A stored
// entry that loads is always answered with remember true, and its login as stored, untrimmed.
TEST_F(Keyring, StoredSecretIsCheckedWhenRead) {
  struct Row {
    const char* what;
    std::string secret;
    std::string answered;
  };
  const Row rows[] = {
      {"odd number of bytes", utf16_bytes(u"{}") + "x", "message: " + std::string(NOT_READ)},
      {"unpaired high surrogate",
       utf16_bytes(u"[\"a\",\"b\"]") + std::string("\x00\xd8", 2) + utf16_bytes(u" "),
       "message: " + std::string(NOT_READ)},
      {"unpaired low surrogate", std::string("\x00\xdc", 2), "message: " + std::string(NOT_READ)},
      {"empty", "", "message: " + std::string(NOT_CREDENTIALS)},
      {"not JSON", utf16_bytes(u"player:secret"), "message: " + std::string(NOT_CREDENTIALS)},
      {"no password", utf16_bytes(u"{\"login\":\"player\"}"),
       "message: " + std::string(NOT_CREDENTIALS)},
      {"login twice", utf16_bytes(u"{\"login\":\"a\",\"login\":\"b\",\"password\":\"p\"}"),
       "message: " + std::string(NOT_CREDENTIALS)},
      {"password not a string", utf16_bytes(u"{\"login\":\"a\",\"password\":5}"),
       "message: " + std::string(NOT_CREDENTIALS)},
      {"something after the value", utf16_bytes(u"[\"a\",\"b\"] x"),
       "message: " + std::string(NOT_CREDENTIALS)},
      {"byte-order mark", utf16_bytes(u"\ufeff[\"a\",\"b\"]"),
       "message: " + std::string(NOT_CREDENTIALS)},
      {"empty password", utf16_bytes(u"{\"login\":\"a\",\"password\":\"\"}"),
       "message: " + std::string(ENTER_CREDENTIALS)},
      {"login of blanks", utf16_bytes(u"[\"  \",\"p\"]"),
       "message: " + std::string(ENTER_CREDENTIALS)},
      {"array with white space around", utf16_bytes(u" \n[\"a\",\"b\"]\t "),
       R"({"login":"a","password":"b","remember":true})"},
      {"other members, remember false, login kept as stored",
       utf16_bytes(u"{\"x\":1,\"remember\":false,\"password\":\"p\",\"login\":\" a \",\"x\":2}"),
       R"({"login":" a ","password":"p","remember":true})"},
  };
  auto entry = raw_entry();
  ASSERT_NE(entry, nullptr);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Raw bytes go straight through the adapter, past the store's own encoding and size checks.
    ASSERT_TRUE(entry->write(row.secret));
    EXPECT_EQ(load_outcome(), row.answered);
  }
}

// A symbolic link is removed itself while its target survives, as the check after the loop shows.
// An empty directory of that name is refused and stays. symlink_status looks at the link itself
// rather than its target.
TEST_F(Keyring, OldCredentialsFileIsOnlyDeletedAsAFile) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string answered;
    bool left_behind;
  };
  const Row rows[] = {
      {"absent", [](const fs::path&) {}, "done", false},
      {"a file", [](const fs::path& p) { test::write_file(p, "old"); }, "done", false},
      {"a link", [&](const fs::path& p) { fs::create_symlink(folder_ / "target", p); }, "done",
       false},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); },
       std::string(OLD_FILE_NOT_DELETED), true},
  };
  test::write_file(folder_ / "target", "kept");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.make(old_file_);
    const auto removed = remove_old_credentials_file(folder_.path());
    EXPECT_EQ(removed ? "done" : removed.error(), row.answered);
    EXPECT_EQ(fs::symlink_status(old_file_).type() != fs::file_type::not_found, row.left_behind);
    // Clears whatever the row made, so the next row starts from an absent path.
    fs::remove_all(old_file_);
  }
  EXPECT_EQ(test::read_file(folder_ / "target"), "kept");
}

TEST_F(Keyring, FolderNamedLikeTheOldFileIsReportedAfterTheEntryChanged) {
  fs::create_directory(old_file_);
  EXPECT_EQ(message_or_done(store_.update_remembered_credentials({"player", "secret", true})),
            OLD_FILE_NOT_DELETED);
  EXPECT_EQ(load_outcome(), R"({"login":"player","password":"secret","remember":true})")
      << "the entry is written first";

  const auto forgotten = store_.forget_credentials();
  EXPECT_EQ(forgotten ? "done" : forgotten.error(), OLD_FILE_NOT_DELETED);
  EXPECT_EQ(load_outcome(), "null") << "the entry is deleted first";
  EXPECT_TRUE(fs::is_directory(old_file_));
}

// Stops the keyring daemon (it keeps its bus name but answers nothing) until destroyed.
class FrozenDaemon {
 public:
  // Asks the bus for the process ID owning org.freedesktop.secrets and stops it with SIGSTOP. The
  // name stays owned, so calls reach it and get no answer. The constructor throws when nothing
  // owns the name. Copying is deleted, so the daemon is resumed exactly once, by this object's
  // destructor, even when a test returns early.
  FrozenDaemon() {
    const auto reply =
        run({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             "string:org.freedesktop.secrets"});
    const auto at = reply.out.find("uint32 ");
    if (at == std::string::npos) throw std::runtime_error("no keyring daemon: " + reply.err);
    // Skips the seven characters of "uint32 " to reach the number.
    pid_ = std::stoi(reply.out.substr(at + 7));
    kill(pid_, SIGSTOP);
  }
  ~FrozenDaemon() { kill(pid_, SIGCONT); }
  FrozenDaemon(const FrozenDaemon&) = delete;
  FrozenDaemon& operator=(const FrozenDaemon&) = delete;

 private:
  pid_t pid_ = 0;
};

// A hung service would hold a call for ever; the bounds below only tell "ended at its deadline"
// (not earlier: the service really hung) from "never", with room for a loaded machine.
constexpr auto LOADED_MACHINE_MARGIN = 30s;
// The probes start their own bus and keyring daemon as well.
constexpr auto PROBE_MARGIN = 60s;

// Not earlier than the deadline, so the call really waited on the hung service; well before the
// margin, so it was not left hanging.
void expect_ended_at_deadline(Clock::duration elapsed) {
  EXPECT_GE(elapsed, SHORT_DEADLINE);
  EXPECT_LT(elapsed, SHORT_DEADLINE + LOADED_MACHINE_MARGIN);
}

// How long a call took, and what it answered.
template <class Call>
auto timed(Call call) {
  const auto started = Clock::now();
  auto outcome = call();
  return std::pair(std::move(outcome), Clock::now() - started);
}

// The handles are opened before freezing, because opening itself hangs once the daemon is stopped.
// Each call runs on its own thread at the same time, so the test waits about one deadline instead
// of five. The store's load, made through the same opener, answers STORE_UNAVAILABLE.
TEST_F(Keyring, ServiceThatStopsAnsweringFailsAtTheDeadline) {
  const auto opener = os::secret_service_entry_opener({SHORT_DEADLINE});
  // Reached while the daemon still answers, one handle for each call below (a handle belongs
  // to one thread).
  std::unique_ptr<os::CredentialEntry> entries[3];
  for (auto& entry : entries) {
    entry = opener();
    ASSERT_NE(entry, nullptr);
  }
  // An entry exists before freezing, so the read below fails because of the hang and not because
  // nothing was stored.
  ASSERT_TRUE(entries[0]->write(utf16_bytes(u"[\"a\",\"b\"]")));

  // Stays stopped until the end of the test, after every future below has been collected.
  const FrozenDaemon frozen;
  struct Row {
    const char* what;
    std::function<bool()> call;  // true when the call failed
  };
  const Row rows[] = {
      {"open", [&] { return opener() == nullptr; }},
      {"read", [&] { return !entries[0]->read().has_value(); }},
      {"write", [&] { return !entries[1]->write(utf16_bytes(u"[\"c\",\"d\"]")); }},
      {"delete", [&] { return !entries[2]->erase(); }},
  };
  // Each call waits out its deadline, so they all wait side by side.
  std::vector<std::future<std::pair<bool, Clock::duration>>> failed;
  for (const auto& row : rows) {
    // row is captured by reference; rows is declared before failed, and every future is collected
    // inside this scope.
    failed.push_back(std::async(std::launch::async, [&row] { return timed(row.call); }));
  }
  const RememberedCredentials store(opener, folder_.path());
  auto loaded = std::async(std::launch::async, [&] {
    return timed([&] { return store.load_remembered_credentials(); });
  });
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].what);
    const auto [call_failed, elapsed] = failed[i].get();
    EXPECT_TRUE(call_failed);
    expect_ended_at_deadline(elapsed);
  }

  const auto [answer, elapsed] = loaded.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), STORE_UNAVAILABLE);
  expect_ended_at_deadline(elapsed);
}

// credential_probe run in another environment.
struct Probe {
  std::string out;
  Clock::duration elapsed;
  int exit_status;
  std::string err;
};

// The command line is the wrapper (empty, or with_keyring.sh with its options and "--"), then the
// probe, the deadline in milliseconds ("1000"), the settings folder and the job. The elapsed time
// includes the wrapper starting its own bus.
Probe run_probe(std::vector<std::string> wrapper, const fs::path& settings_folder,
                std::vector<std::string> job, std::map<std::string, std::string> env) {
  std::vector<std::string> arguments = std::move(wrapper);
  arguments.insert(
      arguments.end(),
      {CREDENTIAL_PROBE, std::to_string(std::chrono::milliseconds(SHORT_DEADLINE).count()),
       settings_folder.string()});
  arguments.insert(arguments.end(), job.begin(), job.end());
  const auto started = Clock::now();
  auto result = run(arguments, std::move(env));
  return {std::move(result.out), Clock::now() - started, result.exit_status,
          std::move(result.err)};
}

// Like run_probe, but also expects the probe itself to exit with 0.
Probe probe(std::vector<std::string> wrapper, const fs::path& settings_folder,
            std::vector<std::string> job, std::map<std::string, std::string> env) {
  auto result = run_probe(std::move(wrapper), settings_folder, std::move(job), std::move(env));
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result;
}

const std::vector<std::string> REMEMBER = {"remember", "player", "secret"};
const std::vector<std::string> REMEMBERED = {"remembered"};
const std::vector<std::string> FORGET = {"forget"};

// Three environments times three jobs: nine probes, all run at once. Each must answer
// STORE_UNAVAILABLE well within its margin, whether the bus is absent, lacks the service, or never
// answers.
TEST(SecretServiceMissing, EveryJobAnswersThatTheStoreIsUnavailable) {
  test::TempDir home;
  fs::create_directory(home / "runtime");
  // No bus address, an empty runtime folder (no bus socket there) and no display to start a
  // bus for.
  const auto no_bus = test::base_environment(
      {{"HOME", home.path().string()}, {"XDG_RUNTIME_DIR", (home / "runtime").string()}});
  struct Row {
    const char* what;
    std::vector<std::string> wrapper;
    std::map<std::string, std::string> env;
  };
  const Row rows[] = {
      {"no session bus", {}, no_bus},
      {"a bus without the service",
       {"/bin/sh", WITH_KEYRING, "--no-service", "--"},
       test::base_environment()},
      {"a service that answers nothing",
       {"/bin/sh", WITH_KEYRING, "--frozen", "--"},
       test::base_environment()},
  };
  // Every probe has a bus of its own (or none), and the frozen ones wait out their deadline:
  // they all run side by side.
  struct Started {
    std::string what;
    std::future<Probe> result;
  };
  std::vector<Started> probes;
  for (const auto& row : rows) {
    for (const auto& job : {REMEMBER, REMEMBERED, FORGET}) {
      probes.push_back({std::string(row.what) + ": " + job.front(),
                        std::async(std::launch::async, [&row, &home, job] {
                          return run_probe(row.wrapper, home.path(), job, row.env);
                        })});
    }
  }
  for (auto& started : probes) {
    SCOPED_TRACE(started.what);
    const auto result = started.result.get();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "message: " + std::string(STORE_UNAVAILABLE) + "\n");
    EXPECT_LT(result.elapsed, SHORT_DEADLINE + PROBE_MARGIN);
  }
}

TEST(LockedKeyring, JobsFailWithoutTouchingTheEntry) {
  test::TempDir keyring;
  test::TempDir settings;
  const std::vector<std::string> unlocked = {"/bin/sh", WITH_KEYRING, "--home",
                                             keyring.path().string(), "--"};
  std::vector<std::string> locked = unlocked;
  // Goes before the final "--", so the wrapper takes it and not the probe.
  locked.insert(locked.end() - 1, "--locked");
  const auto env = test::base_environment();

  // Both wrappers use the same keyring home, so the locked runs see the entry written here.
  ASSERT_EQ(probe(unlocked, settings.path(), REMEMBER, env).out, "done\n");
  test::write_file(settings / "credentials.bin", "old");

  // Nobody can answer the unlock prompt here: each job fails (at the latest at its deadline).
  struct Row {
    std::vector<std::string> job;
    std::string_view message;
  };
  const Row rows[] = {{REMEMBERED, NOT_READ}, {REMEMBER, NOT_SAVED}, {FORGET, NOT_DELETED}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.job.front());
    const auto result = probe(locked, settings.path(), row.job, env);
    EXPECT_EQ(result.out, "message: " + std::string(row.message) + "\n");
    EXPECT_LT(result.elapsed, SHORT_DEADLINE + PROBE_MARGIN);
  }

  // The failed remember left the old file alone, and the entry still reads back once the keyring
  // is unlocked.
  EXPECT_TRUE(fs::exists(settings / "credentials.bin"));
  EXPECT_EQ(probe(unlocked, settings.path(), REMEMBERED, env).out,
            R"({"login":"player","password":"secret","remember":true})"
            "\n");
}

}  // namespace
}  // namespace velmoran::credentials
