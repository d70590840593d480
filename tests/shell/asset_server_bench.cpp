// Time to answer the largest embedded file (decompression included) against
// reading the same file from disk and a one-shot decompression; lookup by the
// perfect hash against a binary search; and what the table adds to the program.
//
// Run: <build>/tests/shell/asset_server_bench   (add --benchmark_min_time=2s for steadier figures)
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "shell/asset_server.hpp"

namespace {

namespace fs = std::filesystem;
using corvane::embedded::EmbeddedFile;

// plain_size counts the bytes after decompression and is what the search compares; stored_size
// counts the compressed bytes held in the table.
struct Largest {
  std::string key;
  std::size_t plain_size = 0;
  std::size_t stored_size = 0;
};

// The search decompresses every embedded file, so it sits in a function-local static and runs on
// the first call only. main() prints the result before the benchmarks start, which keeps that cost
// out of the timed loops that call largest() again.
const Largest& largest() {
  static const Largest found = [] {
    Largest best;
    const corvane::shell::EmbeddedAssetProvider provider;
    for (const EmbeddedFile& file : provider.list_files()) {
      const auto plain = provider.get_file(file.key);
      // A file that does not decompress is skipped, and the strict comparison keeps the first of
      // several files of equal size.
      if (plain && plain->size() > best.plain_size) {
        best = {std::string(file.key), plain->size(), file.data.size()};
      }
    }
    return best;
  }();
  return found;
}

void answer_largest(benchmark::State& state) {
  const corvane::shell::EmbeddedAssetProvider provider;
  for (auto _ : state) {
    auto response = corvane::shell::answer_asset_request(provider, largest().key, "corvane://localhost");
    benchmark::DoNotOptimize(response.body.data());
  }
  // All three file benchmarks count plain bytes per iteration, not compressed ones, so their
  // throughput figures compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().plain_size));
}

void reference_read_from_disk(benchmark::State& state) {
  // Keys begin with a slash. It has to be cut off, because joining a path with an absolute one
  // discards the left side and would look for the file at the root of the disk.
  const fs::path path = fs::path(CORVANE_FRONT_END_DIST) / largest().key.substr(1);
  for (auto _ : state) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().plain_size));
}

void reference_one_shot_decompress(benchmark::State& state) {
  const EmbeddedFile* file = corvane::embedded::find_file(largest().key);
  // The buffer is allocated once, outside the loop, so this figure leaves out the cost of
  // allocating the output.
  std::vector<std::uint8_t> out(largest().plain_size);
  for (auto _ : state) {
    // The decoder reads size as the buffer's capacity and overwrites it with the number of bytes
    // written, so it is set afresh for each run.
    std::size_t size = out.size();
    BrotliDecoderDecompress(file->data.size(), file->data.data(), &size, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * largest().plain_size));
}

// Walks the table's own keys in turn, so each lookup is a hit. The step to the next key costs the
// same in the binary search below, and both need a table that is not empty.
void lookup_perfect_hash(benchmark::State& state) {
  const auto files = corvane::embedded::all_files();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvane::embedded::find_file(files[i].key));
    i = (i + 1) % files.size();
  }
}

void reference_lookup_binary_search(benchmark::State& state) {
  const auto files = corvane::embedded::all_files();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string_view key = files[i].key;
    // lower_bound gives a right answer only while all_files() is sorted by key in ascending order.
    const auto found = std::lower_bound(files.begin(), files.end(), key,
                                        [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    // lower_bound returns the first key not less than the wanted one, which may be a neighbour, so
    // equality is checked before it counts as found.
    benchmark::DoNotOptimize(found != files.end() && found->key == key ? &*found : nullptr);
    i = (i + 1) % files.size();
  }
}

BENCHMARK(answer_largest);
BENCHMARK(reference_read_from_disk);
BENCHMARK(reference_one_shot_decompress);
BENCHMARK(lookup_perfect_hash);
BENCHMARK(reference_lookup_binary_search);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  // Keyed by benchmark name; a name reported more than once keeps its last time.
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) ns[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

// Returns 0 when the size cannot be read, which main() uses to leave out the launcher's line if
// that program has not been built.
std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::size_t plain = 0, stored = 0, count = 0;
  const corvane::shell::EmbeddedAssetProvider provider;
  for (const EmbeddedFile& file : provider.list_files()) {
    // A file that fails to decompress adds 0 to the plain total but still counts in the stored
    // total.
    plain += provider.get_file(file.key).value_or(corvane::shell::Bytes{}).size();
    stored += file.data.size();
    ++count;
  }
  std::printf("embedded files: %zu, plain %zu bytes, stored %zu bytes (%.1f %%)\n", count, plain, stored,
              100.0 * static_cast<double>(stored) / static_cast<double>(plain));
  std::printf("largest file: %s, plain %zu bytes, stored %zu bytes\n", largest().key.c_str(), largest().plain_size,
              largest().stored_size);
  const fs::path build = CORVANE_BINARY_DIR;
  std::printf("this benchmark program (holds the table): %ju bytes\n", size_of("/proc/self/exe"));
  if (const auto launcher = size_of(build / "corvane-launcher")) {
    std::printf("corvane-launcher program: %ju bytes\n", launcher);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Prints how many times as long a takes as b: 300 ns against 100 ns gives 3.00. A benchmark left
  // out by a filter has no entry, so contains() is asked first; operator[] alone would insert a
  // zero.
  const auto ratio = [&](const char* a, const char* b) {
    if (reporter.ns.contains(a) && reporter.ns.contains(b) && reporter.ns[b] > 0) {
      std::printf("%s / %s: %.2f\n", a, b, reporter.ns[a] / reporter.ns[b]);
    }
  };
  ratio("answer_largest", "reference_read_from_disk");
  ratio("answer_largest", "reference_one_shot_decompress");
  ratio("lookup_perfect_hash", "reference_lookup_binary_search");
  return 0;
}
