// Confining the current process to work on its standard streams: resource limits and a system
// call filter that leaves little more than reading, writing, memory and exit. For helper
// processes that read outside input which might make a library crash, allocate without end or
// loop for ever. Irreversible: once confined the process cannot widen its own rights again.
// Called once, by the helper's only thread, before it reads any of the input.
#pragma once

#include <cstdint>

namespace velmoran::os {

struct ConfinementLimits {
  std::uint64_t address_space_bytes = 0;  // zero sets no limit
  unsigned cpu_seconds = 0;               // zero sets no limit
};

// false when a limit or the filter could not be put in place; the caller must then not go on.
bool confine_to_stream_work(const ConfinementLimits& limits);

// Ends a confined process at once with `status`. Not exit() or _exit(): exit handlers, and in a
// sanitizer build the runtime's own checks at exit, need system calls the filter refuses.
[[noreturn]] void end_confined_process(int status);

}  // namespace velmoran::os
