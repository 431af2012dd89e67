/*
 * Checks the compiled weighting tables against outside figures. It covers one table entry for
 * entry, every table's column sums, the exact set of negative entries, the zero count and
 * extremes, the generating CSV, and the name lookup. Table looks a pair up through
 * FindWeightingTable; on a miss it records a failure and returns a zero-weight table, so the test
 * keeps running instead of dereferencing null. Column picks one channel's 36 weights by letter.
 */
#include "tristimulus/weighting_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

namespace tolvane {
namespace {

const WeightingTable& Table(std::string_view illuminant, std::string_view observer) {
  const WeightingTable* table = FindWeightingTable(illuminant, observer);
  EXPECT_NE(table, nullptr) << illuminant << "/" << observer;
  // Static, so the returned reference outlives the call. A missing pair then shows up as value
  // mismatches after its EXPECT_NE failure.
  static const WeightingTable kEmpty{};
  return table ? *table : kEmpty;
}

// Any letter other than 'X' or 'Y' selects Z.
const std::array<double, kWavelengthCount>& Column(const WeightingTable& table, char channel) {
  return channel == 'X' ? table.X : channel == 'Y' ? table.Y : table.Z;
}

// The default table as published, entry for entry.
TEST(WeightingTablesTest, D50TwoDegreeAsPublished) {
  const struct {
    int nm;
    double x, y, z;
  } rows[] = {
      {380, 0.003, 0.000, 0.013},  {390, 0.012, 0.000, 0.057},  {400, 0.060, 0.002, 0.285},
      {410, 0.234, 0.006, 1.113},  {420, 0.775, 0.023, 3.723},  {430, 1.610, 0.066, 7.862},
      {440, 2.453, 0.162, 12.309}, {450, 2.777, 0.313, 14.647}, {460, 2.500, 0.514, 14.346},
      {470, 1.717, 0.798, 11.299}, {480, 0.861, 1.239, 7.309},  {490, 0.283, 1.839, 4.128},
      {500, 0.040, 2.948, 2.466},  {510, 0.088, 4.632, 1.447},  {520, 0.593, 6.587, 0.736},
      {530, 1.590, 8.308, 0.401},  {540, 2.799, 9.197, 0.196},  {550, 4.207, 9.650, 0.085},
      {560, 5.657, 9.471, 0.037},  {570, 7.132, 8.902, 0.020},  {580, 8.540, 8.112, 0.015},
      {590, 9.255, 6.829, 0.010},  {600, 9.835, 5.838, 0.007},  {610, 9.469, 4.753, 0.004},
      {620, 8.009, 3.573, 0.002},  {630, 5.926, 2.443, 0.001},  {640, 4.171, 1.629, 0.000},
      {650, 2.609, 0.984, 0.000},  {660, 1.541, 0.570, 0.000},  {670, 0.855, 0.313, 0.000},
      {680, 0.434, 0.158, 0.000},  {690, 0.194, 0.070, 0.000},  {700, 0.097, 0.035, 0.000},
      {710, 0.050, 0.018, 0.000},  {720, 0.022, 0.008, 0.000},  {730, 0.012, 0.004, 0.000},
  };
  const WeightingTable& table = Table("D50", "2");
  // Checks the literal itself first: 36 rows, the i-th at 380 + 10 * i nm. A skipped or doubled
  // row then stops the test instead of shifting every later comparison.
  ASSERT_EQ(std::size(rows), kWavelengthCount);
  for (size_t i = 0; i < kWavelengthCount; ++i) {
    ASSERT_EQ(rows[i].nm, 380 + 10 * static_cast<int>(i));
    // Exact equality: each compiled entry must be the same double as its three-decimal literal.
    EXPECT_EQ(table.X[i], rows[i].x) << rows[i].nm;
    EXPECT_EQ(table.Y[i], rows[i].y) << rows[i].nm;
    EXPECT_EQ(table.Z[i], rows[i].z) << rows[i].nm;
  }
}

// Published column sums. The 22 tables taken over or reproduced exactly match to the rounding
// of a sum of three-decimal entries; the 13 reconstructed from the CIE data (C, D50/10, D55,
// D75, F2, F7, F11) are off by the residuals measured when they were computed.
TEST(WeightingTablesTest, ColumnSumsMatchThePublishedSums) {
  // Half a unit in the third decimal, the rounding a published three-decimal sum can carry.
  constexpr double kExact = 0.0005;
  const struct {
    const char* illuminant;
    const char* observer;
    double x, y, z;
    double residual;
  } sums[] = {
      {"F1", "2", 92.869, 100.003, 103.778, 0},      {"F1", "10", 94.818, 99.998, 103.253, 0},
      {"F2", "2", 99.185, 100.002, 67.391, 0.003},   {"F2", "10", 103.280, 100.001, 69.023, 0.003},
      {"F3", "2", 103.798, 99.998, 49.933, 0},       {"F3", "10", 109.009, 100.000, 52.002, 0},
      {"F4", "2", 109.199, 99.997, 38.881, 0},       {"F4", "10", 115.010, 99.995, 40.999, 0},
      {"F5", "2", 90.903, 99.996, 98.819, 0},        {"F5", "10", 93.389, 100.000, 98.691, 0},
      {"F6", "2", 97.340, 99.998, 60.261, 0},        {"F6", "10", 102.179, 99.999, 62.106, 0},
      {"F7", "2", 95.041, 99.998, 108.748, 0.003},   {"F7", "10", 95.792, 100.001, 107.688, 0.003},
      {"F8", "2", 96.430, 99.998, 82.421, 0},        {"F8", "10", 97.116, 99.997, 81.183, 0},
      {"F9", "2", 100.377, 99.999, 67.947, 0},       {"F9", "10", 102.121, 100.002, 67.863, 0},
      {"F10", "2", 96.388, 100.001, 82.356, 0},      {"F10", "10", 98.958, 100.002, 83.287, 0},
      {"F11", "2", 100.964, 100.002, 64.358, 0.007}, {"F11", "10", 103.866, 100.000, 65.629, 0.021},
      {"F12", "2", 108.122, 99.994, 39.289, 0},      {"F12", "10", 111.483, 99.998, 40.375, 0},
      {"A", "2", 109.821, 99.990, 35.583, 0},        {"A", "10", 111.126, 99.992, 35.203, 0},
      {"C", "2", 98.066, 99.998, 118.226, 0.003},    {"C", "10", 97.282, 100.001, 116.147, 0.003},
      {"D50", "2", 96.410, 99.994, 82.518, 0},       {"D50", "10", 96.714, 99.996, 81.429, 0.003},
      {"D55", "2", 95.666, 99.996, 92.144, 0.003},   {"D55", "10", 95.793, 100.000, 90.926, 0.003},
      {"D65", "2", 95.039, 99.996, 108.871, 0},      {"D65", "10", 94.804, 99.998, 107.307, 0},
      {"D75", "2", 94.957, 99.996, 122.621, 0.003},  {"D75", "10", 94.409, 99.996, 120.641, 0.003},
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& s : sums) {
    const WeightingTable& table = Table(s.illuminant, s.observer);
    // Summed with += in index order. Only closeness to the published figure is asked here.
    double x = 0, y = 0, z = 0;
    for (size_t i = 0; i < kWavelengthCount; ++i) {
      x += table.X[i];
      y += table.Y[i];
      z += table.Z[i];
    }
    // Worked example: F11/10 allows 0.0005 + 0.021 = 0.0215, so its Z sum may lie anywhere from
    // 65.6075 to 65.6505.
    const double tolerance = kExact + s.residual;
    EXPECT_NEAR(x, s.x, tolerance) << s.illuminant << "/" << s.observer;
    EXPECT_NEAR(y, s.y, tolerance) << s.illuminant << "/" << s.observer;
    EXPECT_NEAR(z, s.z, tolerance) << s.illuminant << "/" << s.observer;
    seen.emplace(s.illuminant, s.observer);
  }
  // The list has 36 pairs, one per table. A compiled table with no published sums fails here, and
  // a listed pair with no table fails inside Table.
  for (const WeightingTable& table : kWeightingTables)
    EXPECT_TRUE(seen.count({std::string(table.illuminant), std::string(table.observer)}))
        << table.illuminant << "/" << table.observer << " has no published sums";
}

// Every negative entry as published ("channel nm: value; ..."); every other entry is >= 0.
TEST(WeightingTablesTest, NegativeEntriesAreExactlyThePublishedOnes) {
  const struct {
    const char* illuminant;
    const char* observer;
    const char* entries;
  } published[] = {
      {"F1", "10", "Z 380: -0.001; X 390: -0.009; Y 390: -0.001; Z 390: -0.043; Z 560: -0.001"},
      {"F2", "2", "X 390: -0.001; Z 390: -0.006"},
      {"F2", "10", "Z 380: -0.001; X 390: -0.009; Y 390: -0.001; Z 390: -0.041; Z 560: -0.001"},
      {"F3", "2", "X 390: -0.003; Z 390: -0.013; Y 420: -0.003"},
      {"F3", "10", "X 390: -0.009; Y 390: -0.001; Z 390: -0.042"},
      {"F4", "2", "X 390: -0.004; Z 390: -0.018; X 420: -0.048; Y 420: -0.006; Z 420: -0.256"},
      {"F4", "10", "X 390: -0.010; Y 390: -0.001; Z 390: -0.044; Y 420: -0.007; Z 420: -0.046"},
      {"F5", "10", "Z 380: -0.001; X 390: -0.009; Y 390: -0.001; Z 390: -0.041; Z 560: -0.001"},
      {"F6", "2", "X 390: -0.002; Z 390: -0.007"},
      {"F6", "10", "X 390: -0.009; Y 390: -0.001; Z 390: -0.040"},
      {"F7", "10", "Z 380: -0.001; X 390: -0.007; Y 390: -0.001; Z 390: -0.034; Z 560: -0.002"},
      {"F8", "10", "X 390: -0.007; Y 390: -0.001; Z 390: -0.031; Z 560: -0.002"},
      {"F9", "2", "X 390: -0.001; Z 390: -0.007; Y 420: -0.003"},
      {"F9", "10", "X 390: -0.008; Y 390: -0.001; Z 390: -0.035; Z 560: -0.002"},
      {"F10", "2", "X 390: -0.004; Z 390: -0.019; X 530: -0.076; Z 560: -0.005"},
      {"F10", "10", "X 390: -0.009; Y 390: -0.001; Z 390: -0.040; X 530: -0.038; Z 560: -0.010"},
      {"F11", "2",
       "X 390: -0.005; Z 390: -0.022; Y 420: -0.004; X 520: -0.012; X 530: -0.155; "
       "Z 560: -0.007"},
      {"F11", "10", "X 390: -0.010; Y 390: -0.001; Z 390: -0.044; X 530: -0.145; Z 560: -0.010"},
      {"F12", "2",
       "X 390: -0.005; Z 390: -0.022; X 420: -0.101; Y 420: -0.007; Z 420: -0.513; "
       "X 520: -0.018; X 530: -0.138; Z 560: -0.005"},
      {"F12", "10",
       "X 390: -0.010; Y 390: -0.001; Z 390: -0.044; X 420: -0.076; Y 420: -0.015; "
       "Z 420: -0.415; X 520: -0.010; X 530: -0.130; Z 560: -0.009"},
      {"C", "10", "Z 380: -0.002"},
      {"D50", "10", "Z 380: -0.002"},
      {"D55", "10", "Z 380: -0.002"},
      {"D65", "10", "Z 380: -0.002"},
      {"D75", "10", "Z 380: -0.002"},
  };
  // (illuminant, observer, channel, nm) of every published negative entry.
  std::set<std::tuple<std::string, std::string, char, int>> listed;
  // Each entry reads like "X 390: -0.009": the channel letter, the wavelength, the colon, then the
  // value.
  for (const auto& p : published) {
    const WeightingTable& table = Table(p.illuminant, p.observer);
    std::istringstream in(p.entries);
    char channel;
    int nm;
    char colon;
    double value;
    // Extraction fails at the end of the string, which ends the loop; a malformed list ends it
    // early too.
    while (in >> channel >> nm >> colon >> value) {
      // 390 nm maps to index 1 and 420 nm to index 4.
      const size_t i = static_cast<size_t>((nm - 380) / 10);
      EXPECT_EQ(Column(table, channel)[i], value)
          << p.illuminant << "/" << p.observer << " " << channel << " " << nm;
      listed.emplace(p.illuminant, p.observer, channel, nm);
      in >> std::ws;
      // Skips the whitespace and at most one ';' between entries, so the next read starts at a
      // channel letter.
      if (in.peek() == ';') in.get();
    }
  }
  // Second pass: any negative entry not listed fails. Together with the value checks above, the
  // negatives are exactly the listed ones, no more and no fewer.
  for (const WeightingTable& table : kWeightingTables) {
    for (char channel : {'X', 'Y', 'Z'}) {
      for (size_t i = 0; i < kWavelengthCount; ++i) {
        if (Column(table, channel)[i] >= 0) continue;
        const int nm = 380 + 10 * static_cast<int>(i);
        EXPECT_TRUE(
            listed.count({std::string(table.illuminant), std::string(table.observer), channel, nm}))
            << "unlisted negative entry " << table.illuminant << "/" << table.observer << " "
            << channel << " " << nm;
      }
    }
  }
}

// Over all tables 632 entries are 0.000; the smallest is F12/2 Z at 420 nm and the largest
// F12/2 X at 610 nm.
TEST(WeightingTablesTest, ZerosAndExtremes) {
  int zeros = 0;
  // Both start at 0, so only a negative entry can become low and only a positive one high. Ties
  // keep the first position found, in table, channel, then wavelength order.
  double low = 0, high = 0;
  std::string low_at, high_at;
  for (const WeightingTable& table : kWeightingTables) {
    for (char channel : {'X', 'Y', 'Z'}) {
      for (size_t i = 0; i < kWavelengthCount; ++i) {
        const double v = Column(table, channel)[i];
        // Builds positions in the form "F12/2 Z 420" that the expectations below compare against.
        const std::string at = std::string(table.illuminant) + "/" + std::string(table.observer) +
                               " " + channel + " " + std::to_string(380 + 10 * i);
        // A -0.0 entry compares equal to 0 and is counted as well.
        if (v == 0) ++zeros;
        if (v < low) low = v, low_at = at;
        if (v > high) high = v, high_at = at;
      }
    }
  }
  EXPECT_EQ(zeros, 632);
  EXPECT_EQ(low, -0.513);
  EXPECT_EQ(low_at, "F12/2 Z 420");
  EXPECT_EQ(high, 33.686);
  EXPECT_EQ(high_at, "F12/2 X 610");
}

// The compiled tables are generated from tools/weighting-tables.csv; a csv changed without
// running tools/gen_weighting_tables.py shows up here.
TEST(WeightingTablesTest, CompiledTablesMatchTheCsv) {
  // The CSV path is relative to this root, so without it the test is skipped rather than failed.
  const char* root = std::getenv("TOLVANE_TEST_DATA");
  if (root == nullptr) GTEST_SKIP() << "TOLVANE_TEST_DATA is not set (run through ctest)";
  std::ifstream csv(std::string(root) + "/tools/weighting-tables.csv");
  ASSERT_TRUE(csv.is_open());
  std::string line;
  // The first line must be exactly the header, with the six columns in this order.
  std::getline(csv, line);
  EXPECT_EQ(line, "illuminant,observer,nm,X,Y,Z");
  int rows = 0;
  while (std::getline(csv, line)) {
    std::istringstream in(line);
    std::string illuminant, observer, field;
    std::getline(in, illuminant, ',');
    std::getline(in, observer, ',');
    std::getline(in, field, ',');
    // Fields are split on commas only; 730 nm gives (730 - 380) / 10 = 35.
    const size_t i = static_cast<size_t>((std::stoi(field) - 380) / 10);
    // Also checks that every pair named in the CSV has a compiled table.
    const WeightingTable& table = Table(illuminant, observer);
    for (char channel : {'X', 'Y', 'Z'}) {
      std::getline(in, field, ',');
      // std::stod of the CSV text must give the very double that is compiled in.
      EXPECT_EQ(Column(table, channel)[i], std::stod(field)) << line;
    }
    ++rows;
  }
  // 36 tables times 36 wavelengths is 1296 rows, so a CSV with more or fewer data rows fails here.
  EXPECT_EQ(rows, static_cast<int>(kWeightingTableCount * kWavelengthCount));
}

// Letter case is folded only for the illuminant: "d50" and "f10" match, but observers "02" and
// "10.0" miss. A space on either side of either name is kept and so misses too.
TEST(WeightingTablesTest, FindsPairsByWholeNameIgnoringCase) {
  const struct {
    const char* illuminant;
    const char* observer;
    const char* found;  // "illuminant/observer", or nullptr for none
  } cases[] = {
      {"D50", "2", "D50/2"},  {"d50", "2", "D50/2"},    {"f10", "10", "F10/10"},
      {"F1", "10", "F1/10"},  {"d75", "10", "D75/10"},  {"A", "2", "A/2"},
      {"D50 ", "2", nullptr}, {" D50", "2", nullptr},   {"", "2", nullptr},
      {"D93", "2", nullptr},  {"B", "2", nullptr},      {"ID50", "10", nullptr},
      {"ID65", "2", nullptr}, {"D50", "", nullptr},     {"D50", "2 ", nullptr},
      {"D50", "02", nullptr}, {"D50", "10.0", nullptr},
  };
  for (const auto& c : cases) {
    const WeightingTable* table = FindWeightingTable(c.illuminant, c.observer);
    if (c.found == nullptr) {
      EXPECT_EQ(table, nullptr) << c.illuminant << "/" << c.observer;
    } else {
      ASSERT_NE(table, nullptr) << c.illuminant << "/" << c.observer;
      // A table's own names are the canonical forms, so "d75" comes back as "D75/10".
      EXPECT_EQ(std::string(table->illuminant) + "/" + std::string(table->observer), c.found);
    }
  }
}

}  // namespace
}  // namespace tolvane
