#include "shell/bridge_script.h"

#include <random>

#include "common/json_reader.h"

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

namespace {

// Arguments nested deeper never leave the page: the native side's JSON reader refuses them
// anyway, and WebKit may never answer a message nested a few ten thousand levels deep.
constexpr std::size_t MAX_ARGUMENT_DEPTH = json::MAX_DEPTH - 1;

// A single-quoted JavaScript string that reads back as `text`, whatever it holds.
std::string js_string_literal(std::string_view text) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string literal = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      literal += '\\';
      literal += c;
    } else if (byte < 0x20) {
      literal += "\\u00";
      literal += DIGITS[byte >> 4];
      literal += DIGITS[byte & 0xF];
    } else {
      literal += c;
    }
  }
  return literal + "'";
}

}  // namespace

std::string bridge_script(std::string_view token, std::string_view unsent_message) {
  // Only the top frame of the page origin gets this script, so only it knows the token; the
  // handler refuses every message without it (a subframe sees the handler, not the token).
  std::string script = R"JS((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.)JS";
  script += BRIDGE_HANDLER;
  script += R"JS(;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse;
  const token = ')JS";
  script += token;
  script += R"JS(';
  const unsent = )JS";
  script += js_string_literal(unsent_message);
  script += R"JS(;
  const maxDepth = )JS";
  script += std::to_string(MAX_ARGUMENT_DEPTH);
  script += R"JS(;
  // The deepest nesting of arrays and objects in JSON text, read without recursion.
  function nesting(text) {
    let depth = 0;
    let deepest = 0;
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (quoted) {
        if (c === 0x5c) i++;
        else if (c === 0x22) quoted = false;
      } else if (c === 0x22) {
        quoted = true;
      } else if (c === 0x5b || c === 0x7b) {
        deepest = Math.max(deepest, ++depth);
      } else if (c === 0x5d || c === 0x7d) {
        depth--;
      }
    }
    return deepest;
  }
  // The native side reads the arguments as JSON. What JSON cannot write (a cycle, nesting too
  // deep for the engine's stack) or the reader would refuse is answered here: WebKit may take
  // such a message and never settle its promise.
  function travels(args) {
    try {
      return nesting(JSON.stringify(args)) <= maxDepth;
    } catch (error) {
      return false;
    }
  }
  function plainText(error) {
    if (error !== null && typeof error === 'object' && typeof error.message === 'string') {
      return error.message;
    }
    return String(error);
  }
  function invoke(command, args) {
    const sentArgs = args === undefined ? null : args;
    if (!travels(sentArgs)) return Promise.reject(unsent);
    let sent;
    try {
      sent = post({ t: token, c: String(command), a: sentArgs });
    } catch (error) {
      return Promise.reject(plainText(error));
    }
    // A success comes as the native JSON text: parsed here, its objects keep the native
    // order of their members, and a member named "__proto__" stays an own member.
    return sent.then(
      function (text) {
        try {
          return parse(text);
        } catch (error) {
          throw unsent;
        }
      },
      function (error) { throw plainText(error); });
  }
  Object.defineProperty(window, 'invoke', { value: invoke, writable: false, configurable: false });
})();
)JS";
  return script;
}

}  // namespace velmoran::shell
