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

Json SpotColorLibrary::LightWeightList(std::string_view filter, const std::string& illuminant,
                                       const std::string& observer) {
  Json result = Json::Object();
  result.Set("library", name_);
  const std::string f = text::ToLower(text::Trim(filter));
  if (!f.empty()) result.Set("filter", f);
  Json colors = Json::Array();
  // The length is read at every step: other requests may change the list while this yields.
  for (size_t i = 0; i < Colors.size(); ++i, Yield()) {
    const std::shared_ptr<CMColor> color = Colors[i];
    if (!f.empty() && text::ToLower(text::Trim(color->name)).find(f) == std::string::npos &&
        text::ToLower(color->Comment).find(f) == std::string::npos) {
      continue;
    }
    std::shared_ptr<CMLab> lab = std::dynamic_pointer_cast<CMLab>(color);
    if (!lab) {
      auto spectral = std::dynamic_pointer_cast<cmSpectral>(color);
      if (!spectral) throw TypeMismatchError("A library colour is neither Lab nor spectral");
      lab = spectral->ToLab(illuminant, observer);
    }
    double L = lab->L(), a = lab->a(), b = lab->b();
    // Values that have no finite CIELAB (an infinity another program wrote, a spectrum too large
    // to weigh) list as a colour without values: the text of the summary cannot hold them.
    if (!std::isfinite(L) || !std::isfinite(a) || !std::isfinite(b)) L = a = b = kNoValue;
    Json entry = Json::Object();
    entry.Set("name", color->name);
    entry.Set("l", L);
    entry.Set("a", a);
    entry.Set("b", b);
    entry.Set("i", lab->Illuminant());
    entry.Set("o", lab->Observer());
    entry.Set("m", lab->MeasurementMode);
    colors.Append(std::move(entry));
  }
  result.Set("colors", std::move(colors));
  return result;
}

}  // namespace tolvane
