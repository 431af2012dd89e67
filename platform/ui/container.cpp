/*
 * Writes the HTML, CSS and state of plain containers, pages, dialogs and message dialogs, each
 * writing its own markup and then its children in the order they were added. Controls are found by
 * name, ignoring case, and by dotted paths through nested containers. Showing, closing and hiding
 * go through the calling thread's current web session while holding the baton; showing without a
 * session throws, while closing or hiding without one never reaches a session.
 */
#include "platform/ui/container.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/ui/internal/html.h"
#include "platform/ui/session.h"

namespace tolvane::ui {

// --- Container

void WebContainer::SetDesignSize(int w, int h) {
  design_width_ = width = w;
  design_height_ = height = h;
}

void WebContainer::AddControl(std::shared_ptr<WebControl> control) {
  // A null control is refused before any change, so controls_ never holds null and Find may use
  // each entry.
  if (!control) throw NilObjectError("AddControl");
  control->parent_ = this;
  controls_.push_back(std::move(control));
}

WebControl* WebContainer::Find(std::string_view control_name) const {
  // The first match in the order added wins, so a later control with the same name, ignoring case,
  // is never found.
  for (const auto& c : controls_)
    if (text::EqualsIgnoreCase(c->name, control_name)) return c.get();
  return nullptr;
}

WebControl* WebContainer::FindPath(std::string_view path) const {
  size_t dot = path.find('.');
  // For "box.ok", this finds "box", then, box being a container, runs FindPath("ok") on it; for
  // "ok", with no dot, substr takes the whole path.
  WebControl* c = Find(path.substr(0, dot));
  if (!c || dot == std::string_view::npos) return c;
  auto* container = dynamic_cast<WebContainer*>(c);
  return container ? container->FindPath(path.substr(dot + 1)) : nullptr;
}

void WebContainer::WriteCss(CssMap& css) const { WebControl::WriteCss(css); }

void WebContainer::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += '>';
  for (const auto& c : controls_) c->WriteHtml(out);
  out += "</div>";
}

// --- Page

void WebPage::WriteState(Json& state) const {
  state.Set("enabled", enabled);
  state.Set("title", title);
}

void WebPage::WriteCss(CssMap& css) const {
  css["left"] = "0";
  css["top"] = "0";
  css["width"] = "100%";
  css["height"] = "100%";
  // Below its design size the page keeps that layout and the window scrolls: the locks would
  // otherwise push controls onto each other.
  css["min-width"] = internal::Px(std::max(minimum_width, design_width()));
  // Each minimum is the larger of the page's own minimum and its design size: a design height of
  // 600 with minimum_height 400 keeps 600.
  css["min-height"] = internal::Px(std::max(minimum_height, design_height()));
  if (style.background_color) css["background-color"] = style.background_color->Css();
  if (style.text_color) css["color"] = style.text_color->Css();
  if (style.font_size) css["font-size"] = internal::Px(*style.font_size);
}

void WebPage::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += " data-title=\"";
  internal::AppendEscaped(out, title);
  out += "\" hidden data-wrap=\"";
  out += allow_tab_order_wrap ? "1" : "0";
  out += "\">";
  for (const auto& c : controls()) c->WriteHtml(out);
  out += "</div>";
}

void WebPage::Show() {
  WebSession* session = CurrentWebSession();
  if (!session) throw NilObjectError("No browser session");
  AssertBatonHeld();  // the session's event runs holding it
  // shared_from_this needs the page already owned by a shared_ptr; the session gets that shared
  // ownership before ShowPage is called.
  auto self = std::static_pointer_cast<WebPage>(shared_from_this());
  session->AddPage(self);
  session->ShowPage(this);
}

void WebPage::Close() {
  if (WebSession* session = CurrentWebSession()) {
    AssertBatonHeld();  // the session's event runs holding it
    session->RemovePage(this);
  }
}

// --- Dialog

void WebDialog::WriteState(Json& state) const {
  WebControl::WriteState(state);
  state.Set("open", open_);
}

