// Figures for the package and file commands, each against a reference tool
// run in the same process on the same data. Default sizes are small so a run
// takes seconds; CORVANE_BENCH_FULL=1 uses the full sizes (1 GiB files,
// 100,000-file trees).
//
//   ninja -C <build> corvane_commands_bench
//   <build>/tests/commands/corvane_commands_bench
//   CORVANE_BENCH_FULL=1 <build>/tests/commands/corvane_commands_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "commands/download_settings.hpp"
#include "commands/file_checksum.hpp"
#include "commands/package_commands.hpp"
#include "lib/dispatcher.hpp"
#include "os/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_https_server.hpp"

namespace corvane::commands {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Only the exact value "1" selects the full sizes. An unset variable, "0" or "true" all give the
// small ones.
bool full_size() {
  const char* value = std::getenv("CORVANE_BENCH_FULL");
  return value && std::string(value) == "1";
}
// 1 GiB when full, 64 MiB otherwise. Callers take fractions of this, such as the half used for the
// archive's large file.
std::uint64_t big_file_size() { return full_size() ? (1ull << 30) : (64ull << 20); }
int tree_file_count() { return full_size() ? 100000 : 10000; }

// Measures elapsed time on a monotonic clock rather than processor time, so work done in a child
// process counts as well.
double seconds_of(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A tool that fails early would look very fast, so failure ends the whole run instead of leaving a
// false figure. Timings taken around this call include starting the process.
void run_tool(const std::string& program, const std::vector<std::string>& args, const std::string& folder = {}) {
  os::ProcessOptions options;
  options.working_dir = folder;
  auto run = os::run_process(program, args, options);
  if (!run || !run->succeeded()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), run ? run->standard_error.c_str() : run.error().c_str());
    std::abort();
  }
}

void write_pattern_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // 131 is odd, so 256 neighbouring bytes take every value once, and the shift moves the pattern
  // on by one every 512 bytes: index 1 gives 131, index 2 gives 262 & 255 = 6, index 512 gives 1.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xff);
  // The same 1 MiB block is written repeatedly and the last write is cut to what remains, so the
  // size need not be a multiple of the block.
  for (std::uint64_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
}

