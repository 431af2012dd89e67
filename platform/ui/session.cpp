/*
 * Runs one browser session on the server: it holds the pages and open message dialogs, turns
 * browser events into control changes and handler calls, and answers with either a first full
 * document or a list of operations describing what changed. HandleEvent finds the control, lets
 * AcceptsEvent check that it lies in the active page or dialog and takes that event, applies it
 * and then runs deferred actions. Flush compares each control's state and CSS with what was last
 * sent and emits remove, add, set, css, page and queued operations. SessionScope makes the session
 * current on the thread while handlers run.
 */
#include "platform/ui/session.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/ui/internal/html.h"
#include "platform/ui/internal/static_files.h"
#include "platform/ui/web_app.h"

namespace tolvane::ui {
namespace {

// Per thread, so sessions handled on different threads each see their own; SessionScope saves and
// restores it.
thread_local WebSession* current_session = nullptr;

std::string DecodeQueryPart(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      if (auto b = text::HexDecode(s.substr(i + 1, 2))) {
        out += *b;
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += s[i];
    }
  }
  return text::NormalizeToUtf8(out);
}

template <typename F>
void ForEachInTree(WebControl& control, const F& f) {
  // Parents are visited before their children, depth first.
  f(control);
  if (auto* container = dynamic_cast<WebContainer*>(&control))
    for (const auto& child : container->controls()) ForEachInTree(*child, f);
}

WebControl* FindInTree(WebControl& control, std::string_view id) {
  if (control.id() == id) return &control;
  if (auto* container = dynamic_cast<WebContainer*>(&control)) {
    for (const auto& child : container->controls())
      if (WebControl* found = FindInTree(*child, id)) return found;
  }
  return nullptr;
}

// The first button with `flag` in `root`, not looking into nested dialogs.
WebButton* FindFlaggedButton(WebContainer& root, bool WebButton::*flag) {
  for (const auto& child : root.controls()) {
    if (auto* button = dynamic_cast<WebButton*>(child.get()); button && button->*flag)
      return button;
    // A dialog child is skipped only after checking whether it is itself the flagged button, so
    // buttons inside nested dialogs are never found.
    if (child->Kind() == "dialog") continue;
    if (auto* container = dynamic_cast<WebContainer*>(child.get()))
      if (WebButton* found = FindFlaggedButton(*container, flag)) return found;
  }
  return nullptr;
}

// Shown reaches the page, then each embedded container.
void RaiseShown(WebContainer& container) {
  container.Event_Shown();
  for (const auto& child : container.controls()) {
    // Only children whose Kind is "container" are descended into.
    if (child->Kind() == "container") RaiseShown(static_cast<WebContainer&>(*child));
  }
}

Json StateOf(const WebControl& control) {
  Json state = Json::Object();
  control.WriteState(state);
  return state;
}

void AppendCssRules(std::string& out, WebControl& top) {
  ForEachInTree(top, [&](WebControl& c) {
    CssMap css;
    c.WriteCss(css);
    if (css.empty()) return;
    out += '#' + c.id() + '{';
    // A control with id b1 and one property gives "#b1{--ui-x:12px;}".
    for (const auto& [k, v] : css) out += k + ':' + v + ';';
    out += '}';
  });
}

// JSON text safe inside a <script> element: no "<" to end it early.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out += c;
  }
  return out;
}

}  // namespace

WebSession* CurrentWebSession() { return current_session; }

// Scopes nest: each destructor restores the session that was current before it.
SessionScope::SessionScope(WebSession* session) : previous_(current_session) {
  current_session = session;
}
SessionScope::~SessionScope() { current_session = previous_; }

WebSession::WebSession(const http::Request& request, std::string identifier)
    : identifier_(std::move(identifier)), query_(request.Query()), headers_(request.headers) {
  // Query and headers come from this first request only; Touch takes the address, security flag
  // and cookies and can be called again with later requests.
  Touch(request);
}

WebSession::~WebSession() = default;

void WebSession::Touch(const http::Request& request) {
  remote_address_ = request.remote_address;
  secure_ = request.secure;
  cookies_.ReadHeader(request.Header("Cookie"));
}

