// Spectral colour records as the library summary uses them: CIELAB per second through
// cmSpectral::ToLab with an empty cache (the first summary of a library) and with the cache
// filled (every later summary), densities per second, and colour records made from 36 values
// (a CxF3 import) and from their stored JSON form (opening a library file).
// bench_links: platform_sysinfo
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "colour/cm_spectral.h"
#include "colour/densities.h"
#include "platform/json/json.h"
#include "platform/sysinfo/allocator.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// The server's allocator policy (server/main.cpp). Without it glibc hands the heap top back after
// each batch of colours is freed and the next batch faults it in again, which would swamp the
// cold figure with page faults the server does not take.
const bool kAllocatorTuned = [] {
  sysinfo::TuneAllocatorForServing();
  return true;
}();

// Distinct, plausible reflectance curves; the values never matter to the cost.
std::vector<double> Spectrum(int seed) {
  std::vector<double> spectrum;
  for (int i = 0; i < 36; ++i) spectrum.push_back(0.05 + 0.9 * ((seed * 7 + i * 13) % 36) / 35.0);
  return spectrum;
}

std::vector<std::shared_ptr<cmSpectral>> Colours(int count) {
  std::vector<std::shared_ptr<cmSpectral>> colours;
  for (int i = 0; i < count; ++i)
    colours.push_back(std::make_shared<cmSpectral>(Spectrum(i), std::string("M0")));
  return colours;
}

constexpr int kBatch = 1024;

// Every batch gets fresh colours (outside the timing), so each ToLab fills an empty cache.
void BM_ToLabCold(benchmark::State& state) {
  BatonHolder hold;  // as a request holds it
  for (auto _ : state) {
    state.PauseTiming();
    auto colours = Colours(kBatch);
    state.ResumeTiming();
    for (auto& colour : colours) benchmark::DoNotOptimize(colour->ToLab("D50", "2"));
    state.PauseTiming();
    colours.clear();  // freeing is not part of the conversion
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same colours asked again: a lookup in each colour's cache, names matched ignoring case.
void BM_ToLabCached(benchmark::State& state) {
  BatonHolder hold;
  auto colours = Colours(kBatch);
  for (auto& colour : colours) colour->ToLab("D50", "2");
  for (auto _ : state) {
    for (auto& colour : colours) benchmark::DoNotOptimize(colour->ToLab("d50", "2"));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One spectrum, all seven densities (visual, status E and status T C, M, Y).
void BM_Densities(benchmark::State& state) {
  std::vector<std::vector<double>> spectra;
  for (int i = 0; i < 64; ++i) spectra.push_back(Spectrum(i));
  size_t next = 0;
  for (auto _ : state) {
    double V, C, M, Y;
    ColorMath::SpectralToVisualDensity(spectra[next], V);
    benchmark::DoNotOptimize(V);
    ColorMath::SpectralToStatusEDensity(spectra[next], C, M, Y);
    benchmark::DoNotOptimize(C + M + Y);
    ColorMath::SpectralToStatusTDensity(spectra[next], C, M, Y);
    benchmark::DoNotOptimize(C + M + Y);
    next = (next + 1) % spectra.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Spectral colour records made from 36 values, as a CxF3 import makes each one; with
// `densities`, both density sets asked for too (as writing the record's JSON form does).
void RecordsFromValues(benchmark::State& state, bool densities) {
  std::vector<std::vector<double>> spectra;
  for (int i = 0; i < 64; ++i) spectra.push_back(Spectrum(i));
  size_t next = 0;
  for (auto _ : state) {
    cmSpectral colour(spectra[next], "M0");
    benchmark::DoNotOptimize(&colour);
    if (densities) {
      benchmark::DoNotOptimize(colour.getDensity("E"));
      benchmark::DoNotOptimize(colour.getDensity("T"));
    }
    next = (next + 1) % spectra.size();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SpectralRecordFromValues(benchmark::State& state) { RecordsFromValues(state, false); }
void BM_SpectralRecordFromValuesWithDensities(benchmark::State& state) {
  RecordsFromValues(state, true);
}

// A spectral colour record read from the JSON form a library file stores (densities included),
// as opening a library does for each row; the text is parsed outside the timing.
void BM_SpectralRecordFromStoredJson(benchmark::State& state) {
  std::vector<Json> forms;
  for (int i = 0; i < 64; ++i) {
    cmSpectral colour(Spectrum(i), "M0");
    colour.name = "Colour " + std::to_string(i);
    forms.push_back(Json::Parse(colour.toJson().ToText(JsonNumberStyle::kG20)));
  }
  size_t next = 0;
  for (auto _ : state) {
    cmSpectral colour(&forms[next]);
    benchmark::DoNotOptimize(&colour);
    next = (next + 1) % forms.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ToLabCold);
BENCHMARK(BM_ToLabCached);
BENCHMARK(BM_Densities);
BENCHMARK(BM_SpectralRecordFromValues);
BENCHMARK(BM_SpectralRecordFromValuesWithDensities);
BENCHMARK(BM_SpectralRecordFromStoredJson);

}  // namespace
}  // namespace tolvane
