#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "os/single_instance.h"
#include "refused_call.h"
#include "temp_dir.h"

namespace velmoran::os {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view ID = "test.velmoran.instance";
// Long enough never to pass on a working lock on a loaded machine; a test that waits for an
// event uses it only as a bound.
constexpr auto EVENT_LIMIT = 60s;
// A user that owns nothing on the machine, for the cases of "another user".
constexpr uid_t OTHER_USER = 65534;

std::unique_ptr<InstanceLock> take_first(const std::filesystem::path& folder) {
  auto first = InstanceLock::take(folder, ID);
  EXPECT_TRUE(first) << first.error();
  EXPECT_TRUE(first && *first);
  return first ? std::move(*first) : nullptr;
}

// A first copy that has given up its lock, as before a self-update's restart.
std::unique_ptr<InstanceLock> released_first(const std::filesystem::path& folder) {
  auto first = take_first(folder);
  if (first) first->release();
  return first;
}

// In a child process: becomes the first copy, which it stays until it ends.
void hold_first_copy(const std::filesystem::path& folder) {
  auto lock = InstanceLock::take(folder, ID);
  if (!lock || !*lock) _exit(4);
  [[maybe_unused]] auto* kept = lock->release();
}

void wait_readable(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, -1), 1);
}

// The first copy's side of one hand-over: the peer's notice, once all of it has come.
StartupNotice receive_notice(InstanceLock& lock) {
  wait_readable(lock.listening_fd());
  auto peer = lock.accept_hand_over();
  if (!peer) {
    ADD_FAILURE() << "no peer";
    return {};
  }
  HandOverPeer::Progress progress;
  while ((progress = peer->read_notice()) == HandOverPeer::Progress::waiting) {
    wait_readable(peer->fd());
  }
  EXPECT_EQ(progress, HandOverPeer::Progress::received);
  return peer->notice();
}

