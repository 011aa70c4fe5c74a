// The address parser: one state machine over the bytes of the input, the way browsers read an
// address, with a parsed base address for relative input. Pure; any thread.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "url/ascii.h"
#include "url/byte_words.h"
#include "url/host.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace velmoran::url {
namespace {

constexpr int END = -1;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// "C:" or "C|": how a Windows drive shows up in file: addresses.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  return text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos;
}

// Removes the last path segment, except the drive letter that roots a file: path.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path.front())) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// The '/' and '\\' before the first '?' or '#' (or the end), a word at a time.
size_t count_path_slashes(std::string_view rest) {
  size_t slashes = 0;
  size_t at = 0;
  for (; at + WORD_BYTES <= rest.size(); at += WORD_BYTES) {
    const uint64_t word = load_word(rest.data() + at);
    const uint64_t slash_marks = mark_bytes_equal(word, '/') | mark_bytes_equal(word, '\\');
    const uint64_t end_marks = mark_bytes_equal(word, '?') | mark_bytes_equal(word, '#');
    if (end_marks != 0) return slashes + count_marked(marks_before(slash_marks, end_marks));
    slashes += count_marked(slash_marks);
  }
  for (; at < rest.size() && rest[at] != '?' && rest[at] != '#'; ++at) {
    slashes += static_cast<size_t>(rest[at] == '/' || rest[at] == '\\');
  }
  return slashes;
}

// The bytes that end a path segment or an authority; '\\' counts as '/' in the special schemes.
constexpr ByteSet SEGMENT_ENDS = byte_set_of("/?#");
constexpr ByteSet SPECIAL_SEGMENT_ENDS = byte_set_of("/\\?#");

constexpr bool is_scheme_byte(int c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

constexpr auto is_tab_or_newline = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };

// The bytes that may make cleaning change the input: tabs, newlines and every non-ASCII byte.
constexpr ByteSet MAY_NEED_CLEANING = [] {
  ByteSet set = byte_set_of("\t\n\r");
  for (size_t byte = 0x80; byte < set.size(); ++byte) set[byte] = true;
  return set;
}();

// Build addresses are plain ASCII: a look at each word settles them without decoding UTF-8.
bool may_need_cleaning(std::string_view trimmed) {
  size_t at = 0;
  for (; at + WORD_BYTES <= trimmed.size(); at += WORD_BYTES) {
    const uint64_t word = load_word(trimmed.data() + at);
    if ((mark_non_ascii_bytes(word) | mark_bytes_equal(word, '\t') | mark_bytes_equal(word, '\n') |
         mark_bytes_equal(word, '\r')) != 0) {
      return true;
    }
  }
  return std::any_of(trimmed.begin() + static_cast<std::ptrdiff_t>(at), trimmed.end(),
                     [](char c) { return MAY_NEED_CLEANING[static_cast<unsigned char>(c)]; });
}

bool needs_cleaning(std::string_view trimmed) {
  if (!may_need_cleaning(trimmed)) return false;
  return std::any_of(trimmed.begin(), trimmed.end(), is_tab_or_newline) ||
         !is_valid_utf8(trimmed);
}

// Tabs and newlines vanish anywhere; C0 controls and spaces at either end are trimmed; ill-formed
// UTF-8 becomes U+FFFD. Answers a view of `input` itself when none of that changes a byte (the
// usual case), else a view of the cleaned copy written to `storage`.
std::string_view clean_input(std::string_view input, std::string& storage) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  const std::string_view trimmed = input.substr(begin, end - begin);
  // Nothing to drop and nothing to repair: the copy would equal the trimmed input.
  if (!needs_cleaning(trimmed)) return trimmed;
  std::string without_tabs;
  without_tabs.reserve(trimmed.size());
  std::copy_if(trimmed.begin(), trimmed.end(), std::back_inserter(without_tabs),
               std::not_fn(is_tab_or_newline));
  storage = repair_utf8(without_tabs);
  return storage;
}

class Parser {
 public:
  // Writes into `url`, which the caller keeps only when run() answers true.
  Parser(std::string_view input, const Url* base, Url& url)
      : input_(input), base_(base), url_(url) {}

