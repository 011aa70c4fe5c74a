// How reading a site page scales with nesting. Each line compares a deeply nested page with a
// flat page of the same elements and prints time(nested) / time(flat): near 1 means the work
// grows with the page, not with the square of its depth.
//
//   bench_page_reading [elements]   (default 20000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "auth/signed_in_page.h"
#include "html/document.h"

namespace {

using velmoran::auth::read_signed_in_name;
using velmoran::html::Document;

double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string page(const std::string& open, const std::string& close, int elements, bool nested) {
  std::string text = "<!doctype html><header><a href=/logout>x</a>";
  for (int i = 0; i < elements; ++i) text += nested ? open : open + close;
  return text;
}

void compare(const char* what, const std::string& nested, const std::string& flat,
             const std::function<void(const std::string&)>& read) {
  const double flat_time = seconds([&] { read(flat); });
  const double nested_time = seconds([&] { read(nested); });
  std::printf("%-48s flat %8.3f s  nested %8.3f s  ratio %6.2f\n", what, flat_time, nested_time,
              nested_time / flat_time);
}

}  // namespace

int main(int argc, char** argv) {
  const int elements = argc > 1 ? std::atoi(argv[1]) : 20000;
  const auto base = velmoran::url::parse("https://velmoran.ru");
  if (!base) return 1;
  std::printf("%d elements\n", elements);

  // Our own walks: blank name elements nested in each other, read for the player's name.
  const std::string blank_name = "<span class=\"user-nav-name user-name\"> ";
  compare("signed-in reading, blank names (span)", page(blank_name, "</span>", elements, true),
          page(blank_name, "</span>", elements, false),
          [&](const std::string& text) { (void)read_signed_in_name(text, *base); });

  // The parser underneath: block elements make every start tag scan the open elements, so
  // nesting them costs the square of the depth. Shown for reference, not ours to change.
  compare("parse only, nested div (parser baseline)", page("<div>", "</div>", elements, true),
          page("<div>", "</div>", elements, false),
          [](const std::string& text) { (void)Document::parse(text); });
  return 0;
}
