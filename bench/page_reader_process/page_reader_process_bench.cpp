// What reading a page in the confined helper process costs against reading it in this process.
// For a few page sizes it reads the same page many times both ways and prints the time per
// page and the ratio helper / in-process.
//
//   bench_page_reader_process [rounds]   (default 40)
//
// The program is its own helper, as the launcher is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "auth/page_reader.h"

namespace {

using velmoran::auth::read_page_apart;
using velmoran::auth::read_page_facts;

double seconds_per_round(int rounds, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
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
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 40;
  const auto base = velmoran::url::parse("https://velmoran.ru");
  if (!base || rounds <= 0) return 1;
  for (const int items : {10, 100, 1000, 10000}) {
    const std::string page = front_page(items);
    const double here = seconds_per_round(rounds, [&] { (void)read_page_facts(page, *base); });
    const double apart = seconds_per_round(rounds, [&] { (void)read_page_apart(page, *base); });
    std::printf("page %8zu bytes  in-process %9.3f ms  helper %9.3f ms  ratio %7.2f\n",
                page.size(), here * 1e3, apart * 1e3, apart / here);
  }
  return 0;
}
