/*
 * Gives each page call a single answer. Copies of a PageReply share one State, whose atomic flag
 * lets only the first resolve, reject or final destruction reach the sink.
 */
#include <atomic>

#include "shell/shell.h"

namespace velmoran::shell {

struct PageReply::State {
  State(std::unique_ptr<ReplySink> reply_sink, std::string fallback_text)
      : sink(std::move(reply_sink)), fallback(std::move(fallback_text)) {}
  ~State() {
    if (!answered.exchange(true)) sink->send(false, fallback);
  }
  void answer(bool success, std::string text) {
    if (!answered.exchange(true)) sink->send(success, std::move(text));
  }

  std::unique_ptr<ReplySink> sink;
  std::string fallback;
  std::atomic<bool> answered{false};
};

PageReply::PageReply(std::unique_ptr<ReplySink> sink, std::string fallback)
    : state_(std::make_shared<State>(std::move(sink), std::move(fallback))) {}

void PageReply::resolve_json(std::string json_text) {
  // A moved-from reply has no state, so its calls do nothing.
  if (state_) state_->answer(true, std::move(json_text));
}

void PageReply::reject(std::string message) {
  if (state_) state_->answer(false, std::move(message));
}

}  // namespace velmoran::shell
