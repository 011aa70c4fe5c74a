// One build file made present and correct, case by case against a scripted HTTPS server: the
// up-to-date test, resumption and when it must start over, every answer of the server that is
// retried or ends the job, and the state each case leaves behind (target, partial file,
// progress counter, the requests made).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "build_file_support.h"
#include "common/worker_pool.h"
#include "loopback_port.h"
#include "net/transfer_engine.h"

namespace velmoran::game {
namespace {

using nlohmann::json;
using test::build_content;

// Most cases use this manifest path, and its partial file is the same path with ".part" appended.
// run_case and the arrange lambdas both build the partial file's name that way.
const std::string PATH = "mods/a.jar";
// Several cases compute offsets such as SIZE - 1000 in uint64_t or cut at 3000 bytes. Those cases
// only make sense while CONTENT is longer than these offsets.
const std::string CONTENT = build_content();
// The manifest size of most cases. A case that ends with the whole file expects the counter at
// OTHER_FILES + SIZE.
const uint64_t SIZE = CONTENT.size();
// range_from(PART) gives "bytes=1200-", the Range expected when the job continues such a file.
const uint64_t PART = 1200;        // the bytes of a partial file left by earlier runs
// Each Instance starts its counter here. A case that fails before any bytes are counted therefore
// expects exactly OTHER_FILES.
const uint64_t OTHER_FILES = 777;  // progress of other files before the job runs
// Handed to every Instance with OTHER_FILES. The extra 1000 keeps it above OTHER_FILES + SIZE, the
// highest counter any case expects.
const uint64_t TOTAL = OTHER_FILES + SIZE + 1000;

// Keeps the size and changes one byte, so only the digest, not the size, can tell the result from
// the input. For a 5000-byte string byte 2500 changes. It needs a non-empty string.
std::string damaged(std::string bytes) {
  // XOR with 0x40 always flips that bit, so the returned string never equals the one passed in.
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  return bytes;
}

// The exact error text expected once the job gives up after its attempts, with `wording` as the
// reason. Most cases using it expect five requests for /file in the log.
std::string exhausted(const std::string& path, const std::string& wording) {
  return "Не удалось загрузить " + path + " после 5 попыток: " + wording +
         ". Проверь интернет и повтори установку — уже скачанное сохранится.";
}

// The exact error text expected when a single answer ends the job at once. For example,
// unavailable(PATH, 404) names mods/a.jar and HTTP 404.
std::string unavailable(const std::string& path, int status) {
  return "Файл " + path + " недоступен (HTTP " + std::to_string(status) + ").";
}

// A manifest path of exactly `bytes` bytes under mods/, in pieces short enough for the disk.
std::string long_path(std::size_t bytes) {
  // Adds 201-byte pieces ("/" plus 200 'p') while more than 201 bytes are still missing. For 1020
  // the loop stops at 1009 bytes (4 + 5 × 201).
  std::string path = "mods";
  while (path.size() + 201 < bytes) path += "/" + std::string(200, 'p');
  // Fills the rest with one last piece of at most 200 'f'. For 1020 that is "/" plus 10 'f',
  // giving exactly 1020 bytes and 1025 with ".part". The argument must exceed 5 or the subtraction
  // wraps.
  path += "/" + std::string(bytes - path.size() - 1, 'f');
  // The returned path has no extension, so the partial file's name is just this plus ".part".
  return path;
}

// In the expected lists, marks a request sent without any Range header.
const std::optional<std::string> NO_RANGE = std::nullopt;
// Builds the open-ended header value for continuing at `offset`. range_from(100) gives
// "bytes=100-".
std::optional<std::string> range_from(uint64_t offset) {
  return "bytes=" + std::to_string(offset) + "-";
}

// One scenario. The fields up to `limits` set up the server, the disk and the manifest entry, and
// those from `message` on are what run_case checks afterwards. Designated initialisers let each
// case name only what differs from these defaults.
struct Case {
  const char* name;
  // Used both as the manifest entry's path and as the target's place under the instance folder.
  std::string path = PATH;
  // Copied into the packed file's preserve flag.
  bool preserve = false;
  // Turns the hex digest of the manifest entry into upper case before packing.
  bool hash_in_capitals = false;
  // Swaps the last digest character for '1' when it is '0' and for '0' otherwise, so the manifest
  // digest can never match the served bytes.
  bool hash_off_in_last_digit = false;
  // nullopt means no target is written at all, which is not the same as writing an empty file.
  std::optional<std::string> target{};   // the target before the job
  std::optional<std::string> partial{};  // the partial file before the job
  // Anything else the case puts into the instance folder first.
  std::function<void(const test::Instance&)> arrange{};
  // Only a non-empty array is put into the /file route. With an empty array the route keeps just
  // its file.
  json steps = json::array();      // the server's answers for the file; none: it serves the file
  // A key into files_: "content", "damaged" or "empty".
  std::string served = "content";  // which of the server's files it serves
  // Extra routes, such as redirect sources. run_case writes /file after copying these, so a
  // "/file" entry here would be replaced.
  json more_routes = json::object();
  std::string start_path = "/file";    // where the manifest's address points
  // Called inside run_case after the routes are set, so it can read the server's address or a
  // loopback port's address at that moment.
  std::function<std::string()> url{};  // an address elsewhere instead
  bool file_modes_apply = false;       // run the job without root's override of file modes
  // Passed to the server settings for the Instance, for cases that need short connect or read
  // limits.
  test::ClientLimits limits = test::GENEROUS_LIMITS;

