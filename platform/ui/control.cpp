/*
 * Renders controls for the browser: each control writes its state as JSON, its layout and
 * appearance as CSS declarations, and its element as HTML. Layout comes from Place, which turns a
 * control's position, size and locks into offsets against the parent's design size. The typed
 * style values follow, and the style's extra declarations go last, so they override or erase
 * anything written before them. Subclasses write their own declarations first and then call
 * WebControl::WriteCss, so the style wins. Every control takes an id from a process-wide counter
 * and is counted while it lives.
 */
#include "platform/ui/control.h"

#include <atomic>
#include <cstdio>

#include "platform/errors/errors.h"
#include "platform/ui/container.h"
#include "platform/ui/internal/html.h"
#include "platform/ui/picture.h"
#include "platform/ui/session.h"

namespace tolvane::ui {
namespace {

// Shared by all sessions' threads, so atomic; ids start at "c1" and each constructed control takes
// the next one.
std::atomic<int64_t> next_id{1};
std::atomic<int64_t> live_count{0};

// Accepts only non-empty names made of lower-case ASCII letters and '-', so a name such as
// "color;x" is refused.
bool IsCssName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  return true;
}

// Refuses control bytes below 0x20 and the characters that could end a declaration, block, tag or
// quoted attribute; an empty value passes, which is how WebStyle marks a removal.
bool IsSafeCssValue(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || std::string_view(";{}<>\\\"'").find(char(c)) != std::string_view::npos)
      return false;
  return true;
}

// Horizontal or vertical placement against the parent's design extent.
void Place(CssMap& css, int pos, int size, int extent, bool lock_start, bool lock_end, bool centre,
           const char* start, const char* end, const char* length) {
  using internal::Px;
  // Centring needs a positive extent; with extent 0 the lock cases below apply. Example: pos 20,
  // size 100, extent 600 gives (20 + 50) * 100 / 600 = 11.6667%, so the start is calc(11.6667% -
  // 50px) and the length is 100px.
  if (centre && extent > 0) {
    // Keeps the centre at the same fraction of the parent's extent.
    char buf[96];
    std::snprintf(buf, sizeof buf, "calc(%.4f%% - %dpx)", (pos + size / 2.0) * 100.0 / extent,
                  size / 2);
    css[start] = buf;
    css[length] = Px(size);
  } else if (lock_start && lock_end) {
    css[start] = Px(pos);
    css[end] = Px(extent - pos - size);
  } else if (lock_end) {
    css[end] = Px(extent - pos - size);
    css[length] = Px(size);
  } else {
    css[start] = Px(pos);
    css[length] = Px(size);
  }
}

}  // namespace

std::string Color::Css() const {
  // Eight bytes hold "#rrggbb" and its terminator exactly; alpha is not written.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", red, green, blue);
  return buf;
}

void WebStyle::SetValue(std::string_view property, std::string_view value) {
  // Bad names or values are dropped silently. An existing property is replaced in place, otherwise
  // appended, so declarations keep the order they were first set in; an empty value is stored and
  // later erases the property in WriteCss.
  if (!IsCssName(property) || !IsSafeCssValue(value)) return;
  for (auto& [name, v] : css) {
    if (name == property) {
      v = std::string(value);
      return;
    }
  }
  css.emplace_back(std::string(property), std::string(value));
}

WebControl::WebControl() : id_("c" + std::to_string(next_id++)) { ++live_count; }
WebControl::~WebControl() { --live_count; }

int64_t WebControl::LiveCount() { return live_count.load(); }

// Walks up parent links to the first page or dialog, so a control in a dialog yields the dialog;
// the cast relies on "page" and "dialog" being the kinds of WebPage and WebDialog, both
// WebContainers.
WebContainer* WebControl::Root() {
  WebControl* c = this;
  while (c) {
    if (c->Kind() == "page" || c->Kind() == "dialog") return static_cast<WebContainer*>(c);
    c = c->parent_;
  }
  return nullptr;
}

// Unlike Root, walks on past a dialog to the page that holds it.
WebPage* WebControl::Page() {
  for (WebControl* c = this; c; c = c->parent_)
    if (c->Kind() == "page") return static_cast<WebPage*>(c);
  return nullptr;
}

// Takes the session running the current event, not one looked up through the control's page.
WebSession* WebControl::Session() { return CurrentWebSession(); }

void WebControl::SetFocus() {
  // Outside a session the call does nothing; otherwise the focus is queued and applied after the
  // event.
  if (WebSession* s = Session()) {
    AssertBatonHeld();  // the session's event runs holding it
    s->FocusAfterEvent(this);
  }
}