std::string WebSession::URLParameter(std::string_view name) const {
  std::string_view q = query_;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    size_t eq = pair.find('=');
    // Name and value are both decoded, so "a%20b=1" matches the name "a b"; the first match wins,
    // and a pair without '=' gives "".
    if (DecodeQueryPart(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : DecodeQueryPart(pair.substr(eq + 1));
  }
  return std::string();
}

std::string WebSession::Header(std::string_view name) const {
  // Names compare ignoring case; the first header of that name wins.
  for (const auto& [n, v] : headers_)
    if (text::EqualsIgnoreCase(n, name)) return text::NormalizeToUtf8(v);
  return std::string();
}

WebPage* WebSession::PageAt(int64_t index) const {
  if (index < 0 || index >= PageCount()) throw OutOfBoundsError("Page " + std::to_string(index));
  return pages_[size_t(index)].get();
}

void WebSession::AddPage(std::shared_ptr<WebPage> page) {
  if (!page) throw NilObjectError("AddPage");
  // Adding a page already held does nothing.
  for (const auto& p : pages_)
    if (p == page) return;
  pages_.push_back(std::move(page));
}

WebPage* WebSession::ImplicitPage(
    std::string_view name, const std::function<bool(const WebPage&)>& is_instance,
    const std::function<std::shared_ptr<WebPage>(const std::string&)>& make) {
  for (const auto& page : pages_) {
    // Only implicit pages whose name matches ignoring case count, and only the first of them is
    // looked at.
    if (!page->is_implicit_instance || !text::EqualsIgnoreCase(page->name, name)) continue;
    if (is_instance(*page)) return page.get();
    // A page with that name but of another type is removed, raising its closed events, and the
    // loop stops at once since pages_ was just changed.
    RemovePage(page.get());
    break;
  }
  std::shared_ptr<WebPage> made = make(std::string(name));
  if (!made) throw NilObjectError("No page made for " + std::string(name));
  made->is_implicit_instance = true;
  made->name = std::string(name);
  AddPage(made);
  return made.get();
}

void WebSession::RemovePage(WebPage* page) {
  auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const auto& p) { return p.get() == page; });
  if (it == pages_.end()) return;
  // Kept in closed_pages_ until Flush clears it, so the page object stays alive after leaving
  // pages_.
  std::shared_ptr<WebPage> held = *it;
  closed_pages_.push_back(held);
  pages_.erase(it);
  if (current_page_ == page) current_page_ = nullptr;
  // Dialogs of the removed page leave the modal stack, so ActiveRoot cannot return one of them.
  std::erase_if(modals_, [&](WebControl* m) { return m->Page() == page; });
  // A failing handler goes to ReportException instead of out of RemovePage.
  try {
    if (held->closed) held->closed(*held);
    held->Event_Closed();
  } catch (const std::exception& e) {
    ReportException(e);
  }
}

void WebSession::ShowPage(WebPage* page) {
  WebPage* previous = current_page_;
  current_page_ = page;
  // Shared pointers keep both pages alive until the deferred action runs, even if they are removed
  // meanwhile.
  std::shared_ptr<WebPage> held = std::static_pointer_cast<WebPage>(page->shared_from_this());
  std::shared_ptr<WebPage> old;
  if (previous && previous != page)
    old = std::static_pointer_cast<WebPage>(previous->shared_from_this());
  Defer([this, held, old] {
    AssertBatonHeld();  // run by RunDeferred
    // Each page gets its event only if still held when the action runs; a page removed in between
    // hears nothing.
    if (old && std::find(pages_.begin(), pages_.end(), old) != pages_.end()) {
      if (old->hidden) old->hidden(*old);
      old->Event_Hidden();
    }
    if (std::find(pages_.begin(), pages_.end(), held) == pages_.end()) return;
    if (held->shown) held->shown(*held);
    RaiseShown(*held);
  });
}

void WebSession::OpenModal(WebControl* dialog) {
  // Reopening moves the dialog to the top of the stack instead of adding it twice.
  std::erase(modals_, dialog);
  modals_.push_back(dialog);
  // Message dialogs are also held in messages_, which Flush renders as top-level trees beside the
  // pages.
  if (auto* message = dynamic_cast<WebMessageDialog*>(dialog)) {
    auto held = std::static_pointer_cast<WebMessageDialog>(message->shared_from_this());
    if (std::find(messages_.begin(), messages_.end(), held) == messages_.end())
      messages_.push_back(held);
  }
}