// Peak resident memory since the last reset, in bytes.
std::uint64_t peak_rss() {
  // The kernel gives this figure in kB, hence the factor of 1024. The number parser skips the
  // blanks after the label and stops at the unit. Without such a line the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
std::uint64_t current_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Writing 5 here makes Linux lower the recorded peak to the present resident size. Without it, the
// peak would still hold the highest point of earlier work in this process. The temporary stream
// flushes at the end of the statement.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Best of the iterations for both sides, reported as counters.
struct Pair {
  // The huge starting values make the first measurement win. Each side keeps its own minimum, so
  // the two may come from different iterations: (2, 3) then (4, 1) leaves 2 and 1.
  double ours = 1e300, reference = 1e300;
  void take(double o, double r) { ours = std::min(ours, o), reference = std::min(reference, r); }
};

void BM_Checksum(benchmark::State& state) {
  test::TempDir dir;
  const std::string path = dir.at("big");
  const std::uint64_t size = big_file_size();
  write_pattern_file(path, size);
  (void)sha256_file(path);  // into the page cache
  Pair times, times_4k;
  for (auto _ : state) {
    double ours = seconds_of([&] { benchmark::DoNotOptimize(get_file_checksum({path})); });
    // Hashes the same file in 4096-byte blocks, to show what the block size costs next to the
    // command's own choice.
    double four_k = seconds_of([&] { benchmark::DoNotOptimize(sha256_file(path, 4096)); });
    double openssl = seconds_of([&] { run_tool("openssl", {"dgst", "-sha256", path}); });
    times.take(ours, openssl);
    times_4k.take(four_k, openssl);
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  state.counters["ours_MiB_s"] = mib / times.ours;
  state.counters["4KiB_blocks_MiB_s"] = mib / times_4k.ours;
  state.counters["openssl_MiB_s"] = mib / times.reference;
  // Reference time over our time, so higher is better: 0.20 s against 0.25 s for openssl gives
  // 1.25.
  state.counters["ratio_vs_openssl"] = times.reference / times.ours;
  state.SetLabel("goal: ratio_vs_openssl >= 0.95");
}
BENCHMARK(BM_Checksum)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Download(benchmark::State& state) {
  // curl reads these variables too, and a proxy between either client and the local server would
  // distort the comparison.
  test::ScopedEnv no_proxy[3] = {{"http_proxy", std::nullopt},
                                 {"https_proxy", std::nullopt},
                                 {"all_proxy", std::nullopt}};
  const std::uint64_t size = big_file_size();
  const std::string block(1 << 20, 'z');
  // Both clients get the same bytes from memory, whatever they request. The handler holds size and
  // block by reference, so both are declared before the server and outlive it. A failed send ends
  // the response.
  test::TestHttpsServer server([&](const test::RecordedRequest&, test::ResponseWriter& out) {
    out.send_head(200, "OK", {}, size);
    for (std::uint64_t sent = 0; sent < size; sent += block.size())
      if (!out.send(std::string_view(block).substr(0, std::min<std::uint64_t>(block.size(), size - sent)))) return;
  });
  test::TempDir dir;
  AppHandle app;
  std::size_t events = 0;
  app.emit = [&](std::string_view, const Json&) -> CommandResult<void> {
    ++events;
    return {};
  };
  DownloadSettings settings;
  settings.trusted_ca_file = server.ca_file();
  DownloadPackageArgs args;
  args.apiUrl = server.url("/launcher/1/get-package");
  args.name = "big.zip";
  args.category = "games";
  args.bearertoken = "Bearer b";
  args.destination = dir.at("ours/big.zip");
  Pair times;
  std::uint64_t growth = 0;
  for (auto _ : state) {
    // The baseline is read first and the peak reset just before the download, so the growth covers
    // this download alone.
    const std::uint64_t before = current_rss();
    reset_peak_rss();
    events = 0;
    double ours = seconds_of([&] {
      if (!download_package_with(app, args, settings)) std::abort();
    });
    // The comparison keeps the unsigned subtraction from wrapping when the peak is not above the
    // baseline. Unlike the times, this keeps the worst iteration: growths of 12 and 9 MiB report
    // 12.
    growth = std::max(growth, peak_rss() > before ? peak_rss() - before : 0);
    double curl = seconds_of([&] {
      // The -d option makes curl send a POST with the same category and name as our request.
      run_tool("curl", {"-s", "-S", "--cacert", server.ca_file(), "-o", dir.at("curl.zip"), "-d",
                        R"(data={"category":"games","name":"big.zip"})", args.apiUrl});
    });
    times.take(ours, curl);
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  state.counters["ours_MiB_s"] = mib / times.ours;
  state.counters["curl_MiB_s"] = mib / times.reference;
  state.counters["ratio_vs_curl"] = times.reference / times.ours;
  state.counters["peak_RSS_growth_MiB"] = static_cast<double>(growth) / (1 << 20);
  state.SetLabel("goal: ratio_vs_curl >= 0.9, peak_RSS_growth_MiB < 32");
  state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Download)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_Unzip(benchmark::State& state) {
  test::TempDir dir;
  const fs::path source = dir.path() / "source";
  const int files = tree_file_count() / 5;
  // Sizes run from 200 to 1199 bytes over 50 folders. File 26 is 226 bytes of 'a' in dir26.
  for (int i = 0; i < files; ++i)
    test::write_file(source / ("dir" + std::to_string(i % 50)) / ("file " + std::to_string(i) + ".txt"),
                     std::string(200 + i % 1000, static_cast<char>('a' + i % 26)));
  write_pattern_file((source / "large.bin").string(), big_file_size() / 2);
  const std::string archive = dir.at("bench.7z");
  // Running inside the source folder and adding "." keeps the archived paths relative to it.
  run_tool("/usr/bin/7zz", {"a", "-t7z", "-mx=1", "--", archive, "."}, source.string());
  AppHandle app;
  app.resource_dir = CORVANE_BINARY_DIR;
  Pair times;
  bool ours_first = true;
  for (auto _ : state) {
    // Both outputs are removed outside the timed part, so each side extracts into a fresh folder
    // and deletion is not measured.
    fs::remove_all(dir.path() / "ours");
    fs::remove_all(dir.path() / "bare");
    auto run_ours = [&] {
      return seconds_of([&] {
        if (!unzip_file(app, {archive, dir.at("ours")})) std::abort();
      });
    };
    auto run_bare = [&] {
      return seconds_of([&] { run_tool("/usr/bin/7zz", {"x", archive, "-o" + dir.at("bare"), "-y"}); });
    };
    // Alternate which side goes first, so neither always finds a warmer cache.
    double ours = 0, bare = 0;
    if (ours_first) {
      ours = run_ours();
      bare = run_bare();
    } else {
      bare = run_bare();
      ours = run_ours();
    }
    ours_first = !ours_first;
    times.take(ours, bare);
  }
  state.counters["ours_s"] = times.ours;
  state.counters["bare_7zz_s"] = times.reference;
  // Our time over the reference, the reverse of the checksum and download ratios, so lower is
  // better here.
  state.counters["ratio_vs_7zz"] = times.ours / times.reference;
  state.SetLabel("goal: ratio_vs_7zz <= 1.05");
}
// An even count gives each side the first turn equally often, three times each.
BENCHMARK(BM_Unzip)->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_FolderSize(benchmark::State& state) {
  test::TempDir dir;
  const int files = tree_file_count();
  // 100 and 7 share no factor, so the files spread over 700 leaf folders. File 107 lands in d7/e2
  // with 107 bytes, and every 300th file is empty.
  for (int i = 0; i < files; ++i)
    test::write_file(dir.path() / ("d" + std::to_string(i % 100)) / ("e" + std::to_string(i % 7)) /
                         ("f" + std::to_string(i)),
                     std::string(i % 300, 'x'));
  Pair times;
  for (auto _ : state) {
    double ours = seconds_of([&] { benchmark::DoNotOptimize(get_folder_size({dir.path().string()})); });
    // With -b, du adds up apparent sizes in bytes rather than disk blocks. Only the times are
    // compared, not the totals.
    double du = seconds_of([&] { run_tool("du", {"-sb", "--", dir.path().string()}); });
    times.take(ours, du);
  }
  state.counters["files"] = files;
  state.counters["ours_ms"] = times.ours * 1000;
  state.counters["du_ms"] = times.reference * 1000;
  state.counters["ratio_vs_du"] = times.ours / times.reference;
  state.SetLabel("goal: ratio_vs_du <= 1.2");
}
BENCHMARK(BM_FolderSize)->Iterations(3)->Unit(benchmark::kMillisecond);

// 100 pings of 127.0.0.1 at once through the command dispatcher and its
// worker pool, while a download sends progress: do the events stay on time?
void BM_PingsDuringDownload(benchmark::State& state) {
  test::ScopedEnv no_proxy[3] = {{"http_proxy", std::nullopt},
                                 {"https_proxy", std::nullopt},
                                 {"all_proxy", std::nullopt}};
  test::TestHttpsServer server([](const test::RecordedRequest&, test::ResponseWriter& out) {
    const std::string piece(16384, 'p');
    out.send_head(200, "OK", {}, piece.size() * 200);
    // 200 pieces with 5 ms pauses stretch the response to at least a second, so that the download
    // overlaps the pings. The announced length is the same 200 pieces.
    for (int i = 0; i < 200; ++i) {
      out.send(piece);
      out.pause(std::chrono::milliseconds(5));
    }
  });
  // The local build trusts this file for downloads, as it trusts the local service's CA.
  test::ScopedEnv trust("CORVANE_TEST_CA_FILE", server.ca_file());
  test::TempDir dir;
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Clock::time_point> event_times;
  AppHandle app;
  app.emit = [&](std::string_view, const Json&) -> CommandResult<void> {
    std::lock_guard lock(mutex);
    // Taking the time while holding the lock keeps the list in time order, so no gap computed
    // later can be negative.
    event_times.push_back(Clock::now());
    return {};
  };
  const Json download_args = {{"apiUrl", server.url("/p")},
                              {"name", "p"},
                              {"category", "c"},
                              {"bearertoken", ""},
                              {"destination", dir.at("p")}};
  TaskRuntime runtime;
  std::vector<double> answers;
  double wall = 0, worst_gap_ms = 0;
  std::size_t threads = 0;
  for (auto _ : state) {
    event_times.clear();
    answers.assign(100, 0);
    bool download_done = false;
    int pings_done = 0;
    invoke_handler(CommandCall{"download_package", download_args,
                               [&](CommandResult<Json>) {
                                 std::lock_guard lock(mutex);
                                 download_done = true;
                                 answered.notify_all();
                               },
                               app},
                   runtime);
    // The clock starts after the download is handed over, so the total covers only queuing and
    // answering the pings.
    const auto started = Clock::now();
    for (int i = 0; i < 100; ++i)
      invoke_handler(CommandCall{"ping_server", Json{{"ip", "127.0.0.1"}},
                                 [&, i](CommandResult<Json> ms) {
                                   std::lock_guard lock(mutex);
                                   // Each callback has its own copy of i and fills its own slot. A
                                   // failed ping is stored as -1, which the final count looks for.
                                   answers[i] = ms ? ms->get<double>() : -1;
                                   // The counter changes under the lock, so exactly one callback,
                                   // the hundredth to finish, sets the total time.
                                   if (++pings_done == 100)
                                     wall = std::chrono::duration<double>(Clock::now() - started).count();
                                   answered.notify_all();
                                 },
                                 app},
                     runtime);
    std::unique_lock lock(mutex);
    // The callbacks refer to locals of this iteration, so it must not end before the download and
    // all 100 pings have reported. The wait also releases the lock they need.
    answered.wait(lock, [&] { return download_done && pings_done == 100; });
    threads = runtime.thread_count();
    // Compares neighbouring events: times of 0, 35 and 80 ms give gaps of 35 and 45, so 45 is
    // kept. Fewer than two events leave the value unchanged.
    for (std::size_t i = 1; i < event_times.size(); ++i)
      worst_gap_ms = std::max(worst_gap_ms,
                              std::chrono::duration<double, std::milli>(event_times[i] - event_times[i - 1]).count());
  }
  // Sorting puts failed pings first, which shifts the percentiles: with two failures, index 50
  // holds the 49th fastest successful answer.
  std::sort(answers.begin(), answers.end());
  state.counters["failed_pings"] = static_cast<double>(std::count(answers.begin(), answers.end(), -1.0));
  state.counters["ping_p50_ms"] = answers[50];
  state.counters["ping_p99_ms"] = answers[99];
  state.counters["all_pings_ms"] = wall * 1000;
  state.counters["pool_threads"] = static_cast<double>(threads);
  state.counters["events"] = static_cast<double>(event_times.size());
  state.counters["worst_event_gap_ms"] = worst_gap_ms;  // about 35 plus one block's wait when on time
}
BENCHMARK(BM_PingsDuringDownload)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::commands

// Supplies the program's main function, so it stands outside the namespaces. It runs the
// benchmarks registered above and accepts the library's usual flags, such as --benchmark_filter.
BENCHMARK_MAIN();
