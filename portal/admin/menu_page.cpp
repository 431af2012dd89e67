/*
 * Builds the administrator menu page. Its buttons lead to the users, library (home), log and info
 * pages, and each re-checks administrator rights before navigating. A label shows the server
 * version, written when that label opens. The info label shows how many sessions are running,
 * refreshed on a repeating timer and whenever the page is shown, but only while the session is an
 * administrator now. Free helpers format the thousands-grouped count, the session line and the
 * version text.
 */
#include "portal/admin/menu_page.h"

#include <utility>

#include "platform/errors/errors.h"
#include "platform/ui/web_app.h"
#include "portal/admin/admin_rights.h"
#include "portal/session/session.h"

namespace tolvane::admin {
namespace {

// Gives every menu button the same indicator and clears its outline, auto-disable, default and
// cancel flags; the returned pointer is owned by the page.
ui::WebButton* AddMenuButton(ui::WebPage& page, const char* name, std::string caption,
                             const Placement& place) {
  auto* button = page.Add<ui::WebButton>(name);
  PlaceControl(*button, place);
  button->caption = std::move(caption);
  button->indicator = ui::Indicator::kDefault;
  button->outlined = button->allow_auto_disable = false;
  button->is_default = button->is_cancel = false;
  return button;
}

// Every menu label is single-line at font size 14; the caller sets colour and alignment.
ui::WebLabel* AddMenuLabel(ui::WebPage& page, const char* name, std::string text,
                           const Placement& place) {
  auto* label = page.Add<ui::WebLabel>(name);
  PlaceControl(*label, place);
  label->text = std::move(text);
  label->font_size = 14;
  label->multiline = false;
  return label;
}

}  // namespace

// The array size of 27 must be at least the number of entries; fewer entries would leave default
// texts at the end. Two entries reuse the class's named constants klocalAdmin and
// klocalSystemInformation.
const std::array<LocalText, 27> AdminPage::kLocalTexts = {{
    klocalAdmin,
    {"AdminPage.klocalBrowser", "Browse file system"},
    {"AdminPage.klocalEnterChat", "Enter Chat"},
    {"AdminPage.klocalExceptions", "Exceptions"},
    {"AdminPage.klocalFileBrowser", "File Browser"},
    {"AdminPage.klocalInfo", "Info"},
    {"AdminPage.klocalJavascriptErrors", "Javascript Errors"},
    {"AdminPage.klocalLogout", "Logout"},
    {"AdminPage.klocalManageUsers", "Manage Users"},
    {"AdminPage.klocalManagelogins", "Manage logins"},
    {"AdminPage.klocalMessages", "Messages"},
    {"AdminPage.klocalMessagesUserAdmin", "Messages between Users and Admin"},
    {"AdminPage.klocalObjectInspector", "Object Inspector"},
    {"AdminPage.klocalReadLog", "Read Log"},
    {"AdminPage.klocalRunSQL", "Run SQL Queries and download database"},
    {"AdminPage.klocalSQLconsole", "SQL Console"},
    {"AdminPage.klocalSeeAllSessions", "See all Sessions"},
    {"AdminPage.klocalSeelogExceptions", "See log of Exceptions"},
    {"AdminPage.klocalSeelogJavaScript", "See log of JavaScript errors"},
    {"AdminPage.klocalSeeobjects", "See all objects in memory and identify leaks"},
    {"AdminPage.klocalShows", "Shows various system information like RAM usage"},
    klocalSystemInformation,
    {"AdminPage.klocalTestpage", "Test page to create Exceptions and Javascript errors"},
    {"AdminPage.klocalTests", "Tests"},
    {"AdminPage.klocalUsechat", "Use the chat to talk to all your guests"},
    {"AdminPage.klocalViewLog", "View the log file"},
    {"AdminPage.klocalViewSessions", "View sessions and see what people are looking at"},
}};

std::string GroupThousands(int64_t value) {
  // The magnitude is negated in unsigned arithmetic so the most negative int64_t does not
  // overflow.
  const uint64_t magnitude = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose remaining digit count is a multiple of three: for
    // "1234567" that is before index 1 and index 4, giving "1,234,567"; -1000 gives "-1,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return value < 0 ? "-" + out : out;
}

std::string SessionLineText(int64_t count, std::string_view host, bool secure) {
  return GroupThousands(count) + (count == 1 ? " session running on " : " sessions running on ") +
         (secure ? "https://" : "http://") + std::string(host);
}

std::string AdminVersionText(const AppVersion& version) {
  return "Tolvane Quill Server version: " + FormatVersion(version);
}

AdminPage::AdminPage() {
  title = klocalAdmin("");
  SetDesignSize(807, 730);
  minimum_width = 300, minimum_height = 400;
  allow_tab_order_wrap = true;
  enabled = true;
  tab_index = 0;
  indicator = ui::Indicator::kDefault;

  UsersButton = AddMenuButton(*this, "UsersButton", "User Administration",
                              {20, 84, 307, 38, true, true, false, false, 6});
  LogButton =
      AddMenuButton(*this, "LogButton", "Logs", {20, 176, 307, 38, true, true, false, false, 7});
  UpdateTimer = Add<ui::WebTimer>("UpdateTimer");
  // Unlike the log page's timer, this one repeats, so the session line keeps refreshing while the
  // page is open.
  UpdateTimer->run_mode = ui::WebTimer::RunMode::kMultiple;
  UpdateTimer->period = 2000;
  UpdateTimer->enabled = true;
  InfosButton = AddMenuButton(*this, "InfosButton", klocalSystemInformation(""),
                              {20, 222, 307, 36, true, true, false, false, 26});
  UsersButton1 = AddMenuButton(*this, "UsersButton1", "Library Management",
                               {20, 130, 307, 38, true, true, false, false, 28});
  // The text "Untitled" is replaced by the version text when Label14 opens.
  Label14 =
      AddMenuLabel(*this, "Label14", "Untitled", {20, 313, 756, 22, true, true, true, false, 30});
  // Transparent black: no colour of its own, so the page's text colour.
  Label14->text_color.reset();
  Label14->alignment = ui::WebLabel::Alignment::kDefault;

  std::shared_ptr<portal::Navigation> bar = portal::Navigation::Create("Navigation1");
  PlaceControl(*bar, {0, 0, 807, 76, true, true, true, false, 31});
  bar->indicator = ui::Indicator::kDefault;
  Navigation1 = bar.get();
  AddControl(std::move(bar));

  // The text "..." stays until the first update writes the session line.
  InfoLabel =
      AddMenuLabel(*this, "InfoLabel", "...", {20, 283, 767, 22, true, true, true, false, 8});
  InfoLabel->text_color = ui::Color::Rgb(0x000000);
  InfoLabel->alignment = ui::WebLabel::Alignment::kLeft;

  // Bind and open control by control; Label14's Opening writes the version text.
  UsersButton->pressed = [this](ui::WebButton& b) { UsersButton_Pressed(b); };
  UsersButton->Open();
  LogButton->pressed = [this](ui::WebButton& b) { LogButton_Pressed(b); };
  LogButton->Open();
  UpdateTimer->run = [this](ui::WebTimer& t) { UpdateTimer_Run(t); };
  UpdateTimer->Open();
  InfosButton->pressed = [this](ui::WebButton& b) { InfosButton_Pressed(b); };
  InfosButton->Open();
  UsersButton1->pressed = [this](ui::WebButton& b) { UsersButton1_Pressed(b); };
  UsersButton1->Open();
  // The static_cast holds because this handler is bound only to Label14, which is a WebLabel.
  Label14->opening = [this](ui::WebControl& c) { Label14_Opening(static_cast<ui::WebLabel&>(c)); };
  Label14->Open();
  Navigation1->Open();
  InfoLabel->Open();
  Open();
}

std::shared_ptr<AdminPage> AdminPage::Create(const std::string& name) {
  return MakeNamedPage<AdminPage>(name);
}

void AdminPage::UsersButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  if (CheckAdministratorRights()) portal::CurrentUsersPage()->Show();
}

