/*
 * Tests InfoPage in two settings. StatusPageTest uses plain web sessions whose default page is an
 * InfoPage, with every hook played by fixture fields: start time, fake system figures, the
 * administrator flag and a bare container as bar. StatusPageInPortalTest uses portal sessions from
 * AdminPagesTest, the real navigation bar and the default rights check against the session's
 * account. Because the hooks read the fields at call time, tests change them between ticks to see
 * which rows a refresh rewrites, when a cut report is rebuilt, and how rights decide whether
 * figures are shown.
 */
#include "portal/admin/status_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sysinfo/fake_system_info.h"
#include "platform/threads/baton.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_app.h"
#include "portal/admin/menu_portal.h"
#include "portal/admin/menu_test_support.h"
#include "portal/session/navigation.h"

namespace tolvane::admin {
namespace {

// Browser sessions whose page is the status page, with the portal's side played by the fixture.
class StatusPageTest : public ::testing::Test {
 protected:
  StatusPageTest()
      : app_([](const http::Request& r, const std::string& id) {
          return std::make_shared<ui::WebSession>(r, id);
        }),
        driver_(app_) {
    // Each session's default page is an InfoPage made on first use under the name "InfoPage"
    // through InfoPage::Create.
    app_.SetDefaultPage([](ui::WebSession& session) -> ui::WebPage* {
      return session.ImplicitPage<InfoPage>("InfoPage", &InfoPage::Create);
    });
    // Collects every exception that reaches the app and reports it handled, so tests count errors
    // instead of failing.
    app_.SetUnhandledException([this](const std::exception& e) {
      errors_.push_back(e.what());
      return true;
    });
    // 40 << 20 bytes is shown as "40 MB"; the total needs 16LL because 16 << 30 overflows an int.
    system_.memory_used = 40 << 20;
    system_.process.working_set_size = 40 << 20;
    system_.system.total_physical = 16LL << 30;
    StatusPagePortal hooks;
    hooks.start_date = [this] { return start_; };
    hooks.system_info = &system_;
    hooks.has_admin_rights = [this] { return admin_; };
    hooks.make_navigation = [](const std::string& name) {
      auto bar = std::make_shared<ui::WebContainer>();
      bar->name = name;
      return bar;
    };
    // RegisterStatusPage requires the baton.
    BatonHolder hold;
    RegisterStatusPage(std::move(hooks));
    SetMenuVersion({2024, 9, 20, 203});
  }
  ~StatusPageTest() override {
    BatonHolder hold;
    // Empty hooks and a zero version, so the next test starts from the registration defaults.
    RegisterStatusPage({});
    SetMenuVersion({});
  }

  ui::TestDriver::Browser Open(ui::TestDriver::OpenOptions options = {}) {
    return driver_.Open(std::move(options));
  }
  static InfoPage& PageOf(const ui::TestDriver::Browser& b) {
    return *dynamic_cast<InfoPage*>(b.page());
  }
  static std::string Value(const ui::TestDriver::Browser& b, std::string_view key) {
    InfoPage& page = PageOf(b);
    for (int64_t row = 0; row < page.List->RowCount(); ++row)
      if (page.List->CellTextAt(row, 0) == key) return page.List->CellTextAt(row, 1);
    // A missing row comes back as text, so the failed expectation names it instead of throwing.
    return "(no row)";
  }
  static std::vector<std::string> Keys(const ui::TestDriver::Browser& b) {
    std::vector<std::string> keys;
    InfoPage& page = PageOf(b);
    for (int64_t row = 0; row < page.List->RowCount(); ++row)
      keys.push_back(page.List->CellTextAt(row, 0));
    return keys;
  }
  static std::vector<std::string> AllKeys() {
    return std::vector<std::string>(kStatusKeys.begin(), kStatusKeys.end());
  }

