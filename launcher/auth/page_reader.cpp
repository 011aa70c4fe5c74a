#include "auth/page_reader.h"

#include <unistd.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "auth/site_session.h"
#include "common/json_reader.h"
#include "os/confinement.h"
#include "os/helper_process.h"

namespace velmoran::auth {
namespace {

// A base address is a short constant of the build. The cap of the site's answers counts body
// bytes, and the decoder turns each invalid byte into a three-byte U+FFFD, so a page's text
// may be three times the cap. JSON may escape a byte of the body into six.
constexpr std::size_t MAX_BASE_BYTES = 4096;
constexpr std::size_t MAX_PAGE_TEXT_BYTES = 3 * MAX_SITE_RESPONSE;
constexpr std::size_t MAX_FACTS_BYTES = 6 * MAX_SITE_RESPONSE + 4096;

// Exit statuses of the helper, for anyone who watches it with a debugger.
constexpr int NOT_CONFINED = 3;
constexpr int BAD_CALL = 4;
constexpr int INPUT_FAILED = 5;
constexpr int OUTPUT_FAILED = 6;

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::string facts_to_json(const PageFacts& facts) {
  const nlohmann::json document = {
      {"account", facts.account ? nlohmann::json(facts.account->name) : nlohmann::json(nullptr)},
      {"token", text_or_null(facts.form_token)},
      {"error", text_or_null(facts.site_error)}};
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::optional<std::string>> text_or_none(const json::Value& value) {
  if (value.is<json::Null>()) return std::optional<std::string>();
  if (value.is<std::string>()) return std::optional<std::string>(value.get<std::string>());
  return std::nullopt;
}

std::optional<PageFacts> facts_from_json(std::string_view text) {
  const auto value = json::parse(text);
  if (!value) return std::nullopt;
  const auto record = json::Record::read(*value, "page facts", {"account", "token", "error"});
  if (!record) return std::nullopt;
  const auto account = text_or_none(record->field(0));
  const auto token = text_or_none(record->field(1));
  const auto error = text_or_none(record->field(2));
  if (!account || !token || !error) return std::nullopt;
  PageFacts facts;
  if (*account) facts.account = AccountView{std::move(**account), std::nullopt};
  facts.form_token = *token;
  facts.site_error = *error;
  return facts;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fewest body bytes that decode to `text`: a U+FFFD may stand for one invalid byte, every
// other character for its own encoding. A page within the cap by that count is read, whatever
// its length as text.
bool fits_site_answer(std::string_view text) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::size_t replacements = 0;
  for (auto at = text.find(REPLACEMENT); at != std::string_view::npos;
       at = text.find(REPLACEMENT, at + REPLACEMENT.size())) {
    ++replacements;
  }
  return text.size() - (REPLACEMENT.size() - 1) * replacements <= MAX_SITE_RESPONSE;
}

// The helper's side of one request; returns only while the helper may go on.
void answer_one_request(std::string& base_text, std::string& page) {
  switch (os::read_frame(STDIN_FILENO, MAX_BASE_BYTES, base_text)) {
    case os::FrameRead::frame: break;
    case os::FrameRead::closed: os::end_confined_process(0);  // the launcher is done with us
    case os::FrameRead::failed: os::end_confined_process(INPUT_FAILED);
  }
  if (os::read_frame(STDIN_FILENO, MAX_PAGE_TEXT_BYTES, page) != os::FrameRead::frame ||
      !fits_site_answer(page)) {
    os::end_confined_process(INPUT_FAILED);
  }
  const auto base = url::parse(base_text);
  if (!base) os::end_confined_process(BAD_CALL);
  if (!os::write_frame(STDOUT_FILENO, facts_to_json(read_page_facts(page, *base)))) {
    os::end_confined_process(OUTPUT_FAILED);
  }
}

}  // namespace

PageFacts read_page_facts(std::string_view page, const url::Url& site_base) {
  return PageFacts{read_signed_in_name(page, site_base), read_form_token(page),
                   read_site_error_text(page)};
}

PageReader::PageReader(PageReaderLimits limits) : limits_(std::move(limits)) {}

PageFacts PageReader::read(std::string_view page, const url::Url& site_base) {
  std::lock_guard lock(mutex_);
  auto facts = ask_helper(page, site_base);
  // Whatever went wrong, the next page starts with a helper that has seen nothing of this one.
  if (!facts) helper_.reset();
  return facts.value_or(PageFacts{});
}

std::optional<PageFacts> PageReader::ask_helper(std::string_view page,
                                                const url::Url& site_base) {
  if (helper_ && !helper_->usable()) helper_.reset();
  if (!helper_) {
    os::HelperCall call;
    call.program = limits_.program;
    call.argv = {std::string(PAGE_READER_NAME), std::to_string(limits_.address_space)};
    auto started = os::HelperSession::start(call);
    if (!started) return std::nullopt;
    // The wait for the helper's empty "ready" frame has only the wall-clock limit.
    const auto ready = started->ask({}, {limits_.wall_time, std::chrono::milliseconds(0), 0});
    if (!ready || !ready->empty()) return std::nullopt;
    helper_.emplace(std::move(*started));
  }
  const auto answer = helper_->ask({site_base.href(), page},
                                   {limits_.wall_time, limits_.cpu_time, MAX_FACTS_BYTES});
  if (!answer) return std::nullopt;
  return facts_from_json(*answer);
}

bool is_page_reader_call(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return false;
  std::string_view name = argv[0];
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  return name == PAGE_READER_NAME;
}

int run_page_reader(int argc, const char* const* argv) {
  if (argc != 2) return BAD_CALL;
  const auto address_space = decimal(argv[1]);
  if (!address_space) return BAD_CALL;
  // Everything that might open a file or start a thread happens before the filter. The CPU
  // time is limited per page by the launcher, which watches this process's CPU clock.
  std::string base_text;
  std::string page;
  page.reserve(1 << 16);
  if (!os::confine_to_stream_work({*address_space, 0})) return NOT_CONFINED;
  // An empty frame says the helper is ready: its start-up is not charged to the first page.
  if (!os::write_frame(STDOUT_FILENO, "")) os::end_confined_process(OUTPUT_FAILED);
  for (;;) answer_one_request(base_text, page);
}

}  // namespace velmoran::auth
