// The home page: a disabled page titled "Tolvane Server - HOME" holding only the navigation bar.
// The session makes it on request (Session::home); nothing in the portal shows it.
//
// Runs under the baton, inside its session's events.
#ifndef TOLVANE_PORTAL_SESSION_HOME_PAGE_H_
#define TOLVANE_PORTAL_SESSION_HOME_PAGE_H_

#include <memory>
#include <string>

#include "platform/ui/container.h"
#include "portal/session/navigation.h"

namespace tolvane::portal {

class home : public ui::WebPage {
 public:
  static std::shared_ptr<home> Create(const std::string& name);
  home();

  Navigation* Navigation1;

 protected:
  void Event_Opening() override;
};

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_HOME_PAGE_H_