void WebControl::Open() {
  try {
    if (opening) opening(*this);
    Event_Opening();
  } catch (const std::exception& e) {
    // Only std::exception is caught: inside a session it is reported and swallowed, with no
    // current session it is rethrown to the caller.
    if (WebSession* s = CurrentWebSession()) {
      s->ReportException(e);
    } else {
      throw;
    }
  }
}

bool WebControl::Accepts(std::string_view) const { return false; }

void WebControl::WriteState(Json& state) const {
  state.Set("visible", visible);
  state.Set("enabled", enabled);
  state.Set("tip", tooltip);
}

void WebControl::WriteCss(CssMap& css) const {
  // An unattached control measures against its own size.
  int pw = parent_ ? parent_->design_width() : width;
  int ph = parent_ ? parent_->design_height() : height;
  Place(css, left, width, pw, lock_left, lock_right, lock_horizontal, "left", "right", "width");
  Place(css, top, height, ph, lock_top, lock_bottom, lock_vertical, "top", "bottom", "height");
  // The typed style values override the layout and anything a subclass wrote before calling this.
  if (style.font_size) css["font-size"] = internal::Px(*style.font_size);
  if (style.background_color) css["background-color"] = style.background_color->Css();
  if (style.border_color) css["border-color"] = style.border_color->Css();
  if (style.border_thickness) {
    css["border-width"] = internal::Px(*style.border_thickness);
    // A thickness of 0 also turns the border style off.
    css["border-style"] = *style.border_thickness > 0 ? "solid" : "none";
  }
  if (style.text_color) css["color"] = style.text_color->Css();
  if (style.bold) css["font-weight"] = *style.bold ? "bold" : "normal";
  // The extra declarations go last, so they can override or, with an empty value, erase any
  // declaration above, layout ones included.
  for (const auto& [name, value] : style.css) {
    if (value.empty()) {
      css.erase(name);
    } else {
      css[name] = value;
    }
  }
}

void WebControl::WriteCommonAttributes(std::string& out, std::string_view extra_class) const {
  // The class is "ui-" plus Kind, then extra_class as given and unescaped, then ui-disabled for a
  // disabled control; only the tooltip is escaped.
  out += " id=\"" + id_ + "\" class=\"ui-" + std::string(Kind());
  if (!extra_class.empty()) {
    out += ' ';
    out += extra_class;
  }
  if (!enabled) out += " ui-disabled";
  out += "\" data-tab=\"" + std::to_string(tab_index) + "\"";
  if (!tooltip.empty()) {
    out += " title=\"";
    internal::AppendEscaped(out, tooltip);
    out += '"';
  }
  if (!visible) out += " hidden";
}

void WebControl::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += "></div>";
}

// --- Label

void WebLabel::WriteState(Json& state) const {
  WebControl::WriteState(state);
  state.Set("text", text);
}

void WebLabel::WriteCss(CssMap& css) const {
  if (font_size > 0) css["font-size"] = internal::Px(font_size);
  if (bold) css["font-weight"] = "bold";
  if (italic) css["font-style"] = "italic";
  if (underline) css["text-decoration"] = "underline";
  if (!font_name.empty() && IsSafeCssValue(font_name)) css["font-family"] = font_name;
  // A colour with alpha 0 counts as no colour, so no color declaration is written.
  if (text_color && text_color->alpha != 0) css["color"] = text_color->Css();
  // Indexed by Alignment; kDefault (0) writes no text-align, so the page's alignment applies.
  static constexpr const char* kAlign[] = {"", "left", "center", "right"};
  int a = int(alignment);
  if (a > 0 && a < 4) css["text-align"] = kAlign[a];
  // Always written: pre keeps the text on one line with its spaces, pre-wrap also wraps it.
  css["white-space"] = multiline ? "pre-wrap" : "pre";
  // The style, applied last, overrides the label's own values.
  WebControl::WriteCss(css);
}

void WebLabel::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += '>';
  internal::AppendEscaped(out, text);
  out += "</div>";
}

// --- Text field

bool WebTextField::Accepts(std::string_view type) const {
  // A read-only field refuses text events but still takes Enter and Escape.
  return (type == "text" && !read_only) || type == "enter" || type == "escape";
}

void WebTextField::WriteState(Json& state) const {
  WebControl::WriteState(state);
  // A password typed in the browser is never sent back; only its clearing is.
  if (input_type == InputType::kPassword) {
    // Any non-empty password writes the same null value, whatever the text is.
    state.Set("value", text.empty() ? Json("") : Json());
  } else {
    state.Set("value", text);
  }
  state.Set("hint", hint);
  state.Set("readonly", read_only);
}

