/*
 * Implements the two helpers for the session whose event the calling thread runs: ShowMessage
 * makes a new message dialog on each call, and SessionGoToURL navigates in the same window. Both
 * raise outside a session.
 */
#include "portal/session/show_message.h"

#include <memory>
#include <string>

#include "platform/errors/errors.h"
#include "platform/ui/container.h"
#include "platform/ui/session.h"

namespace tolvane {

void ShowMessage(std::string_view text) {
  if (!ui::CurrentWebSession()) throw NilObjectError("No browser session");
  auto dialog = std::make_shared<ui::WebMessageDialog>();
  dialog->action_caption = "OK";
  dialog->cancel_visible = true;
  dialog->message = std::string(text);
  dialog->Show();
}

void SessionGoToURL(std::string_view url) {
  ui::WebSession* session = ui::CurrentWebSession();
  if (!session) throw NilObjectError("No browser session");
  AssertBatonHeld();  // the session's event runs holding it
  session->GoToURL(std::string(url), false);
}

}  // namespace tolvane
