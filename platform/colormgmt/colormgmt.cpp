/*
 * Wraps Little CMS so that the rest of the code sees only Profile, Transform and an error
 * callback. Profiles and transforms own their library handles and release them in their
 * destructors. Factory failures give nullptr, except when a profile file cannot be opened, which
 * throws. The library's single log handler always points at ForwardError, which calls whatever
 * ErrorHandler was stored last, under a mutex.
 */
#include "platform/colormgmt/colormgmt.h"

#include <lcms2.h>

#include <string>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/threads/mutex.h"

namespace tolvane::colormgmt {

// Ties the header's constants to the library's values, so callers need not include lcms2.
static_assert(kIntentAbsoluteColorimetric == INTENT_ABSOLUTE_COLORIMETRIC);
static_assert(kFlagBlackPointCompensation == cmsFLAGS_BLACKPOINTCOMPENSATION);

namespace {

// The library keeps one handler per process; ours forwards to whatever was set last.
Mutex handler_mu;
// Written by SetLogErrorHandler and read by ForwardError, possibly on different threads.
ErrorHandler handler GUARDED_BY(handler_mu);

void ForwardError(cmsContext /*context*/, cmsUInt32Number code, const char* text) {
  ErrorHandler current;
  {
    MutexLock lock(&handler_mu);
    // The handler is copied under the lock, so a handler replaced meanwhile stays alive while it
    // runs.
    current = handler;
  }
  // Called outside the lock so that a handler may itself touch the library.
  if (current) current(code, text == nullptr ? std::string_view() : std::string_view(text));
}

}  // namespace

void SetLogErrorHandler(ErrorHandler new_handler) {
  {
    MutexLock lock(&handler_mu);
    handler = std::move(new_handler);
  }
  // Re-registering on every call is harmless; the stored handler decides what happens, and an
  // empty one makes ForwardError do nothing.
  cmsSetLogErrorHandler(&ForwardError);
}

Profile::~Profile() { cmsCloseProfile(handle_); }

std::unique_ptr<Profile> Profile::CreateLab4() {
  cmsHPROFILE h = cmsCreateLab4Profile(nullptr);
  // Ownership of a non-null handle passes to the Profile, whose destructor closes it.
  return h == nullptr ? nullptr : std::unique_ptr<Profile>(new Profile(h));
}

std::unique_ptr<Profile> Profile::CreateSrgb() {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  return h == nullptr ? nullptr : std::unique_ptr<Profile>(new Profile(h));
}

std::unique_ptr<Profile> Profile::CreateXyz() {
  cmsHPROFILE h = cmsCreateXYZProfile();
  return h == nullptr ? nullptr : std::unique_ptr<Profile>(new Profile(h));
}

std::unique_ptr<Profile> Profile::OpenFile(const std::filesystem::path& path) {
  cmsHPROFILE h = cmsOpenProfileFromFile(path.c_str(), "r");
  // The library also reports the failure to the log handler before this throws.
  if (h == nullptr) throw InvalidArgumentError("Cannot open colour profile " + path.string());
  return std::unique_ptr<Profile>(new Profile(h));
}

uint32_t Profile::FormatterForColorspace(uint32_t bytes_per_channel, bool floating_point) const {
  return cmsFormatterForColorspaceOfProfile(handle_, bytes_per_channel, floating_point);
}

bool Profile::IsCmyk() const { return cmsGetColorSpace(handle_) == cmsSigCmykData; }

Transform::~Transform() { cmsDeleteTransform(handle_); }

std::shared_ptr<Transform> Transform::Create(const Profile& input, uint32_t input_format,
                                             const Profile& output, uint32_t output_format,
                                             uint32_t intent, uint32_t flags) {
  cmsHTRANSFORM h =
      cmsCreateTransform(input.handle_, input_format, output.handle_, output_format, intent, flags);
  // Held by shared_ptr so that one transform can be shared by several users.
  return h == nullptr ? nullptr : std::shared_ptr<Transform>(new Transform(h));
}

void Transform::Apply(const void* input, void* output, uint32_t pixel_count) const {
  cmsDoTransform(handle_, input, output, pixel_count);
}

}  // namespace tolvane::colormgmt
