// What reading a page in the confined helper process costs against reading it in this process,
// in the same run. For a few page sizes it reads the same page many times, interleaving three
// ways: here, in the kept helper (one helper for all pages, as the launcher does), and in a
// helper started for that page alone (what one page costs when the helper must be replaced).
// It prints the median time per page of each, the kept helper's extra time over the
// in-process read and its ratio to it.
//
//   bench_page_reader_process [rounds]   (default 41)
//
// Run it on quiet cores, e.g. `taskset -c 0,1 bench_page_reader_process`; the helper inherits
// the affinity. The program is its own helper, as the launcher is.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "auth/page_reader.h"

namespace {

using velmoran::auth::PageReader;
using velmoran::auth::read_page_facts;

using Clock = std::chrono::steady_clock;

template <class Work>
double seconds_of(Work&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A signed-in front page with `items` news entries, roughly 230 bytes each.
std::string front_page(int items) {
  std::string text =
      "<!doctype html><html><head><title>Velmoran</title></head><body><header><nav>"
      "<a href=/>Главная</a><a href=/logout>Выйти</a><span class=user-nav-name>Steve</span>"
      "</nav></header><main>";
  for (int i = 0; i < items; ++i) {
    text += "<article class=news><h2>Новость " + std::to_string(i) +
            "</h2><p>Обновление сервера, <b>новые</b> <a href=/news/" + std::to_string(i) +
            ">подробности</a> и <em>события</em> недели.</p><footer>игроки</footer></article>";
  }
  return text + "</main></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  if (velmoran::auth::is_page_reader_call(argc, argv)) {
    return velmoran::auth::run_page_reader(argc, argv);
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 41;
  const auto base = velmoran::url::parse("https://velmoran.ru");
  if (!base || rounds <= 0) return 1;
  PageReader kept;
  std::printf("%9s %12s %12s %12s %12s %8s\n", "page B", "here ms", "kept ms", "fresh ms",
              "kept+ ms", "ratio");
  for (const int items : {10, 100, 1000, 10000}) {
    const std::string page = front_page(items);
    (void)kept.read(page, *base);  // the helper is started before the clock runs
    std::vector<double> here;
    std::vector<double> apart;
    std::vector<double> fresh;
    const int fresh_rounds = std::min(rounds, 15);
    for (int i = 0; i < rounds; ++i) {
      here.push_back(seconds_of([&] { (void)read_page_facts(page, *base); }));
      apart.push_back(seconds_of([&] { (void)kept.read(page, *base); }));
      if (i < fresh_rounds) {
        fresh.push_back(seconds_of([&] { (void)PageReader().read(page, *base); }));
      }
    }
    const double h = median(here);
    const double a = median(apart);
    std::printf("%9zu %12.3f %12.3f %12.3f %12.3f %8.2f\n", page.size(), h * 1e3, a * 1e3,
                median(fresh) * 1e3, (a - h) * 1e3, a / h);
  }
  return 0;
}
