// Where the administration pages (portal/admin/) plug into the browser session: each page class
// registers how it is made and recognised, and the session's accessors (UsersPage, InfoPage,
// LogPage, AdminPage) make and find the session's one instance through it. Until a page class is
// registered, its accessor makes a placeholder page with the navigation bar, so the portal's
// navigation works from the start.
//
// Register before serving; read under the baton afterwards.
#ifndef TOLVANE_PORTAL_SESSION_ADMIN_PAGES_H_
#define TOLVANE_PORTAL_SESSION_ADMIN_PAGES_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/container.h"

namespace tolvane::portal {

enum class AdminPageKind { kUsers, kInfo, kLog, kAdmin };

struct AdminPageClass {
  // The class's Create: makes and lays out a page with that control name.
  std::function<std::shared_ptr<ui::WebPage>(const std::string& name)> create;
  // Whether a page is of the class (or a subclass).
  std::function<bool(const ui::WebPage&)> is_instance;
};

void RegisterAdminPage(AdminPageKind kind, AdminPageClass page_class);

// Registers class P, whose static Create(name) returns std::shared_ptr<P>.
template <typename P>
void RegisterAdminPage(AdminPageKind kind) {
  RegisterAdminPage(kind, AdminPageClass{[](const std::string& name) { return P::Create(name); },
                                         [](const ui::WebPage& page) {
                                           return dynamic_cast<const P*>(&page) != nullptr;
                                         }});
}

// The registered class, or the placeholder's.
AdminPageClass AdminPageClassOf(AdminPageKind kind);

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_ADMIN_PAGES_H_
