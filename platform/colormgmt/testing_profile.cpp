// A made-up CMYK printing condition for tests: each ink darkens and tints the paper white by a
// fixed amount. Nothing in the server reads it.
#include <lcms2.h>

#include <algorithm>
#include <memory>

#include "platform/colormgmt/colormgmt.h"
#include "platform/errors/errors.h"

namespace tolvane::colormgmt {
namespace {

// Maps one grid point (C, M, Y, K as 16-bit values, 65535 for full ink) to encoded Lab. Paper with
// no ink is L* 95, a* 0, b* 0. Full cyan alone gives L* 47.5, a* −40, b* −45. Each ink scales L*
// by its own factor. Returning nonzero lets the sampling go on to the next point.
int SampleCmyk(const cmsUInt16Number in[], cmsUInt16Number out[], void* /*cargo*/) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  cmsCIELab lab;
  lab.L = 95.0 * (1 - 0.5 * c) * (1 - 0.5 * m) * (1 - 0.2 * y) * (1 - 0.85 * k);
  lab.a = std::clamp(-40.0 * c + 60.0 * m - 5.0 * y, -128.0, 127.0);
  lab.b = std::clamp(-45.0 * c - 5.0 * m + 80.0 * y, -128.0, 127.0);
  cmsFloat2LabEncoded(out, &lab);
  return 1;
}

// Deleter for the unique_ptr below, so the placeholder profile is closed on every exit, including
// the throws.
struct ProfileCloser {
  void operator()(void* h) const { cmsCloseProfile(h); }
};

}  // namespace

void WriteCmykProfileForTesting(const std::filesystem::path& path) {
  std::unique_ptr<void, ProfileCloser> profile(cmsCreateProfilePlaceholder(nullptr));
  if (!profile) throw InvalidArgumentError("Cannot make a test profile");
  cmsHPROFILE h = profile.get();
  // Version 4.3 is set so the profile is a version 4 profile, as the A-to-B layout below is built
  // for.
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);

  // The version 4 A-to-B form needs curves on both sides of the grid.
  cmsStage* stages[] = {cmsStageAllocToneCurves(nullptr, 4, nullptr),
                        cmsStageAllocCLut16bit(nullptr, 5, 4, 3, nullptr),
                        cmsStageAllocToneCurves(nullptr, 3, nullptr)};
  // Four input channels to three (Lab). The grid has 5 points per channel, 5^4 = 625 samples.
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  bool ok = lut != nullptr && stages[0] != nullptr && stages[1] != nullptr &&
            stages[2] != nullptr && cmsStageSampleCLut16bit(stages[1], &SampleCmyk, nullptr, 0);
  // Stages not yet inserted belong to no pipeline and are freed one by one. Once inserted, the
  // pipeline owns them and frees them with itself.
  if (!ok) {
    for (cmsStage* stage : stages) {
      if (stage != nullptr) cmsStageFree(stage);
    }
  } else {
    for (cmsStage* stage : stages) cmsPipelineInsertStage(lut, cmsAT_END, stage);
  }
  // The A-to-B0 table and a D50 media white are the tags written before the profile is saved.
  ok = ok && cmsWriteTag(h, cmsSigAToB0Tag, lut) &&
       cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) &&
       cmsSaveProfileToFile(h, path.c_str());
  // The profile keeps its own copy of the tag written above, so the pipeline is freed here whether
  // or not writing succeeded.
  if (lut != nullptr) cmsPipelineFree(lut);
  if (!ok) throw InvalidArgumentError("Cannot write test profile " + path.string());
}

}  // namespace tolvane::colormgmt
