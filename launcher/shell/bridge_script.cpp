#include "shell/bridge_script.h"

#include <random>

namespace velmoran::shell {

std::string new_bridge_token() {
  std::random_device source;
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 4; ++i) {
    auto word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) token += DIGITS[word & 0xF];
  }
  return token;
}

std::string bridge_script(std::string_view token) {
  // Only the top frame of the page origin gets this script, so only it knows the token; the
  // handler refuses every message without it (a subframe sees the handler, not the token).
  std::string script = R"JS((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.)JS";
  script += BRIDGE_HANDLER;
  script += R"JS(;
  const post = handler.postMessage.bind(handler);
  const token = ')JS";
  script += token;
  script += R"JS(';
  function plainText(error) {
    if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
      return error.message;
    }
    return String(error);
  }
  function invoke(command, args) {
    let sent;
    try {
      sent = post({ t: token, c: String(command), a: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(plainText(error));
    }
    return sent.catch(function (error) { throw plainText(error); });
  }
  Object.defineProperty(window, 'invoke', { value: invoke, writable: false, configurable: false });
})();
)JS";
  return script;
}

}  // namespace velmoran::shell
