// The floor of a library summary's cost: enciphering its finished text alone (Base64, Blowfish,
// Base64, as the answer carries it), with nothing made before it. The text is the summary of an
// answer the real server gave: $SUMMARY_ANSWER_FILE holds a "library_colors" answer body, whose
// "list" is deciphered here first. bench/compare sets the file and compares the server's cold
// summary of the same library with this.
// bench_links: foundation platform_json
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/settings.h"
#include "foundation/text_cipher.h"
#include "platform/json/json.h"

namespace tolvane {
namespace {

const std::string& SummaryText() {
  static const std::string text = [] {
    const char* file = std::getenv("SUMMARY_ANSWER_FILE");
    if (file == nullptr) return std::string();
    std::ifstream in(file, std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    const Json answer = Json::Parse(body.str());
    return DecryptText(answer.TextOr("list", ""), kLibraryColorsKey.built_in_default);
  }();
  return text;
}

void BM_EncipherSummary(benchmark::State& state) {
  const std::string& text = SummaryText();
  if (text.empty()) return state.SkipWithError("SUMMARY_ANSWER_FILE holds no summary");
  const std::string key(kLibraryColorsKey.built_in_default);
  for (auto _ : state) benchmark::DoNotOptimize(EncryptText(text, key));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["summary_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EncipherSummary)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tolvane
