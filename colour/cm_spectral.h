// cmSpectral: the colour kind given by a reflectance spectrum of 36 factors from 380 to 730 nm
// in 10 nm steps (1 is the perfect reflecting diffuser), with the conditions of its measurement,
// the illuminant and observer to use when a caller names none, its status E and status T
// densities (computed from the spectrum when first asked, unless set or read from a JSON form),
// and a cache of its CIELAB values per illuminant and observer. Spectra of 31 values
// (400 to 700 nm) are widened to 36 by repeating the end values. Its JSON form, of type
// "spectral", is written and read in spectral_json.cpp.
//
// Distinct objects: safe. Shared objects: unsafe; they run under the baton. Colours in the
// library cache are shared by requests, which may hold the baton shared: ToLab looks up and
// fills the cache under a lock of its own (one per stripe of colours), not held while it
// computes, which may yield (two requests may then both compute a pair; the first store wins and
// the other gets that equal value). The densities are filled the same way by
// the first reader, also through const functions, but without a yield between the check and the
// store: each is computed once, and every reader gets the same object.
#ifndef TOLVANE_COLOUR_CM_SPECTRAL_H_
#define TOLVANE_COLOUR_CM_SPECTRAL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "colour/cm_color.h"
#include "colour/cm_density.h"
#include "colour/cm_lab.h"
#include "colour/color_math.h"
#include "colour/cubic_spline.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {

class cmSpectral : public CMColor {
 public:
  // The number of values of a full spectrum, and of the 400-700 nm spectra that get widened.
  static constexpr size_t kSpectrumSize = 36;
  static constexpr size_t kShortSpectrumSize = 31;

  // Makes a colour without spectrum; call one of the Constructor overloads next.
  cmSpectral() = default;
  // Each of these runs the Constructor overload of the same arguments.
  cmSpectral(const std::vector<double>& values, const std::string& mode);
  cmSpectral(std::string_view values_text, const std::string& mode);
  explicit cmSpectral(const Json* json);

  // Sets MeasurementMode to `mode`; with 36 values (31 are widened first) also the spectrum (a
  // copy), colour space "Spectral" and both densities, to be computed from this spectrum when
  // first asked. Any other count leaves the spectrum, the colour space and the densities as they
  // were (none on a new colour). May yield the baton.
  void Constructor(const std::vector<double>& values, const std::string& mode) override;
  // As above from a number-list text (ColorMath::StringToDoubles); the densities are computed
  // from the spectrum in any case, so on a new colour a text of another count leaves two
  // densities of kNoValue. May yield the baton.
  void Constructor(std::string_view values_text, const std::string& mode);
  // The JSON form of type "spectral" (spectral_json.cpp). A missing object, another "type", or a
  // "refl" that is blank or holds neither 36 nor 31 numbers ends the reading without failing
  // (name and GUID stay read). A member of the wrong kind fails with TypeMismatchError, keeping
  // what was read before. "density_e" and "density_t" replace the computed densities, also by
  // none. May yield the baton.
  void Constructor(const Json* json);

  // 36 values as they are; 31 values widened to 36 (value 0 also at 380 and 390 nm, value 30
  // also at 710 to 730 nm); any other count gives 36 zeros.
  static std::vector<double> NormalizeSpectral(const std::vector<double>& values);

  // The CIELAB colour of the spectrum under `illuminant` and `observer`; an empty name means
  // DefaultIll / DefaultObs, and then "D50" / "2". Computed once per pair (names matched
  // ignoring case) and shared with every later caller; the result carries the resolved names
  // and this colour's MeasurementMode. A colour without spectrum gives kNoValue (or 0 for an
  // illuminant without white point). Fails with OutOfBoundsError, caching nothing, for a pair
  // without weighting tables ("B", "ID50", "ID65", an observer other than "2" and "10").
  // REQUIRES: baton held (shared at least) for a shared colour. May yield the baton.
  std::shared_ptr<CMLab> ToLab(const std::string& illuminant, const std::string& observer)
      REQUIRES_SHARED(baton);