void WebSession::CloseModal(WebControl* dialog) {
  std::erase(modals_, dialog);
  std::erase_if(messages_, [&](const auto& m) { return m.get() == dialog; });
}

void WebSession::ResendState(WebControl& control, std::string_view key) {
  // A control not yet sent has no element in the browser, so nothing is queued.
  if (!control.rendered_) return;
  Json value = StateOf(control).Get(key);
  if (value.IsNull()) return;
  Json op = Json::Object();
  op.Set("op", "set");
  op.Set("id", control.id());
  op.Set("p", std::string(key));
  op.Set("v", std::move(value));
  queued_ops_.Append(std::move(op));
}

void WebSession::FocusAfterEvent(WebControl* control) {
  Json op = Json::Object();
  op.Set("op", "focus");
  op.Set("id", control->id());
  queued_ops_.Append(std::move(op));
}

void WebSession::GoToURL(std::string url, bool in_new_window) {
  Json op = Json::Object();
  op.Set("op", "goto");
  op.Set("url", text::NormalizeToUtf8(url));
  op.Set("window", in_new_window);
  queued_ops_.Append(std::move(op));
}

void WebSession::MessageBox(std::string message) {
  auto box = std::make_shared<WebMessageDialog>();
  box->message = std::move(message);
  // The scope makes this session current while Show runs.
  SessionScope scope(this);
  box->Show();
}

void WebSession::Defer(std::function<void()> action) { deferred_.push_back(std::move(action)); }

void WebSession::RunDeferred() {
  SessionScope scope(this);
  // Deferred actions may defer more; run until none is left.
  for (size_t guard = 0; !deferred_.empty() && guard < 1000; ++guard) {
    auto action = std::move(deferred_.front());
    // The action leaves the queue before it runs, so new actions go behind the rest and a throwing
    // one is not run again.
    deferred_.erase(deferred_.begin());
    try {
      action();
    } catch (const std::exception& e) {
      ReportException(e);
    }
  }
}

void WebSession::ReportException(const std::exception& e) {
  SessionScope scope(this);
  try {
    // The session's handler comes first; true ends handling, otherwise the app is given the
    // exception.
    if (Event_UnhandledException(e)) return;
  } catch (...) {
    // A failing handler leaves the exception unhandled.
  }
  if (app_) app_->HandleUnhandled(e);
}

WebControl* WebSession::FindControl(std::string_view id) const {
  // Pages are searched before message dialogs, and the first control with the id wins.
  for (const auto& page : pages_)
    if (WebControl* c = FindInTree(*page, id)) return c;
  for (const auto& message : messages_)
    if (message->id() == id) return message.get();
  return nullptr;
}

WebControl* WebSession::ActiveRoot() const {
  // The top of the modal stack takes precedence over the current page.
  if (!modals_.empty()) return modals_.back();
  return current_page_;
}

bool WebSession::AcceptsEvent(WebControl* control, std::string_view type) const {
  if (!control) return false;
  if (type == "run") {
    // Timers tick on any page the session holds, shown or hidden.
    auto* timer = dynamic_cast<WebTimer*>(control);
    WebPage* page = control->Page();
    // A single-run timer stays eligible until its run turns run_mode off.
    return timer && page && timer->enabled && timer->run_mode != WebTimer::RunMode::kOff &&
           std::any_of(pages_.begin(), pages_.end(),
                       [&](const auto& p) { return p.get() == page; });
  }
  WebControl* root = ActiveRoot();
  if (!root) return false;
  if (type == "dismiss" || type == "escape") {
    // Dismiss and escape must name the active root itself.
    if (control != root) return false;
  } else if (!control->Accepts(type)) {
    return false;
  }
  // Walks up toward the root: each control on the way must be visible and enabled, and any dialog
  // met other than the open active root refuses; running out of parents means the control lies on
  // another page or behind a dialog.
  for (WebControl* c = control;; c = c->parent()) {
    if (!c) return false;  // outside the active page or dialog
    if (auto* dialog = dynamic_cast<WebDialog*>(c); dialog && (c != root || !dialog->is_open()))
      return false;
    if (!c->visible || !c->enabled) return false;
    if (c == root) return true;
  }
}

