// Connects the browser portal to the application: the UI layer takes every request that App
// declines, makes the portal's session for each new browser connection, and shows its login
// page by default; the portal reports logged exceptions and user changes back to App, and its
// administration pages are registered with the version they show.
//
// Runs under the baton; call once at start-up, before the run.
#ifndef TOLVANE_SERVER_PORTAL_CONNECTION_H_
#define TOLVANE_SERVER_PORTAL_CONNECTION_H_

#include "platform/ui/web_app.h"
#include "server/app.h"

namespace tolvane {

// Makes `web` the fallback handler of `app` and connects the portal's hooks. Both must outlive
// the run.
void ConnectPortal(App& app, ui::WebApp& web) REQUIRES(baton);

// The UI layer's session factory: the portal's Session (App._CreateNewSession).
ui::WebApp::SessionFactory PortalSessionFactory();

}  // namespace tolvane

#endif  // TOLVANE_SERVER_PORTAL_CONNECTION_H_
