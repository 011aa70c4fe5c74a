// Makes one GET through a fresh website session and prints the body, or "message: <text>", so
// that tests can run a site exchange in an environment of their choosing (curl reads some of
// its settings from the environment once per process).
//
//   site_probe <base-url> <trusted-roots-file> <path>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "auth/site_session.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: site_probe <base-url> <trusted-roots-file> <path>\n", stderr);
    return 2;
  }
  std::ifstream roots_file(argv[2], std::ios::binary);
  std::stringstream roots;
  roots << roots_file.rdbuf();
  auto session = velmoran::auth::create_site_session(
      velmoran::auth::SiteSettings{argv[1], roots.str(), velmoran::auth::SITE_TIMEOUT});
  if (!session) {
    std::printf("message: %s\n", session.error().c_str());
    return 0;
  }
  const auto answer = velmoran::auth::site_request(**session, argv[3]);
  std::printf("%s\n", answer ? answer->c_str() : ("message: " + answer.error()).c_str());
  return 0;
}
