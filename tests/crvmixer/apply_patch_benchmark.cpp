// Patching a large archive: wall time against `cp` of the same archive (and
// against `cp` followed by `sync`, since the patcher makes its output
// durable), and the patcher's own peak memory, which should not grow with
// the archive.
//
// Default: a 64 MiB archive of 1,000 entries. The full run:
//   CORVANE_MIX_BENCH_FULL=1 ./crvmixer_apply_benchmark
// (1 GiB, 10,000 entries). CORVANE_MIX_BENCH_MIB and CORVANE_MIX_BENCH_ENTRIES
// set other sizes; CORVANE_MIX_BENCH_DIR the scratch folder (default: TMPDIR).
// Either way the patch replaces every twentieth entry (5%).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "crvmixer/apply_patch.hpp"
#include "crvmixer/file_io.hpp"
#include "crvmixer/mix_layout.hpp"

namespace corvane::crvmixer {
namespace {

// An unset or empty variable gives the fallback. Text that doesn't start with a number gives 0, as
// strtoull does.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

struct Workload {
  std::uint64_t bytes;
  std::uint64_t entries;
};

// The full switch changes only the defaults, so a size set by its own variable still wins. The
// shift turns MiB into bytes: 64 becomes 67,108,864. The entry count must be above zero, as
// make_files divides by it.
Workload workload() {
  const bool full = env_number("CORVANE_MIX_BENCH_FULL", 0) != 0;
  return {env_number("CORVANE_MIX_BENCH_MIB", full ? 1024 : 64) << 20,
          env_number("CORVANE_MIX_BENCH_ENTRIES", full ? 10000 : 1000)};
}

// Entries are views into one pattern buffer, so making a 1 GiB archive needs
// a few MiB of memory and leaves the measured process small.
class Generator {
 public:
  explicit Generator(std::uint64_t largest) {
    // The extra 4096 bytes leave room for the shift that entry() applies, and the fixed seed gives
    // every run the same data.
    pattern_ = std::make_shared<Bytes>(largest + 4096);
    std::mt19937_64 random(42);
    for (auto& byte : *pattern_) byte = static_cast<std::uint8_t>(random());
  }

  // The size must not exceed the largest passed to the constructor. The shift is at most 4095, so
  // the view then ends inside the buffer. Each view also holds the shared pointer, so entries may
  // outlive the Generator.
  MixEntry entry(std::string name, std::uint64_t size, std::uint64_t shift) const {
    MixEntry e;
    e.name = std::move(name);
    e.data = ByteBlock(pattern_, pattern_->data() + shift % 4096, size);
    return e;
  }

  static void write(const std::string& path, const std::vector<MixEntry>& entries) {
    // The layout is planned from the whole list before any byte is written. The sink's finish()
    // supplies the callback's result, so a failed write reaches replace_file and is thrown below.
    const MixLayout layout = plan_mix(entries);
    auto written = replace_file(path, [&](int fd) -> Result<void> {
      FileSink sink(fd);
      emit_mix(layout, false, sink);
      return sink.finish();
    });
    if (!written) throw std::runtime_error(written.error());
  }

 private:
  std::shared_ptr<Bytes> pattern_;
};

struct Files {
  std::filesystem::path folder;
  std::string source, patch, destination, copy;
  std::uint64_t input_bytes = 0;
};

Files make_files(const Workload& load) {
  const char* base = std::getenv("CORVANE_MIX_BENCH_DIR");
  std::string pattern =
      (std::filesystem::path(base ? base : std::filesystem::temp_directory_path().string()) / "crvmixer-bench-XXXXXX")
          .string();
  // mkdtemp writes the real folder name over the X's in pattern, so the paths below must be built
  // after it.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  Files files{pattern, pattern + "/game.mix", pattern + "/game.mix.patch", pattern + "/patched.mix",
              pattern + "/copied.mix"};

