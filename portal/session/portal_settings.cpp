/*
 * Keeps the one process-wide PortalSettings value, laying the environment's client download
 * address over whatever is set, both at static start-up and on each SetPortalSettings call.
 */
#include "portal/session/portal_settings.h"

#include <cstdlib>

namespace tolvane::portal {
namespace {

PortalSettings WithEnvironment(PortalSettings settings) {
  // An unset or empty variable leaves the given address as it is.
  if (const char* address = std::getenv("TOLVANE_CLIENT_DOWNLOAD_ADDRESS"); address && *address)
    settings.client_download_address = address;
  return settings;
}

// Written before serving, read under the baton afterwards.
PortalSettings settings_ = WithEnvironment(PortalSettings());

}  // namespace

void SetPortalSettings(PortalSettings settings) {
  settings_ = WithEnvironment(std::move(settings));
}

const PortalSettings& GetPortalSettings() { return settings_; }

}  // namespace tolvane::portal
