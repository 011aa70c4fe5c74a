// A TCP port on loopback that no HTTPS server answers: bound without listening (every
// connection is refused) or listening without ever answering (a TLS set-up that never ends).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace velmoran::test {

class LoopbackPort {
 public:
  enum class Kind { refusing, silent };

  explicit LoopbackPort(Kind kind) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (kind == Kind::silent && listen(fd_, 16) != 0) ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot set up a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/file"; }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace velmoran::test
