#include "main/build_config.h"
#include "main/launcher_main.h"

int main(int argc, char** argv) {
  return velmoran::launcher_main(argc, argv, velmoran::build_config());
}
