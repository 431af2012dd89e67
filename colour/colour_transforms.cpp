/*
 * Builds the process-wide colour-management transforms and sends the library's error reports to a
 * replaceable log hook. WriteColorLog copies the hook out under hook_mu and calls it after the
 * lock is released, so a slow hook, or one that logs again, holds no lock. The transform set and
 * its ready flag are file-level state that is read and written only under the baton. Every
 * transform comes from Make, with the same intent and black point compensation.
 */
#include "colour/colour_transforms.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "platform/threads/mutex.h"

namespace tolvane::ColorMath {
namespace {

using colormgmt::Profile;
using colormgmt::Transform;

Mutex hook_mu;
LogHook log_hook GUARDED_BY(hook_mu);

// Guarded by the baton.
bool transforms_ready GUARDED_BY(baton) = false;
ColorTransforms transforms_made GUARDED_BY(baton);

void WriteColorLog(const std::string& line) {
  LogHook hook;
  {
    MutexLock lock(&hook_mu);
    hook = log_hook;
  }
  // An empty hook drops the line; this is the state until SetColorLogHook installs one.
  if (hook) hook(line);
}

// A built-in profile that could not be made stops the set-up with NilObjectError, unlike a
// transform the library fails to make, which is left empty.
uint32_t FormatOf(const std::unique_ptr<Profile>& profile, uint32_t bytes, const char* what) {
  if (!profile) throw NilObjectError(std::string("The ") + what + " profile could not be made.");
  return profile->FormatterForColorspace(bytes, true);
}

std::shared_ptr<Transform> Make(const Profile& in, uint32_t in_format, const Profile& out,
                                uint32_t out_format) {
  return Transform::Create(in, in_format, out, out_format, colormgmt::kIntentAbsoluteColorimetric,
                           colormgmt::kFlagBlackPointCompensation);
}

}  // namespace

void SetColorLogHook(LogHook hook) {
  MutexLock lock(&hook_mu);
  log_hook = std::move(hook);
}

std::string ColorManagementErrorLine(uint32_t code, std::string_view message) {
  return "LCMS2 Error " + std::to_string(code) + " " + std::string(message);
}

void RegisterColorManagementErrorHandler() {
  colormgmt::SetLogErrorHandler([](uint32_t code, std::string_view message) {
    WriteColorLog(ColorManagementErrorLine(code, message));
  });
}

void BuildColorTransforms(const colormgmt::Profile* cmyk, ColorTransforms& transforms) {
  std::unique_ptr<Profile> lab = Profile::CreateLab4();
  std::unique_ptr<Profile> srgb = Profile::CreateSrgb();
  // Without a CMYK profile the format stays 0 and is never used, because both CMYK transforms are
  // skipped as well.
  const uint32_t cmyk_format = cmyk ? cmyk->FormatterForColorspace(4, true) : 0;
  const uint32_t lab_format = FormatOf(lab, 8, "Lab");
  const uint32_t srgb_format = FormatOf(srgb, 8, "sRGB");

  if (cmyk) transforms.CMYKToLabTransform = Make(*cmyk, cmyk_format, *lab, lab_format);
  transforms.LabToSRGBTransform = Make(*lab, lab_format, *srgb, srgb_format);
  transforms.SRGBToLabTransform = Make(*srgb, srgb_format, *lab, lab_format);
  if (cmyk) transforms.CMYKToSRGBTransform = Make(*cmyk, cmyk_format, *srgb, srgb_format);

  // The XYZ profile is made only after the first four transforms, so its failure leaves those four
  // in `transforms`.
  std::unique_ptr<Profile> xyz = Profile::CreateXyz();
  const uint32_t xyz_format = FormatOf(xyz, 8, "XYZ");
  transforms.LabToXYZTransform = Make(*lab, lab_format, *xyz, xyz_format);
  transforms.XYZToLabTransform = Make(*xyz, xyz_format, *lab, lab_format);
}

void InitColorTransforms(const colormgmt::Profile* cmyk_profile) {
  AssertBatonHeld();
  // The flag is set before building, so a NilObjectError thrown by the build still leaves
  // ColorTransformsReady() true.
  transforms_ready = true;
  BuildColorTransforms(cmyk_profile, transforms_made);
}

bool ColorTransformsReady() {
  AssertBatonHeld();
  return transforms_ready;
}

const ColorTransforms& CurrentColorTransforms() {
  AssertBatonHeld();
  return transforms_made;
}

}  // namespace tolvane::ColorMath
