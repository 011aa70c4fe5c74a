// Runs work on a thread with a small stack, so that recursion over a deep page tree shows up as
// a crash instead of passing on the test runner's generous main-thread stack.
#pragma once

#include <cstddef>
#include <functional>

namespace velmoran::test {

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace velmoran::test
