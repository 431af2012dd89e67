/*
 * Builds the portal's two black top bars. Each constructor places its children at fixed design
 * coordinates, wires each button's pressed and opening handlers, and opens each child after it is
 * wired. Event_Opening gives either bar the shared black style when its page opens it. On the
 * navigation bar, Event_Shown recomputes the well-known-password warning from the current session,
 * and the buttons hand control to the session (logout, home) or to the log and info pages.
 */
#include "portal/session/navigation.h"

#include "foundation/well_known_password.h"
#include "platform/errors/errors.h"
#include "portal/session/login_page.h"
#include "portal/session/pictures.h"
#include "portal/session/session.h"

namespace tolvane::portal {
namespace {

// The black style both bars take when their page opens them.
ui::WebStyle BarStyle() {
  ui::WebStyle style;
  style.SetValue("border-radius", "");
  style.background_color = ui::Color::Rgb(0x000000);
  style.border_thickness = 0;
  return style;
}

ui::WebImageViewer* AddLogo(ui::WebContainer& bar) {
  // The logo is the same 70 by 70 square at left 15 on both bars.
  auto* logo = bar.Add<ui::WebImageViewer>("ImageViewer1");
  logo->left = 15, logo->top = 0, logo->width = 70, logo->height = 70;
  AssertBatonHeld();  // pages are built by the session's events
  // The picture comes from the shared cache that the baton guards; it is null when the file is
  // missing, which leaves the viewer empty.
  logo->image = IconBlackRound();
  logo->tab_index = 0;
  return logo;
}

ui::WebButton* AddBarButton(ui::WebContainer& bar, const char* name, int left, int width,
                            const char* caption, int tab_index) {
  auto* button = bar.Add<ui::WebButton>(name);
  // Every bar button sits at top 20 and is 38 high, vertically centred in the 76-high bar.
  button->left = left, button->top = 20, button->width = width, button->height = 38;
  button->caption = caption;
  button->tab_index = tab_index;
  return button;
}

}  // namespace

void Button2_Opening(ui::WebControl& control) { control.style.font_size = 12; }

// --- Navigation

std::shared_ptr<Navigation> Navigation::Create(const std::string& name) {
  auto bar = std::make_shared<Navigation>();
  bar->name = name;
  return bar;
}

Navigation::Navigation() {
  // The horizontal layout is Users 89 to 157, Logs 165 to 233, Status 241 to 309, the warning 317
  // to 508 and Logout 516 to 596, with gaps of 8. Only Logout and the warning lock to the right
  // edge.
  SetDesignSize(616, 76);
  ImageViewer1 = AddLogo(*this);
  Button2 = AddBarButton(*this, "Button2", 516, 80, "Logout", 3);
  Button2->indicator = ui::Indicator::kDanger;
  Button2->lock_left = false;
  Button2->lock_right = true;
  UserAdminButton2 = AddBarButton(*this, "UserAdminButton2", 241, 68, "Status", 5);
  UserAdminButton1 = AddBarButton(*this, "UserAdminButton1", 165, 68, "Logs", 6);
  UserAdminButton = AddBarButton(*this, "UserAdminButton", 89, 68, "Users", 7);
  PasswordWarning = Add<ui::WebLabel>("PasswordWarning");
  PasswordWarning->left = 317, PasswordWarning->top = 2, PasswordWarning->width = 191,
  PasswordWarning->height = 72;
  PasswordWarning->lock_right = true;  // it takes the room a wider window gives the bar
  PasswordWarning->multiline = true;
  PasswordWarning->font_size = 11;
  PasswordWarning->bold = true;
  PasswordWarning->text_color = ui::Color::Rgb(0xFFD23F);
  PasswordWarning->visible = false;
  PasswordWarning->tab_index = 8;
  // A list of many accounts is longer than the box: it scrolls instead of being cut.
  PasswordWarning->style.SetValue("overflow-y", "auto");

  // Handlers are assigned before each Open, so the opening handlers run now. The page buttons'
  // visibility therefore follows the session's Admin flag at construction.
  ImageViewer1->Open();
  // The lambdas capture this; the buttons are children that the bar adds, so they do not outlive
  // it.
  Button2->pressed = [this](ui::WebButton& b) { Button2_Pressed(b); };
  Button2->opening = Button2_Opening;
  Button2->Open();
  UserAdminButton2->pressed = [this](ui::WebButton& b) { UserAdminButton2_Pressed(b); };
  UserAdminButton2->opening = [this](ui::WebControl& c) { UserAdminButton_Opening(c); };
  UserAdminButton2->Open();
  UserAdminButton1->pressed = [this](ui::WebButton& b) { UserAdminButton1_Pressed(b); };
  UserAdminButton1->opening = [this](ui::WebControl& c) { UserAdminButton_Opening(c); };
  UserAdminButton1->Open();
  UserAdminButton->pressed = [this](ui::WebButton& b) { UserAdminButton_Pressed(b); };
  UserAdminButton->opening = [this](ui::WebControl& c) { UserAdminButton_Opening(c); };
  UserAdminButton->Open();
  PasswordWarning->Open();
}

void Navigation::Event_Opening() { style = BarStyle(); }

void Navigation::Event_Shown() {
  AssertBatonHeld();  // the session's events hold it
  RefreshPasswordWarning();
}

void Navigation::RefreshPasswordWarning() {
  AssertBatonHeld();
  portal::Session* session = CurrentSession();
  std::vector<std::string> logins;
  // A missing session, a session without the Admin flag or one without a database leaves the list
  // empty, which hides the warning and clears its text.
  if (session && session->Admin && session->db)
    logins = WellKnownPasswordAccounts::Global().Current(*session->db);
  PasswordWarning->visible = !logins.empty();
  PasswordWarning->text = logins.empty() ? "" : WellKnownPasswordWarning(logins);
}

void Navigation::UserAdminButton_Opening(ui::WebControl& button) {
  // The session must exist here, unlike in RefreshPasswordWarning, which tolerates a missing
  // session.
  button.visible = RequireCurrentSession().Admin;
  button.style.font_size = 12;
}

void Navigation::Button2_Pressed(ui::WebButton&) {
  // The session is logged out before a new login page is built and shown for it.
  RequireCurrentSession().LogOut();
  auto page = std::make_shared<LoginPage>();
  page->Show();
}

void Navigation::UserAdminButton_Pressed(ui::WebButton&) { RequireCurrentSession().GoHome(); }

void Navigation::UserAdminButton1_Pressed(ui::WebButton&) { CurrentLogPage()->Show(); }

void Navigation::UserAdminButton2_Pressed(ui::WebButton&) { CurrentInfoPage()->Show(); }

void Navigation::hideBack(bool) {}

// --- Login header bar

std::shared_ptr<LoginNavigation> LoginNavigation::Create(const std::string& name) {
  auto bar = std::make_shared<LoginNavigation>();
  bar->name = name;
  return bar;
}

LoginNavigation::LoginNavigation() {
  // The label spans 108 to 678 within the 698 width and locks right, so it widens with the window.
  SetDesignSize(698, 76);
  ImageViewer1 = AddLogo(*this);
  Label1 = Add<ui::WebLabel>("Label1");
  Label1->left = 108, Label1->top = 20, Label1->width = 570, Label1->height = 38;
  Label1->lock_right = true;
  Label1->text = "Please login to begin";
  Label1->bold = true;
  Label1->font_size = 20;
  Label1->text_color = ui::Color::Rgb(0xFFFFFF);
  Label1->alignment = ui::WebLabel::Alignment::kLeft;
  Label1->tab_index = 5;
  ImageViewer1->Open();
  Label1->Open();
}

void LoginNavigation::Event_Opening() { style = BarStyle(); }

}  // namespace tolvane::portal