void WebTextField::WriteHtml(std::string& out) const {
  // Indexed by InputType, so its order must match kText, kPassword, kSearch.
  static constexpr const char* kType[] = {"text", "password", "search"};
  out += "<input";
  WriteCommonAttributes(out);
  out += " type=\"";
  out += kType[int(input_type)];
  out += "\"";
  // A password's text is never put in the markup.
  if (input_type != InputType::kPassword && !text.empty()) {
    out += " value=\"";
    internal::AppendEscaped(out, text);
    out += '"';
  }
  if (!hint.empty()) {
    out += " placeholder=\"";
    internal::AppendEscaped(out, hint);
    out += '"';
  }
  out += allow_autocomplete ? " autocomplete=\"on\"" : " autocomplete=\"off\"";
  out += allow_spellcheck ? " spellcheck=\"true\"" : " spellcheck=\"false\"";
  if (maximum_length > 0) out += " maxlength=\"" + std::to_string(maximum_length) + "\"";
  if (read_only) out += " readonly";
  // A disabled field shows both the ui-disabled class and the input's own disabled attribute.
  if (!enabled) out += " disabled";
  out += '>';
}

// --- Button

bool WebButton::Accepts(std::string_view type) const { return type == "press"; }

void WebButton::WriteState(Json& state) const {
  WebControl::WriteState(state);
  state.Set("caption", caption);
  state.Set("indicator", int(indicator));
  state.Set("outlined", outlined);
}

void WebButton::WriteHtml(std::string& out) const {
  out += "<button type=\"button\"";
  // The indicator's number becomes a class, such as ui-ind-4 for kDanger.
  std::string extra = "ui-ind-" + std::to_string(int(indicator));
  if (outlined) extra += " ui-outlined";
  WriteCommonAttributes(out, extra);
  if (is_default) out += " data-default";
  if (is_cancel) out += " data-cancel";
  if (!enabled) out += " disabled";
  out += '>';
  internal::AppendEscaped(out, caption);
  out += "</button>";
}

// --- Check box

bool WebCheckBox::Accepts(std::string_view type) const { return type == "check"; }

void WebCheckBox::WriteState(Json& state) const {
  WebControl::WriteState(state);
  state.Set("caption", caption);
  state.Set("checked", value);
}

void WebCheckBox::WriteHtml(std::string& out) const {
  // Wrapping the input in a label makes a click on the caption toggle the box.
  out += "<label";
  WriteCommonAttributes(out);
  out += "><input type=\"checkbox\"";
  if (value) out += " checked";
  if (!enabled) out += " disabled";
  out += "><span>";
  internal::AppendEscaped(out, caption);
  out += "</span></label>";
}

// --- Image viewer

void WebImageViewer::WriteState(Json& state) const {
  WebControl::WriteState(state);
  state.Set("src", image ? image->Url() : std::string());
}

void WebImageViewer::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += "><img alt=\"\"";
  // Without a picture the img stays in the markup, hidden.
  if (image)
    out += " src=\"" + image->Url() + "\"";
  else
    out += " hidden";
  out += "></div>";
}

// --- Rectangle

void WebRectangle::WriteCss(CssMap& css) const {
  if (has_background_color) css["background-color"] = background_color.Css();
  // The border is always written, even with no colour set; the base call after it lets the style
  // override it.
  css["border"] = internal::Px(border_thickness) + " solid " + border_color.Css();
  if (corner_size > 0) css["border-radius"] = internal::Px(corner_size);
  WebControl::WriteCss(css);
}

void WebRectangle::WriteHtml(std::string& out) const {
  out += "<div";
  WriteCommonAttributes(out);
  out += "></div>";
}

// --- Timer

bool WebTimer::Accepts(std::string_view type) const { return type == "run"; }

// Does not call the base: a timer sends only its mode, period and enabled flag, with no visibility
// or tooltip.
void WebTimer::WriteState(Json& state) const {
  state.Set("mode", int(run_mode));
  state.Set("period", period);
  state.Set("enabled", enabled);
}

void WebTimer::WriteHtml(std::string& out) const {
  // Written by hand rather than with WriteCommonAttributes: a hidden span carrying the timer's
  // settings as data attributes.
  out += "<span id=\"" + id() + "\" class=\"ui-timer\" hidden data-mode=\"" +
         std::to_string(int(run_mode)) + "\" data-period=\"" + std::to_string(period) +
         "\" data-enabled=\"" + (enabled ? "1" : "0") + "\"></span>";
}

}  // namespace tolvane::ui
