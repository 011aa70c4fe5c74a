// The site's pages are read apart from the launcher. The HTML parser underneath can abort the
// process on some broken markup and needs time and memory that grow with the square of some
// small pages; pages come from the network, so a page is parsed in a helper process of ours,
// under an address-space limit and a system-call filter that leaves it only its two standard
// streams. It writes back, as JSON, the few values the readers need.
//
// The helper is the launcher's own executable started again (/proc/self/exe) under the
// program name PAGE_READER_NAME: one file, so a self-update replaces the reader along with the
// launcher and the two can never disagree, and no search path or environment variable decides
// which program reads the pages.
//
// Starting the program costs far more than reading a page, so one helper is kept and fed page
// after page, one at a time. Each page has its own CPU-time budget and wall-clock limit; a page
// that trips one (or crashes the helper, or runs it out of memory) reads as a page without
// values, and the next page gets a fresh helper, so no page inherits another's state.
//
// PageReader::read (each site session keeps a reader): any worker thread; a reader's mutex guards its helper
// and is held for the whole of a page (at most its wall-clock limit). The helper side runs in
// its own process.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/signed_in_page.h"
#include "os/helper_process.h"
#include "url/url.h"

namespace velmoran::auth {

inline constexpr std::string_view PAGE_READER_NAME = "velmoran-page-reader";
inline constexpr std::chrono::milliseconds PAGE_READER_TIME_LIMIT{8000};
inline constexpr std::chrono::milliseconds PAGE_READER_CPU_TIME{4000};
inline constexpr std::uint64_t PAGE_READER_ADDRESS_SPACE = std::uint64_t{1} << 30;

struct PageReaderLimits {
  std::chrono::milliseconds wall_time = PAGE_READER_TIME_LIMIT;  // per page
  std::chrono::milliseconds cpu_time = PAGE_READER_CPU_TIME;     // the helper's, per page
  std::uint64_t address_space = PAGE_READER_ADDRESS_SPACE;       // the helper's, all of it
  std::string program = "/proc/self/exe";
};

// What the launcher reads from a page; each value is none when the page has none.
struct PageFacts {
  std::optional<AccountView> account;      // read_signed_in_name
  std::optional<std::string> form_token;   // read_form_token
  std::optional<std::string> site_error;   // read_site_error_text

  bool operator==(const PageFacts&) const = default;
};

// In this process: what the helper does with a page.
PageFacts read_page_facts(std::string_view page, const url::Url& site_base);

// Reads pages in its own kept helper, started at the first page.
class PageReader {
 public:
  explicit PageReader(PageReaderLimits limits = {});

  // A helper that crashes, overruns its limits or answers nonsense gives a page without any of
  // the values: signed out, no form token, no error text.
  PageFacts read(std::string_view page, const url::Url& site_base);

 private:
  std::optional<PageFacts> ask_helper(std::string_view page, const url::Url& site_base);

  const PageReaderLimits limits_;
  std::mutex mutex_;
  std::optional<os::HelperSession> helper_;  // guarded by mutex_; none until a page needs one
};

// Whether the process was started as the page reader; checked first thing in main().
bool is_page_reader_call(int argc, const char* const* argv);
// The helper's whole life: confines itself with the address-space limit in argv[1] (decimal
// bytes), then answers, until its input ends, each request (two frames: the site's base
// address, the page) with one frame of the facts as JSON.
int run_page_reader(int argc, const char* const* argv);

}  // namespace velmoran::auth