int connect_to(const std::filesystem::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child process running `body` and then waiting until the test closes its end of the pipe
// (or ends); `ready()` waits until the body has run. Killed and reaped when dropped.
class Child {
 public:
  explicit Child(std::function<void()> body) {
    int ready[2];
    int hold[2];
    EXPECT_EQ(pipe2(ready, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(hold, O_CLOEXEC), 0);
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      body();
      [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
      char ignored;
      [[maybe_unused]] const auto read = ::read(hold[0], &ignored, 1);
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    ready_fd_ = ready[0];
    hold_fd_ = hold[1];
  }
  ~Child() {
    ::close(ready_fd_);
    ::close(hold_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  bool ready() {
    char mark;
    return ::read(ready_fd_, &mark, 1) == 1;
  }
  // Lets the child end, and waits until it has.
  void end() {
    ::close(hold_fd_);
    hold_fd_ = -1;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_fd_ = -1;
  int hold_fd_ = -1;
};

void become_other_user() {
  if (setgid(OTHER_USER) != 0 || setuid(OTHER_USER) != 0) _exit(3);
}

// The exit status of `body` run in a child process (-1 when it did not exit).
int exit_status_in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// How a wait learns that a socket appeared: by inotify, or without it, when inotify_init1
// fails as it does once the user's instances are all in use.
struct Watching {
  const char* name;
  int refusal;  // the error inotify_init1 answers, 0: none
};
const Watching WATCHING[] = {{"by inotify", 0}, {"with no inotify instance left", EMFILE}};

// Runs `wait` on a thread of its own, where inotify_init1 fails as `watching` says.
template <typename Wait>
auto on_thread_watching(const Watching& watching, Wait wait) {
  return std::async(std::launch::async, [refusal = watching.refusal, wait] {
    if (refusal != 0) {
      const bool refused = velmoran::test::refuse_system_call(SYS_inotify_init1, refusal) &&
                           inotify_init1(IN_CLOEXEC) < 0 && errno == refusal;
      EXPECT_TRUE(refused) << "inotify_init1 is not refused on this thread";
    }
    return wait();
  });
}

#define SKIP_UNLESS_ROOT() \
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user"

// True once thread `thread` of this process blocks in poll, as a later copy does only after it
// found nobody listening; false when the thread has ended first.
bool blocks_in_poll(pid_t thread) {
  const auto calls = "/proc/self/task/" + std::to_string(thread) + "/syscall";
  while (true) {
    std::ifstream current(calls);
    if (!current.is_open()) return false;
    long number = -1;
    if (current >> number && (number == SYS_poll || number == SYS_ppoll)) return true;
    std::this_thread::yield();  // running, or in another call
  }
}

// ---------------------------------------------------------------- hand-over

TEST(SingleInstance, ALaterCopyHandsItsNoticeToTheFirst) {
  velmoran::test::TempDir folder;
  auto first = take_first(folder.path());
  ASSERT_TRUE(first);
  // Nothing a game process inherits may keep the lock alive.
  EXPECT_TRUE(fcntl(first->listening_fd(), F_GETFD) & FD_CLOEXEC);

  const StartupNotice sent{"launcher-42_TIME1234", "wayland-token"};
  auto later = std::async(std::launch::async, [&] {
    return claim_single_instance(folder.path(), ID, sent, EVENT_LIMIT);
  });
  EXPECT_EQ(receive_notice(*first), sent);
  const auto handed = later.get();
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
  EXPECT_FALSE(first->accept_hand_over());  // nobody else is waiting
}

TEST(SingleInstance, ANoticeMayArriveInPiecesAndMustBeTwoLinesOfText) {
  struct Case {
    std::vector<std::string> pieces;
    bool then_hangs_up;  // the outcome comes only when the peer hangs up
    HandOverPeer::Progress outcome;
    StartupNotice notice;
  };
  const std::vector<Case> cases = {
      {{"id_TIME", "7\n", "tok\n"}, false, HandOverPeer::Progress::received, {"id_TIME7", "tok"}},
      {{"\n\n"}, false, HandOverPeer::Progress::received, {"", ""}},
      {{"only one line\n"}, true, HandOverPeer::Progress::broken, {}},
      {{"bell\a\n\n"}, false, HandOverPeer::Progress::broken, {}},
      // Refused as soon as it is too long, not kept growing until the peer gives up.
      {{std::string(5000, 'x')}, false, HandOverPeer::Progress::broken, {}},
  };
  velmoran::test::TempDir folder;
  auto first = take_first(folder.path());
  ASSERT_TRUE(first);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.pieces.front().substr(0, 20));
    const int client = connect_to(folder / (std::string(ID) + "-sic"));
    ASSERT_GE(client, 0);
    wait_readable(first->listening_fd());
    auto peer = first->accept_hand_over();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->read_notice(), HandOverPeer::Progress::waiting);  // nothing sent yet
    HandOverPeer::Progress progress = HandOverPeer::Progress::waiting;
    for (const auto& piece : row.pieces) {
      ASSERT_EQ(::send(client, piece.data(), piece.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(piece.size()));
      wait_readable(peer->fd());
      progress = peer->read_notice();
      if (progress != HandOverPeer::Progress::waiting) break;
    }
    if (row.then_hangs_up) {
      EXPECT_EQ(progress, HandOverPeer::Progress::waiting);
      ::shutdown(client, SHUT_WR);
      wait_readable(peer->fd());
      progress = peer->read_notice();
    }
    EXPECT_EQ(progress, row.outcome);
    if (row.outcome == HandOverPeer::Progress::received) {
      EXPECT_EQ(peer->notice(), row.notice);
      char answer = 0;
      EXPECT_EQ(::recv(client, &answer, 1, 0), 1);
    }
    ::close(client);
  }
}

TEST(SingleInstance, AFirstCopyThatDoesNotAnswerIsAStartFailureWithinTheLimit) {
  // The starts' own limit, and what a start may take beyond it: fixed, far above what the few
  // calls of a failed start need on a loaded machine, yet short of a multiple of the limit.
  constexpr auto LIMIT = 200ms;
  constexpr auto MARGIN = 1s;
  struct Case {
    const char* name;
    bool listens;
    int starts;  // a stopped listener's queue holds 9 connections: later starts find it full
  };
  const Case cases[] = {
      {"stopped after it listened", true, 20},
      {"stopped holding the lock, never listened", false, 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    velmoran::test::TempDir folder;
    Child first([&] {
      if (row.listens) {
        hold_first_copy(folder.path());
      } else {
        const auto lock_path = folder / (std::string(ID) + "-sim");
        if (flock(::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600), LOCK_EX) != 0) _exit(4);
      }
    });
    ASSERT_TRUE(first.ready());
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(first.pid(), &status, WUNTRACED), first.pid());
    ASSERT_TRUE(WIFSTOPPED(status));
    for (int start = 1; start <= row.starts; ++start) {
      SCOPED_TRACE("start " + std::to_string(start));
      const auto started = std::chrono::steady_clock::now();
      auto later = std::async(std::launch::async, [&] {
        return claim_single_instance(folder.path(), ID, {}, LIMIT);
      });
      const bool in_time = later.wait_for(LIMIT + MARGIN) == std::future_status::ready;
      if (!in_time) ::kill(first.pid(), SIGKILL);  // lets a start stuck past its limit return
      const auto claimed = later.get();
      ASSERT_TRUE(in_time) << "the start did not end within its limit of " << LIMIT.count()
                           << " ms and a margin of " << MARGIN.count() << " s";
      EXPECT_GE(std::chrono::steady_clock::now() - started, LIMIT);
      ASSERT_FALSE(claimed);
      EXPECT_NE(claimed.error().find("did not answer within 200 ms"), std::string::npos)
          << claimed.error();
    }
  }
}

TEST(SingleInstance, ALaterCopyWaitsForAFirstCopyThatHasNotListenedYet) {
  for (const auto& watching : WATCHING) {
    SCOPED_TRACE(watching.name);
    velmoran::test::TempDir folder;
    // The first copy holds the lock and its socket appears only once the later copy waits for
    // it, bound under another name and moved into place. A socket left by a copy that ended is
    // there meanwhile.
    const int held = ::open((folder / (std::string(ID) + "-sim")).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const auto socket_path = folder / (std::string(ID) + "-sic");
    const auto staging = folder / "staging";
    const auto bound_socket = [](const std::filesystem::path& path) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, path.c_str());
      EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
      return fd;
    };
    ::close(bound_socket(socket_path));  // the ended copy's
    std::promise<pid_t> waiting_thread;
    auto later = on_thread_watching(watching, [&] {
      waiting_thread.set_value(gettid());
      return claim_single_instance(folder.path(), ID, {"x", ""}, EVENT_LIMIT);
    });
    ASSERT_TRUE(blocks_in_poll(waiting_thread.get_future().get())) << "the later copy gave up";
    const int listening = bound_socket(staging);
    ASSERT_EQ(listen(listening, 8), 0);
    ASSERT_EQ(::rename(staging.c_str(), socket_path.c_str()), 0);
    wait_readable(listening);
    HandOverPeer peer(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    HandOverPeer::Progress progress;
    while ((progress = peer.read_notice()) == HandOverPeer::Progress::waiting) {
      wait_readable(peer.fd());
    }
    EXPECT_EQ(progress, HandOverPeer::Progress::received);
    EXPECT_EQ(peer.notice(), (StartupNotice{"x", ""}));
    const auto handed = later.get();
    ASSERT_TRUE(handed) << handed.error();
    ::close(listening);
    ::close(held);
  }
}

TEST(SingleInstance, AnUnusableFolderIsAStartFailure) {
  const auto claimed = claim_single_instance("/nonexistent/velmoran-folder", ID, {}, 1s);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("single-instance lock"), std::string::npos);
}

TEST(SingleInstance, AFirstCopyOfAnotherUserIsRefused) {
  SKIP_UNLESS_ROOT();
  velmoran::test::TempDir folder;
  ASSERT_EQ(chown(folder.path().c_str(), OTHER_USER, OTHER_USER), 0);
  Child other([&] {
    become_other_user();
    hold_first_copy(folder.path());
  });
  ASSERT_TRUE(other.ready());
  const auto claimed = claim_single_instance(folder.path(), ID, {}, EVENT_LIMIT);
  ASSERT_FALSE(claimed);
  EXPECT_NE(claimed.error().find("belongs to another user"), std::string::npos) << claimed.error();
}

TEST(SingleInstance, ALaterCopyOfAnotherUserIsNotAnswered) {
  SKIP_UNLESS_ROOT();
  velmoran::test::TempDir folder;
  auto first = take_first(folder.path());
  ASSERT_TRUE(first);
  const auto socket_path = folder / (std::string(ID) + "-sic");
  ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
  ASSERT_EQ(chmod(socket_path.c_str(), 0666), 0);
  Child other([&] {
    become_other_user();
    const int fd = connect_to(socket_path);
    if (fd < 0 || ::send(fd, "\n\n", 2, MSG_NOSIGNAL) != 2) _exit(4);
    // Connected: the test's side may accept now; this end stays open until the child ends.
  });
  ASSERT_TRUE(other.ready());
  wait_readable(first->listening_fd());
  EXPECT_FALSE(first->accept_hand_over());
}

// ---------------------------------------------------------------- release, reclaim, successor

TEST(SingleInstance, AReleasedLockLeavesNoSocketAndLetsTheNextStartBeFirst) {
  velmoran::test::TempDir folder;
  auto first = take_first(folder.path());
  ASSERT_TRUE(first);
  const auto socket_path = folder / (std::string(ID) + "-sic");
  EXPECT_TRUE(std::filesystem::is_socket(socket_path));
  first->release();
  EXPECT_EQ(first->listening_fd(), -1);
  EXPECT_FALSE(std::filesystem::exists(socket_path));
  EXPECT_FALSE(first->accept_hand_over());

  auto next = InstanceLock::take(folder.path(), ID);
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(*next);
  // While the next copy holds it, the released one cannot take it back.
  EXPECT_FALSE(first->reclaim());
  EXPECT_EQ(first->listening_fd(), -1);
  (*next)->release();
}

TEST(SingleInstance, AReclaimedLockServesHandOversAsAtStart) {
  velmoran::test::TempDir folder;
  auto first = take_first(folder.path());
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->reclaim());  // still held: nothing to do
  first->release();
  ASSERT_TRUE(first->reclaim());
  EXPECT_TRUE(fcntl(first->listening_fd(), F_GETFD) & FD_CLOEXEC);
  // Another start now finds it held and hands over to it.
  auto later = std::async(std::launch::async, [&] {
    return claim_single_instance(folder.path(), ID, {"again", ""}, EVENT_LIMIT);
  });
  EXPECT_EQ(receive_notice(*first), (StartupNotice{"again", ""}));
  const auto handed = later.get();
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*handed));
}