  const std::uint64_t average = load.bytes / load.entries;
  // Sizes run from half the average to one and a half times it, so twice the average is enough.
  // For 64 MiB and 1,000 entries the average is 67,108 and the largest entry 100,662 bytes.
  Generator generator(average * 2);
  std::mt19937_64 random(7);
  std::vector<MixEntry> source, patch;
  std::string manifest = R"({"removedFiles":[],"updatedFiles":[)";
  for (std::uint64_t i = 0; i < load.entries; ++i) {
    const std::uint64_t size = average / 2 + random() % (average + 1);  // average size on the whole
    std::string name = "data/entry-" + std::to_string(i) + ".bin";
    source.push_back(generator.entry(name, size, i));
    if (i % 20 == 0) {
      // Shifting by one more byte gives the replacement different contents at the same size, so
      // the rebuilt archive stays as large as the source that cp copies.
      patch.push_back(generator.entry(name, size, i + 1));
      // The entry was pushed just above, so a size of 1 means the first name, which takes no
      // comma. The generated names contain nothing that JSON would need escaped.
      manifest += (patch.size() > 1 ? ",\"" : "\"") + name + "\"";
    }
  }
  manifest += "]}";
  MixEntry manifest_entry;
  manifest_entry.name = ".corvane.patch";
  manifest_entry.data = ByteBlock::copy_of({reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()});
  patch.push_back(std::move(manifest_entry));
  Generator::write(files.source, source);
  Generator::write(files.patch, patch);
  files.input_bytes = std::filesystem::file_size(files.source) + std::filesystem::file_size(files.patch);
  return files;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Shared by run_patch, which passes it, and main, which looks for it.
constexpr std::string_view child_flag = "--run-apply-patch";

// Runs the command in a fresh process (this program started again), so that
// its peak memory is its own and holds nothing of the benchmark's.
double run_patch(const Files& files, long& peak_rss_kib) {
  // The clock starts before the spawn, so process start-up counts towards the patcher's time, as
  // it does for cp in run_command.
  const auto start = std::chrono::steady_clock::now();
  std::string self = "/proc/self/exe", flag(child_flag);
  std::string source = files.source, destination = files.destination, patch = files.patch;
  // The order is source, destination, patch, matching argv[2] to argv[4] in main. The strings
  // above are local copies because argv needs writable character pointers.
  char* argv[] = {self.data(), flag.data(), source.data(), destination.data(), patch.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start the patch run");
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("patch run failed");
  // wait4 reports the usage of this one child, so earlier cp runs can't raise the figure. Linux
  // gives ru_maxrss in KiB.
  peak_rss_kib = usage.ru_maxrss;
  return elapsed;
}

double run_command(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return seconds_since(start);
}

void BM_ApplyPatchAgainstCp(benchmark::State& state) {
  const Workload load = workload();
  const Files files = make_files(load);
  double patch_total = 0, cp_total = 0, cp_sync_total = 0;
  long peak_kib = 0;
  for (auto _ : state) {
    long peak = 0;
    patch_total += run_patch(files, peak);
    // The highest peak of all iterations is reported, while the times are averaged.
    peak_kib = std::max(peak_kib, peak);
    cp_total += run_command("cp '" + files.source + "' '" + files.copy + "'");
    std::filesystem::remove(files.copy);
    // The patcher flushes its output to storage; cp does not unless asked.
    cp_sync_total += run_command("cp '" + files.source + "' '" + files.copy + "' && sync '" + files.copy + "'");
    std::filesystem::remove(files.copy);
    // Removing the output makes every iteration create a new file instead of replacing the last
    // one.
    std::filesystem::remove(files.destination);
  }
  const double runs = static_cast<double>(state.iterations());
  const double inputs_mib = static_cast<double>(files.input_bytes) / (1 << 20);
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  state.counters["archive_MiB"] = static_cast<double>(load.bytes >> 20);
  state.counters["entries"] = static_cast<double>(load.entries);
  state.counters["patch_s"] = patch_total / runs;
  state.counters["cp_s"] = cp_total / runs;
  state.counters["cp_sync_s"] = cp_sync_total / runs;
  state.counters["time_vs_cp"] = patch_total / cp_total;
  state.counters["time_vs_cp_sync"] = patch_total / cp_sync_total;
  state.counters["peak_rss_MiB"] = peak_mib;
  state.counters["inputs_MiB"] = inputs_mib;
  // The goals are printed for the reader to compare; missing one doesn't fail the run.
  std::printf(
      "\n%.0f MiB archive, %.0f entries, 5%% replaced\n"
      "apply_patch %.3f s, cp %.3f s (ratio %.2f), cp+sync %.3f s (ratio %.2f, goal <= 1.2)\n"
      "peak RSS of the patch run %.1f MiB for %.1f MiB of inputs (%.3fx of the inputs; goal <= 64 MiB "
      "whatever the size)\n",
      static_cast<double>(load.bytes >> 20), static_cast<double>(load.entries), patch_total / runs, cp_total / runs,
      patch_total / cp_total, cp_sync_total / runs, patch_total / cp_sync_total, peak_mib, inputs_mib,
      peak_mib / inputs_mib);
  std::filesystem::remove_all(files.folder);
}

// The work happens in child processes, whose CPU time this process's own clock would miss, so real
// time is used. Three iterations are fixed because each one copies the whole archive several
// times.
BENCHMARK(BM_ApplyPatchAgainstCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace corvane::crvmixer

int main(int argc, char** argv) {
  using namespace corvane::crvmixer;
  // The child's arguments are handled before the benchmark library sees them, since it would
  // report them as unrecognized. The exit code is what run_patch checks.
  if (argc == 5 && argv[1] == child_flag) {
    auto result = apply_patch({argv[2], argv[3], argv[4]});
    if (!result) std::fprintf(stderr, "apply_patch failed: %s\n", result.error().c_str());
    return result ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
