// What the portal takes from the application at start-up: the version text the login page
// shows, the client download address, and where it tells the application of an exception a
// browser session has logged (so the application does not log it again).
//
// Set once before the web host serves; read under the baton afterwards.
#ifndef TOLVANE_PORTAL_SESSION_PORTAL_SETTINGS_H_
#define TOLVANE_PORTAL_SESSION_PORTAL_SETTINGS_H_

#include <exception>
#include <functional>
#include <string>

namespace tolvane::portal {

struct PortalSettings {
  // App.Version, "2024.09.20".
  std::string version;
  // The client download page; the login page's download button sends the browser there.
  // Overridable from the environment as TOLVANE_CLIENT_DOWNLOAD_ADDRESS.
  std::string client_download_address = "https://www.tolvane.com/tolvane-pro-download/";
  // App.ExceptionHandled: receives the exception a session logged last.
  std::function<void(const std::exception*)> exception_handled;
};

// Replaces the settings. Call before serving.
void SetPortalSettings(PortalSettings settings);
const PortalSettings& GetPortalSettings();

}  // namespace tolvane::portal

#endif  // TOLVANE_PORTAL_SESSION_PORTAL_SETTINGS_H_