TEST(SingleInstance, TheSuccessorIsAwaitedUntilItHoldsTheLock) {
  for (const auto& watching : WATCHING) {
    SCOPED_TRACE(watching.name);
    velmoran::test::TempDir folder;
    auto first = released_first(folder.path());
    ASSERT_TRUE(first);
    Child successor([&] { hold_first_copy(folder.path()); });
    auto awaited = on_thread_watching(watching, [&] {
      return await_successor(folder.path(), ID, successor.pid(), EVENT_LIMIT);
    });
    EXPECT_TRUE(awaited.get());
    ASSERT_TRUE(successor.ready());
    // It really is the first copy now: the released one cannot take the lock back.
    EXPECT_FALSE(first->reclaim());
  }
}

TEST(SingleInstance, ASuccessorThatEndsOrTakesTooLongIsNotAwaitedFurther) {
  for (const auto& watching : WATCHING) {
    SCOPED_TRACE(watching.name);
    velmoran::test::TempDir folder;
    auto first = released_first(folder.path());
    ASSERT_TRUE(first);

    Child ends([] {});
    ASSERT_TRUE(ends.ready());
    auto awaited = on_thread_watching(watching, [&] {
      return await_successor(folder.path(), ID, ends.pid(), EVENT_LIMIT);
    });
    ends.end();
    ASSERT_EQ(awaited.wait_for(EVENT_LIMIT), std::future_status::ready);
    EXPECT_FALSE(awaited.get());

    Child lingers([] {});  // alive, but never takes the lock
    ASSERT_TRUE(lingers.ready());
    const auto waited_from = std::chrono::steady_clock::now();
    auto given_up = on_thread_watching(watching, [&] {
      return await_successor(folder.path(), ID, lingers.pid(), 150ms);
    });
    EXPECT_FALSE(given_up.get());
    EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 150ms);
    // The released copy takes the lock back after either.
    EXPECT_TRUE(first->reclaim());
  }
}

