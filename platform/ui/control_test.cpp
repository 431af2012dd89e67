/*
 * Tests how WebControl::WriteCss turns a control's position and locks into CSS against its
 * container's design size, and how WebStyle filters extra declarations and removes one given an
 * empty value.
 */
#include "platform/ui/control.h"

#include <gtest/gtest.h>

#include "platform/ui/container.h"

namespace tolvane::ui {
namespace {

// Layout declarations of a 100 x 40 control at (20, 30) in a 600 x 400 container for each lock
// combination. Expected values follow the lock rule: a control keeps its distance to each locked
// edge; horizontal centring keeps its centre at the same fraction of the width.
TEST(WebControlLayout, LocksBecomeOffsetsAgainstTheDesignSize) {
  // Each case gives the four edge locks, horizontal centring and the full set of declarations
  // expected.
  struct Case {
    bool left, top, right, bottom, centre;
    CssMap expected;
  } cases[] = {
      {true,
       true,
       false,
       false,
       false,
       {{"left", "20px"}, {"top", "30px"}, {"width", "100px"}, {"height", "40px"}}},
      {true,
       true,
       true,
       false,
       false,
       {{"left", "20px"}, {"right", "480px"}, {"top", "30px"}, {"height", "40px"}}},
      {false,
       true,
       true,
       false,
       false,
       {{"right", "480px"}, {"width", "100px"}, {"top", "30px"}, {"height", "40px"}}},
      {true,
       false,
       false,
       true,
       false,
       {{"left", "20px"}, {"width", "100px"}, {"bottom", "330px"}, {"height", "40px"}}},
      {true,
       true,
       true,
       true,
       false,
       {{"left", "20px"}, {"right", "480px"}, {"top", "30px"}, {"bottom", "330px"}}},
      {false,
       true,
       false,
       false,
       true,
       {{"left", "calc(11.6667% - 50px)"},
        {"width", "100px"},
        {"top", "30px"},
        {"height", "40px"}}},
  };
  // End offsets are the extent minus position and size, 600 - 20 - 100 = 480 and 400 - 30 - 40 =
  // 330; centring gives (20 + 50) / 600 = 11.6667%. A fresh parent for each case keeps controls
  // from piling up.
  for (const auto& c : cases) {
    WebContainer parent;
    parent.SetDesignSize(600, 400);
    auto* button = parent.Add<WebButton>("B");
    button->left = 20;
    button->top = 30;
    button->width = 100;
    button->height = 40;
    button->lock_left = c.left;
    button->lock_top = c.top;
    button->lock_right = c.right;
    button->lock_bottom = c.bottom;
    button->lock_horizontal = c.centre;
    CssMap css;
    button->WriteCss(css);
    // Whole-map equality also proves nothing extra is written, such as a width next to both side
    // locks; the streamed flags identify a failing case.
    EXPECT_EQ(css, c.expected) << c.left << c.top << c.right << c.bottom << c.centre;
  }
}

TEST(WebStyle, ExtraPropertiesAreFilteredAndEmptyRemoves) {
  WebLabel label;
  label.style.SetValue("border-radius", "4px");
  // Refused, because ';' is not allowed in a name.
  label.style.SetValue("color;x", "red");
  // Refused, because the value holds double quotes.
  label.style.SetValue("background", "url(\"x\")");
  CssMap css;
  // Checked key by key, since WebLabel also writes its own white-space declaration.
  label.WriteCss(css);
  EXPECT_EQ(css.at("border-radius"), "4px");
  EXPECT_EQ(css.count("background"), 0u);
  // The empty value replaces the stored one, and WriteCss then erases the property.
  label.style.SetValue("border-radius", "");
  css.clear();
  label.WriteCss(css);
  EXPECT_EQ(css.count("border-radius"), 0u);
}

}  // namespace
}  // namespace tolvane::ui
