// The login form: login name, password and the Login button on a black panel, with the
// remembered login name from the cookie "Login", the enabling rule, the portal login (for
// administrators only) and the password-reset entry of the URL parameter "PW".
//
// Runs under the baton, inside the event handling of its browser session.
#ifndef TOLVANE_PORTAL_SESSION_LOGIN_CONTAINER_H_
#define TOLVANE_PORTAL_SESSION_LOGIN_CONTAINER_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/ui/container.h"

namespace tolvane::portal {

class LoginContainer : public ui::WebContainer {
 public:
  static std::shared_ptr<LoginContainer> Create(const std::string& name);
  // Builds the form and runs its controls' opening handlers (the cookie pre-fill).
  LoginContainer();

  ui::WebRectangle* Rectangle1;
  ui::WebLabel* Label1;
  ui::WebTextField* Login;
  ui::WebLabel* Label2;
  ui::WebTextField* Passwort;
  ui::WebButton* LoginButton;
  // The login name the password-reset entry found; read by nothing.
  std::string ResetLogin;

  virtual void Rectangle1_Opening(ui::WebControl& rectangle);
  virtual void Login_Opening(ui::WebControl& field);
  virtual void Login_TextChanged(ui::WebTextField& field);
  virtual void Passwort_TextChanged(ui::WebTextField& field);
  virtual void LoginButton_Pressed(ui::WebButton& button);
  // Enables the Login button when both trimmed texts have at least 4 characters.
  virtual void TestButtons();
  // The portal login. Messages for every refusal but an empty login name.
  virtual void RunLogin();

  void Event_Shown() override;

  static std::string klocalLogin(std::string_view language = {});
  static std::string klocalPassword(std::string_view language = {});
  static std::string klocalLoginb(std::string_view language = {});
  static std::string klocalRememberMe(std::string_view language = {});

 protected:
  // The password-reset entry.
  void Event_Opening() override;
};

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_LOGIN_CONTAINER_H_