bool WebSession::HandleEvent(const Json& event) {
  if (!event.IsObject()) return false;
  const std::string type = event.TextOr("type", "");
  if (type == "ping") return true;
  // 64 KiB is the limit without an app.
  size_t max_text = app_ ? app_->options().max_text_bytes : 64 * 1024;
  auto text_of = [&](std::string_view key) {
    std::string value = text::NormalizeToUtf8(event.TextOr(key, ""));
    // Cutting at a byte count can split a UTF-8 sequence, hence the second normalization.
    if (value.size() > max_text) value.resize(max_text);
    return text::NormalizeToUtf8(value);
  };
  SessionScope scope(this);
  if (type == "jserror") {
    int limit = app_ ? app_->options().max_script_errors : 20;
    // Script error reports are capped per session before the app's own check by address.
    if (script_errors_ >= limit) return false;
    // Events run holding the baton; the analysis cannot follow that through the web app.
    AssertBatonHeld();
    if (app_ && !app_->AllowScriptError(RemoteAddress())) return false;
    ++script_errors_;
    try {
      Event_JavaScriptError(text_of("name"), text_of("message"), text_of("stack"));
    } catch (const std::exception& e) {
      ReportException(e);
    }
    RunDeferred();
    return true;
  }
  // An unknown id gives null, which AcceptsEvent refuses.
  WebControl* control = FindControl(event.TextOr("id", ""));
  if (!AcceptsEvent(control, type)) {
    // The browser already shows the refused text; it goes back to what the server holds.
    if (type == "text" && dynamic_cast<WebTextField*>(control)) ResendState(*control, "value");
    return false;
  }
  // Keeps the control alive while its handlers run, even if one removes it from the tree.
  std::shared_ptr<WebControl> keep = control->shared_from_this();
  // The browser already shows what it reports; note it as sent so it is not echoed.
  auto note_sent = [&](const char* key) {
    if (!control->rendered_) return;
    control->sent_state_.Set(key, StateOf(*control).Get(key));
  };
  bool accepted = true;
  try {
    if (type == "text") {
      // This static_cast and the ones below rest on AcceptsEvent: only a control whose Accepts
      // takes this event type gets here.
      auto* field = static_cast<WebTextField*>(control);
      field->text = text_of("value");
      note_sent("value");
      if (field->text_changed) field->text_changed(*field);
    } else if (type == "enter") {
      WebContainer* root = control->Root();
      // Enter presses the default button of the control's root, only if that button could take a
      // press itself.
      WebButton* button = root ? FindFlaggedButton(*root, &WebButton::is_default) : nullptr;
      if (button && AcceptsEvent(button, "press")) {
        if (button->pressed) button->pressed(*button);
      } else {
        accepted = false;
      }
    } else if (type == "escape") {
      auto* root = dynamic_cast<WebContainer*>(control);
      WebButton* button = root ? FindFlaggedButton(*root, &WebButton::is_cancel) : nullptr;
      if (button && AcceptsEvent(button, "press")) {
        if (button->pressed) button->pressed(*button);
      } else if (auto* dialog = dynamic_cast<WebDialog*>(control)) {
        dialog->Hide();
      } else if (auto* message = dynamic_cast<WebMessageDialog*>(control)) {
        message->open_ = false;
        CloseModal(message);
        if (message->button_pressed)
          message->button_pressed(*message, WebMessageDialog::Button::kCancel);
      } else {
        accepted = false;
      }
    } else if (type == "dismiss") {
      auto* dialog = dynamic_cast<WebDialog*>(control);
      if (dialog) dialog->Hide();
      accepted = dialog != nullptr;
    } else if (type == "press") {
      auto* button = static_cast<WebButton*>(control);
      if (button->pressed) button->pressed(*button);
    } else if (type == "check") {
      auto* box = static_cast<WebCheckBox*>(control);
      box->value = event.BooleanOr("value", false);
      note_sent("checked");
      if (box->value_changed) box->value_changed(*box);
    } else if (type == "select") {
      auto* list = static_cast<WebListBox*>(control);
      std::vector<int64_t> rows;
      if (const Json* r = event.Find("rows"); r && r->IsArray()) {
        for (const Json& v : r->Elements()) {
          // Any non-integer row refuses the whole event before anything changes.
          if (!v.IsInteger()) return false;
          rows.push_back(v.AsInteger());
        }
      }
      if (!list->AcceptSelection(rows)) return false;
      note_sent("selected");
      if (list->selection_changed) list->selection_changed(*list, list->SelectedRows());
    } else if (type == "dblpress") {
      auto* list = static_cast<WebListBox*>(control);
      int64_t row = event.IntegerOr("row", -1), column = event.IntegerOr("column", -1);
      // Row and column must lie within the rows and within max(column_count, 1) columns; missing
      // values default to -1 and refuse.
      if (row < 0 || row >= list->RowCount() || column < 0 ||
          column >= std::max(list->column_count, 1))
        return false;
      if (list->double_pressed) list->double_pressed(*list, row, column);
    } else if (type == "run") {
      auto* timer = static_cast<WebTimer*>(control);
      // A single-run timer turns itself off before its handler, so the handler may turn it on
      // again.
      if (timer->run_mode == WebTimer::RunMode::kSingle) timer->run_mode = WebTimer::RunMode::kOff;
      if (timer->run) timer->run(*timer);
    } else if (type == "message") {
      auto* message = static_cast<WebMessageDialog*>(control);
      std::string which = event.TextOr("button", "");
      WebMessageDialog::Button button;
      // Only a visible button may be reported; any other name refuses the event.
      if (which == "action" && message->action_visible) {
        button = WebMessageDialog::Button::kAction;
      } else if (which == "cancel" && message->cancel_visible) {
        button = WebMessageDialog::Button::kCancel;
      } else if (which == "alternate" && message->alternate_visible) {
        button = WebMessageDialog::Button::kAlternate;
      } else {
        return false;
      }
      message->open_ = false;
      CloseModal(message);
      if (message->button_pressed) message->button_pressed(*message, button);
    } else {
      accepted = false;
    }
  } catch (const std::exception& e) {
    ReportException(e);
  }
  // Deferred actions run even when a handler threw.
  RunDeferred();
  return accepted;
}

