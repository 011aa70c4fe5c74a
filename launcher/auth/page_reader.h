// The site's pages are read apart from the launcher. The HTML parser underneath can abort the
// process on some broken markup and needs time and memory that grow with the square of some
// small pages; pages come from the network, so a page is parsed in a helper process of ours,
// started per page with a CPU and address-space limit and a system-call filter that leaves it
// only its two standard streams. It writes back, as JSON, the few values the readers need.
//
// The helper is the launcher's own executable started again (/proc/self/exe) under the
// program name PAGE_READER_NAME: one file, so a self-update replaces the reader along with the
// launcher and the two can never disagree, and no search path or environment variable decides
// which program reads the pages.
//
// read_page_apart: any worker thread (it blocks until the helper is done, at most
// PAGE_READER_TIME_LIMIT); no lock of its own. The helper side runs in its own process.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/signed_in_page.h"
#include "url/url.h"

namespace velmoran::auth {

inline constexpr std::string_view PAGE_READER_NAME = "velmoran-page-reader";
inline constexpr std::chrono::milliseconds PAGE_READER_TIME_LIMIT{8000};
inline constexpr unsigned PAGE_READER_CPU_SECONDS = 4;
inline constexpr std::uint64_t PAGE_READER_ADDRESS_SPACE = std::uint64_t{1} << 30;

// What the launcher reads from a page; each value is none when the page has none.
struct PageFacts {
  std::optional<AccountView> account;      // read_signed_in_name
  std::optional<std::string> form_token;   // read_form_token
  std::optional<std::string> site_error;   // read_site_error_text

  bool operator==(const PageFacts&) const = default;
};

// In this process: what the helper does with a page.
PageFacts read_page_facts(std::string_view page, const url::Url& site_base);

// In the helper. A helper that crashes, overruns its limits or answers nonsense gives a page
// without any of the values: signed out, no form token, no error text.
PageFacts read_page_apart(std::string_view page, const url::Url& site_base);

// Whether the process was started as the page reader; checked first thing in main().
bool is_page_reader_call(int argc, const char* const* argv);
// The helper's whole life: confines itself, reads the page from standard input, writes the
// facts as JSON to standard output. argv[1] is the site's base address.
int run_page_reader(int argc, const char* const* argv);

}  // namespace velmoran::auth
