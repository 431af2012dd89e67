// Colour management: a thin owning layer over the colour-management library (profiles, pixel
// formats, transforms, and the process-wide error handler). Nothing outside this folder sees the
// library's types; handles are owned by Profile and Transform and released with them.
//
// Profile: distinct objects: safe. Shared objects: unsafe.
// Transform: immutable after construction; Apply may run on any thread.
// SetLogErrorHandler: safe from any thread: own lock.
#ifndef TOLVANE_PLATFORM_COLORMGMT_COLORMGMT_H_
#define TOLVANE_PLATFORM_COLORMGMT_COLORMGMT_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvane::colormgmt {

// Rendering intent and flag values of the library (ICC intent numbers; fixed by the library).
inline constexpr uint32_t kIntentAbsoluteColorimetric = 3;
inline constexpr uint32_t kFlagBlackPointCompensation = 0x2000;

// Receives every error the library reports: its error code and message. Called on the thread
// that ran the failing library call.
using ErrorHandler = std::function<void(uint32_t code, std::string_view message)>;

// Replaces the process-wide error handler; an empty handler drops the library's errors.
void SetLogErrorHandler(ErrorHandler handler);

class Profile {
 public:
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The built-in profiles. Each gives nullptr when the library makes nothing.
  // CIELAB, ICC version 4, with the library's default (D50) white point.
  static std::unique_ptr<Profile> CreateLab4();
  static std::unique_ptr<Profile> CreateSrgb();
  static std::unique_ptr<Profile> CreateXyz();

  // Opens an ICC profile file for reading. Raises InvalidArgumentError when the file cannot be
  // read or is no profile.
  static std::unique_ptr<Profile> OpenFile(const std::filesystem::path& path);

  // The pixel format of this profile's own colour space with `bytes_per_channel` bytes per
  // channel, floating point or integer (8 and true: doubles; 4 and true: floats). 0 when the
  // library has no such format.
  uint32_t FormatterForColorspace(uint32_t bytes_per_channel, bool floating_point) const;

  // True when the profile's device colour space is CMYK.
  bool IsCmyk() const;

 private:
  friend class Transform;
  explicit Profile(void* handle) : handle_(handle) {}

  // Constant after construction; owned.
  void* handle_;
};

class Transform {
 public:
  ~Transform();
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  // A transform from `input` pixels in `input_format` to `output` pixels in `output_format`.
  // Gives nullptr when the library makes nothing (the reason reaches the error handler). The
  // profiles may be released afterwards.
  static std::shared_ptr<Transform> Create(const Profile& input, uint32_t input_format,
                                           const Profile& output, uint32_t output_format,
                                           uint32_t intent, uint32_t flags);

  // Converts `pixel_count` pixels; the buffers must hold them in the transform's formats.
  void Apply(const void* input, void* output, uint32_t pixel_count) const;

 private:
  explicit Transform(void* handle) : handle_(handle) {}

  // Constant after construction; owned.
  void* handle_;
};

// Writes a small CMYK output profile (CMYK to CIELAB, ICC version 4) to `path`, so tests need
// no shipped profile. Raises InvalidArgumentError when it cannot be written.
void WriteCmykProfileForTesting(const std::filesystem::path& path);

}  // namespace tolvane::colormgmt

#endif  // TOLVANE_PLATFORM_COLORMGMT_COLORMGMT_H_
