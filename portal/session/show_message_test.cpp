/*
 * Drives the notice helpers through a small app whose sessions open on NoticePage. One button
 * shows two messages and another navigates away, and the third test calls both helpers with no
 * session.
 */
#include "portal/session/show_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_app.h"

namespace tolvane {
namespace {

using ::testing::HasSubstr;

// A page whose buttons call the helpers during a browser event.
class NoticePage : public ui::WebPage {
 public:
  NoticePage() {
    Add<ui::WebButton>("Twice")->pressed = [](ui::WebButton&) {
      // An empty text still makes a dialog, so the test sees two.
      ShowMessage("");
      ShowMessage("second");
    };
    Add<ui::WebButton>("Away")->pressed = [](ui::WebButton&) {
      SessionGoToURL("https://download.test/get?x=1&y=2");
    };
  }
};

class NoticeSession : public ui::WebSession {
 public:
  using ui::WebSession::WebSession;
  void Event_Opening() override { std::make_shared<NoticePage>()->Show(); }
};

class ShowMessageTest : public ::testing::Test {
 protected:
  ui::WebApp app_{[](const http::Request& r, const std::string& id) {
    return std::make_shared<NoticeSession>(r, id);
  }};
  ui::TestDriver driver_{app_};
};

TEST_F(ShowMessageTest, EachCallOpensItsOwnDialogThatEitherButtonCloses) {
  auto b = driver_.Open();
  ASSERT_TRUE(b.Press("Twice"));
  // The dialogs come in call order. Their cancel caption is the dialog's own "Cancel", since
  // ShowMessage sets only the action caption.
  auto open = b.messages();
  ASSERT_EQ(open.size(), 2u);
  for (auto* m : open) {
    EXPECT_EQ(m->action_caption, "OK");
    EXPECT_TRUE(m->cancel_visible);
    EXPECT_EQ(m->cancel_caption, "Cancel");
    EXPECT_FALSE(m->alternate_visible);
    EXPECT_EQ(m->title, "");
    EXPECT_EQ(m->explanation, "");
  }
  EXPECT_EQ(open[0]->message, "");
  EXPECT_EQ(open[1]->message, "second");
  EXPECT_TRUE(b.PressMessage("cancel"));
  EXPECT_TRUE(b.PressMessage("action"));
  EXPECT_TRUE(b.messages().empty());
}

TEST_F(ShowMessageTest, SessionGoToURLLeavesThePortalInTheSameWindow) {
  auto b = driver_.Open();
  ASSERT_TRUE(b.Press("Away"));
  // The goto op carries the URL unchanged, query included, with window false for the same window.
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20),
              HasSubstr("{\"op\":\"goto\",\"url\":\"https://download.test/get?x=1&y=2\","
                        "\"window\":false}"));
}

TEST_F(ShowMessageTest, OutsideABrowserSessionBothRaise) {
  // The baton is held so that the missing session is the only reason to raise.
  BatonHolder baton;
  EXPECT_THROW(ShowMessage("no session"), NilObjectError);
  EXPECT_THROW(SessionGoToURL("https://download.test/"), NilObjectError);
}

}  // namespace
}  // namespace tolvane