  // Read by the hooks each time they are called, so changing these between ticks changes what the
  // next refresh sees.
  bool admin_ = true;
  std::optional<DateTime> start_ = DateTime{2026, 12, 16, 9, 0, 0};
  sysinfo::FakeSystemInfo system_;
  std::vector<std::string> errors_;
  ui::WebApp app_;
  ui::TestDriver driver_;
};

TEST_F(StatusPageTest, ShowsTheWholeReportUnderTheBar) {
  auto b = Open();
  ASSERT_EQ(b.status(), 200);
  InfoPage& page = PageOf(b);
  EXPECT_EQ(page.title, "Tolvane Server Status");
  EXPECT_EQ(Keys(b), AllKeys());
  EXPECT_EQ(Value(b, "URL"), "http://portal.test");  // the driver's Host header
  ui::TestDriver::OpenOptions over_tls;
  over_tls.secure = true;
  EXPECT_EQ(Value(Open(over_tls), "URL"), "https://portal.test");
  EXPECT_EQ(Value(b, "Version"), "2024.09.20 (203)");
  EXPECT_EQ(Value(b, "Number of sessions"), "1");
  EXPECT_EQ(Value(b, "Runtime.MemoryUsed"), "40 MB");
  EXPECT_GT(std::stoll(Value(b, "Runtime.ObjectCount")), 0);
  EXPECT_EQ(page.List->style.font_size, 12);
  EXPECT_EQ(page.Timer1->period, 2000);
  EXPECT_EQ(page.Timer1->run_mode, ui::WebTimer::RunMode::kMultiple);
  ASSERT_NE(page.Navigation1, nullptr);
  EXPECT_EQ(page.Navigation1->width, 1008);
  EXPECT_EQ(page.Navigation1->height, 76);
  // The key is written as text, never as markup.
  EXPECT_NE(b.document().find("Available Page File Memory"), std::string::npos);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(StatusPageTest, EachTickRewritesTheChangingRows) {
  auto b = Open();
  const std::string started = Value(b, "Running since");
  auto other = Open();  // a second session
  // 41 << 20 becomes "41 MB"; 3LL << 30 bytes becomes "3072 MB".
  system_.memory_used = 41 << 20;
  system_.process.working_set_size = 3LL << 30;
  system_.system.memory_load = 63;
  // The start time and computer name also change, but a tick does not rewrite those rows.
  start_ = DateTime{2000, 1, 1, 0, 0, 0};
  system_.computer_name = "renamed";

  EXPECT_TRUE(b.Tick("Timer1"));
  EXPECT_EQ(Value(b, "Number of sessions"), "2");
  EXPECT_EQ(Value(b, "Runtime.MemoryUsed"), "41 MB");
  EXPECT_EQ(Value(b, "Working Set Size"), "3072 MB");
  EXPECT_EQ(Value(b, "Memoryload"), "63%");
  // Rows the refresh does not name keep their first texts.
  EXPECT_EQ(Value(b, "Running since"), started);
  // The name the fake reported when the page was made.
  EXPECT_EQ(Value(b, "Computer Name"), "colour-lab");
}

TEST_F(StatusPageTest, ARefreshRebuildsAReportCutShortWithoutRaising) {
  // StartDate raises, so the report stops after its first row and the error reaches the app's
  // handler once.
  start_.reset();  // opening ended before the start time was recorded
  auto b = Open();
  EXPECT_EQ(Keys(b), std::vector<std::string>{"Time on Server"});
  EXPECT_EQ(errors_.size(), 1u);  // the cut report, reported once
  // Ticks while the start time is still missing keep the single row and add no error.
  for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(b.Tick("Timer1"));
  EXPECT_EQ(errors_.size(), 1u);
  EXPECT_EQ(Keys(b), std::vector<std::string>{"Time on Server"});

  start_ = DateTime{2026, 12, 16, 9, 0, 0};
  // Once the start time is back, a tick rebuilds the whole report, not only the changing rows.
  EXPECT_TRUE(b.Tick("Timer1"));
  EXPECT_EQ(Keys(b), AllKeys());
}

TEST_F(StatusPageTest, RightsAreCheckedWhenShownAndAtEveryTick) {
  auto b = Open();
  admin_ = false;
  // A tick without rights empties the list and stops the timer.
  EXPECT_TRUE(b.Tick("Timer1"));
  EXPECT_EQ(PageOf(b).List->RowCount(), 0);
  EXPECT_EQ(PageOf(b).Timer1->run_mode, ui::WebTimer::RunMode::kOff);

  // Shown again to an administrator: a whole report and a running timer.
  admin_ = true;
  {
    // SessionScope makes the session current for CurrentWebSession while Show runs under the
    // baton, and RunDeferred runs the work Show queued before the checks below.
    ui::WebSession* session = b.session();  // the driver's accessors take the baton
    InfoPage& page = PageOf(b);
    BatonHolder hold;
    ui::SessionScope scope(session);
    page.Show();
    session->RunDeferred();
  }
  EXPECT_EQ(Keys(b), AllKeys());
  EXPECT_EQ(PageOf(b).Timer1->run_mode, ui::WebTimer::RunMode::kMultiple);

  // A session without the rights never sees a figure, and is told why.
  admin_ = false;
  // Opened without rights: the list is empty, no key ever reached the document and one message
  // explains why.
  auto outsider = Open();
  EXPECT_EQ(PageOf(outsider).List->RowCount(), 0);
  EXPECT_EQ(outsider.document().find("Available Page File Memory"), std::string::npos);
  ASSERT_EQ(outsider.messages().size(), 1u);
  EXPECT_EQ(outsider.messages()[0]->message, kNoRightsMessage);
}

// The page in the portal as it runs: portal sessions, the real navigation bar and the session's
// own administrator flag.
class StatusPageInPortalTest : public AdminPagesTest {
 protected:
  // Only start_date and system_info are given, so rights and bar fall to the defaults
  // SessionIsAdministratorNow and portal::Navigation::Create.
  StatusPageInPortalTest() {
    StatusPagePortal hooks;
    hooks.start_date = [] { return DateTime{2026, 12, 16, 9, 0, 0}; };
    hooks.system_info = &system_;
    BatonHolder hold;
    RegisterStatusPage(std::move(hooks));
  }
  ~StatusPageInPortalTest() override {
    BatonHolder hold;
    RegisterStatusPage({});
  }
  // Sessions open on the log page, so the status page is reached through the bar.
  void OpenPage() override { portal::CurrentLogPage()->Show(); }

  sysinfo::FakeSystemInfo system_;
};

TEST_F(StatusPageInPortalTest, TheBarsStatusButtonShowsTheReport) {
  auto b = driver_.Open();
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton2"));
  auto* page = dynamic_cast<InfoPage*>(b.page());
  ASSERT_NE(page, nullptr);
  EXPECT_NE(dynamic_cast<portal::Navigation*>(page->Navigation1), nullptr);
  // The whole report, both after opening and after a tick.
  EXPECT_EQ(page->List->RowCount(), int64_t(kStatusKeys.size()));
  EXPECT_TRUE(b.Tick("Timer1"));
  EXPECT_EQ(page->List->RowCount(), int64_t(kStatusKeys.size()));
  EXPECT_TRUE(SessionOf(b).errors.empty());

  // The same page is shown again, not rebuilt.
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton"));  // "Users"
  ASSERT_TRUE(b.Press("Navigation1.UserAdminButton2"));
  EXPECT_EQ(b.page(), page);

  // An account that is no administrator sees no figure.
  SetAdministrator(false);
  auto outsider = driver_.Open();
  {
    ui::WebSession* session = outsider.session();
    BatonHolder hold;
    ui::SessionScope scope(session);
    // Shows the session's InfoPage through the portal accessor, as the bar would.
    portal::CurrentInfoPage()->Show();
    session->RunDeferred();
  }
  // The outsider's list stays empty.
  EXPECT_EQ(dynamic_cast<InfoPage*>(outsider.page())->List->RowCount(), 0);
}

}  // namespace
}  // namespace tolvane::admin
