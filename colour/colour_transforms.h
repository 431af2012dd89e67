// The process-wide colour-management transforms between CIELAB, sRGB, CIE XYZ and an optional
// CMYK profile, made once at application opening, and the error handler that writes the
// colour-management library's errors to the server log. No colour value of the system passes
// through these transforms; they are prepared for callers that convert pictures or previews.
// The colour layer does no I/O: start-up opens the CMYK profile (server/colour_profile.h) and
// hands it over.
//
// Runs under the baton: opening calls the set-up before it serves any request, and nothing
// changes the transforms afterwards. The log hook is safe from any thread: own lock.
#ifndef TOLVANE_COLOUR_COLOUR_TRANSFORMS_H_
#define TOLVANE_COLOUR_COLOUR_TRANSFORMS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/colormgmt/colormgmt.h"
#include "platform/threads/baton.h"

namespace tolvane {

// The transforms of one set-up; a field holds nothing when it was not made.
struct ColorTransforms {
  std::shared_ptr<colormgmt::Transform> CMYKToLabTransform;  // only with the CMYK profile
  std::shared_ptr<colormgmt::Transform> LabToSRGBTransform;
  std::shared_ptr<colormgmt::Transform> SRGBToLabTransform;
  std::shared_ptr<colormgmt::Transform> CMYKToSRGBTransform;  // only with the CMYK profile
  std::shared_ptr<colormgmt::Transform> LabToXYZTransform;
  std::shared_ptr<colormgmt::Transform> XYZToLabTransform;
};

namespace ColorMath {

// Where the colour lines of the log go. The application connects it to its log (WriteLog);
// until then lines are dropped. Safe from any thread.
using LogHook = std::function<void(const std::string& line)>;
void SetColorLogHook(LogHook hook);

// "LCMS2 Error " + `code` in unsigned decimal digits + " " + `message`.
std::string ColorManagementErrorLine(uint32_t code, std::string_view message);

// Makes the colour-management library report each error as one ColorManagementErrorLine through
// the log hook. Opening calls it before InitColorTransforms.
void RegisterColorManagementErrorHandler();

// Makes the transforms into `transforms`, in this order: CMYK to Lab, Lab to sRGB, sRGB to Lab,
// CMYK to sRGB, Lab to XYZ, XYZ to Lab; absolute colorimetric intent with black point
// compensation, double channels (single ones for CMYK). The CMYK pair is made only with a
// `cmyk_profile` (null: none); the profile may be released afterwards. A transform the library
// cannot make stays empty and the set-up goes on. Fails with NilObjectError when a built-in
// profile cannot be made; transforms made before the failure stay in `transforms`.
void BuildColorTransforms(const colormgmt::Profile* cmyk_profile, ColorTransforms& transforms);

// Sets ColorTransformsReady, then builds the process-wide transforms (BuildColorTransforms),
// passing its failures on. Opening calls it once, only while ColorTransformsReady() is false.
// REQUIRES: baton held.
void InitColorTransforms(const colormgmt::Profile* cmyk_profile) REQUIRES(baton);

// True once InitColorTransforms has started, whether it succeeded or not.
// REQUIRES: baton held.
bool ColorTransformsReady() REQUIRES(baton);

// The process-wide transforms; empty fields until InitColorTransforms has made them.
// REQUIRES: baton held.
const ColorTransforms& CurrentColorTransforms() REQUIRES(baton);

}  // namespace ColorMath
}  // namespace tolvane

#endif  // TOLVANE_COLOUR_COLOUR_TRANSFORMS_H_