void AdminPage::UsersButton1_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  // "Library Management" sends the session to its home page.
  if (CheckAdministratorRights()) portal::RequireCurrentSession().GoHome();
}

void AdminPage::LogButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  if (CheckAdministratorRights()) portal::CurrentLogPage()->Show();
}

void AdminPage::InfosButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  if (CheckAdministratorRights()) portal::CurrentInfoPage()->Show();
}

void AdminPage::Label14_Opening(ui::WebLabel& label) {
  AssertBatonHeld();
  label.text = AdminVersionText(MenuVersion());
}

void AdminPage::UpdateTimer_Run(ui::WebTimer&) {
  AssertBatonHeld();
  // The silent check means no message on each tick; for a non-administrator the info label keeps
  // its last text and is not cleared.
  if (SessionIsAdministratorNow()) update();
}

void AdminPage::Event_Shown() {
  AssertBatonHeld();
  if (SessionIsAdministratorNow()) update();
}

void AdminPage::update() {
  AssertBatonHeld();
  portal::Session& session = portal::RequireCurrentSession();
  // A session with no web app raises NilObjectError instead of reading a session count.
  if (!session.app()) throw NilObjectError("The session belongs to no web app");
  AssertBatonHeld();  // page events run holding it
  // The count covers all sessions of the web app, and the host comes from the request's Host
  // header with the scheme taken from whether the session is secure.
  InfoLabel->text =
      SessionLineText(session.app()->SessionCount(), session.Header("Host"), session.secure());
}

}  // namespace tolvane::admin
