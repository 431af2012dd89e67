// The portal's two top bars: the navigation bar every administration page carries, and the
// login page's header bar. Also the portal's shared font-size opening handler.
//
// Runs under the baton, inside the event handling of the bar's browser session.
#ifndef TOLVANE_PORTAL_SESSION_NAVIGATION_H_
#define TOLVANE_PORTAL_SESSION_NAVIGATION_H_

#include <memory>
#include <string>

#include "platform/threads/baton.h"
#include "platform/ui/container.h"

namespace tolvane::portal {

// The shared opening handler of buttons, lists and search fields: sets the font size of the
// control's style to 12 pixels and nothing else.
void Button2_Opening(ui::WebControl& control);

// The black bar with the logo, "Users", "Logs" and "Status" (shown to administrators only) and
// "Logout", and between them, to administrators while some account can log in with the built-in
// password of earlier versions, a warning naming the accounts and how to change it
// (foundation/well_known_password.h). Design size 616 x 76.
class Navigation : public ui::WebContainer {
 public:
  // A laid-out bar whose buttons have run their opening handlers (so the page buttons' visibility
  // follows the current session's Admin flag at this moment), named `name`.
  static std::shared_ptr<Navigation> Create(const std::string& name);
  Navigation();

  ui::WebImageViewer* ImageViewer1;
  ui::WebButton* Button2;           // "Logout"
  ui::WebButton* UserAdminButton2;  // "Status"
  ui::WebButton* UserAdminButton1;  // "Logs"
  ui::WebButton* UserAdminButton;   // "Users"
  ui::WebLabel* PasswordWarning;    // hidden while there is nothing to warn of
  bool hasBackButton = true;

  virtual void Button2_Pressed(ui::WebButton& button);
  virtual void UserAdminButton_Opening(ui::WebControl& button);
  virtual void UserAdminButton2_Pressed(ui::WebButton& button);
  virtual void UserAdminButton1_Pressed(ui::WebButton& button);
  virtual void UserAdminButton_Pressed(ui::WebButton& button);
  virtual void hideBack(bool hide);
  // Shows or hides PasswordWarning for the current session now: shown to a session with the
  // administrator flag and a database while WellKnownPasswordAccounts::Current names accounts.
  // Runs each time the bar's page is shown; the users page calls it after saving a password.
  // REQUIRES: baton held, inside the session's event.
  void RefreshPasswordWarning() REQUIRES(baton);

 protected:
  void Event_Opening() override;
  void Event_Shown() override;
};

// The login page's black header bar: the logo and "Please login to begin". Design size 698 x 76.
class LoginNavigation : public ui::WebContainer {
 public:
  static std::shared_ptr<LoginNavigation> Create(const std::string& name);
  LoginNavigation();

  ui::WebImageViewer* ImageViewer1;
  ui::WebLabel* Label1;

 protected:
  void Event_Opening() override;
};

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_NAVIGATION_H_
