// The library summary: names and CIELAB values of a library's colours, optionally filtered.

#include <cmath>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "library/spot_color_library.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// Colours written between two looks at whether the request is still wanted (a system call).
constexpr size_t kColoursPerCheck = 1024;
// Colours written before the text's whole length is guessed from theirs and reserved (or told
// to the sink), so that a summary of a hundred megabytes is not copied as it grows.
constexpr size_t kColoursToMeasure = 256;
// The size of the pieces handed to a sink.
constexpr size_t kPieceBytes = 1 << 20;

}  // namespace

std::string SpotColorLibrary::LightWeightList(std::string_view filter,
                                              const std::string& illuminant,
                                              const std::string& observer,
                                              const std::function<bool()>& abandoned,
                                              const SummarySink& sink) {
  // The list as it is now, walked while this yields: a delete, a reload or a rename beside it
  // changes the library's list, not this one, so no colour is stepped over.
  const std::vector<std::shared_ptr<CMColor>> snapshot = Colors;
  const std::string f = text::ToLower(text::Trim(filter));
  std::string out = "{\"library\":" + JsonStringText(name_);
  if (!f.empty()) out += ",\"filter\":" + JsonStringText(f);
  out += ",\"colors\":[";
  bool first = true;
  size_t expected_size = 0;
  for (size_t i = 0; i < snapshot.size(); ++i) {
    Yield();
    if (i % kColoursPerCheck == kColoursPerCheck - 1 && abandoned && abandoned())
      throw SummaryAbandoned("the summary's request was abandoned");
    if (i == kColoursToMeasure) {
      expected_size = out.size() / i * snapshot.size();
      if (!sink) out.reserve(expected_size * 11 / 10);
    }
    if (sink && out.size() >= kPieceBytes) {
      sink(std::move(out), expected_size);
      out = std::string();
      out.reserve(kPieceBytes + kPieceBytes / 8);
    }
    const CMColor& color = *snapshot[i];
    if (!f.empty() && text::ToLower(text::Trim(color.name)).find(f) == std::string::npos &&
        text::ToLower(color.Comment).find(f) == std::string::npos) {
      continue;
    }
    std::shared_ptr<CMLab> converted;
    const CMLab* lab = dynamic_cast<const CMLab*>(&color);
    if (!lab) {
      auto* spectral = dynamic_cast<cmSpectral*>(snapshot[i].get());
      if (!spectral) throw TypeMismatchError("A library colour is neither Lab nor spectral");
      converted = spectral->ToLab(illuminant, observer);
      lab = converted.get();
    }
    double L = lab->L(), a = lab->a(), b = lab->b();
    // Values that have no finite CIELAB (an infinity another program wrote, a spectrum too large
    // to weigh) list as a colour without values: the text of the summary cannot hold them.
    if (!std::isfinite(L) || !std::isfinite(a) || !std::isfinite(b)) L = a = b = kNoValue;
    if (!first) out += ',';
    first = false;
    JsonObjectWriter entry(out, JsonNumberStyle::kFixed15);
    entry.Add("name", color.name);
    entry.Add("l", L);
    entry.Add("a", a);
    entry.Add("b", b);
    entry.Add("i", lab->Illuminant());
    entry.Add("o", lab->Observer());
    entry.Add("m", lab->MeasurementMode);
    entry.Close();
  }
  out += "]}";
  return out;
}

}  // namespace tolvane
