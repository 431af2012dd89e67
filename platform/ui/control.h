// The server side of the browser UI: the base of every control, its style, and the simple
// controls (label, text and search fields, button, check box, image viewer, rectangle, timer).
//
// Properties are plain fields. After each browser event the session compares every control with
// what the browser last received and sends the difference (see session.h), so code sets a field
// and nothing else. Handlers are std::function fields that the page's code fills in.
//
// All controls run under the baton, inside the event handling of their own session.
#ifndef TOLVANE_PLATFORM_UI_CONTROL_H_
#define TOLVANE_PLATFORM_UI_CONTROL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.h"

namespace tolvane::ui {

class WebContainer;
class WebPage;
class WebPicture;
class WebSession;
class TestDriver;

// An opaque RGB colour; `alpha` 0 means "no colour" (the framework's transparent black).
struct Color {
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  // From 0xRRGGBB.
  static Color Rgb(uint32_t rgb) {
    return Color{uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255};
  }
  std::string Css() const;  // "#rrggbb"
  friend bool operator==(const Color&, const Color&) = default;
};

// The framework's colour set for buttons and other indicators. Values reach pages' settings;
// never renumber.
enum class Indicator : int {
  kDefault = 0,
  kPrimary = 1,
  kSecondary = 2,
  kSuccess = 3,
  kDanger = 4,
  kWarning = 5,
  kInfo = 6,
  kLight = 7,
  kDark = 8,
  kLink = 9,
};

// A replaceable bundle of appearance values; unset values leave the control's own look.
struct WebStyle {
  std::optional<double> font_size;  // pixels
  std::optional<Color> background_color;
  std::optional<Color> border_color;
  std::optional<int> border_thickness;  // pixels
  std::optional<Color> text_color;
  std::optional<bool> bold;
  // Further CSS properties by name. An empty value removes the property. Names other than
  // lower-case letters and "-", and values holding ; { } < > \ or quotes, are ignored.
  std::vector<std::pair<std::string, std::string>> css;

  void SetValue(std::string_view property, std::string_view value);
};

// A CSS declaration block: property name to value.
using CssMap = std::map<std::string, std::string>;

// Base of every control. Distinct objects: safe. Shared objects: run under the baton.
class WebControl : public std::enable_shared_from_this<WebControl> {
 public:
  WebControl();
  virtual ~WebControl();
  WebControl(const WebControl&) = delete;
  WebControl& operator=(const WebControl&) = delete;

  // The id the browser knows the control by ("c17"), unique in the process.
  const std::string& id() const { return id_; }
  WebContainer* parent() const { return parent_; }

  // The page or dialog the control lies in (itself for a page), or null when unattached.
  WebContainer* Root();
  // The page the control lies in (a dialog's page), or null.
  WebPage* Page();
  // The session of the page the control lies in, or null.
  WebSession* Session();

  // Gives the browser's keyboard focus to the control after the current event.
  void SetFocus();

  // Runs the opening handler, then the class's own opening. An exception goes to the session's
  // unhandled-exception handling (see WebSession::ReportException) and is not rethrown.
  void Open();

  // The kind of control, as the browser runtime knows it ("label", "button", ...).
  virtual std::string_view Kind() const = 0;
  // Whether an event of `type` from the browser suits this kind of control.
  virtual bool Accepts(std::string_view type) const;

  // Rendering (see internal/render.cpp). State holds what the browser shows besides layout and
  // style; Css the declarations of layout and appearance; Html the element with its children.
  virtual void WriteState(Json& state) const;
  virtual void WriteCss(CssMap& css) const;
  virtual void WriteHtml(std::string& out) const;

  // Properties.
  std::string name;
  int left = 0, top = 0, width = 100, height = 22;
  bool lock_left = true, lock_top = true, lock_right = false, lock_bottom = false;
  bool lock_horizontal = false, lock_vertical = false;
  bool visible = true;
  bool enabled = true;
  int tab_index = 0;
  std::string tooltip;
  Indicator indicator = Indicator::kDefault;
  WebStyle style;

  // Raised by Open().
  std::function<void(WebControl&)> opening;

  // Live controls in the process (the status page's object count).
  static int64_t LiveCount();

 protected:
  virtual void Event_Opening() {}
  // The opening tag's attributes common to all kinds: id, class, data-kind, data-tab, title.
  void WriteCommonAttributes(std::string& out, std::string_view extra_class = {}) const;

 private:
  friend class WebContainer;
  friend class WebSession;
  friend class TestDriver;

  std::string id_;
  WebContainer* parent_ = nullptr;

  // What the browser holds; kept by the session.
  bool rendered_ = false;
  Json sent_state_;
  CssMap sent_css_;
};

class WebLabel : public WebControl {
 public:
  enum class Alignment : int { kDefault = 0, kLeft = 1, kCenter = 2, kRight = 3 };
  std::string_view Kind() const override { return "label"; }
  void WriteState(Json& state) const override;
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  std::string text;
  bool multiline = false;
  bool bold = false, italic = false, underline = false;
  double font_size = 0;  // 0: the page's
  std::string font_name;
  std::optional<Color> text_color;
  Alignment alignment = Alignment::kDefault;
};

class WebTextField : public WebControl {
 public:
  enum class InputType { kText, kPassword, kSearch };
  std::string_view Kind() const override { return "text"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteHtml(std::string& out) const override;

  // Setting `text` from code raises no TextChanged; only the browser's edits do.
  std::string text;
  InputType input_type = InputType::kText;
  std::string hint;
  bool read_only = false;
  bool allow_autocomplete = false;
  bool allow_spellcheck = false;
  int maximum_length = 0;  // 0: no limit

  std::function<void(WebTextField&)> text_changed;
};

class WebSearchField : public WebTextField {
 public:
  WebSearchField() { input_type = InputType::kSearch; }
};

class WebButton : public WebControl {
 public:
  std::string_view Kind() const override { return "button"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteHtml(std::string& out) const override;

  std::string caption;
  bool outlined = false;
  bool is_default = false;  // Enter in its page or dialog presses it
  bool is_cancel = false;   // Escape in its page or dialog presses it
  bool allow_auto_disable = false;

  std::function<void(WebButton&)> pressed;
};

class WebCheckBox : public WebControl {
 public:
  std::string_view Kind() const override { return "check"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteHtml(std::string& out) const override;

  std::string caption;
  bool value = false;

  std::function<void(WebCheckBox&)> value_changed;
};

class WebImageViewer : public WebControl {
 public:
  std::string_view Kind() const override { return "image"; }
  void WriteState(Json& state) const override;
  void WriteHtml(std::string& out) const override;

  // Drawn scaled to fit the viewer, keeping its aspect ratio. Null: empty.
  std::shared_ptr<WebPicture> image;
};

class WebRectangle : public WebControl {
 public:
  std::string_view Kind() const override { return "rect"; }
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  bool has_background_color = false;
  Color background_color;
  Color border_color;
  int border_thickness = 1;
  int corner_size = 0;
};

// A timer that runs in the browser: each firing is an event of the session, also while its page
// is hidden. A once-mode timer turns itself off when it fires.
class WebTimer : public WebControl {
 public:
  enum class RunMode : int { kOff = 0, kSingle = 1, kMultiple = 2 };
  std::string_view Kind() const override { return "timer"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteCss(CssMap&) const override {}
  void WriteHtml(std::string& out) const override;

  RunMode run_mode = RunMode::kMultiple;
  int period = 1000;  // milliseconds

  std::function<void(WebTimer&)> run;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_CONTROL_H_