  // Recomputes DensityE and DensityT from the spectrum now. Never fails.
  void BuildDensityFromSpectral();
  // The status E densities (C, M, Y and the visual V) and the status T ones: computed from the
  // spectrum on the first call after a constructor (the same object for every later caller),
  // unless set since, or read from a JSON form; none when neither happened or when set to none.
  // Never fail or yield. REQUIRES: baton held for a shared colour.
  std::shared_ptr<cmDensity> DensityE() const;
  std::shared_ptr<cmDensity> DensityT() const;
  // Replace one density set (also by none); the other one stays as it is.
  void SetDensityE(std::shared_ptr<cmDensity> density);
  void SetDensityT(std::shared_ptr<cmDensity> density);
  // DensityE() for "E" (ignoring case), else DensityT(); either may be none.
  std::shared_ptr<cmDensity> getDensity(const std::string& which) const;
  // Whether a temperature was given: it does not round to kNoTemperature (a NaN was not).
  bool hasMeasurementTemperature() const;
  bool hasReferenceTemperature() const;
  // The reflectance at `nm` (the 10 nm step at or below it), or -1 outside 380-730 nm and
  // beyond the spectrum.
  double getNM(int64_t nm) const;
  // The largest reflectance, at least -100.
  double maxRefl() const;
  // A cubic spline through (380 + 10 i nm, reflectance i); through 36 zeros without spectrum.
  // May yield the baton.
  CubicSpline toSpline() const;
  // A new colour with this spectrum, mode, name, devices, creation time, aperture, calibration,
  // temperatures, interface type, DRM flag and copies of the densities; GUID, comment, default
  // names and the CIELAB cache are not copied. May yield the baton.
  std::shared_ptr<cmSpectral> Copy() const;

  // The JSON form (spectral_json.cpp): "type", "name", "guid", "ill", "obs", "refl" (seven-digit
  // number list), "filter", "device", "devicesn", "aperture", "temp", "reftemp",
  // "interfacetype", "calibration", "drm", "comment" (when not blank), "created" (when set),
  // "density_e" and "density_t" (when present), "temperature", "reftemperature".
  // May yield the baton.
  Json toJson() const;
  // toJson().ToText(style), written straight to text. The form in which library files keep
  // the colour.
  std::string toJsonText(JsonNumberStyle style) const;
  // A new colour read from the object under `key` of `json` when that member is an object of
  // "type" "spectral" (ignoring case), also when its reading stopped early; nullptr otherwise
  // and on any failure.
  static std::shared_ptr<cmSpectral> fromJSON(const Json* json, std::string_view key);

  std::string MeasurementMode = "M0";
  std::string DefaultIll;
  std::string DefaultObs;
  double MeasurementTemperature = kNoTemperature;
  double ReferenceTemperature = kNoTemperature;
  std::string interfacetype;

 private:
  template <typename Members>
  void JsonMembers(Members& members) const;
  // Marks both density sets to be computed from the spectrum when first asked.
  void DensitiesFromSpectrumWhenAsked();
  // Computes and stores the density sets still marked; the spectrum's other readers see the
  // same objects afterwards.
  void FillDensities() const;

  // Guarded by the baton for a shared colour (readers holding it shared fill them under a mutex
  // of their own); a colour not yet shared (being built, read or written on a thread of its own)
  // needs none, which the analysis cannot tell, so the functions that touch these opt out of it.
  // A set marked pending is the one the spectrum gives; the pointer is empty until then.
  mutable std::shared_ptr<cmDensity> density_e_ GUARDED_BY(baton);
  mutable std::shared_ptr<cmDensity> density_t_ GUARDED_BY(baton);
  mutable bool density_e_pending_ GUARDED_BY(baton) = false;
  mutable bool density_t_pending_ GUARDED_BY(baton) = false;
  // Guarded by this colour's stripe lock (see ToLab), which the analysis cannot name: only
  // ToLab touches it. Made by the first ToLab; entries are never dropped, and nothing ties them
  // to later changes of the spectrum or mode.
  std::optional<text::CaseInsensitiveMap<std::shared_ptr<CMLab>>> labvalues;
};

}  // namespace tolvane

#endif  // TOLVANE_COLOUR_CM_SPECTRAL_H_
