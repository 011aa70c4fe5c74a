#include "auth/page_reader.h"
#include "main/build_config.h"
#include "main/launcher_main.h"

int main(int argc, char** argv) {
  // The same file serves as the helper that reads site pages apart from the launcher.
  if (velmoran::auth::is_page_reader_call(argc, argv)) {
    return velmoran::auth::run_page_reader(argc, argv);
  }
  return velmoran::main::launcher_main(argc, argv, velmoran::main::build_config());
}
