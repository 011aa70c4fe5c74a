// The main of every test program: it serves as the page-reading helper too, since the launcher
// starts that helper as its own executable again under another name, and in a test the own
// executable is the test program.
#include <gtest/gtest.h>

#include "auth/page_reader.h"

int main(int argc, char** argv) {
  if (velmoran::auth::is_page_reader_call(argc, argv)) {
    return velmoran::auth::run_page_reader(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