  bool run() {
    for (;;) {
      if (!step()) return false;
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) return true;
      ++pointer_;
    }
  }

 private:
  int c() const { return at(pointer_); }

  int at(std::ptrdiff_t position) const {
    if (position < 0 || position >= static_cast<std::ptrdiff_t>(input_.size())) return END;
    return static_cast<unsigned char>(input_[static_cast<size_t>(position)]);
  }

  std::string_view remaining() const {
    auto next = static_cast<size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }

  std::string_view from_pointer() const {
    auto here = static_cast<size_t>(pointer_);
    return here < input_.size() ? input_.substr(here) : std::string_view();
  }

  // Asked for nearly every byte, so kept beside the scheme rather than looked up each time.
  bool special() const { return special_; }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = url_.is_special();
  }

  // The bytes from the pointer up to the first one for which `stops` holds (or the end), with the
  // pointer left on the last of them. For a state in which each of those bytes would take the
  // same branch, handling the run at once is the same as stepping through it: the run loop goes
  // on from the byte after it. The byte at the pointer must not stop the run.
  template <class Stops>
  std::string_view take_run(Stops stops) {
    const auto begin = static_cast<size_t>(pointer_);
    size_t end = begin + 1;
    while (end < input_.size() && !stops(static_cast<unsigned char>(input_[end]))) ++end;
    pointer_ = static_cast<std::ptrdiff_t>(end) - 1;
    return input_.substr(begin, end - begin);
  }

  // What a state gathers (a scheme, the userinfo, a host, a port, a path segment, a query) is
  // always one stretch of the input that ends where the pointer stands, so it is kept as a view:
  // nothing is copied until it lands, encoded, in the result.
  void gather_from_here() {
    if (gathered_from_ < 0) gathered_from_ = pointer_;
  }

  template <class Stops>
  void gather_run(Stops stops) {
    gather_from_here();
    take_run(stops);
  }

  std::string_view gathered() const {
    if (gathered_from_ < 0) return {};
    const auto begin = static_cast<size_t>(gathered_from_);
    return input_.substr(begin, static_cast<size_t>(pointer_) - begin);
  }

  void drop_gathered() { gathered_from_ = -1; }

  // '/' always separates; '\' does too in the special schemes.
  bool is_slash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

  // One lookup, since it is asked for every byte of a path.
  bool ends_segment(int ch) const {
    return ch == END || (special() ? SPECIAL_SEGMENT_ENDS : SEGMENT_ENDS)[static_cast<size_t>(ch)];
  }

  bool base_is_file() const { return base_ && base_->scheme == "file"; }

  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void start_query() {
    url_.query = "";
    state_ = State::query;
  }

  void start_fragment() {
    url_.fragment = "";
    state_ = State::fragment;
  }

  bool step() {
    switch (state_) {
      case State::scheme_start: return scheme_start();
      case State::scheme: return scheme();
      case State::no_scheme: return no_scheme();
      case State::special_relative_or_authority: return special_relative_or_authority();
      case State::path_or_authority: return path_or_authority();
      case State::relative: return relative();
      case State::relative_slash: return relative_slash();
      case State::special_authority_slashes: return special_authority_slashes();
      case State::special_authority_ignore_slashes: return special_authority_ignore_slashes();
      case State::authority: return authority();
      case State::host: return host();
      case State::port: return port();
      case State::file: return file();
      case State::file_slash: return file_slash();
      case State::file_host: return file_host();
      case State::path_start: return path_start();
      case State::path: return path();
      case State::opaque_path: return opaque_path();
      case State::query: return query();
      case State::fragment: return fragment();
    }
    return false;
  }

  bool scheme_start() {
    if (is_ascii_alpha(c())) {
      gather_from_here();
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --pointer_;
    }
    return true;
  }

  bool scheme() {
    int ch = c();
    if (is_scheme_byte(ch)) {
      take_run([](int next) { return !is_scheme_byte(next); });
      return true;
    }
    if (ch != ':') {
      // Not a scheme after all: read the whole input again as a relative address.
      drop_gathered();
      state_ = State::no_scheme;
      pointer_ = -1;
      return true;
    }
    set_scheme(ascii_lowercase(gathered()));
    drop_gathered();
    if (url_.scheme == "file") {
      state_ = State::file;
    } else if (special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::special_relative_or_authority;
    } else if (special()) {
      state_ = State::special_authority_slashes;
    } else if (remaining().starts_with('/')) {
      state_ = State::path_or_authority;
      ++pointer_;
    } else {
      url_.opaque_path = "";
      state_ = State::opaque_path;
    }
    return true;
  }

  bool no_scheme() {
    if (!base_ || (base_->opaque_path && c() != '#')) return false;
    if (base_->opaque_path) {
      set_scheme(base_->scheme);
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else {
      state_ = base_is_file() ? State::file : State::relative;
      --pointer_;
    }
    return true;
  }

  bool special_relative_or_authority() {
    if (c() == '/' && remaining().starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      --pointer_;
    }
    return true;
  }

  bool path_or_authority() {
    if (c() == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool relative() {
    set_scheme(base_->scheme);
    if (is_slash(c())) {
      state_ = State::relative_slash;
      return true;
    }
    copy_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != END) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool relative_slash() {
    if (special() && is_slash(c())) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c() == '/') {
      state_ = State::authority;
    } else {
      copy_base_authority();
      state_ = State::path;
      --pointer_;
    }
    return true;
  }

  bool special_authority_slashes() {
    state_ = State::special_authority_ignore_slashes;
    if (c() == '/' && remaining().starts_with('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return true;
  }

  bool special_authority_ignore_slashes() {
    if (c() != '/' && c() != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return true;
  }

  // Collects "user:password@" when present; the host is read again from the start afterwards.
  bool authority() {
    if (c() == '@') {
      // A second '@' belongs to the userinfo: the one before it is kept, escaped.
      if (at_sign_seen_) append_userinfo_byte('@');
      at_sign_seen_ = true;
      for (char ch : gathered()) append_userinfo_byte(ch);
      drop_gathered();
    } else if (ends_segment(c())) {
      const std::string_view gathered_text = gathered();
      if (at_sign_seen_ && gathered_text.empty()) return false;
      pointer_ -= static_cast<std::ptrdiff_t>(gathered_text.size()) + 1;
      drop_gathered();
      state_ = State::host;
    } else {
      gather_run([&](int ch) { return ch == '@' || ends_segment(ch); });
    }
    return true;
  }

  // The first ':' of the userinfo separates the password; every other byte is kept, escaped.
  void append_userinfo_byte(char ch) {
    if (ch == ':' && !password_token_seen_) {
      password_token_seen_ = true;
      return;
    }
    std::string& target = password_token_seen_ ? url_.password : url_.username;
    append_percent_encoded(std::string_view(&ch, 1), EncodeSet::userinfo, target);
  }

  bool set_host_from_gathered() {
    auto parsed = parse_host(gathered(), !special());
    if (!parsed) return false;
    url_.host = std::move(parsed);
    drop_gathered();
    return true;
  }

  bool host() {
    if (c() == ':' && !inside_brackets_) {
      if (gathered().empty()) return false;
      if (!set_host_from_gathered()) return false;
      state_ = State::port;
    } else if (ends_segment(c())) {
      if (special() && gathered().empty()) return false;
      if (!set_host_from_gathered()) return false;
      --pointer_;
      state_ = State::path_start;
    } else if (c() == '[' || c() == ']' || c() == ':') {
      // These set or depend on the bracket state, so they are taken one at a time.
      if (c() == '[') inside_brackets_ = true;
      if (c() == ']') inside_brackets_ = false;
      gather_from_here();
    } else {
      gather_run([&](int ch) { return ch == '[' || ch == ']' || ch == ':' || ends_segment(ch); });
    }
    return true;
  }

  bool port() {
    if (is_ascii_digit(c())) {
      gather_from_here();
      return true;
    }
    if (!ends_segment(c())) return false;
    if (const std::string_view digits = gathered(); !digits.empty()) {
      uint32_t value = 0;
      for (char digit : digits) {
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        if (value > 65535) return false;
      }
      auto number = static_cast<uint16_t>(value);
      if (default_port(url_.scheme) == number) {
        url_.port.reset();
      } else {
        url_.port = number;
      }
      drop_gathered();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }

  bool file() {
    set_scheme("file");
    url_.host = "";
    if (c() == '/' || c() == '\\') {
      state_ = State::file_slash;
      return true;
    }
    if (base_is_file()) {
      url_.host = base_->host;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c() == '?') {
        start_query();
        return true;
      }
      if (c() == '#') {
        start_fragment();
        return true;
      }
      if (c() == END) return true;
      url_.query.reset();
      if (starts_with_windows_drive_letter(from_pointer())) {
        url_.path.clear();
      } else {
        shorten_path(url_);
      }
    }
    state_ = State::path;
    --pointer_;
    return true;
  }

  bool file_slash() {
    if (c() == '/' || c() == '\\') {
      state_ = State::file_host;
      return true;
    }
    if (base_is_file()) {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path.front())) {
        url_.path.push_back(base_->path.front());
      }
    }
    state_ = State::path;
    --pointer_;
    return true;
  }

  bool file_host() {
    int ch = c();
    if (ch != END && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
      gather_from_here();
      return true;
    }
    if (is_windows_drive_letter(gathered())) {
      // "file://C:/x": the drive letter is the first path segment, not a host (the path state
      // goes on with the gathered text).
      --pointer_;
      state_ = State::path;
      return true;
    }
    if (gathered().empty()) {
      url_.host = "";
    } else {
      if (!set_host_from_gathered()) return false;
      if (url_.host == "localhost") url_.host = "";
    }
    --pointer_;
    state_ = State::path_start;
    return true;
  }

  // Where the path segment that goes on at `at` ends, a word at a time.
  size_t find_segment_end(size_t at) const {
    for (; at + WORD_BYTES <= input_.size(); at += WORD_BYTES) {
      const uint64_t word = load_word(input_.data() + at);
      uint64_t end_marks =
          mark_bytes_equal(word, '/') | mark_bytes_equal(word, '?') | mark_bytes_equal(word, '#');
      if (special()) end_marks |= mark_bytes_equal(word, '\\');
      if (end_marks != 0) return at + first_marked(end_marks);
    }
    while (at < input_.size() && !ends_segment(static_cast<unsigned char>(input_[at]))) ++at;
    return at;
  }

  // Each segment still to come ends at a slash or where the path ends, which bounds how many
  // there can be; reserving that spares the list its regrowth on deep library paths.
  void reserve_path_segments() {
    url_.path.reserve(url_.path.size() + count_path_slashes(from_pointer()) + 1);
  }

  bool path_start() {
    reserve_path_segments();
    if (special()) {
      state_ = State::path;
      if (c() != '/' && c() != '\\') --pointer_;
    } else if (c() == '?') {
      start_query();
    } else if (c() == '#') {
      start_fragment();
    } else if (c() != END) {
      state_ = State::path;
      if (c() != '/') --pointer_;
    }
    return true;
  }

  // A segment is looked at as written: escaping only turns a byte into three, so the escaped
  // form is a dot segment or a drive letter exactly when the written one is.
  bool path() {
    if (!ends_segment(c())) {
      // The whole segment at once, and then at once the byte that ends it.
      gather_from_here();
      pointer_ = static_cast<std::ptrdiff_t>(find_segment_end(static_cast<size_t>(pointer_) + 1));
    }
    const int ch = c();
    const std::string_view segment = gathered();
    if (is_double_dot_segment(segment)) {
      shorten_path(url_);
      if (!is_slash(ch)) url_.path.emplace_back();
    } else if (is_single_dot_segment(segment)) {
      if (!is_slash(ch)) url_.path.emplace_back();
    } else {
      // (The two-byte test first: it settles nearly every segment without a string compare.)
      const bool drive_letter =
          is_windows_drive_letter(segment) && url_.path.empty() && url_.scheme == "file";
      std::string& added = url_.path.emplace_back();
      append_percent_encoded(segment, EncodeSet::path, added);
      if (drive_letter) added[1] = ':';
    }
    drop_gathered();
    if (ch == '?') start_query();
    if (ch == '#') start_fragment();
    return true;
  }

  bool opaque_path() {
    int ch = c();
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    } else if (ch != END) {
      std::string_view run = take_run([](int next) { return next == '?' || next == '#'; });
      // A blank just before the query or fragment is escaped, so the path never ends in a
      // blank that would be lost once the query and fragment are gone.
      const bool blank_before_mark = run.ends_with(' ') && !remaining().empty();
      if (blank_before_mark) run.remove_suffix(1);
      append_percent_encoded(run, EncodeSet::c0_control, *url_.opaque_path);
      if (blank_before_mark) url_.opaque_path->append("%20");
    }
    return true;
  }

  bool query() {
    int ch = c();
    if (ch != '#' && ch != END) {
      gather_run([](int next) { return next == '#'; });
      return true;
    }
    append_percent_encoded(gathered(), special() ? EncodeSet::special_query : EncodeSet::query,
                           *url_.query);
    drop_gathered();
    if (ch == '#') start_fragment();
    return true;
  }

  bool fragment() {
    if (c() != END) {
      append_percent_encoded(take_run([](int) { return false; }), EncodeSet::fragment,
                             *url_.fragment);
    }
    return true;
  }

  std::string_view input_;
  const Url* base_;
  Url& url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  std::ptrdiff_t pointer_ = 0;
  std::ptrdiff_t gathered_from_ = -1;  // where the gathered text begins; -1 while there is none
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

}  // namespace

std::optional<Url> parse(std::string_view input, const Url* base) {
  std::string cleaned;
  // Built where it is answered: moving a finished address would copy each of its short strings.
  std::optional<Url> url(std::in_place);
  if (!Parser(clean_input(input, cleaned), base, *url).run()) url.reset();
  return url;
}

}  // namespace velmoran::url