TEST(SingleInstance, AFolderTooLongForTheSocketsNamesIsAStartFailure) {
  velmoran::test::TempDir root;
  // The longest name is the one the socket is bound under first: "<folder>/<id>-sic." and a
  // process id, which may have up to 7 digits, whatever this process's id is.
  constexpr std::size_t LONGEST_NAME = sizeof(sockaddr_un::sun_path) - 1;
  const std::size_t longest_folder = LONGEST_NAME - (1 + ID.size() + 4 + 1 + 7);
  struct Case {
    const char* name;
    std::size_t folder_length;
    bool fits;
  };
  const Case cases[] = {
      {"the longest that fits", longest_folder, true},
      {"one byte more", longest_folder + 1, false},
      {"far longer", 200, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::size_t prefix = root.path().string().size() + 1;
    ASSERT_LT(prefix, row.folder_length) << "the temporary folder's name is too long";
    const auto folder = root / std::string(row.folder_length - prefix, 'f');
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_EQ(folder.string().size(), row.folder_length);
    const auto claimed = claim_single_instance(folder, ID, {}, EVENT_LIMIT);
    if (row.fits) {
      ASSERT_TRUE(claimed) << claimed.error();
      EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceLock>>(*claimed));
    } else {
      ASSERT_FALSE(claimed);
      EXPECT_NE(claimed.error().find("is too long for its socket's name"), std::string::npos)
          << claimed.error();
    }
  }
}

