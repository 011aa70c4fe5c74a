#include "small_stack.h"

#include <malloc.h>
#include <pthread.h>

#include <gtest/gtest.h>

namespace velmoran::test {

void run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  // The thread's allocations go to a malloc arena of its own, which glibc grows by little more
  // than each request: a tree of a million nodes then spent most of its time in system calls.
  // A wide pad lets the arena grow in large steps; what the work allocates stays the same. Only
  // a hint: an allocator that does not take it (the sanitizers' own) keeps its own steps.
  mallopt(M_TOP_PAD, 64 << 20);
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  const auto trampoline = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, trampoline,
                           const_cast<std::function<void()>*>(&work)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace velmoran::test
