/*
 * Checks Parse against each pattern, out-of-range and leap-year cases, and the round trips through
 * text and Unix seconds.
 */
#include "platform/datetime/datetime.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(DateTime, ParseTriesThreePatternsStrictly) {
  struct Case {
    const char* text;
    std::optional<DateTime> expected;
  } cases[] = {
      {"2024-09-20 13:45:07", DateTime{2024, 9, 20, 13, 45, 7}},
      {"2024-09-20 13:45:07.123Z", DateTime{2024, 9, 20, 13, 45, 7}},  // rest ignored
      {"2024-09-20 13:45", DateTime{2024, 9, 20, 13, 45, 0}},
      {"2024-09-20 13:45:7", DateTime{2024, 9, 20, 13, 45, 0}},  // seconds need two digits
      {"2024-09-20", DateTime{2024, 9, 20, 0, 0, 0}},
      {"2024-09-20T13:45:07", DateTime{2024, 9, 20, 0, 0, 0}},
      {"2024-09-20 24:00:00", DateTime{2024, 9, 20, 0, 0, 0}},  // hour out of range
      {"2024-02-29", DateTime{2024, 2, 29, 0, 0, 0}},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2000-02-29", DateTime{2000, 2, 29, 0, 0, 0}},
      {"2024-13-01", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-9-20", std::nullopt},
      {"24-09-20", std::nullopt},
      {"", std::nullopt},
      {"not a date", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::Parse(c.text), c.expected) << c.text;
}

TEST(DateTime, TextAndUnixRoundTrip) {
  DateTime d{2024, 9, 20, 3, 4, 5};
  EXPECT_EQ(d.ToText(), "2024-09-20 03:04:05");
  // Converting to Unix seconds and back must give the same fields.
  EXPECT_EQ(DateTime::FromUnix(d.ToUnix()), d);
  // The text of Now must parse and print back in the full 19-character form.
  EXPECT_EQ(DateTime::Parse(DateTime::Now().ToText())->ToText().size(), 19u);
}

}  // namespace
}  // namespace tolvane