  std::string message{};                             // empty for success
  std::vector<std::optional<std::string>> ranges{};  // the Range of each request for /file
  // nullopt expects no file at the target's path after the job.
  std::optional<std::string> target_after{};
  // nullopt expects no partial file after the job.
  std::optional<std::string> partial_after{};
  // Bytes left in a partial file count as well. For example, a 404 after a kept 1200-byte partial
  // file expects OTHER_FILES + PART.
  uint64_t completed = 0;  // the counter after the job
};

// One BuildServer serves every test in the suite. Each run of a case replaces the routes and
// clears the request log before it starts.
class BuildFileTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The server and the served-file table live through raw
  // pointers until TearDownTestSuite.
  static void SetUpTestSuite() {
    server_ = new test::BuildServer();
    // Maps each name a Case can choose to what serve_file returned for it. The damaged copy has
    // CONTENT's size with one byte changed.
    files_ = new json{{"content", server_->serve_file("content.bin", CONTENT)},
                      {"damaged", server_->serve_file("damaged.bin", damaged(CONTENT))},
                      {"empty", server_->serve_file("empty.bin", "")}};
  }
  // Deletes the table before the server, the reverse of the order they were made in.
  static void TearDownTestSuite() {
    delete files_;
    delete server_;
  }

  // Each case runs twice: the job alone, doing its file work on the loop thread, and the job
  // as a synchronisation runs it, with a pool that tests the file ahead and finishes it; both
  // must come to the same files, requests, counter and message.
  static void run_case(const Case& c, const std::string& content = CONTENT) {
    // Runs the loop-thread variant first and the pooled one second, against the same case data.
    for (const bool pooled : {false, true}) run_case(c, content, pooled);
  }