// ---------------------------------------------------------------- the folder

TEST(SingleInstanceFolder, TheRuntimeFolderCountsOnlyWhenItIsPrivateToThisUser) {
  velmoran::test::TempDir root;
  const uid_t me = getuid();
  const auto fallback = root / "ru.velmoran.launcher";
  struct Case {
    std::string name;
    std::function<std::string()> make;  // answers the runtime folder's value
    bool root_only;
    bool runtime_used;
  };
  const auto folder_with = [&](std::string name, mode_t mode, uid_t owner) {
    return [&root, name, mode, owner]() {
      const auto path = root / name;
      std::filesystem::create_directory(path);
      chmod(path.c_str(), mode);
      if (owner != getuid() && chown(path.c_str(), owner, owner) != 0) return std::string();
      return path.string();
    };
  };
  const std::vector<Case> cases = {
      {"private", folder_with("private", 0700, me), false, true},
      {"group may read", folder_with("group", 0750, me), false, false},
      {"shared sticky 1777", folder_with("shared", 01777, me), false, false},
      {"another user's, private", folder_with("foreign", 0700, OTHER_USER), true, false},
      {"a file", [&] { velmoran::test::write_file(root / "file", "x"); return (root / "file").string(); },
       false, false},
      {"missing", [&] { return (root / "missing").string(); }, false, false},
      {"relative", [] { return std::string("run/user"); }, false, false},
      {"empty", [] { return std::string(); }, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.root_only && me != 0) continue;
    const std::string runtime = row.make();
    const auto chosen = choose_single_instance_folder(runtime.c_str(), root.path(), me);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(*chosen, row.runtime_used ? std::filesystem::path(runtime) : fallback);
  }
  const auto unset = choose_single_instance_folder(nullptr, root.path(), me);
  ASSERT_TRUE(unset);
  EXPECT_EQ(*unset, fallback);
  EXPECT_EQ(std::filesystem::status(fallback).permissions(), std::filesystem::perms::owner_all);
  // A cache folder that does not exist yet is made, private from its first missing folder on.
  const auto new_cache = root / "home/.cache";
  const auto made = choose_single_instance_folder(nullptr, new_cache, me);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, new_cache / "ru.velmoran.launcher");
  for (const auto& folder : {root / "home", new_cache, *made}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all)
        << folder;
  }
  const auto no_cache = choose_single_instance_folder(nullptr, std::nullopt, me);
  ASSERT_FALSE(no_cache);
  EXPECT_NE(no_cache.error().find("neither XDG_CACHE_HOME nor HOME"), std::string::npos)
      << no_cache.error();
}

