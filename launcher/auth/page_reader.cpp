#include "auth/page_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "auth/site_session.h"
#include "common/json_reader.h"
#include "os/confinement.h"
#include "os/file_io.h"
#include "os/helper_process.h"

namespace velmoran::auth {
namespace {

constexpr std::string_view SELF = "/proc/self/exe";
// A page is at most the site's answer cap; JSON may escape every byte of a token six times.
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

bool read_all(int fd, std::string& into, std::size_t most) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (static_cast<std::size_t>(got) > most - into.size()) return false;
    into.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

PageFacts read_page_facts(std::string_view page, const url::Url& site_base) {
  return PageFacts{read_signed_in_name(page, site_base), read_form_token(page),
                   read_site_error_text(page)};
}

PageFacts read_page_apart(std::string_view page, const url::Url& site_base) {
  os::HelperCall call;
  call.program = std::string(SELF);
  call.argv = {std::string(PAGE_READER_NAME), site_base.href()};
  call.time_limit = PAGE_READER_TIME_LIMIT;
  call.max_output = MAX_FACTS_BYTES;
  const auto output = os::run_helper(call, page);
  if (!output) return {};
  return facts_from_json(*output).value_or(PageFacts{});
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
  // Everything that might open a file or start a thread happens before the filter.
  const auto base = url::parse(argv[1]);
  if (!base) return BAD_CALL;
  std::string page;
  page.reserve(1 << 16);
  if (!os::confine_to_stream_work({PAGE_READER_ADDRESS_SPACE, PAGE_READER_CPU_SECONDS})) {
    return NOT_CONFINED;
  }
  if (!read_all(STDIN_FILENO, page, MAX_SITE_RESPONSE)) os::end_confined_process(INPUT_FAILED);
  const std::string answer = facts_to_json(read_page_facts(page, *base));
  os::end_confined_process(os::write_all(STDOUT_FILENO, answer) ? 0 : OUTPUT_FAILED);
}

}  // namespace velmoran::auth