void WebDialog::WriteCss(CssMap& css) const {
  css["top"] = "20px";
  // In a narrow window the dialog starts at the left edge and its layer scrolls.
  css["left"] = "max(0px, calc(50% - " + std::to_string(width / 2) + "px))";
  css["width"] = internal::Px(width);
  css["height"] = internal::Px(height);
  if (style.background_color) css["background-color"] = style.background_color->Css();
}

void WebDialog::WriteHtml(std::string& out) const {
  // The outer wrapper carries the hidden attribute while the dialog is closed; the inner element
  // carries the common attributes.
  out += "<div class=\"ui-modal\" data-for=\"" + id() + "\"";
  if (!open_) out += " hidden";
  out += "><div role=\"dialog\" aria-modal=\"true\"";
  WriteCommonAttributes(out);
  out += '>';
  for (const auto& c : controls()) c->WriteHtml(out);
  out += "</div></div>";
}

void WebDialog::Show() {
  WebSession* session = CurrentWebSession();
  if (!session) throw NilObjectError("No browser session");
  AssertBatonHeld();  // the session's event runs holding it
  // The session check comes first, so Show without a session throws even when the dialog is open;
  // a second Show does not open the modal again.
  if (open_) return;
  open_ = true;
  session->OpenModal(this);
}

void WebDialog::Hide() {
  if (!open_) return;
  open_ = false;
  if (WebSession* session = CurrentWebSession()) {
    AssertBatonHeld();  // the session's event runs holding it
    session->CloseModal(this);
    // The deferred call holds a shared_ptr to the dialog, keeping it alive until the dismissed
    // callback and Event_Dismissed have run.
    auto self = std::static_pointer_cast<WebDialog>(shared_from_this());
    session->Defer([self] {
      if (self->dismissed) self->dismissed(*self);
      self->Event_Dismissed();
    });
  }
}

// --- Message dialog

bool WebMessageDialog::Accepts(std::string_view type) const { return type == "message"; }

void WebMessageDialog::WriteState(Json& state) const {
  state.Set("open", open_);
  state.Set("title", title);
  state.Set("message", message);
  state.Set("explanation", explanation);
  // A hidden button is sent as an empty Json instead of its caption.
  state.Set("action", action_visible ? Json(action_caption) : Json());
  state.Set("cancel", cancel_visible ? Json(cancel_caption) : Json());
  state.Set("alternate", alternate_visible ? Json(alternate_caption) : Json());
}

void WebMessageDialog::WriteHtml(std::string& out) const {
  auto part = [&](const char* cls, const std::string& value) {
    out += "<div class=\"";
    out += cls;
    out += "\">";
    internal::AppendEscaped(out, value);
    out += "</div>";
  };
  auto button = [&](const char* which, const std::string& caption, bool shown, int indicator) {
    out += "<button type=\"button\" class=\"ui-button ui-ind-" + std::to_string(indicator) +
           "\" data-button=\"" + which + "\"";
    if (!shown) out += " hidden";
    out += '>';
    internal::AppendEscaped(out, caption);
    out += "</button>";
  };
  out += "<div class=\"ui-modal\" data-for=\"" + id() + "\"";
  if (!open_) out += " hidden";
  out += "><div role=\"alertdialog\" aria-modal=\"true\" id=\"" + id() + "\" class=\"ui-message\">";
  part("ui-message-title", title);
  part("ui-message-text", message);
  part("ui-message-explanation", explanation);
  out += "<div class=\"ui-message-buttons\">";
  // All three buttons are always written, in this order, with hidden ones marked hidden; only the
  // action button gets indicator 1.
  button("alternate", alternate_caption, alternate_visible, 0);
  button("cancel", cancel_caption, cancel_visible, 0);
  button("action", action_caption, action_visible, 1);
  out += "</div></div></div>";
}

void WebMessageDialog::Show() {
  WebSession* session = CurrentWebSession();
  if (!session) throw NilObjectError("No browser session");
  AssertBatonHeld();  // the session's event runs holding it
  if (open_) return;
  open_ = true;
  session->OpenModal(this);
}

}  // namespace tolvane::ui
