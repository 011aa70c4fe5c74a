/*
 * Passes argc, argv and the build's configuration on to launcher_main.
 */
#include "main/build_config.h"
#include "main/launcher_main.h"

int main(int argc, char** argv) {
  return velmoran::main::launcher_main(argc, argv, velmoran::main::build_config());
}