void WebSession::MarkSent(WebControl& top) {
  ForEachInTree(top, [&](WebControl& c) {
    c.rendered_ = true;
    // Records what the browser now holds, so the next Diff sends only changes.
    c.sent_state_ = StateOf(c);
    c.sent_css_.clear();
    c.WriteCss(c.sent_css_);
  });
}

void WebSession::AddOp(Json& ops, const std::string& parent, WebControl& control) {
  std::string html;
  control.WriteHtml(html);
  Json css = Json::Object();
  ForEachInTree(control, [&](WebControl& c) {
    CssMap map;
    c.WriteCss(map);
    Json declarations = Json::Object();
    for (const auto& [k, v] : map) declarations.Set(k, v);
    css.Set(c.id(), std::move(declarations));
  });
  // The tree counts as sent only after its HTML and CSS are written.
  MarkSent(control);
  Json op = Json::Object();
  op.Set("op", "add");
  op.Set("parent", parent);
  op.Set("html", std::move(html));
  op.Set("css", std::move(css));
  ops.Append(std::move(op));
}

void WebSession::Diff(WebControl& control, Json& ops) {
  Json state = StateOf(control);
  // Only keys whose value differs from the last sent one are emitted: state {value:"a", x:1}
  // against sent {value:"b", x:1} gives a single set op for value.
  if (!(state == control.sent_state_)) {
    for (const auto& [key, value] : state.Members()) {
      const Json* sent = control.sent_state_.IsObject() ? control.sent_state_.Find(key) : nullptr;
      if (sent && *sent == value) continue;
      Json op = Json::Object();
      op.Set("op", "set");
      op.Set("id", control.id());
      op.Set("p", key);
      op.Set("v", value);
      ops.Append(std::move(op));
    }
    control.sent_state_ = std::move(state);
  }
  CssMap css;
  control.WriteCss(css);
  if (css != control.sent_css_) {
    Json changes = Json::Object();
    for (const auto& [k, v] : css) {
      auto it = control.sent_css_.find(k);
      if (it == control.sent_css_.end() || it->second != v) changes.Set(k, v);
    }
    for (const auto& [k, v] : control.sent_css_)
      if (!css.count(k)) changes.Set(k, "unset");
    Json op = Json::Object();
    op.Set("op", "css");
    op.Set("id", control.id());
    op.Set("v", std::move(changes));
    ops.Append(std::move(op));
    control.sent_css_ = std::move(css);
  }
  if (auto* container = dynamic_cast<WebContainer*>(&control)) {
    for (const auto& child : container->controls()) {
      if (child->rendered_) {
        Diff(*child, ops);
      } else {
        // A child not yet rendered is added whole under this control's id.
        AddOp(ops, control.id(), *child);
      }
    }
  }
}