  // `content` is what the manifest's size and digest describe. It is CONTENT except for the
  // empty-file case, so a case can serve one file while the manifest describes another.
  static void run_case(const Case& c, const std::string& content, bool pooled) {
    // Names the case and its variant in every failure below.
    SCOPED_TRACE(std::string(c.name) + (pooled ? " (with a pool)" : " (on the loop thread)"));
    auto& server = server_->server();
    // Starts from the case's own extra routes so /file can be added on top.
    json routes = c.more_routes;
    routes["/file"] = {{"file", files_->at(c.served)}};
    // Without steps, the route has only its file and serves it plainly.
    if (!c.steps.empty()) routes["/file"]["steps"] = c.steps;
    server.set_routes(routes);
    // Clearing is needed because the server is shared. Otherwise requests_for would also return
    // requests made by earlier cases and by the other variant.
    server.clear_log();

    // A new Instance each run, whose counter starts at OTHER_FILES out of TOTAL.
    test::Instance instance(
        server_->settings(std::chrono::milliseconds(1), c.limits),
        TOTAL, OTHER_FILES);
    // The target is written first, then the partial file, then arrange runs. arrange can therefore
    // change the modes of files written just before, as the refused-operation cases do.
    if (c.target) test::write_file(instance / c.path, *c.target);
    if (c.partial) test::write_file(instance / (c.path + ".part"), *c.partial);
    if (c.arrange) c.arrange(instance);

    // The digest is taken of `content`, not of what is served. With served = "damaged", the served
    // bytes therefore fail the check.
    std::string hash = test::sha256_of(server_->folder(), content);
    if (c.hash_in_capitals) {
      // The cast to unsigned char keeps std::toupper defined for bytes above 127.
      for (auto& ch : hash) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    if (c.hash_off_in_last_digit) hash.back() = hash.back() == '0' ? '1' : '0';
    // The manifest size is content.size(), whatever the chosen route actually sends.
    auto file =
        test::pack_file(c.path, c.url ? c.url() : server.url(c.start_path), content.size(), hash);
    file.preserve = c.preserve;

    // The guard lives only around the download. It is made just before the job starts and dropped
    // by reset before the files are checked.
    std::optional<test::FileModesApply> modes;
    if (c.file_modes_apply) modes.emplace();
    const auto result =
        pooled ? download_with_pool(instance.game(), file) : download_build_file(instance.game(), file);
    modes.reset();
    // A success is compared as the empty string, which is why `message` stays empty for cases that
    // must succeed.
    EXPECT_EQ(result.has_value() ? "" : result.error(), c.message);

    std::vector<std::optional<std::string>> ranges;
    // Only requests for /file are collected, in order. A request to /moved in the redirect cases
    // is not listed.
    for (const auto& request : server.requests_for("/file")) ranges.push_back(request.range);
    EXPECT_EQ(ranges, c.ranges);
    // Compared with nullopt whenever the case expects nothing at the target's path.
    EXPECT_EQ(test::content_if_file(instance / c.path), c.target_after);
    EXPECT_EQ(test::content_if_file(instance / (c.path + ".part")), c.partial_after);
    EXPECT_EQ(instance.completed(), c.completed);
  }

  // The pool is made here, after the case has given up root's file rights: its threads carry
  // the rights of the thread that makes them.
  static Status download_with_pool(const GameContext& game, const PackFile& file) {
    // Four worker threads. The pool is owned here and ends when this function returns, after the
    // engine has run the job.
    const auto pool = WorkerPool::start(4).value();
    // The digest check starts on the pool before the engine runs, so it can finish ahead of the
    // transfer. Its lambda captures game and file by reference, and both are parameters of this
    // call.
    auto job = build_file_job(
        game, file,
        FileJobAid{pool->run([&] { return check_build_file(game.instance_folder, file); }),
                   pool.get()});
    // The job reaches the engine through the lambda, which moves it out. The engine is built on
    // the game's download client.
    return net::TransferEngine(game.download_client)
        .run([&job] { return std::move(job); }, 1);
  }

  // Shared by every test in the suite, set only between SetUpTestSuite and TearDownTestSuite.
  static test::BuildServer* server_;
  static json* files_;
};

// Out-of-class definitions of the static members, null until the suite starts.
test::BuildServer* BuildFileTest::server_ = nullptr;
json* BuildFileTest::files_ = nullptr;

// Cases where something already sits at the target before the job. None of them sets a partial
// file, so they show when a request is made at all.
TEST_F(BuildFileTest, UpToDateTest) {
  // Same size as CONTENT with other bytes, so only a digest check can reject it.
  const std::string wrong_same_size(SIZE, 'x');
  // A path under the assets/objects/ prefix, where the first cases expect the size check alone to
  // decide.
  const std::string objects = "assets/objects/ab/abcdef0123";
  // The "Assets/" case shows that the prefix is matched with its letter case: the same wrong
  // same-size content is downloaded again there. Both long-path cases use a 1020-byte path whose
  // partial name is 1025 bytes. The up-to-date one needs no partial file. The missing one fails
  // before any request and counts nothing.
  const std::vector<Case> cases = {
      {.name = "a correct file stays without a request",
       .target = CONTENT,
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a hash in capitals matches the file",
       .hash_in_capitals = true,
       .target = CONTENT,
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a damaged file of the right size is downloaded again",
       .target = damaged(CONTENT),
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a file of another size is downloaded again",
       .target = "short",
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "under assets/objects/ the size alone counts",
       .path = objects,
       .target = wrong_same_size,
       .target_after = wrong_same_size,
       .completed = OTHER_FILES + SIZE},
      {.name = "under assets/objects/ a wrong size is downloaded",
       .path = objects,
       .target = "x",
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "the prefix is compared with its letter case",
       .path = "Assets/objects/ab/abcdef0123",
       .target = wrong_same_size,
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a preserved file is kept whatever it holds",
       .preserve = true,
       .target = "the player's own",
       .target_after = "the player's own",
       .completed = OTHER_FILES + SIZE},
      {.name = "a preserved file that is missing is downloaded",
       .preserve = true,
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a path too long for its partial file is fine while the file is up to date",
       .path = long_path(1020),
       .target = CONTENT,
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a path too long for its partial file cannot be downloaded",
       .path = long_path(1020),
       .message = "Небезопасный путь в сборке.",
       .completed = OTHER_FILES},
      {.name = "a link in place of the partial file is refused",
       .arrange =
           [](const test::Instance& instance) {
             // The parent folder has to exist before a link can be made inside it.
             std::filesystem::create_directories(instance / "mods");
             // Puts a symbolic link at mods/a.jar.part. The case expects the refusal message, no
             // request for /file and no bytes counted.
             std::filesystem::create_symlink("/tmp", instance / (PATH + ".part"));
           },
       .message = "Символическая ссылка вместо файла сборки.",
       .completed = OTHER_FILES},
  };
  // Each case runs twice through run_case, on the loop thread and with a pool.
  for (const auto& c : cases) run_case(c);
}

// Cases that start from a partial file, or with none, and check what Range is sent and whether the
// bytes are kept or thrown away.
TEST_F(BuildFileTest, Resumption) {
  // A correct prefix of CONTENT, so continuing from its end gives the whole file.
  const std::string part = CONTENT.substr(0, PART);
  // In the starting-over case, the first request asks from 1200, and the server ignores it and
  // sends 100 bytes from 0 before cutting. The partial file then holds those 100 bytes, so the
  // next request asks from 100, and a 404 ends the job. In the 416 case the second request carries
  // no Range because the partial file has been deleted.
  const std::vector<Case> cases = {
      {.name = "a missing file comes whole",
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a partial file is continued",
       .partial = part,
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a partial file longer than the file goes, and no Range is sent",
       .partial = CONTENT + "zz",
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a whole partial file with the right digest is moved in without a request",
       .partial = CONTENT,
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a whole partial file with a wrong digest goes, then the file comes whole",
       .partial = damaged(CONTENT),
       .ranges = {NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a server that ignores Range fills an emptied partial file",
       .partial = part,
       .steps = {{{"serve", {{"ignore_range", true}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      // The partial file's bytes leave the counter when the file starts over: only the 100
      // new bytes count when the job ends.
      {.name = "starting over takes the old bytes out of the counter",
       .partial = part,
       .steps = {{{"serve", {{"ignore_range", true}, {"cut_after", 100}}}}, {{"status", 404}}},
       .message = unavailable(PATH, 404),
       .ranges = {range_from(PART), range_from(100)},
       .partial_after = CONTENT.substr(0, 100),
       .completed = OTHER_FILES + 100},
      {.name = "a 206 from another first byte starts the file again",
       .partial = part,
       .steps = {{{"serve",
                   {{"status", 206}, {"content_range", "bytes 0-{last}/{length}"}, {"from", 0}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a 206 that begins at the offset continues whatever follows the hyphen",
       .partial = part,
       .steps = {{{"serve", {{"status", 206}, {"content_range", "bytes 1200-whatever"}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a 206 without Content-Range starts the file again",
       .partial = part,
       .steps = {{{"serve", {{"status", 206}, {"from", 0}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a 200 with a matching Content-Range starts the file again",
       .partial = part,
       .steps = {{{"serve", {{"status", 200}, {"content_range", "bytes 1200-"}, {"from", 0}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a Content-Range with a control character starts the file again",
       .partial = part,
       .steps = {{{"serve", {{"status", 206}, {"content_range", "bytes 1200-\x01"}, {"from", 0}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a Content-Range with a byte above 126 starts the file again",
       .partial = part,
       .steps = {{{"serve",
                   {{"status", 206}, {"content_range", "bytes 1200-\u00e9"}, {"from", 0}}}}},
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      // Each response of a redirect chain is judged alone: the redirect's own Content-Range
      // would continue the file, the final answer's does not.
      {.name = "the Content-Range of a redirect does not count",
       .partial = part,
       .steps = {{{"serve",
                   {{"status", 206}, {"content_range", "bytes 0-{last}/{length}"}, {"from", 0}}}}},
       .more_routes = {{"/moved",
                        {{"steps",
                          {{{"redirect", "/file"},
                            {"headers", {{"Content-Range", "bytes 1200-4999/5000"}}}}}}}}},
       .start_path = "/moved",
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a resumed download follows redirects with its Range",
       .partial = part,
       .more_routes = {{"/moved", {{"steps", {{{"redirect", "{https}/file"}}}}}}},
       .start_path = "/moved",
       .ranges = {range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "416 deletes the partial file and the next attempt starts over",
       .partial = part,
       .steps = {{{"status", 416}}, {{"serve", json::object()}}},
       .ranges = {range_from(PART), NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
  };
  // Each case runs twice through run_case, on the loop thread and with a pool.
  for (const auto& c : cases) run_case(c);
}

// Cases on how each answer of the server is treated: retried, continued or final. Five requests
// for /file are the most any case expects.
TEST_F(BuildFileTest, RetriesAndFinalAnswers) {
  // The same 1200-byte correct prefix as in the resumption cases.
  const std::string part = CONTENT.substr(0, PART);
  // In the overlong-body case with a partial file, only the first request asks from 1200. The
  // rejected body leaves no partial file, so the four later requests carry no Range and nothing is
  // left at the end. In the short-body cases SIZE - 1000 bytes are kept, which is why both the
  // later ranges and the counter start from there.
  const std::vector<Case> cases = {
      {.name = "404 ends the job at once and leaves the partial file",
       .partial = part,
       .steps = {{{"status", 404}}},
       .message = unavailable(PATH, 404),
       .ranges = {range_from(PART)},
       .partial_after = part,
       .completed = OTHER_FILES + PART},
      {.name = "403 ends the job at once",
       .steps = {{{"status", 403}}},
       .message = unavailable(PATH, 403),
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "404 is final at its head, whether or not its body comes",
       .steps = {{{"status", 404}, {"body_stall", 120}}},
       .message = unavailable(PATH, 404),
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a 503 head is retried before its body comes",
       .steps = {{{"status", 503}, {"body_stall", 120}, {"count", 1}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a redirect that is not followed ends the job",
       .steps = {{{"status", 304}, {"body", ""}}},
       .message = unavailable(PATH, 304),
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "503 five times",
       .steps = {{{"status", 503}}},
       .message = exhausted(PATH, "сервер ответил HTTP 503"),
       .ranges = {NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "429 then the file",
       .steps = {{{"status", 429}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      // The whole 5xx range is retried, from its first status to its last, and nothing above.
      {.name = "500 then the file",
       .steps = {{{"status", 500}, {"count", 1}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "599 then the file",
       .steps = {{{"status", 599}, {"count", 1}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "600 ends the job at once",
       .steps = {{{"status", 600}, {"count", 1}}, {{"serve", json::object()}}},
       .message = unavailable(PATH, 600),
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a 503 page never reaches the partial file",
       .partial = part,
       .steps = {{{"status", 503},
                  {"body", "<html>" + std::string(3000, 'b') + "</html>"},
                  {"count", 4}},
                 {{"serve", json::object()}}},
       .ranges = {range_from(PART), range_from(PART), range_from(PART), range_from(PART),
                  range_from(PART)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a short body is kept and the rest is asked for",
       .steps = {{{"serve", {{"short_by", 1000}}}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, range_from(SIZE - 1000)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a body that ends short every time",
       .steps = {{{"serve", {{"short_by", 1000}}}}},
       .message = exhausted(PATH, "сервер закрыл соединение раньше конца файла"),
       .ranges = {NO_RANGE, range_from(SIZE - 1000), range_from(SIZE - 1000),
                  range_from(SIZE - 1000), range_from(SIZE - 1000)},
       .partial_after = CONTENT.substr(0, SIZE - 1000),
       .completed = OTHER_FILES + SIZE - 1000},
      {.name = "a dropped connection keeps what came and resumes",
       .steps = {{{"serve", {{"cut_after", 3000}}}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, range_from(3000)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a stalled body is retried and resumed",
       .steps = {{{"serve", {{"stall_after", 2000}, {"stall", 30}}}}, {{"serve", json::object()}}},
       .limits = test::READ_LIMIT_OF_A_SECOND,
       .ranges = {NO_RANGE, range_from(2000)},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a body that stalls every time",
       .steps = {{{"serve", {{"gate", 1000}}}}},
       .limits = test::SHORT_READ_LIMIT,
       .message = exhausted(PATH, "сервер перестал отвечать"),
       .ranges = {NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a body longer than the file goes, then the file comes",
       .steps = {{{"serve", {{"extra", 10}}}}, {{"serve", json::object()}}},
       .ranges = {NO_RANGE, NO_RANGE},
       .target_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a body longer than the file every time",
       .partial = part,
       .steps = {{{"serve", {{"extra", 10}}}}},
       .message = exhausted(PATH, "размер не совпал с манифестом"),
       .ranges = {range_from(PART), NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a damaged file every time",
       .served = "damaged",
       .message = exhausted(PATH, "файл пришёл повреждённым"),
       .ranges = {NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a file whose digest is off in its last digit every time",
       .hash_off_in_last_digit = true,
       .message = exhausted(PATH, "файл пришёл повреждённым"),
       .ranges = {NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE, NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a redirect to http is refused on every attempt",
       .more_routes = {{"/insecure", {{"steps", {{{"redirect", "{http}/file"}}}}}}},
       .start_path = "/insecure",
       .message = exhausted(PATH, "соединение оборвалось"),
       .completed = OTHER_FILES},
  };
  // Each case runs twice through run_case, on the loop thread and with a pool.
  for (const auto& c : cases) run_case(c);
}

// The manifest's address text is requested as a browser would request it, never as written.
TEST_F(BuildFileTest, AddressesAsABrowserReadsThem) {
  // The address text is built from the server's own base address, so every case still reaches this
  // test server.
  auto& server = server_->server();
  // Returns an address factory rather than an address. It holds the server by reference and the
  // tail by value, so the text is made only when run_case calls it.
  const auto at = [&](std::string tail) {
    return [&server, tail] { return server.url("") + tail; };
  };
  // Serves CONTENT under whatever escaped path a case registers it.
  const json content_route = {{"file", files_->at("content")}};
  const std::vector<Case> cases = {
      {.name = "a blank in the path",
       .more_routes = {{"/files/a%20b.jar", content_route}},
       .url = at("/files/a b.jar")},
      {.name = "letters outside ASCII, escaped in capitals",
       .more_routes = {{"/files/%D0%BC%D0%BE%D0%B4.jar", content_route}},
       .url = at("/files/мод.jar")},
      {.name = "a blank in the query", .url = at("/file?name=a b")},
      {.name = "escaped dots climb as dots do", .url = at("/files/%2e%2E/file")},
      {.name = "backslashes", .url = at("\\file")},
      {.name = "a tab inside", .url = at("/fi\tle")},
      {.name = "a blank before the address",
       .url = [&server] { return " " + server.url("/file"); }},
      {.name = "no slashes after the scheme",
       .url = [&server] { return "https:" + server.url("/file").substr(8); }},
  };
  // Taken by copy so the shared expectations can be filled in before each run.
  for (auto c : cases) {
    c.target_after = CONTENT;
    c.completed = OTHER_FILES + SIZE;
    // Cases with their own route are fetched from that route and never log a request for /file.
    // All other cases request /file exactly once, without a Range.
    if (c.more_routes.empty()) c.ranges = {NO_RANGE};
    run_case(c);
  }
}

// A file far larger than one digest block (and than the size a synchronisation checks ahead
// of the others) is cut off once and resumed: the digest carried over from the first attempt
// and the bytes of the second make the right file, on the loop thread and with a pool.
TEST_F(BuildFileTest, ALargeFileOfManyDigestBlocksResumesAfterACut) {
  // 17 << 20 is 17,825,792 bytes.
  std::string large;
  large.reserve(17u << 20);
  for (uint32_t i = 0; large.size() < (17u << 20); ++i) {
    // The product wraps at 32 bits and its top 8 bits become the byte, so the content does not
    // repeat a short pattern.
    large += static_cast<char>(i * 2654435761u >> 24);
  }
  // 5 << 20 plus 123 is 5,243,003 bytes, the offset the second request must start from.
  const uint64_t cut = (5u << 20) + 123;  // not on a block boundary
  // Served once for both variants, under its own route so the shared /file route is untouched.
  const auto served = server_->serve_file("large.bin", large);
  const auto hash = test::sha256_of(server_->folder(), large);
  for (const bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "with a pool" : "on the loop thread");
    auto& server = server_->server();
    // The first request is cut after `cut` bytes, and the second is served plainly.
    server.set_routes({{"/large",
                        {{"file", served},
                         {"steps",
                          {{{"serve", {{"cut_after", cut}}}}, {{"serve", json::object()}}}}}}});
    server.clear_log();
    // Starts from a counter of zero with the large file as the whole total, so the counter must
    // end at exactly large.size().
    test::Instance instance(server_->settings(), large.size(), 0);
    const auto file = test::pack_file("mods/large.jar", server.url("/large"), large.size(), hash);
    const auto result = pooled ? download_with_pool(instance.game(), file)
                               : download_build_file(instance.game(), file);
    EXPECT_EQ(result.has_value() ? "" : result.error(), "");
    std::vector<std::optional<std::string>> ranges;
    for (const auto& request : server.requests_for("/large")) ranges.push_back(request.range);
    // Exactly two requests: the whole file, then the rest from the cut.
    EXPECT_EQ(ranges, (std::vector<std::optional<std::string>>{NO_RANGE, range_from(cut)}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 17 MiB strings.
    EXPECT_TRUE(test::content_if_file(instance / "mods/large.jar") == large);
    // No partial file may remain once the file is moved in.
    EXPECT_FALSE(test::content_if_file(instance / "mods/large.jar.part"));
    EXPECT_EQ(instance.completed(), large.size());
  }
}

// Addresses where no HTTP server answers, so no case here expects any request in the server's log.
TEST_F(BuildFileTest, NothingToTalkTo) {
  const test::LoopbackPort refusing(test::LoopbackPort::Kind::refusing);
  // Unlike the refusing port, this one needs the short connect limit in its case to fail in time.
  const test::LoopbackPort silent(test::LoopbackPort::Kind::silent);
  const std::vector<Case> cases = {
      {.name = "nothing listens",
       .url = [&] { return refusing.url(); },
       .message = exhausted(PATH, "нет соединения с сервером"),
       .completed = OTHER_FILES},
      {.name = "a connection attempt that times out",
       .url = [&] { return silent.url(); },
       .limits = test::SHORT_CONNECT_LIMIT,
       .message = exhausted(PATH, "сервер перестал отвечать"),
       .completed = OTHER_FILES},
  };
  // Each case runs twice through run_case, on the loop thread and with a pool.
  for (const auto& c : cases) run_case(c);
}

// Cases where the disk holds something in the way of the partial file or the target.
TEST_F(BuildFileTest, FilesOnDisk) {
  // The zero-byte file adds nothing to the counter, since its size is 0. When a folder stands at
  // the target, the verified bytes stay in the partial file and are already counted, hence
  // OTHER_FILES + SIZE. A file standing where mods/sub should be a folder stops the job before any
  // request.
  const std::vector<Case> cases = {
      {.name = "a file of zero bytes is installed",
       .served = "empty",
       .ranges = {NO_RANGE},
       .target_after = "",
       .completed = OTHER_FILES},
      {.name = "a folder in place of the partial file cannot be written",
       .arrange =
           [](const test::Instance& instance) {
             // Makes mods/a.jar.part a folder, so opening it as a file to write fails after the
             // first request has been sent.
             std::filesystem::create_directories(instance / (PATH + ".part"));
           },
       .message = "Ошибка записи mods/a.jar: Is a directory (os error 21)",
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a folder in place of the target: the verified file cannot be moved in",
       .arrange =
           [](const test::Instance& instance) {
             // Writing a file inside mods/a.jar makes that path a non-empty folder, so the
             // finished file cannot be renamed onto it.
             test::write_file(instance / PATH / "inside", "x");
           },
       .message = "Не удалось сохранить mods/a.jar: Is a directory (os error 21)",
       .ranges = {NO_RANGE},
       .partial_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a file in place of the target's folder",
       .path = "mods/sub/a.jar",
       .arrange =
           [](const test::Instance& instance) { test::write_file(instance / "mods/sub", "x"); },
       .message = "Ошибка файлов сборки: Not a directory (os error 20)",
       .completed = OTHER_FILES},
  };
  // Passes "" for the empty-file case so the manifest's size and digest describe the file that is
  // actually served.
  for (const auto& c : cases) run_case(c, c.served == "empty" ? "" : CONTENT);
}

// std::filesystem::permissions replaces all permission bits by default, so `mode` is the whole new
// mode.
void set_mode(const std::filesystem::path& path, std::filesystem::perms mode) {
  std::filesystem::permissions(path, mode);
}

// Every case sets file_modes_apply so the mode bits set by arrange actually take effect during the
// job.
TEST_F(BuildFileTest, RefusedFileOperations) {
  using std::filesystem::perms;
  const std::string part = CONTENT.substr(0, PART);
  // The operating-system text every expected message here ends with.
  const std::string denied = "Permission denied (os error 13)";
  // Creates mods as a folder whose owner can list and enter it but not create, delete or rename
  // anything inside.
  const auto locked_mods = [](const test::Instance& instance) {
    std::filesystem::create_directories(instance / "mods");
    // Without owner_write, nothing inside mods can be made, removed or replaced, while files
    // already there keep their own modes.
    set_mode(instance / "mods", perms::owner_read | perms::owner_exec);
  };
  // Wherever a partial file cannot be deleted, it is expected exactly as it was before the job. In
  // the two whole-partial-file cases its bytes are counted (OTHER_FILES + SIZE), and the two cases
  // that continue a partial file expect OTHER_FILES + PART. The unreadable target is neither
  // downloaded over nor counted.
  const std::vector<Case> cases = {
      {.name = "a target whose digest cannot be read is not downloaded over",
       .target = CONTENT,
       .arrange = [](const test::Instance& instance) { set_mode(instance / PATH, perms::none); },
       .file_modes_apply = true,
       .message = "Ошибка файлов сборки: " + denied,
       .target_after = CONTENT,
       .completed = OTHER_FILES},
      {.name = "the target's folder cannot be made",
       .path = "mods/sub/a.jar",
       .arrange = locked_mods,
       .file_modes_apply = true,
       .message = "Ошибка файлов сборки: " + denied,
       .completed = OTHER_FILES},
      {.name = "the partial file cannot be made",
       .arrange = locked_mods,
       .file_modes_apply = true,
       .message = "Ошибка записи mods/a.jar: " + denied,
       .ranges = {NO_RANGE},
       .completed = OTHER_FILES},
      {.name = "a partial file too long cannot be deleted",
       .partial = CONTENT + "zz",
       .arrange = locked_mods,
       .file_modes_apply = true,
       .message = "Ошибка записи mods/a.jar: " + denied,
       .partial_after = CONTENT + "zz",
       .completed = OTHER_FILES},
      {.name = "a partial file refused with 416 cannot be deleted",
       .partial = part,
       .arrange = locked_mods,
       .steps = {{{"status", 416}}},
       .file_modes_apply = true,
       .message = "Ошибка записи mods/a.jar: " + denied,
       .ranges = {range_from(PART)},
       .partial_after = part,
       .completed = OTHER_FILES + PART},
      {.name = "a whole partial file that cannot be read for its digest",
       .partial = CONTENT,
       .arrange =
           [](const test::Instance& instance) {
             // With no permission bits, the file exists at full size but cannot be opened to
             // compute its digest.
             set_mode(instance / (PATH + ".part"), perms::none);
           },
       .file_modes_apply = true,
       .message = "Ошибка файлов сборки: " + denied,
       .partial_after = CONTENT,
       .completed = OTHER_FILES + SIZE},
      {.name = "a whole partial file with a wrong digest cannot be deleted",
       .partial = damaged(CONTENT),
       .arrange = locked_mods,
       .file_modes_apply = true,
       .message = "Ошибка файлов сборки: " + denied,
       .partial_after = damaged(CONTENT),
       .completed = OTHER_FILES + SIZE},
      {.name = "a partial file to continue that cannot be written",
       .partial = part,
       .arrange =
           [](const test::Instance& instance) {
             // Readable but not writable, so the file can be opened for reading but not for
             // writing the rest of the bytes.
             set_mode(instance / (PATH + ".part"), perms::owner_read);
           },
       .file_modes_apply = true,
       .message = "Ошибка записи mods/a.jar: " + denied,
       .ranges = {range_from(PART)},
       .partial_after = part,
       .completed = OTHER_FILES + PART},
      {.name = "a partial file to continue that cannot be read for its digest",
       .partial = part,
       .arrange =
           [](const test::Instance& instance) {
             // Writable but not readable, so bytes could be appended but the digest of the kept
             // bytes cannot be computed.
             set_mode(instance / (PATH + ".part"), perms::owner_write);
           },
       .file_modes_apply = true,
       .message = "Ошибка файлов сборки: " + denied,
       .ranges = {range_from(PART)},
       .partial_after = part,
       .completed = OTHER_FILES + PART},
  };
  // Each case runs twice through run_case, on the loop thread and with a pool.
  for (const auto& c : cases) run_case(c);
}

}  // namespace
}  // namespace velmoran::game
