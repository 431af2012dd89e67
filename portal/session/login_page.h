// The login page: header bar, welcome heading, login form, running version, client download
// button, notice, device picture and footer, on white. Every session opens on it.
//
// Runs under the baton, inside its session's events.
#ifndef TOLVANE_PORTAL_SESSION_LOGIN_PAGE_H_
#define TOLVANE_PORTAL_SESSION_LOGIN_PAGE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/container.h"
#include "platform/ui/picture.h"
#include "portal/session/login_container.h"
#include "portal/session/navigation.h"

namespace tolvane::portal {

class LoginPage : public ui::WebPage {
 public:
  // The session's implicit instance (Session::LoginPage calls it with "LoginPage").
  static std::shared_ptr<LoginPage> Create(const std::string& name);
  // A page of its own (the one Logout shows); builds the layout and runs every opening handler.
  LoginPage();

  LoginContainer* LoginContainer1;
  LoginNavigation* LoginNavigation1;
  ui::WebImageViewer* ImageViewer1;
  ui::WebLabel* Label1;
  ui::WebLabel* Label2;
  ui::WebLabel* Label3;
  ui::WebButton* Button1;
  ui::WebLabel* Label4;
  int64_t currentImage = -1;
  std::shared_ptr<ui::WebPicture> theImage;

  virtual void Label2_Opening(ui::WebControl& label);
  virtual void Button1_Pressed(ui::WebButton& button);
  virtual void Label4_Opening(ui::WebControl& label);
  virtual void DoResize() {}

 protected:
  void Event_Opening() override;
};

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_LOGIN_PAGE_H_
