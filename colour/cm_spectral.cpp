#include "colour/cm_spectral.h"

#include <cmath>
#include <cstdint>

#include "colour/densities.h"
#include "colour/xyz_to_lab.h"
#include "platform/errors/errors.h"
#include "platform/threads/mutex.h"
#include "tristimulus/spectral_to_xyz.h"

namespace tolvane {
namespace {

constexpr int64_t kFirstNm = 380;
constexpr int64_t kLastNm = 730;
constexpr int64_t kStepNm = 10;

// True unless `temperature` rounds (halves away from zero) to kNoTemperature; NaN counts as
// not given.
bool TemperatureGiven(double temperature) {
  const double rounded = std::round(temperature);
  return rounded < kNoTemperature || rounded > kNoTemperature;
}

}  // namespace

cmSpectral::cmSpectral(const std::vector<double>& values, const std::string& mode) {
  Constructor(values, mode);
}
cmSpectral::cmSpectral(std::string_view values_text, const std::string& mode) {
  Constructor(values_text, mode);
}
cmSpectral::cmSpectral(const Json* json) { Constructor(json); }

std::vector<double> cmSpectral::NormalizeSpectral(const std::vector<double>& values) {
  if (values.size() == kSpectrumSize) return values;
  std::vector<double> widened(kSpectrumSize, 0.0);
  if (values.size() != kShortSpectrumSize) return widened;
  widened[0] = values[0];
  widened[1] = values[0];
  for (size_t k = 0; k < kShortSpectrumSize; ++k) {
    widened[k + 2] = values[k];
  }
  widened[33] = widened[34] = widened[35] = values[30];
  return widened;
}

void cmSpectral::Constructor(const std::vector<double>& values, const std::string& mode) {
  MeasurementMode = mode;
  if (values.size() == kSpectrumSize) {
    CMColor::Constructor(values, "Spectral");
  } else if (values.size() == kShortSpectrumSize) {
    CMColor::Constructor(NormalizeSpectral(values), "Spectral");
  } else {
    return;
  }
  DensitiesFromSpectrumWhenAsked();
}

void cmSpectral::Constructor(std::string_view values_text, const std::string& mode) {
  Constructor(ColorMath::StringToDoubles(values_text), mode);
  DensitiesFromSpectrumWhenAsked();
}

// A colour only this thread knows needs no baton (see the density members).
void cmSpectral::DensitiesFromSpectrumWhenAsked() NO_THREAD_SAFETY_ANALYSIS {
  density_e_.reset();
  density_t_.reset();
  density_e_pending_ = true;
  density_t_pending_ = true;
}

void cmSpectral::BuildDensityFromSpectral() {
  DensitiesFromSpectrumWhenAsked();
  FillDensities();
}

// A colour only this thread knows needs no baton (see the density members).
void cmSpectral::FillDensities() const NO_THREAD_SAFETY_ANALYSIS {
  // Nothing here yields, so no other holder of the baton sees a set half made. The visual
  // density is part of both sets.
  double C = 0, M = 0, Y = 0, V = 0, unused = 0;
  ColorMath::SpectralToVisualDensity(Coordinates, V);
  if (density_e_pending_) {
    ColorMath::SpectralToStatusEDensity(Coordinates, C, M, Y);
    const std::string channel = ColorMath::DominantDensityChannel(V, C, M, Y, unused, "");
    density_e_ = std::make_shared<cmDensity>(C, M, Y, V, channel);
    density_e_pending_ = false;
  }
  if (density_t_pending_) {
    ColorMath::SpectralToStatusTDensity(Coordinates, C, M, Y);
    const std::string channel = ColorMath::DominantDensityChannel(V, C, M, Y, unused, "");
    density_t_ = std::make_shared<cmDensity>(C, M, Y, V, channel);
    density_t_pending_ = false;
  }
}

namespace {
// Readers that hold the baton shared may ask a shared colour for its densities side by side;
// the first one fills them. Held only for the check and the fill.
Mutex& DensityFillMutex() {
  static Mutex* const mu = new Mutex();
  return *mu;
}
}  // namespace

// A colour only this thread knows needs no baton (see the density members).
std::shared_ptr<cmDensity> cmSpectral::DensityE() const NO_THREAD_SAFETY_ANALYSIS {
  MutexLock lock(&DensityFillMutex());
  if (density_e_pending_) FillDensities();
  return density_e_;
}

// A colour only this thread knows needs no baton (see the density members).
std::shared_ptr<cmDensity> cmSpectral::DensityT() const NO_THREAD_SAFETY_ANALYSIS {
  MutexLock lock(&DensityFillMutex());
  if (density_t_pending_) FillDensities();
  return density_t_;
}

// A colour only this thread knows needs no baton (see the density members).
void cmSpectral::SetDensityE(std::shared_ptr<cmDensity> density) NO_THREAD_SAFETY_ANALYSIS {
  density_e_ = std::move(density);
  density_e_pending_ = false;
}

// A colour only this thread knows needs no baton (see the density members).
void cmSpectral::SetDensityT(std::shared_ptr<cmDensity> density) NO_THREAD_SAFETY_ANALYSIS {
  density_t_ = std::move(density);
  density_t_pending_ = false;
}

namespace {
// Readers that hold the baton shared fill the CIELAB caches of shared colours side by side (the
// copies of several summaries at once). A lock per stripe of colours, held only for a lookup or a
// store, keeps them apart without one lock that every copy would queue on.
constexpr uintptr_t kLabCacheStripes = 64;
Mutex& LabCacheMutex(const void* colour) {
  static Mutex* const mutexes = new Mutex[kLabCacheStripes];
  return mutexes[(reinterpret_cast<uintptr_t>(colour) >> 4) % kLabCacheStripes];
}
}  // namespace

// labvalues is guarded by the colour's stripe lock, which the analysis cannot name.
std::shared_ptr<CMLab> cmSpectral::ToLab(const std::string& illuminant,
                                         const std::string& observer) NO_THREAD_SAFETY_ANALYSIS {
  // Only the empty text counts as no name; nothing is trimmed or changed in case.
  const std::string ill = !illuminant.empty()   ? illuminant
                          : !DefaultIll.empty() ? DefaultIll
                                                : std::string("D50");
  const std::string obs = !observer.empty()     ? observer
                          : !DefaultObs.empty() ? DefaultObs
                                                : std::string("2");
  const std::string key = ill + "/" + obs;
  Mutex& mu = LabCacheMutex(this);
  {
    MutexLock lock(&mu);
    if (labvalues) {
      if (const std::shared_ptr<CMLab>* cached = labvalues->Find(key)) return *cached;
    }
  }

  double X = 0, Y = 0, Z = 0;
  const ColorMath::Illuminant illuminant_found = ColorMath::IlluminantOf(ill);
  // May yield, and other readers may convert the same colour meanwhile: no lock is held across
  // it, and the first value stored is the one every caller gets.
  ColorMath::SpectralToXYZ(&Coordinates, X, Y, Z, FindWeightingTable(illuminant_found, obs));
  double L = 0, a = 0, b = 0;
  ColorMath::XYZToLab(X, Y, Z, L, a, b, illuminant_found, obs);

  auto lab = std::make_shared<CMLab>(L, a, b, ill, obs);
  lab->MeasurementMode = MeasurementMode;
  MutexLock lock(&mu);
  if (!labvalues) {
    labvalues.emplace();
  } else if (const std::shared_ptr<CMLab>* cached = labvalues->Find(key)) {
    return *cached;
  }
  labvalues->Set(key, lab);
  return lab;
}

std::shared_ptr<cmDensity> cmSpectral::getDensity(const std::string& which) const {
  return text::EqualsIgnoreCase(which, "E") ? DensityE() : DensityT();
}

bool cmSpectral::hasMeasurementTemperature() const {
  return TemperatureGiven(MeasurementTemperature);
}

bool cmSpectral::hasReferenceTemperature() const { return TemperatureGiven(ReferenceTemperature); }

double cmSpectral::getNM(int64_t nm) const {
  if (nm < kFirstNm || nm > kLastNm) return -1;
  const auto index = static_cast<size_t>((nm - kFirstNm) / kStepNm);
  return index < Coordinates.size() ? Coordinates[index] : -1;
}

double cmSpectral::maxRefl() const {
  double maximum = -100;
  for (double value : Coordinates) {
    if (value > maximum) maximum = value;
  }
  return maximum;
}

CubicSpline cmSpectral::toSpline() const {
  std::vector<double> y = NormalizeSpectral(GetCoordinates());
  std::vector<double> x;
  x.reserve(kSpectrumSize);
  for (int64_t nm = kFirstNm; nm <= kLastNm; nm += kStepNm) {
    x.push_back(static_cast<double>(nm));
  }
  return CubicSpline(std::move(x), std::move(y));
}

// A colour only this thread knows needs no baton (see the density members).
std::shared_ptr<cmSpectral> cmSpectral::Copy() const NO_THREAD_SAFETY_ANALYSIS {
  auto copy = std::make_shared<cmSpectral>();
  copy->Constructor(GetCoordinates(), MeasurementMode);
  copy->Created = Created;
  copy->name = name;
  copy->DeviceName = DeviceName;
  copy->DeviceSN = DeviceSN;
  copy->aperture = aperture;
  copy->calibrationStatus = calibrationStatus;
  copy->MeasurementMode = MeasurementMode;
  // A set not computed yet stays so: the copy has the same spectrum and computes the same one.
  // A set of none leaves the copy's own, as computed from the spectrum.
  if (density_e_pending_) {
    copy->density_e_pending_ = true;
  } else if (density_e_) {
    copy->SetDensityE(density_e_->Copy());
  }
  if (density_t_pending_) {
    copy->density_t_pending_ = true;
  } else if (density_t_) {
    copy->SetDensityT(density_t_->Copy());
  }
  copy->MeasurementTemperature = MeasurementTemperature;
  copy->interfacetype = interfacetype;
  copy->ReferenceTemperature = ReferenceTemperature;
  copy->DRMProtected = DRMProtected;
  return copy;
}

}  // namespace tolvane
