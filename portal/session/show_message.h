// The portal pages' notices and navigation, acting on the browser session whose event the
// calling thread handles (platform/ui's CurrentWebSession).
//
// Runs under the baton, inside a browser session's event.
#ifndef TOLVANE_PORTAL_SESSION_SHOW_MESSAGE_H_
#define TOLVANE_PORTAL_SESSION_SHOW_MESSAGE_H_

#include <string_view>

namespace tolvane {

// Shows `text` in a new message dialog with the buttons "OK" and "Cancel" and returns at once;
// either button only closes the dialog. Each call makes its own dialog. Raises NilObjectError
// outside a browser session.
void ShowMessage(std::string_view text);

// Makes the current session's browser load `url` in place of the portal, in the same window.
// The browser follows only http, https and relative addresses. Raises NilObjectError outside a
// browser session.
void SessionGoToURL(std::string_view url);

}  // namespace tolvane

#endif  // TOLVANE_PORTAL_SESSION_SHOW_MESSAGE_H_