Json WebSession::Flush() {
  Json ops = Json::Array();
  auto held = [&](const std::shared_ptr<WebControl>& top) REQUIRES(baton) {
    return std::any_of(pages_.begin(), pages_.end(), [&](const auto& p) { return p == top; }) ||
           std::any_of(messages_.begin(), messages_.end(), [&](const auto& m) { return m == top; });
  };
  // Trees the session no longer holds are removed and marked unrendered, so they are added fresh
  // if held again.
  for (auto it = rendered_tops_.begin(); it != rendered_tops_.end();) {
    if (held(*it)) {
      ++it;
      continue;
    }
    Json op = Json::Object();
    op.Set("op", "remove");
    op.Set("id", (*it)->id());
    ops.Append(std::move(op));
    (*it)->rendered_ = false;
    it = rendered_tops_.erase(it);
  }
  auto flush_top = [&](const std::shared_ptr<WebControl>& top) REQUIRES(baton) {
    if (top->rendered_) {
      Diff(*top, ops);
    } else {
      AddOp(ops, "root", *top);
      rendered_tops_.push_back(top);
    }
  };
  // The loops run over copies, so a change to pages_ or messages_ while rendering does not disturb
  // them.
  for (const auto& page : std::vector(pages_)) flush_top(page);
  for (const auto& message : std::vector(messages_)) flush_top(message);
  std::string page_id = current_page_ ? current_page_->id() : std::string();
  // The page op goes out only when the current page changed; an empty id means no page.
  if (page_id != sent_page_) {
    Json op = Json::Object();
    op.Set("op", "page");
    op.Set("id", page_id);
    ops.Append(std::move(op));
    sent_page_ = page_id;
  }
  // Queued ops follow the structural ops, so elements added in this flush exist before they are
  // named.
  for (const Json& op : queued_ops_.Elements()) ops.Append(op);
  queued_ops_ = Json::Array();
  // Closed pages are released here, once this event's work on them is done.
  closed_pages_.clear();
  return ops;
}

std::string WebSession::RenderDocument(const std::string& nonce) {
  std::string body, css;
  auto render_top = [&](const std::shared_ptr<WebControl>& top) REQUIRES(baton) {
    top->WriteHtml(body);
    AppendCssRules(css, *top);
    MarkSent(*top);
    // Each tree is recorded as rendered, so the Flush below only diffs them.
    rendered_tops_.push_back(top);
  };
  for (const auto& page : pages_) render_top(page);
  for (const auto& message : messages_) render_top(message);
  Json ops = Flush();  // the current page, the focus and anything else queued
  Json init = Json::Object();
  init.Set("session", identifier_);
  init.Set("interruption", interruption_message);
  init.Set("disconnect", disconnect_message);
  init.Set("ops", std::move(ops));
  std::string doc =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  internal::AppendEscaped(doc, current_page_ ? current_page_->title : std::string());
  doc += "</title><link rel=\"stylesheet\" href=\"" + internal::StyleSheetFile().path +
         "\"><style nonce=\"" + nonce + "\">";
  doc += css;
  doc += "</style><script type=\"module\" src=\"" + internal::RuntimeFile().path +
         "\"></script></head><body><div id=\"ui-root\">";
  doc += body;
  doc += "</div><script type=\"application/json\" id=\"ui-init\">";
  // ScriptSafe keeps the JSON from ending the script element early.
  doc += ScriptSafe(init.ToText(JsonNumberStyle::kG20));
  doc += "</script></body></html>";
  return doc;
}

}  // namespace tolvane::ui
