// Makes one system call fail with a chosen error, as an older kernel, a sandbox or a used-up
// per-user limit does. The filter holds for the calling thread and whatever it starts from then
// on, and cannot be taken back: install it in a child process or on a thread of its own.
#pragma once

namespace velmoran::test {

// False when the filter could not be installed.
bool refuse_system_call(long call, int error);

}  // namespace velmoran::test
