/*
 * Hands the UI layer a factory of portal sessions and wires the portal's process-wide hooks to
 * `app`. Each hook captures `app` by reference and asserts the baton, because the events that call
 * it hold it.
 */
#include "server/portal_connection.h"

#include "portal/admin/menu_portal.h"
#include "portal/admin/status_page.h"
#include "portal/admin/users_page.h"
#include "portal/session/admin_pages.h"
#include "portal/session/portal_settings.h"
#include "portal/session/session.h"

namespace tolvane {

ui::WebApp::SessionFactory PortalSessionFactory() {
  return
      [](const http::Request& request, const std::string& id) -> std::shared_ptr<ui::WebSession> {
        return portal::Session::Create(request, id);
      };
}

void ConnectPortal(App& app, ui::WebApp& web) {
  AssertBatonHeld();
  web.SetDefaultPage([](ui::WebSession&) { return portal::DefaultPage(); });
  web.SetUnhandledException([&app](const std::exception& e) {
    AssertBatonHeld();  // the web app's events hold it
    return app.Event_UnhandledException(e);
  });
  app.SetFallbackHandler(web.Handler());

  // Starts from the current settings so that the fields not set here keep their values; only the
  // version and the exception hook change.
  portal::PortalSettings settings = portal::GetPortalSettings();
  settings.version = std::string(app.Version());
  settings.exception_handled = [&app](const std::exception* e) {
    AssertBatonHeld();  // browser sessions' events hold it
    app.SetExceptionHandled(e);
  };
  portal::SetPortalSettings(std::move(settings));
  // After this, every save on the users page ends all client tokens, while portal sessions stay.
  admin::SetInvalidateTokens([&app] {
    AssertBatonHeld();  // the users page's events hold it
    app.invalidateTokens();
  });

  // Registers the users, log, menu and status pages with the portal.
  portal::RegisterAdminPage<admin::UsersPage>(portal::AdminPageKind::kUsers);
  admin::RegisterLogAndMenuPages();
  admin::StatusPagePortal status;
  status.start_date = [&app] {
    AssertBatonHeld();  // the status page's events hold it
    return app.StartDate();
  };
  admin::RegisterStatusPage(std::move(status));
  admin::SetMenuVersion(
      {AppVersion::kMajor, AppVersion::kMinor, AppVersion::kBug, AppVersion::kNonRelease});
}

}  // namespace tolvane