TEST(SingleInstanceFolder, AFolderAnotherUserMadeInTheSharedTemporaryFolderStopsNoStart) {
  SKIP_UNLESS_ROOT();
  // A user of this run alone, so that runs side by side do not share the guessable name.
  const uid_t user = 4'000'000 + static_cast<uid_t>(getpid() % 1'000'000);
  const std::filesystem::path guessable = "/tmp/ru.velmoran.launcher-" + std::to_string(user);
  std::filesystem::remove_all(guessable);
  // Another user made the name first, before this user ever started the launcher.
  ASSERT_EQ(mkdir(guessable.c_str(), 0700), 0);
  ASSERT_EQ(chown(guessable.c_str(), OTHER_USER, OTHER_USER), 0);
  velmoran::test::TempDir home;
  ASSERT_EQ(chown(home.path().c_str(), user, user), 0);
  const int status = exit_status_in_child([&] {
    if (setgid(user) != 0 || setuid(user) != 0) return 3;
    if (setenv("HOME", home.path().c_str(), 1) != 0 || unsetenv("XDG_CACHE_HOME") != 0 ||
        unsetenv("XDG_RUNTIME_DIR") != 0) {
      return 4;
    }
    const auto folder = single_instance_folder();
    if (!folder) {
      std::fprintf(stderr, "%s\n", folder.error().c_str());
      return 5;
    }
    if (*folder != home / ".cache/ru.velmoran.launcher") return 6;
    const auto claimed = claim_single_instance(*folder, ID, {}, EVENT_LIMIT);
    if (!claimed || !std::holds_alternative<std::unique_ptr<InstanceLock>>(*claimed)) return 7;
    return 0;
  });
  std::filesystem::remove_all(guessable);
  EXPECT_EQ(status, 0) << "3: no setuid, 4: no environment, 5: no folder, 6: another folder, "
                          "7: not the first copy";
}

TEST(SingleInstanceFolder, TheFallbackFolderMustBeThisUsersOwnPrivateFolder) {
  const uid_t me = getuid();
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool root_only;
  };
  const std::vector<Case> cases = {
      {"readable by others", [](const auto& path) { mkdir(path.c_str(), 0755); chmod(path.c_str(), 0755); },
       false},
      {"a link to a private folder",
       [](const auto& path) {
         mkdir((path.string() + "-target").c_str(), 0700);
         std::filesystem::create_directory_symlink(path.string() + "-target", path);
       },
       false},
      {"a file", [](const auto& path) { velmoran::test::write_file(path, ""); }, false},
      {"another user's", [](const auto& path) {
         mkdir(path.c_str(), 0700);
         [[maybe_unused]] const int changed = chown(path.c_str(), OTHER_USER, OTHER_USER);
       },
       true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.root_only && me != 0) continue;
    velmoran::test::TempDir root;
    row.make(root / "ru.velmoran.launcher");
    const auto chosen = choose_single_instance_folder(nullptr, root.path(), me);
    ASSERT_FALSE(chosen) << *chosen;
    EXPECT_NE(chosen.error().find("is not a private folder of this user"), std::string::npos)
        << chosen.error();
  }
}

}  // namespace
}  // namespace velmoran::os
