#include "colour/cm_spectral.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "colour/color_math.h"
#include "colour/densities.h"
#include "colour/xyz_to_lab.h"
#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "tristimulus/spectral_to_xyz.h"

namespace tolvane {
namespace {

std::vector<double> Flat(double value, size_t n = 36) { return std::vector<double>(n, value); }

// A smooth, coloured reflectance curve (a broad bump in the green).
std::vector<double> Greenish() {
  std::vector<double> r;
  for (int i = 0; i < 36; ++i) r.push_back(0.05 + 0.6 * std::exp(-std::pow((i - 14) / 6.0, 2)));
  return r;
}

TEST(cmSpectral, ThirtySixValuesAreCopiedWithTheirDensities) {
  std::vector<double> values = Flat(0.5);
  cmSpectral s(values, "M1");
  values[0] = 9;
  EXPECT_EQ(s.GetCoordinates(), Flat(0.5));
  EXPECT_EQ(s.ColorSpace(), "Spectral");
  EXPECT_EQ(s.MeasurementMode, "M1");
  ASSERT_NE(s.DensityE(), nullptr);
  ASSERT_NE(s.DensityT(), nullptr);
  // A flat 0.5 has every density log10(2).
  for (const auto& d : {s.DensityE(), s.DensityT()}) {
    for (double v : d->GetCoordinates()) EXPECT_NEAR(v, 0.30103, 1e-5);
    EXPECT_EQ(d->Channel, "V");
  }
}

TEST(cmSpectral, DensitiesAgreeWithTheDensityMaths) {
  const std::vector<double> r = Greenish();
  cmSpectral s(r, "M0");
  double C, M, Y, V, Ct, Mt, Yt, unused;
  ColorMath::SpectralToStatusEDensity(r, C, M, Y);
  ColorMath::SpectralToStatusTDensity(r, Ct, Mt, Yt);
  ColorMath::SpectralToVisualDensity(r, V);
  EXPECT_EQ(s.DensityE()->GetCoordinates(), (std::vector<double>{C, M, Y, V}));
  EXPECT_EQ(s.DensityT()->GetCoordinates(), (std::vector<double>{Ct, Mt, Yt, V}));
  EXPECT_EQ(s.DensityE()->Channel, ColorMath::DominantDensityChannel(V, C, M, Y, unused, ""));
}

TEST(cmSpectral, DensitiesAreComputedWhenFirstAskedAndKeptUntilReplaced) {
  cmSpectral s(Greenish(), "M0");
  const std::shared_ptr<cmDensity> e = s.DensityE();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(s.DensityE(), e);  // the same object for every later reader
  EXPECT_EQ(s.getDensity("E"), e);

  // Replacing one set leaves the other as the spectrum gives it.
  s.SetDensityE(nullptr);
  EXPECT_EQ(s.DensityE(), nullptr);
  ASSERT_NE(s.DensityT(), nullptr);
  const std::shared_ptr<cmDensity> t = s.DensityT();
  EXPECT_EQ(t->GetCoordinates(), cmSpectral(Greenish(), "M0").DensityT()->GetCoordinates());

  // Values of another count change nothing; a new spectrum brings new densities.
  s.Constructor(Flat(0.5, 3), "M1");
  EXPECT_EQ(s.DensityE(), nullptr);
  EXPECT_EQ(s.DensityT(), t);
  s.Constructor(Flat(0.5), "M1");
  ASSERT_NE(s.DensityE(), nullptr);
  EXPECT_NE(s.DensityT(), t);
  for (const auto& d : {s.DensityE(), s.DensityT()}) {
    for (double v : d->GetCoordinates()) EXPECT_NEAR(v, 0.30103, 1e-5);  // log10(2)
  }

  // The number-list constructor always takes the densities from the spectrum it leaves, and
  // BuildDensityFromSpectral recomputes a set that was replaced.
  auto custom = std::make_shared<cmDensity>(1, 2, 3, 4, "C");
  s.SetDensityE(custom);
  s.Constructor(std::string_view("1 2 3"), "M1");
  EXPECT_EQ(s.GetCoordinates(), Flat(0.5));
  ASSERT_NE(s.DensityE(), custom);
  EXPECT_NEAR(s.DensityE()->V(), 0.30103, 1e-5);
  s.SetDensityT(custom);
  s.BuildDensityFromSpectral();
  ASSERT_NE(s.DensityT(), custom);
  EXPECT_NEAR(s.DensityT()->V(), 0.30103, 1e-5);
}

TEST(cmSpectral, SharedColourFillsItsDensitiesWithoutYielding) {
  // The first reader of a shared colour fills its densities under the baton. A holder waiting
  // meanwhile must not run in between, or it could see a set half made or make a second one.
  cmSpectral shared(Greenish(), "M0");
  std::atomic<bool> other_ran{false};
  BatonHolder baton;
  std::thread other([&] {
    BatonHolder inner;
    other_ran = true;
  });
  while (Baton::Global().WaitingForTesting() < 1) std::this_thread::yield();
  const std::shared_ptr<cmDensity> e = shared.DensityE();
  const std::shared_ptr<cmDensity> t = shared.DensityT();
  EXPECT_FALSE(other_ran);
  {
    BatonReleaser let_other_finish;
    other.join();
  }
  EXPECT_TRUE(other_ran);
  EXPECT_EQ(shared.DensityE(), e);
  EXPECT_EQ(shared.DensityT(), t);
}

TEST(cmSpectral, ThirtyOneValuesAreWidenedByRepeatingTheEnds) {
  std::vector<double> values;
  for (int i = 1; i <= 31; ++i) values.push_back(i);
  std::vector<double> expected = {1, 1};
  expected.insert(expected.end(), values.begin(), values.end());
  expected.insert(expected.end(), {31, 31, 31});
  EXPECT_EQ(cmSpectral(values, "M0").GetCoordinates(), expected);
  EXPECT_EQ(cmSpectral::NormalizeSpectral(values), expected);
  EXPECT_EQ(cmSpectral::NormalizeSpectral(Flat(0.25)), Flat(0.25));
  EXPECT_EQ(cmSpectral::NormalizeSpectral(Flat(0.25, 5)), Flat(0));
}

TEST(cmSpectral, OtherCountsLeaveNoSpectrum) {
  for (size_t n : {0u, 30u, 32u, 35u, 37u}) {
    cmSpectral from_values(Flat(0.5, n), "M2");
    EXPECT_EQ(from_values.ChannelCount(), 0) << n;
    EXPECT_EQ(from_values.ColorSpace(), "") << n;
    EXPECT_EQ(from_values.MeasurementMode, "M2") << n;
    EXPECT_EQ(from_values.DensityE(), nullptr) << n;

    // The text constructor computes densities once more, from the empty spectrum.
    cmSpectral from_text(ColorMath::DoublesToString(Flat(0.5, n)), "M2");
    EXPECT_EQ(from_text.ChannelCount(), 0) << n;
    ASSERT_NE(from_text.DensityE(), nullptr) << n;
    ASSERT_NE(from_text.DensityT(), nullptr) << n;
    EXPECT_EQ(from_text.DensityE()->GetCoordinates(), Flat(kNoValue, 4)) << n;
    EXPECT_EQ(from_text.DensityT()->Channel, "-") << n;
  }
}

TEST(cmSpectral, ToLabAgreesWithTheTristimulusMaths) {
  const std::vector<double> r = Greenish();
  cmSpectral s(r, "M0");
  struct Case {
    const char* ill;
    const char* obs;
  } cases[] = {{"D50", "2"}, {"D65", "10"}, {"F10", "2"}, {"A", "10"}};
  for (const Case& c : cases) {
    double X, Y, Z, L, a, b;
    ColorMath::SpectralToXYZ(r, X, Y, Z, c.ill, c.obs);
    ColorMath::XYZToLab(X, Y, Z, L, a, b, c.ill, c.obs);
    const auto lab = s.ToLab(c.ill, c.obs);
    EXPECT_EQ(lab->GetCoordinates(), (std::vector<double>{L, a, b})) << c.ill << "/" << c.obs;
    EXPECT_EQ(lab->Illuminant(), c.ill);
    EXPECT_EQ(lab->Observer(), c.obs);
  }
  // The tables and white points are independent data; a perfect white lands near L* 100.
  const auto white = cmSpectral(Flat(1), "M0").ToLab("D50", "2");
  EXPECT_NEAR(white->L(), 100, 0.5);
  EXPECT_NEAR(white->a(), 0, 0.5);
  EXPECT_NEAR(white->b(), 0, 0.5);
}

TEST(cmSpectral, ToLabResolvesEmptyNamesAndCachesPerPairIgnoringCase) {
  cmSpectral s(Greenish(), "M3");
  s.DefaultIll = "D65";
  const auto first = s.ToLab("", "");
  EXPECT_EQ(first->Illuminant(), "D65");
  EXPECT_EQ(first->Observer(), "2");
  EXPECT_EQ(first->MeasurementMode, "M3");
  EXPECT_EQ(s.ToLab("d65", "2"), first);  // same object, still reading "D65"
  EXPECT_EQ(first->Illuminant(), "D65");

  // Later changes do not reach cached values.
  s.MeasurementMode = "M1";
  s.DefaultIll = "A";
  EXPECT_EQ(s.ToLab("D65", "2")->MeasurementMode, "M3");
  EXPECT_EQ(s.ToLab("", "")->Illuminant(), "A");

  cmSpectral plain(Greenish(), "M0");
  EXPECT_EQ(plain.ToLab("", "")->Illuminant(), "D50");
  EXPECT_NE(plain.ToLab("D50", "10"), plain.ToLab("D50", "2"));
}

TEST(cmSpectral, SharedColourFillsItsCacheSafelyAcrossYields) {
  // Two requests share a library colour under the baton. The second waits, so the first
  // conversion's yield lets it run a ToLab of the same pair in between. Whichever way the
  // threads meet, both get equal values and later callers get the object stored last.
  cmSpectral shared(Greenish(), "M0");
  std::shared_ptr<CMLab> first, second;
  std::thread first_request([&] {
    BatonHolder baton;
    std::thread second_request([&] {
      BatonHolder inner;
      second = shared.ToLab("D50", "2");
    });
    while (Baton::Global().WaitingForTesting() < 1) std::this_thread::yield();
    first = shared.ToLab("D50", "2");
    BatonReleaser let_second_finish;
    second_request.join();
  });
  first_request.join();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->GetCoordinates(), second->GetCoordinates());
  const std::shared_ptr<CMLab> later = shared.ToLab("d50", "2");
  EXPECT_TRUE(later == first || later == second);
  EXPECT_EQ(shared.ToLab("D50", "2"), later);
}

TEST(cmSpectral, ToLabFailureForAPairWithoutTablesCachesNothing) {
  cmSpectral s(Greenish(), "M0");
  for (const char* ill : {"B", "ID65", "D65 ", "E"}) {
    EXPECT_THROW(s.ToLab(ill, "2"), OutOfBoundsError) << ill;
  }
  EXPECT_THROW(s.ToLab("D50", "02"), OutOfBoundsError);
  EXPECT_NO_THROW(s.ToLab("D50", "2"));
}

TEST(cmSpectral, ToLabWithoutSpectrumGivesMissingValues) {
  cmSpectral empty(Flat(0.5, 3), "M0");
  const auto lab = empty.ToLab("D50", "2");
  EXPECT_EQ(lab->GetCoordinates(), Flat(kNoValue, 3));
  // An illuminant without white point leaves the starting zeros.
  EXPECT_EQ(empty.ToLab("E", "2")->GetCoordinates(), Flat(0, 3));
  EXPECT_EQ(empty.ToLab("D50", "2"), lab);
}

TEST(cmSpectral, SmallQueries) {
  std::vector<double> r;
  for (int i = 0; i < 36; ++i) r.push_back(i / 100.0);
  cmSpectral s(r, "M0");
  // Hand-derived from the 10 nm grid: the step at or below nm, -1 outside.
  const std::pair<int64_t, double> nm_cases[] = {{380, 0},    {385, 0},    {389, 0},
                                                 {390, 0.01}, {730, 0.35}, {379, -1},
                                                 {731, -1},   {-5000, -1}, {INT64_MAX, -1}};
  for (const auto& [nm, value] : nm_cases) EXPECT_EQ(s.getNM(nm), value) << nm;
  EXPECT_EQ(cmSpectral().getNM(500), -1);

  EXPECT_EQ(s.maxRefl(), 0.35);
  EXPECT_EQ(cmSpectral().maxRefl(), -100);
  EXPECT_EQ(cmSpectral(Flat(-150), "M0").maxRefl(), -100);

  const std::pair<double, bool> temperatures[] = {
      {-2048, false},  {-2047.6, false}, {-2047.5, false}, {NAN, false},
      {-2047.4, true}, {-2048.5, true},  {0, true},        {25, true}};
  for (const auto& [t, given] : temperatures) {
    s.MeasurementTemperature = t;
    s.ReferenceTemperature = t;
    EXPECT_EQ(s.hasMeasurementTemperature(), given) << t;
    EXPECT_EQ(s.hasReferenceTemperature(), given) << t;
  }

  EXPECT_EQ(s.getDensity("e"), s.DensityE());
  EXPECT_EQ(s.getDensity(""), s.DensityT());
  EXPECT_EQ(s.getDensity("T"), s.DensityT());
}

TEST(cmSpectral, SplineRunsThroughTheSpectrum) {
  const std::vector<double> r = Greenish();
  const CubicSpline spline = cmSpectral(r, "M0").toSpline();
  for (int i = 0; i < 36; ++i) EXPECT_NEAR(spline.Evaluate(380 + 10 * i), r[i], 1e-12) << i;
  const CubicSpline flat = cmSpectral().toSpline();
  EXPECT_EQ(flat.Y(), Flat(0));
  EXPECT_EQ(flat.X().front(), 380);
  EXPECT_EQ(flat.X().back(), 730);
}

TEST(cmSpectral, CopyIsANewColourWithoutIdentityDefaultsOrCache) {
  cmSpectral s(Greenish(), "M2");
  s.name = "n";
  s.GUID = "g";
  s.Comment = "c";
  s.DeviceName = "dev";
  s.DeviceSN = "sn";
  s.Created = DateTime{2024, 9, 20, 1, 2, 3};
  s.aperture = QELCM::apertures::kZero;
  s.calibrationStatus = TOLVA::CalibrationStatuses::kMinusOne;
  s.DefaultIll = "D65";
  s.DefaultObs = "10";
  s.MeasurementTemperature = 23.5;
  s.ReferenceTemperature = 20;
  s.interfacetype = "usb";
  s.DRMProtected = true;
  s.DensityE()->name = "e";
  const auto cached = s.ToLab("D50", "2");

  const auto copy = s.Copy();
  EXPECT_EQ(copy->GetCoordinates(), s.GetCoordinates());
  EXPECT_EQ(copy->MeasurementMode, "M2");
  EXPECT_EQ(copy->name, "n");
  EXPECT_EQ(copy->DeviceName, "dev");
  EXPECT_EQ(copy->DeviceSN, "sn");
  EXPECT_EQ(copy->Created, s.Created);
  EXPECT_EQ(copy->aperture, QELCM::apertures::kZero);
  EXPECT_EQ(copy->calibrationStatus, TOLVA::CalibrationStatuses::kMinusOne);
  EXPECT_EQ(copy->MeasurementTemperature, 23.5);
  EXPECT_EQ(copy->ReferenceTemperature, 20);
  EXPECT_EQ(copy->interfacetype, "usb");
  EXPECT_TRUE(copy->DRMProtected);
  EXPECT_EQ(copy->GUID, "");
  EXPECT_EQ(copy->Comment, "");
  EXPECT_EQ(copy->DefaultIll, "");
  EXPECT_EQ(copy->DefaultObs, "");
  // Densities are copied as separate objects (the copy carries the density's own name).
  ASSERT_NE(copy->DensityE(), s.DensityE());
  EXPECT_EQ(copy->DensityE()->GetCoordinates(), s.DensityE()->GetCoordinates());
  EXPECT_EQ(copy->DensityE()->name, "e");
  EXPECT_NE(copy->DensityT(), s.DensityT());
  // Its cache starts empty.
  const auto fresh = copy->ToLab("D50", "2");
  EXPECT_NE(fresh, cached);
  EXPECT_EQ(fresh->GetCoordinates(), cached->GetCoordinates());
}

TEST(cmSpectral, CopyCarriesEachDensitySetAsItStands) {
  // Whatever state the source's sets are in, the copy's sets are what the source's are (as
  // separate objects), except that a set of none leaves the copy the one its spectrum gives.
  const std::vector<double> computed_e = cmSpectral(Greenish(), "M0").DensityE()->GetCoordinates();
  const std::vector<double> custom = {1, 2, 3, 4};
  struct Case {
    const char* state;
    std::function<void(cmSpectral&)> prepare;
    std::vector<double> expected_e;  // empty: none
  } cases[] = {
      {"never asked", [](cmSpectral&) {}, computed_e},
      {"asked", [](cmSpectral& s) { s.DensityE(); }, computed_e},
      {"replaced",
       [](cmSpectral& s) { s.SetDensityE(std::make_shared<cmDensity>(1, 2, 3, 4, "C")); }, custom},
      {"set to none", [](cmSpectral& s) { s.SetDensityE(nullptr); }, computed_e},
  };
  for (const Case& c : cases) {
    cmSpectral s(Greenish(), "M0");
    c.prepare(s);
    const auto copy = s.Copy();
    const std::shared_ptr<cmDensity> e = copy->DensityE();
    ASSERT_NE(e, nullptr) << c.state;
    EXPECT_NE(e, s.DensityE()) << c.state;
    EXPECT_EQ(e->GetCoordinates(), c.expected_e) << c.state;
    EXPECT_EQ(copy->DensityT()->GetCoordinates(), s.DensityT()->GetCoordinates()) << c.state;
  }

  // A colour without spectrum from a number list has densities of kNoValue; so has its copy.
  cmSpectral from_text(std::string_view("1 2 3"), "M0");
  const auto copy = from_text.Copy();
  ASSERT_NE(copy->DensityE(), nullptr);
  EXPECT_EQ(copy->DensityE()->GetCoordinates(), Flat(kNoValue, 4));
  EXPECT_EQ(copy->DensityT()->Channel, "-");
  // One from values of another count has none, and so has its copy.
  EXPECT_EQ(cmSpectral(Flat(0.5, 3), "M0").Copy()->DensityE(), nullptr);
}

}  // namespace
}  // namespace tolvane
