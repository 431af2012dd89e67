// The library summary: names and CIELAB values of a library's colours, optionally filtered.

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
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
  // The list as it is now, walked while this yields: a delete, a reload or a rename beside it
  // changes the library's list, not this one, so no colour is stepped over.
  const std::vector<std::shared_ptr<CMColor>> snapshot = Colors;
  for (const std::shared_ptr<CMColor>& color : snapshot) {
    Yield();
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
    Json entry = Json::Object();
    entry.Set("name", color->name);
    entry.Set("l", lab->L());
    entry.Set("a", lab->a());
    entry.Set("b", lab->b());
    entry.Set("i", lab->Illuminant());
    entry.Set("o", lab->Observer());
    entry.Set("m", lab->MeasurementMode);
    colors.Append(std::move(entry));
  }
  result.Set("colors", std::move(colors));
  return result;
}

}  // namespace tolvane
