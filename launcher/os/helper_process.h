// Runs helper programs of ours. The helper gets an empty environment (unless it asks for this
// process's) and no other open file; its standard error goes nowhere.
//
// run_helper: one piece of input in on standard input, the whole output back from standard
// output. The time limit covers the helper's whole run, its output and its exit: one that has
// not ended by then (even with its output closed) or writes more than it may is killed; one
// that crashes or exits with a status other than zero gives no output either way.
//
// HelperSession: a helper kept running for many requests over one socket (its standard input
// and output), each request and each answer made of frames: an 8-byte little-endian length,
// then that many bytes. Starting a program costs milliseconds of loading and set-up; a kept
// helper answers in microseconds. Each request has its own wall-clock limit and its own budget
// of the helper's CPU time, measured by this side from the helper's CPU clock, so an earlier
// request never eats into a later one's budget. A request that fails in any way (a limit, a
// crash, a short or oversized answer) ends the helper; the session is then over.
//
// Threads: run_helper and the frame functions from any thread, nothing shared. A HelperSession
// belongs to one thread at a time; its owner serialises requests (no lock inside).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_io.h"

namespace velmoran::os {

struct HelperCall {
  std::string program;             // the file to run
  std::vector<std::string> argv;   // argv[0] included
  std::chrono::milliseconds time_limit{0};
  std::size_t max_output = 0;
  // Another copy of the launcher needs what this one was started with (its home, its display).
  bool inherit_environment = false;
};

// The helper's whole output when it exited with status 0, else none.
std::optional<std::string> run_helper(const HelperCall& call, std::string_view input);

struct RequestLimits {
  std::chrono::milliseconds wall_time{0};
  std::chrono::milliseconds cpu_time{0};  // the helper's, for this request alone; zero: none
  std::size_t max_answer = 0;             // bytes of the answer frame
};

class HelperSession {
 public:
  // Starts `call.program` (its time_limit and max_output are not used); none when it cannot run.
  static std::optional<HelperSession> start(const HelperCall& call);

  HelperSession(HelperSession&& other) noexcept;
  HelperSession& operator=(HelperSession&&) = delete;
  HelperSession(const HelperSession&) = delete;
  ~HelperSession();  // kills the helper and reaps it

  // Sends the frames of one request and waits for the one answer frame. None ends the helper.
  std::optional<std::string> ask(std::initializer_list<std::string_view> request,
                                 const RequestLimits& limits);
  // Whether a request can be made: the helper has neither failed nor ended meanwhile.
  bool usable();

 private:
  HelperSession(pid_t pid, UniqueFd socket, clockid_t cpu_clock);
  void end();

  pid_t pid_ = -1;  // -1 once the helper has been ended and reaped
  UniqueFd socket_;
  clockid_t cpu_clock_{};
};

// The helper's side, on a blocking descriptor. A frame longer than `most` fails.
enum class FrameRead { frame, closed, failed };  // closed: the other side ended before a frame
FrameRead read_frame(int fd, std::size_t most, std::string& into);
bool write_frame(int fd, std::string_view bytes);

}  // namespace velmoran::os
