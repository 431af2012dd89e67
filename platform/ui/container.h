// Containers of controls: the embeddable container, the page, the modal dialog and the message
// dialog.
//
// A container lays its children out against its design size: each child keeps its distance to
// the edges its locks name, so a container given another size moves and stretches them.
// Children are created in a fixed order, which is also their stacking order.
//
// Runs under the baton, inside the event handling of its own session.
#ifndef TOLVANE_PLATFORM_UI_CONTAINER_H_
#define TOLVANE_PLATFORM_UI_CONTAINER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/control.h"

namespace tolvane::ui {

class WebContainer : public WebControl {
 public:
  std::string_view Kind() const override { return "container"; }
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  // Sets the size the children's positions refer to, and the container's own size.
  void SetDesignSize(int w, int h);
  int design_width() const { return design_width_; }
  int design_height() const { return design_height_; }

  // Makes a control of type T named `name`, appends it and returns it; the container owns it.
  template <typename T>
  T* Add(std::string control_name) {
    auto control = std::make_shared<T>();
    control->name = std::move(control_name);
    T* raw = control.get();
    AddControl(std::move(control));
    return raw;
  }
  // Appends a control made elsewhere (an embedded container from its own factory).
  void AddControl(std::shared_ptr<WebControl> control);

  const std::vector<std::shared_ptr<WebControl>>& controls() const { return controls_; }
  // The direct child of that name (ignoring case), or null.
  WebControl* Find(std::string_view control_name) const;
  // A descendant by names joined with "." ("LoginContainer1.Login"), or null.
  WebControl* FindPath(std::string_view path) const;

  // Raised by the session after the page holding this container has been shown.
  virtual void Event_Shown() {}

 private:
  int design_width_ = 100, design_height_ = 100;
  std::vector<std::shared_ptr<WebControl>> controls_;
};

class WebPage : public WebContainer {
 public:
  std::string_view Kind() const override { return "page"; }
  void WriteState(Json& state) const override;
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  // Makes this the session's current page (adding it to the current session when it is in
  // none); Shown follows after the running event. Raises NilObjectError without a session.
  void Show();
  // Removes the page from its session; the browser drops it. The object stays valid while
  // references to it remain.
  void Close();

  std::string title;
  int minimum_width = 0, minimum_height = 0;
  bool allow_tab_order_wrap = true;
  // The session's own instance of a page class, found by its name (see WebSession).
  bool is_implicit_instance = false;

  std::function<void(WebPage&)> shown;
  std::function<void(WebPage&)> hidden;
  std::function<void(WebPage&)> closed;

 protected:
  friend class WebSession;
  virtual void Event_Hidden() {}
  virtual void Event_Closed() {}
};

// A modal dialog placed on a page: shown over the page at the top of the window, centred; the
// page takes no input while it is open. Escape closes it unless it has a cancel button, which
// Escape then presses. Dismissed follows each closing, after the running event.
class WebDialog : public WebContainer {
 public:
  std::string_view Kind() const override { return "dialog"; }
  void WriteState(Json& state) const override;
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  virtual void Show();
  void Hide();
  bool is_open() const { return open_; }

  std::function<void(WebDialog&)> dismissed;

 protected:
  friend class WebSession;
  virtual void Event_Dismissed() {}

 private:
  bool open_ = false;
};

// A message dialog of the session: a title, a message, an explanation and up to three buttons.
// Any button closes it; ButtonPressed tells which.
class WebMessageDialog : public WebControl {
 public:
  enum class Button { kAction, kCancel, kAlternate };
  std::string_view Kind() const override { return "message"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteCss(CssMap&) const override {}
  void WriteHtml(std::string& out) const override;

  // Opens it in the current session. Raises NilObjectError without one.
  void Show();
  bool is_open() const { return open_; }

  std::string title, message, explanation;
  std::string action_caption = "OK";
  std::string cancel_caption = "Cancel";
  std::string alternate_caption = "Don't Save";
  bool action_visible = true;
  bool cancel_visible = false;
  bool alternate_visible = false;

  std::function<void(WebMessageDialog&, Button)> button_pressed;

 private:
  friend class WebSession;
  bool open_ = false;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_CONTAINER_H_
