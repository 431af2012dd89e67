// A test-only program: the web host serving one demo page of the UI layer, for the browser
// tests in tests/e2e. Prints "listening on <port>" and serves until its standard input closes.
//
//   ui_demo_server [--port=N]    (0, the default, picks a free loopback port)
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "platform/http/web_host.h"
#include "platform/threads/baton.h"
#include "platform/ui/container.h"
#include "platform/ui/list_box.h"
#include "platform/ui/session.h"
#include "platform/ui/testing/serve_for_testing.h"
#include "platform/ui/web_app.h"

namespace tolvane::ui {
namespace {

// Design size 600 x 400; the status label stretches, "Open" keeps to the right edge, the list
// fills the rest and the badge stays centred.
class DemoPage : public WebPage {
 public:
  // Each handler set below captures raw pointers to the controls that Add returned, so every
  // control is added before any handler is wired.
  DemoPage() {
    title = "UI Demo";
    SetDesignSize(600, 400);
    minimum_width = 400;
    minimum_height = 300;

    auto* name_field = Add<WebTextField>("Name");
    name_field->left = 20, name_field->top = 20, name_field->width = 200, name_field->height = 30;
    name_field->hint = "Your name";
    name_field->tab_index = 0;

    auto* greet = Add<WebButton>("Greet");
    greet->left = 230, greet->top = 20, greet->width = 100, greet->height = 30;
    greet->caption = "Greet";
    greet->is_default = true;
    // Greet starts disabled and is enabled only through text_changed below, so pressing it with an
    // empty name is refused as an event for a disabled control.
    greet->enabled = false;
    greet->indicator = Indicator::kPrimary;
    greet->tab_index = 1;

    auto* open = Add<WebButton>("Open");
    open->left = 480, open->top = 20, open->width = 100, open->height = 30;
    open->caption = "Open";
    // Unlocking the left and locking the right keeps the 20 px gap to the right edge: 480 + 100 =
    // 580 of the 600 design width.
    open->lock_left = false;
    open->lock_right = true;
    open->tab_index = 2;

    auto* status = Add<WebLabel>("Status");
    status->left = 20, status->top = 60, status->width = 560, status->height = 24;
    // Locked on both sides, the label keeps 20 px margins and stretches with the page width.
    status->lock_right = true;
    status->text = "Ready";

    auto* ticks = Add<WebLabel>("Ticks");
    ticks->left = 20, ticks->top = 90, ticks->width = 200, ticks->height = 24;
    ticks->text = "Ticks: 0";

    auto* badge = Add<WebLabel>("Badge");
    badge->left = 250, badge->top = 90, badge->width = 100, badge->height = 24;
    badge->lock_left = false;
    // Centred horizontally: 250 + 100 / 2 = 300, half of the 600 design width.
    badge->lock_horizontal = true;
    badge->text = "centre";
    badge->alignment = WebLabel::Alignment::kCenter;

    auto* list = Add<WebListBox>("List");
    list->left = 20, list->top = 120, list->width = 560, list->height = 260;
    list->lock_right = list->lock_bottom = true;
    list->column_count = 2;
    list->column_widths = "*,100";
    list->has_header = true;
    list->SetHeaderAt(0, "Colour");
    list->SetHeaderAt(1, "Code");
    list->no_rows_message = "Nothing";
    for (auto [colour, code] : {std::pair{"Red", "R"}, {"Green", "G"}, {"Blue", "B"}})
      list->AddRow({colour, code});

    auto* timer = Add<WebTimer>("Timer");
    timer->period = 300;

    auto* dialog = Add<WebDialog>("Dialog");
    dialog->SetDesignSize(300, 150);
    auto* note = dialog->Add<WebLabel>("Note");
    note->left = 20, note->top = 20, note->width = 260, note->height = 24;
    note->text = "A dialog";
    auto* close = dialog->Add<WebButton>("Close");
    close->left = 180, close->top = 100, close->width = 100, close->height = 30;
    close->caption = "Close";

    // Typing "Ann" enables Greet; clearing the field to "" disables it again.
    name_field->text_changed = [greet](WebTextField& f) { greet->enabled = !f.text.empty(); };
    greet->pressed = [name_field, status](WebButton&) {
      status->text = "Hello, " + name_field->text;
    };
    // A negative SelectedRowIndex means no row is selected; selecting row 1 reads column 0 and
    // shows "Selected Green".
    list->selection_changed = [status](WebListBox& l, const std::vector<int64_t>&) {
      status->text = l.SelectedRowIndex() < 0 ? "No selection"
                                              : "Selected " + l.CellTextAt(l.SelectedRowIndex(), 0);
    };
    // The count lives in the mutable lambda, so it persists across ticks of this page: the third
    // tick shows "Ticks: 3".
    timer->run = [ticks, count = 0](WebTimer&) mutable {
      ticks->text = "Ticks: " + std::to_string(++count);
    };
    open->pressed = [dialog](WebButton&) { dialog->Show(); };
    close->pressed = [dialog](WebButton&) { dialog->Hide(); };
    dialog->dismissed = [status](WebDialog&) { status->text = "Dismissed"; };
    // Kept so that Event_Shown can focus the name field once the page is shown.
    name_field_ = name_field;
  }
  void Event_Shown() override { name_field_->SetFocus(); }

 private:
  WebTextField* name_field_;
};

class DemoSession : public WebSession {
 public:
  using WebSession::WebSession;
  // A new DemoPage is built for every session, so each browser gets its own tick count, selection
  // and status text.
  void Event_Opening() override { std::make_shared<DemoPage>()->Show(); }
};

}  // namespace
}  // namespace tolvane::ui

int main(int argc, char** argv) {
  using namespace tolvane;
  http::WebHostOptions options;
  // Only the loopback address is bound. Port 0 lets the host pick a free port, which is printed
  // once listening.
  options.address = "127.0.0.1";
  options.port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The rfind at position 0 tests for the "--port=" prefix, and substr(7) drops it, so
    // "--port=8080" gives 8080. A later --port argument overrides an earlier one, and any other
    // argument is ignored.
    if (arg.rfind("--port=", 0) == 0) options.port = uint16_t(std::stoi(arg.substr(7)));
  }
  // Every page load of "/" calls this factory with the request and a fresh random id.
  ui::WebApp app([](const http::Request& r, const std::string& id) {
    return std::make_shared<ui::DemoSession>(r, id);
  });
  // Blocks until standard input closes, then returns 0, or 1 when the host fails to start.
  return ui::ServeUntilStdinClosesForTesting(app, options);
}
