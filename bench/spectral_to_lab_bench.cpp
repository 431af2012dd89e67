// Spectra converted to CIELAB per second (SpectralToXYZ followed by XYZToLab), the work a
// library summary does for each spectral colour that is not in its cache yet.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "colour/xyz_to_lab.h"
#include "platform/threads/baton.h"
#include "tristimulus/spectral_to_xyz.h"

namespace tolvane {
namespace {

std::vector<std::vector<double>> Spectra() {
  std::vector<std::vector<double>> spectra;
  for (int s = 0; s < 64; ++s) {
    std::vector<double> spectrum;
    for (int i = 0; i < 36; ++i) spectrum.push_back(0.05 + 0.9 * ((s * 7 + i * 13) % 36) / 35.0);
    spectra.push_back(spectrum);
  }
  return spectra;
}

// Each conversion resolves the names as cmSpectral::ToLab does for every colour: the
// illuminant once, then its table and its white point by index.
void Convert(benchmark::State& state, std::string_view illuminant, std::string_view observer) {
  const std::vector<std::vector<double>> spectra = Spectra();
  size_t next = 0;
  for (auto _ : state) {
    double X, Y, Z, L = 0, a = 0, b = 0;
    const ColorMath::Illuminant found = ColorMath::IlluminantOf(illuminant);
    ColorMath::SpectralToXYZ(&spectra[next], X, Y, Z, FindWeightingTable(found, observer));
    ColorMath::XYZToLab(X, Y, Z, L, a, b, found, observer);
    benchmark::DoNotOptimize(L + a + b);
    next = (next + 1) % spectra.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The default pair is found first among the tables; D75/10 last.
void BM_SpectrumToLab_D50_2(benchmark::State& state) { Convert(state, "D50", "2"); }
void BM_SpectrumToLab_D75_10(benchmark::State& state) { Convert(state, "d75", "10"); }

// As the server runs it: under the baton, so every yield point checks the time slice.
void BM_SpectrumToLab_D50_2_UnderBaton(benchmark::State& state) {
  BatonHolder baton;
  Convert(state, "D50", "2");
}

// The arithmetic bound of the same work: 36 weighted sums per channel into X, Y, Z, then CIELAB
// with cbrt, in a plain loop over plain arrays. The weights are stand-ins scaled as the real
// tables are (a perfect white gives Y = 100), so that these spectra's ratios to the white take
// the cube-root branch as they do in the conversion above (at a tenth of that scale every ratio
// fell below 216/24389 and the loop measured no cube root at all).
void BM_PlainLoop(benchmark::State& state) {
  const std::vector<std::vector<double>> spectra = Spectra();
  double weights[3][36];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 36; ++i) weights[c][i] = 0.5 + 0.01 * ((c * 11 + i * 5) % 37);
  double white_sum = 0;
  for (int i = 0; i < 36; ++i) white_sum += weights[1][i];
  for (auto& row : weights)
    for (double& weight : row) weight *= 100 / white_sum;
  const double white[3] = {96.42, 100.0, 82.51};
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
  };
  size_t next = 0;
  for (auto _ : state) {
    const double* s = spectra[next].data();
    double xyz[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 36; ++i) xyz[c] += s[i] * weights[c][i];
    const double fx = f(xyz[0] / white[0]), fy = f(xyz[1] / white[1]), fz = f(xyz[2] / white[2]);
    benchmark::DoNotOptimize((116 * fy - 16) + 500 * (fx - fy) + 200 * (fy - fz));
    next = (next + 1) % spectra.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_SpectrumToLab_D50_2);
BENCHMARK(BM_PlainLoop);
BENCHMARK(BM_SpectrumToLab_D75_10);
BENCHMARK(BM_SpectrumToLab_D50_2_UnderBaton);

}  // namespace
}  // namespace tolvane
