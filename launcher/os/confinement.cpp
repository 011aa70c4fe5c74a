#include "os/confinement.h"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmoran::os {
namespace {

// Sanitizer builds: AddressSanitizer's shadow memory alone takes terabytes of address space, so
// no address space limit can work there; and the sanitizers' runtime probes whether memory is
// readable by writing it into a pipe, so the filter allows such a build a few calls more.
// A release build has neither.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit limit{soft, hard};
  return setrlimit(resource, &limit) == 0;
}

struct FilterContext {
  scmp_filter_ctx handle = seccomp_init(SCMP_ACT_KILL_PROCESS);
  ~FilterContext() {
    if (handle != nullptr) seccomp_release(handle);
  }
};

bool allow(scmp_filter_ctx filter, int call) {
  return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
}

// Memory may be mapped and re-protected, never made executable: nothing the helper reads can
// become code.
bool allow_without_exec(scmp_filter_ctx filter, int call) {
  const scmp_arg_cmp no_exec{2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0};  // argument 2: the protection
  return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, 1, &no_exec) == 0;
}

// What the sanitizers' runtime itself calls in a sanitizer build: pipes for its memory probe,
// and sigaltstack, which it asks before every call that does not return.
bool allow_sanitizer_runtime(scmp_filter_ctx filter) {
  return allow(filter, SCMP_SYS(pipe2)) && allow(filter, SCMP_SYS(pipe)) &&
         allow(filter, SCMP_SYS(close)) && allow(filter, SCMP_SYS(sigaltstack));
}

bool install_filter() {
  FilterContext filter;
  if (filter.handle == nullptr) return false;
  const bool rules =
      allow(filter.handle, SCMP_SYS(read)) && allow(filter.handle, SCMP_SYS(write)) &&
      allow(filter.handle, SCMP_SYS(exit)) && allow(filter.handle, SCMP_SYS(exit_group)) &&
      allow(filter.handle, SCMP_SYS(brk)) && allow(filter.handle, SCMP_SYS(munmap)) &&
      allow(filter.handle, SCMP_SYS(mremap)) && allow(filter.handle, SCMP_SYS(madvise)) &&
      allow(filter.handle, SCMP_SYS(rt_sigreturn)) &&
      allow_without_exec(filter.handle, SCMP_SYS(mmap)) &&
      allow_without_exec(filter.handle, SCMP_SYS(mprotect)) &&
      (!SANITIZED || allow_sanitizer_runtime(filter.handle));
  // seccomp_load sets no_new_privs itself; the filter then holds for the rest of the process.
  return rules && seccomp_load(filter.handle) == 0;
}

}  // namespace

bool confine_to_stream_work(const ConfinementLimits& limits) {
  if (!SANITIZED && limits.address_space_bytes != 0 &&
      !set_limit(RLIMIT_AS, limits.address_space_bytes, limits.address_space_bytes)) {
    return false;
  }
  // The soft limit sends SIGXCPU, which ends the process; the hard one a second later is
  // SIGKILL for a process that blocked the first.
  if (limits.cpu_seconds != 0 &&
      !set_limit(RLIMIT_CPU, limits.cpu_seconds, static_cast<rlim_t>(limits.cpu_seconds) + 1)) {
    return false;
  }
  // No core file of a page that crashed the parser lands in the player's folders.
  if (!set_limit(RLIMIT_CORE, 0, 0)) return false;
  return install_filter();
}

void end_confined_process(int status) {
  ::syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

}  // namespace velmoran::os
