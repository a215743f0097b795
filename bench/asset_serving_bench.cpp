// Serving every asset of the page once through the `app` handler, against two floors: a bare
// streaming decode of the same entries with the same 4,096-byte buffers (the floor for this
// design) and one-shot BrotliDecoderDecompress (the physical floor).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "assets/app_scheme.h"
#include "assets/asset_store.h"

namespace {

using kalvoren::assets::kPageAssets;

// Each of the three timed loops works through all of kPageAssets once per iteration, so their
// times compare directly. serve_all builds its store before timing starts and sends one URL per
// entry through the handler, while the other two call the Brotli decoder on the compressed bytes
// themselves. RatioReporter keeps each time under the benchmark's name and Finalize looks those
// names up again, so a name changed in a BENCHMARK line must change there too.
void serve_all(benchmark::State& state) {
  const kalvoren::assets::AssetStore store(kPageAssets);
  for (auto _ : state)
    for (const auto& entry : kPageAssets)
      benchmark::DoNotOptimize(
          kalvoren::assets::serve(store, std::string("app://localhost") + std::string(entry.key)));
}

void streaming_decode(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& entry : kPageAssets) {
      BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
      std::vector<std::uint8_t> out;
      out.reserve(entry.data.size());
      std::uint8_t buffer[4096];
      size_t consumed = 0;
      // Starting from this value lets the first slice in; an entry without bytes skips the loop.
      // An entry of 10,000 bytes goes in as slices of 4,096, 4,096 and 1,808.
      BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
      while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && consumed < entry.data.size()) {
        const size_t slice = std::min<size_t>(4096, entry.data.size() - consumed);
        size_t available_in = slice;
        const std::uint8_t* next_in = entry.data.data() + consumed;
        // One slice can decode to many buffers, so the decoder is called again until it stops
        // asking for room. After each call next_out marks the end of what was written.
        do {
          size_t available_out = sizeof buffer;
          std::uint8_t* next_out = buffer;
          result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                                 &next_out, nullptr);
          out.insert(out.end(), buffer, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        consumed += slice - available_in;
      }
      BrotliDecoderDestroyInstance(decoder);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void one_shot_decode(benchmark::State& state) {
  std::vector<size_t> sizes;
  {
    // The one-shot call needs its whole output buffer up front, so the sizes come from a store
    // that is gone before timing starts.
    const kalvoren::assets::AssetStore store(kPageAssets);
    for (const auto& entry : kPageAssets) sizes.push_back(store.get(entry.key)->size());
  }
  for (auto _ : state) {
    for (size_t i = 0; i < kPageAssets.size(); ++i) {
      std::vector<std::uint8_t> out(sizes[i]);
      // Goes in as the buffer's capacity and comes back as the decoded length.
      size_t size = out.size();
      BrotliDecoderDecompress(kPageAssets[i].data.size(), kPageAssets[i].data.data(), &size,
                              out.data());
      benchmark::DoNotOptimize(out.data());
    }
  }
}

BENCHMARK(serve_all)->Name("serve every asset through the handler")->MinTime(1.0);
BENCHMARK(streaming_decode)->Name("floor: streaming decode, 4 KiB buffers")->MinTime(1.0);
BENCHMARK(one_shot_decode)->Name("floor: one-shot decode")->MinTime(1.0);

// Collects the per-iteration times to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      // MinTime adds a suffix such as "/min_time:1.000" to the name. Cutting at the first slash
      // gives back the key Finalize uses, so the names themselves must not contain a slash.
      times_[name.substr(0, name.find('/'))] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double handler = times_["serve every asset through the handler"];
    const double streaming = times_["floor: streaming decode, 4 KiB buffers"];
    const double one_shot = times_["floor: one-shot decode"];
    std::printf("handler / streaming decode: %.3f (target at most 1.10)\n", handler / streaming);
    std::printf("handler / one-shot decode:  %.3f\n", handler / one_shot);
    std::printf("streaming / one-shot:       %.3f\n", streaming / one_shot);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
