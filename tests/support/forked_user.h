// Work done as another user, in a forked child of the test: for files that must belong to
// someone other than the one who acts on them, and for the per-user limit on threads, which
// root never meets. Root only; the child must not use gtest's assertions, it answers through
// its exit status.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>

namespace velmoran::test {

// A user id that no other process runs as while this test process lives, so that a limit on
// that user's threads counts the child alone.
uid_t user_of_this_test();

// Forks; the child takes `uid` as its user and group (no supplementary groups), then at most
// `thread_limit` threads for that user, its own main thread included, and exits with what
// `work` answers (1 when it could not become the user, or `work` threw). The child's exit
// status, or -1 when a signal ended it (an abort, say).
int run_forked_as(uid_t uid, std::optional<rlim_t> thread_limit, const std::function<int()>& work);

}  // namespace velmoran::test
