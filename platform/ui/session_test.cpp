/*
 * Tests WebSession through a real WebApp driven by a TestDriver. Each test opens browser sessions
 * with the driver and reaches the TestSession the fixture's factory made for each one. It then
 * either changes controls directly or sends browser events, and checks whether each event was
 * accepted, which handlers ran, and what operations or document came back. The app reads `now_ms_`
 * as its clock, so tests step time by hand to exercise idle limits, making room in the session
 * table and script-error limits. Direct calls that need an event's context (Show, Close,
 * ImplicitPage) first take a BatonHolder and a SessionScope.
 */
#include "platform/ui/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "platform/ui/test_driver.h"
#include "platform/ui/web_app.h"

namespace tolvane::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A page with one of each control the acceptance rules distinguish.
class FormPage : public WebPage {
 public:
  // Each handler below appends to a record, so tests can tell which events the server accepted;
  // for example, `pressed` holds the names of the buttons whose presses ran.
  FormPage() {
    name = "FormPage";
    title = "Form";
    SetDesignSize(600, 400);
    field = Add<WebTextField>("Field");
    secret = Add<WebTextField>("Secret");
    // A password field: the tests check that its text never appears in an answer or in the
    // document.
    secret->input_type = WebTextField::InputType::kPassword;
    fixed = Add<WebTextField>("Fixed");
    // A read-only field: text events on it are refused, which the eviction test uses as a refused
    // key.
    fixed->read_only = true;
    label = Add<WebLabel>("Label");
    ok = Add<WebButton>("Ok");
    // The default button: Enter in a field presses it while it is enabled.
    ok->is_default = true;
    hidden_button = Add<WebButton>("HiddenButton");
    hidden_button->visible = false;
    disabled_button = Add<WebButton>("DisabledButton");
    disabled_button->enabled = false;
    box = Add<WebContainer>("Box");
    // A button inside a container; the driver addresses it as "Box.Inner", and the container's own
    // enabled and visible state decide whether it takes presses.
    inner = box->Add<WebButton>("Inner");
    list = Add<WebListBox>("List");
    list->column_count = 2;
    list->AddRow({"a", "1"});
    // Two columns and two rows, so the only valid row and column indices are 0 and 1.
    list->AddRow({"b", "2"});
    timer = Add<WebTimer>("Timer");
    // The dialog starts closed, so its Close button refuses presses until Show opens the dialog.
    dialog = Add<WebDialog>("Dialog");
    dialog->SetDesignSize(300, 200);
    dialog_button = dialog->Add<WebButton>("Close");
    // One shared handler logs the button's name, so a refused press on a hidden, disabled, nested
    // or dialog button leaves no entry.
    for (WebButton* b : {ok, hidden_button, disabled_button, inner, dialog_button})
      b->pressed = [this](WebButton& b) { pressed.push_back(b.name); };
    field->text_changed = [this](WebTextField& f) { changes.push_back(f.text); };
    list->selection_changed = [this](WebListBox&, const std::vector<int64_t>& rows) {
      selections.push_back(rows);
    };
    timer->run = [this](WebTimer&) { ++ticks; };
    dialog->dismissed = [this](WebDialog&) { ++dismissals; };
  }
  // Counted on every showing and hiding, so the page tests can check that showing a page again
  // raises Shown again.
  void Event_Shown() override { ++shown; }
  void Event_Hidden() override { ++hidden_count; }

  WebTextField *field, *secret, *fixed;
  WebLabel* label;
  WebButton *ok, *hidden_button, *disabled_button, *inner, *dialog_button;
  WebContainer* box;
  WebListBox* list;
  WebTimer* timer;
  WebDialog* dialog;
  std::vector<std::string> pressed, changes;
  std::vector<std::vector<int64_t>> selections;
  int ticks = 0, dismissals = 0, shown = 0, hidden_count = 0;
};

// Added to the session but not shown, so its Back button checks that controls of a page that is
// not current are refused.
class OtherPage : public WebPage {
 public:
  OtherPage() {
    name = "OtherPage";
    go_back = Add<WebButton>("Back");
  }
  WebButton* go_back;
};

class TestSession : public WebSession {
 public:
  using WebSession::WebSession;
  // `other` is added without being shown, and `form` is then shown, so `form` is the current page
  // and `other` is held but hidden.
  void Event_Opening() override {
    form = std::make_shared<FormPage>();
    // The label is set before the form is first shown, so text from the fixture reaches the first
    // rendered document.
    form->label->text = initial_label;
    other = std::make_shared<OtherPage>();
    AddPage(other);
    form->Show();
  }
  // Returning true stops the exception at the session; the recorded messages let tests check what
  // reached it.
  bool Event_UnhandledException(const std::exception& e) override {
    errors.push_back(e.what());
    return true;
  }
  void Event_JavaScriptError(const std::string& name, const std::string& message,
                             const std::string&) override {
    script_errors.push_back(name + ": " + message);
  }
  void Event_UserTimedOut() override { ++timed_out; }
  void Event_Closing(bool) override { ++closing; }
  // The tests set this flag to decide which sessions count as having a login when the app ends
  // sessions to make room.
  bool HasLogin() const override { return logged_in; }

  bool logged_in = false;
  std::string initial_label;
  std::shared_ptr<FormPage> form;
  std::shared_ptr<OtherPage> other;
  std::vector<std::string> errors, script_errors;
  int timed_out = 0, closing = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : app_(
            [this](const http::Request& r, const std::string& id) {
              // `initial_label` is set here, before the session is handed to the app, and every
              // session is kept in `made_` so that tests can reach sessions the app has already
              // ended.
              auto s = std::make_shared<TestSession>(r, id);
              s->initial_label = initial_label_;
              made_.push_back(s);
              return s;
            },
            Options()),
        driver_(app_) {
    // Every time check the app makes reads this value, which starts at 1,000,000 ms and only moves
    // when a test advances it.
    app_.SetClockForTesting([this] { return now_ms_; });
  }
  static WebAppOptions Options() {
    // The limits are small so that a few page loads reach them: 3 sessions in all, 2 without a
    // login per address, and 2 script errors per session and 3 per address.
    WebAppOptions o;
    o.max_sessions = 3;
    o.max_anonymous_sessions_per_address = 2;
    o.max_script_errors = 2;
    o.max_script_errors_per_address = 3;
    return o;
  }
  TestSession& SessionOf(const TestDriver::Browser& b) {
    // The cast holds because the fixture's factory makes only TestSession objects.
    return *static_cast<TestSession*>(b.session());
  }
  // The "set" operations of the last answer, as "name.key=value".
  static std::vector<std::string> Sets(const TestDriver::Browser& b, const WebPage& page) {
    // Example: after a handler sets the label's text, the result is Label.text="before". Values
    // are rendered as JSON text, so strings keep their quotes, and an id matching no control of
    // `page` stays as the raw id.
    std::vector<std::string> out;
    for (const Json& op : b.ops().Elements()) {
      if (op.TextOr("op", "") != "set") continue;
      std::string who = op.TextOr("id", "");
      for (const auto& c : page.controls())
        if (c->id() == who) who = c->name;
      out.push_back(who + "." + op.TextOr("p", "") + "=" +
                    op.Get("v").ToText(JsonNumberStyle::kG20));
    }
    return out;
  }

  int64_t now_ms_ = 1'000'000;
  std::string initial_label_;
  std::vector<std::shared_ptr<TestSession>> made_;
  WebApp app_;
  TestDriver driver_;
};

// Each event is sent alone in its own batch; Send returns false when the server refused it.
TEST_F(SessionTest, AcceptsEventsOnlyForLiveControlsOfTheActivePage) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  auto other_browser = driver_.Open();
  WebControl* foreign = SessionOf(other_browser).form->ok;

  auto event = [](std::string type, const WebControl* c) {
    Json e = Json::Object();
    e.Set("type", type);
    // A null control gives an id that names no control, so it covers the unknown-id case.
    e.Set("id", c ? c->id() : "c0");
    return e;
  };
  // Each case: an event and whether the server takes it. Derived from the acceptance rules in
  // web_app.h.
  struct Case {
    const char* what;
    Json event;
    bool accepted;
  };
  Json text_on_fixed = event("text", s.form->fixed);
  // A text event carries the new text in "value"; this one targets the read-only field.
  text_on_fixed.Set("value", "x");
  std::vector<Case> cases = {
      {"visible enabled button", event("press", s.form->ok), true},
      {"hidden button", event("press", s.form->hidden_button), false},
      {"disabled button", event("press", s.form->disabled_button), false},
      {"button of another session", event("press", foreign), false},
      {"unknown id", event("press", nullptr), false},
      {"press on a label", event("press", s.form->label), false},
      {"text on a read-only field", text_on_fixed, false},
      {"button on a page not shown", event("press", s.other->go_back), false},
      {"button of a closed dialog", event("press", s.form->dialog_button), false},
      {"timer on the current page", event("run", s.form->timer), true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(b.Send({c.event}), c.accepted) << c.what;
  }
  // Of all the cases, only the Ok press and the single timer tick may have run a handler.
  EXPECT_EQ(s.form->pressed, std::vector<std::string>{"Ok"});
  EXPECT_EQ(s.form->ticks, 1);
}

// A disabled or hidden container refuses events for its children, and a disabled page refuses
// events for all of its controls.
TEST_F(SessionTest, ContainersPassOnTheirHiddenOrDisabledState) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  EXPECT_TRUE(b.Press("Box.Inner"));
  s.form->box->enabled = false;
  EXPECT_FALSE(b.Press("Box.Inner"));
  s.form->box->enabled = true;
  s.form->box->visible = false;
  EXPECT_FALSE(b.Press("Box.Inner"));
  s.form->enabled = false;  // a disabled page takes nothing
  EXPECT_FALSE(b.Press("Ok"));
}

TEST_F(SessionTest, AnOpenDialogTakesInputFromItsPage) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  {
    // Show needs the baton and a current session, as it has during an event.
    BatonHolder baton;  // as an event holds it
    SessionScope scope(&s);
    s.form->dialog->Show();
  }
  // While the dialog is open it is the active root, so the page's own Ok button is refused.
  EXPECT_FALSE(b.Press("Ok"));
  EXPECT_TRUE(b.Press("Dialog.Close"));
  // Escape is accepted and dismisses the dialog, raising its dismissed handler once; after that
  // the page takes input again.
  EXPECT_TRUE(b.Escape());  // no cancel button: Escape closes the dialog
  EXPECT_FALSE(s.form->dialog->is_open());
  EXPECT_EQ(s.form->dismissals, 1);
  EXPECT_TRUE(b.Press("Ok"));
}

// Text typed behind an open dialog is refused, and the browser gets the server's text back, so
// what it shows is what the server holds.
TEST_F(SessionTest, RefusedTextIsPutBack) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  // The empty Send after Show delivers the opened dialog to the browser, so the following typing
  // happens behind it.
  auto open_dialog = [&] {
    {
      BatonHolder baton;  // as an event holds it
      SessionScope scope(&s);
      s.form->dialog->Show();
    }
    EXPECT_TRUE(b.Send({}));
  };
  ASSERT_TRUE(b.Type("Field", "Admin"));
  open_dialog();
  // The refused text leaves the server's "Admin" in place, and the answer carries exactly one set
  // operation that restores the browser's field to it.
  EXPECT_FALSE(b.Type("Field", "XYZAdmin"));
  EXPECT_EQ(s.form->field->text, "Admin");
  EXPECT_THAT(Sets(b, *s.form), ::testing::ElementsAre("Field.value=\"Admin\""));
  // A typed password is never sent back, not even to undo a refused change.
  ASSERT_TRUE(b.Escape());
  ASSERT_TRUE(b.Type("Secret", "hunter2"));
  open_dialog();
  EXPECT_FALSE(b.Type("Secret", "hunter3"));
  EXPECT_EQ(s.form->secret->text, "hunter2");
  // For a password field, neither the typed text nor the held text appears anywhere in the answer.
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20), Not(HasSubstr("hunter")));
}

TEST_F(SessionTest, TimersTickOnHiddenPagesAndOnceModeStops) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  {
    BatonHolder baton;  // as an event holds it
    SessionScope scope(&s);
    // After the other page is shown, `form` is hidden, yet its timer's ticks are still accepted.
    s.other->Show();
  }
  EXPECT_TRUE(b.Tick("Timer"));
  s.form->timer->run_mode = WebTimer::RunMode::kSingle;
  // In single mode, one tick is accepted and then switches the timer to kOff, so the next tick is
  // refused; the count reaches 2 from both accepted ticks.
  EXPECT_TRUE(b.Tick("Timer"));
  EXPECT_EQ(s.form->timer->run_mode, WebTimer::RunMode::kOff);
  EXPECT_FALSE(b.Tick("Timer"));
  EXPECT_EQ(s.form->ticks, 2);
  s.form->timer->run_mode = WebTimer::RunMode::kMultiple;
  // A disabled timer is refused even in multiple mode.
  s.form->timer->enabled = false;
  EXPECT_FALSE(b.Tick("Timer"));
}

TEST_F(SessionTest, ListSelectionsAreChecked) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  struct Case {
    WebListBox::SelectionType type;
    std::vector<int64_t> rows;
    bool accepted;
  } cases[] = {
      {WebListBox::SelectionType::kSingle, {1}, true},
      {WebListBox::SelectionType::kSingle, {}, true},
      {WebListBox::SelectionType::kSingle, {2}, false},
      {WebListBox::SelectionType::kSingle, {-1}, false},
      {WebListBox::SelectionType::kSingle, {0, 1}, false},
      {WebListBox::SelectionType::kMultiple, {0, 1}, true},
      {WebListBox::SelectionType::kMultiple, {1, 1}, false},
      {WebListBox::SelectionType::kNone, {0}, false},
  };
  // With two rows, single selection takes one valid row or none; out-of-range rows (2, -1), two
  // rows in single mode, a repeated row in multiple mode and any row under kNone are all refused.
  for (const auto& c : cases) {
    s.form->list->selection_type = c.type;
    // Clearing the selection before each case lets an accepted case be checked for exactly the
    // rows sent.
    s.form->list->SetSelectedRowIndex(-1);
    EXPECT_EQ(b.Select("List", c.rows), c.accepted) << c.rows.size();
    if (c.accepted) {
      EXPECT_EQ(s.form->list->SelectedRows(), c.rows);
    }
  }
  // The arguments are the row and then the column; index 2 is out of range for both.
  EXPECT_TRUE(b.DoublePress("List", 1, 1));
  EXPECT_FALSE(b.DoublePress("List", 2, 0));
  EXPECT_FALSE(b.DoublePress("List", 0, 2));
}

TEST_F(SessionTest, EnterPressesTheDefaultButtonOnlyWhileItIsEnabled) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  EXPECT_TRUE(b.Enter("Field"));
  s.form->ok->enabled = false;
  // With Ok disabled, Enter presses nothing, so only the first Enter appears in `pressed`.
  EXPECT_FALSE(b.Enter("Field"));
  EXPECT_EQ(s.form->pressed, std::vector<std::string>{"Ok"});
}

TEST_F(SessionTest, PropertyChangesBecomeOperations) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  FormPage& page = *s.form;

  // Nothing changed: an empty answer.
  EXPECT_TRUE(b.Send({}));
  // Opening the page already sent everything, so an event batch with no changes answers with no
  // operations.
  EXPECT_EQ(b.ops().Size(), 0u);

  page.label->text = "<b>hello</b>";
  page.ok->enabled = false;
  EXPECT_TRUE(b.Send({}));
  // The two changes come back as two set operations in no fixed order, and the markup in the label
  // travels as a plain JSON string value.
  EXPECT_THAT(Sets(b, page),
              ::testing::UnorderedElementsAre("Label.text=\"<b>hello</b>\"", "Ok.enabled=false"))
      << b.ops().ToText(JsonNumberStyle::kG20);
}

TEST_F(SessionTest, TypedTextIsNotEchoedAndPasswordsAreNeverSent) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  EXPECT_TRUE(b.Type("Field", "abc"));
  EXPECT_EQ(s.form->changes, std::vector<std::string>{"abc"});
  // The server's text now equals what the browser shows, so typing causes no operation back.
  EXPECT_EQ(b.ops().Size(), 0u);

  EXPECT_TRUE(b.Type("Secret", "hunter2"));
  EXPECT_EQ(s.form->secret->text, "hunter2");
  s.form->secret->text = "server-side";
  EXPECT_TRUE(b.Send({}));
  // A password changed on the server is not sent, and the typed password is absent from the page
  // document.
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20), Not(HasSubstr("server-side")));
  EXPECT_THAT(b.document(), Not(HasSubstr("hunter2")));
  // Clearing is sent, so the browser empties the field.
  s.form->secret->text = "";
  EXPECT_TRUE(b.Send({}));
  // Clearing is the exception: an empty value is sent so that the browser empties the field.
  EXPECT_THAT(Sets(b, *s.form), ::testing::ElementsAre("Secret.value=\"\""));
}

TEST_F(SessionTest, StyleAndLayoutChangesBecomeCssOperations) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  s.form->ok->style.font_size = 12;
  s.form->ok->style.background_color = Color::Rgb(0x000000);
  EXPECT_TRUE(b.Send({}));
  ASSERT_EQ(b.ops().Size(), 1u);
  // Both style properties arrive as one css operation with CSS-formatted values: 12 becomes "12px"
  // and the black color becomes "#000000".
  EXPECT_EQ(b.ops().At(0).ToText(JsonNumberStyle::kG20),
            "{\"op\":\"css\",\"id\":\"" + s.form->ok->id() +
                "\",\"v\":{\"background-color\":\"#000000\",\"font-size\":\"12px\"}}");
  s.form->ok->style = WebStyle();
  EXPECT_TRUE(b.Send({}));
  // Resetting the style sends "unset" for each property the browser was last given.
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20),
              HasSubstr("{\"background-color\":\"unset\",\"font-size\":\"unset\"}"));
}

TEST_F(SessionTest, PagesAreAddedShownAndRemoved) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  EXPECT_EQ(s.form->shown, 1);
  auto third = std::make_shared<OtherPage>();
  // `third` is never added with AddPage; showing it from the Ok handler is enough to add it to the
  // session.
  third->go_back->pressed = [&](WebButton&) { s.form->Show(); };
  s.form->ok->pressed = [&](WebButton&) { third->Show(); };
  EXPECT_TRUE(b.Press("Ok"));
  std::string ops = b.ops().ToText(JsonNumberStyle::kG20);
  // The new page is sent as an add under the root, followed by a page operation that switches the
  // browser to it, and the form receives Hidden once.
  EXPECT_THAT(ops, HasSubstr("\"op\":\"add\",\"parent\":\"root\""));
  EXPECT_THAT(ops, HasSubstr("{\"op\":\"page\",\"id\":\"" + third->id() + "\"}"));
  EXPECT_EQ(s.form->hidden_count, 1);
  EXPECT_EQ(b.page(), third.get());

  EXPECT_TRUE(b.Press("Back"));
  EXPECT_EQ(s.form->shown, 2);  // Shown on every showing
  {
    BatonHolder baton;  // as an event holds it
    SessionScope scope(&s);
    // Closing the page outside an event, then sending an empty batch, yields exactly one remove
    // operation for it.
    third->Close();
  }
  EXPECT_TRUE(b.Send({}));
  EXPECT_EQ(b.ops().ToText(JsonNumberStyle::kG20),
            "[{\"op\":\"remove\",\"id\":\"" + third->id() + "\"}]");

  // A control added to a page the browser holds arrives as an add into its parent.
  s.form->box->Add<WebLabel>("Late")->text = "late";
  EXPECT_TRUE(b.Send({}));
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20),
              HasSubstr("\"op\":\"add\",\"parent\":\"" + s.form->box->id() + "\""));
}

TEST_F(SessionTest, ExceptionsInHandlersReachTheSessionAndTheAnswerStillComes) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  s.form->ok->pressed = [&](WebButton&) {
    s.form->label->text = "before";
    // The handler's change before the throw is kept: the press still counts as accepted, the
    // session records the message, and the answer carries the label change.
    throw OutOfBoundsError("boom");
  };
  EXPECT_TRUE(b.Press("Ok"));
  EXPECT_EQ(s.errors, std::vector<std::string>{"boom"});
  EXPECT_THAT(Sets(b, *s.form), ::testing::ElementsAre("Label.text=\"before\""));
}

TEST_F(SessionTest, MessageDialogsCloseOnAnyButton) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  std::vector<WebMessageDialog::Button> seen;
  s.form->ok->pressed = [&](WebButton&) {
    // The dialog is made inside the handler and only shown, yet the browser's message list shows
    // it still open after the handler returns.
    auto d = std::make_shared<WebMessageDialog>();
    d->message = "Sure?";
    d->cancel_visible = true;
    d->button_pressed = [&](WebMessageDialog&, WebMessageDialog::Button which) {
      seen.push_back(which);
    };
    d->Show();
  };
  EXPECT_TRUE(b.Press("Ok"));
  ASSERT_EQ(b.messages().size(), 1u);
  // While the message is open the page behind it refuses input, and the alternate button is
  // refused because it is not visible.
  EXPECT_FALSE(b.Press("Ok"));                // the page is behind the dialog
  EXPECT_FALSE(b.PressMessage("alternate"));  // hidden button
  // Cancel is accepted, closes the message, reports kCancel to button_pressed and sends a remove
  // operation.
  EXPECT_TRUE(b.PressMessage("cancel"));
  EXPECT_TRUE(b.messages().empty());
  EXPECT_EQ(seen, std::vector{WebMessageDialog::Button::kCancel});
  EXPECT_THAT(b.ops().ToText(JsonNumberStyle::kG20), HasSubstr("\"op\":\"remove\""));
}

TEST_F(SessionTest, ScriptErrorsAreCappedPerSession) {
  auto b = driver_.Open();
  EXPECT_TRUE(b.ReportScriptError("TypeError", "x is undefined", "at f"));
  EXPECT_TRUE(b.ReportScriptError("Error", "two", ""));
  // With max_script_errors at 2, the third report is refused and never reaches
  // Event_JavaScriptError.
  EXPECT_FALSE(b.ReportScriptError("Error", "three", ""));
  EXPECT_EQ(SessionOf(b).script_errors,
            (std::vector<std::string>{"TypeError: x is undefined", "Error: two"}));
}

TEST_F(SessionTest, UnknownSessionsAndStaleSequencesGetAReload) {
  auto b = driver_.Open();
  // A batch for an unknown session id, or one whose "seq" does not follow the last (5 where 1 is
  // due), gets only a reload instruction.
  EXPECT_EQ(b.Post("no-such-session", R"({"seq":1,"events":[]})").body, "{\"reload\":true}");
  std::string id = b.session()->identifier();
  EXPECT_EQ(b.Post(id, R"({"seq":5,"events":[]})").body, "{\"reload\":true}");
  auto first = b.Post(id, R"({"seq":1,"events":[{"type":"ping"}]})");
  EXPECT_EQ(first.body, "{\"ops\":[]}");
  // A retried batch gets the same answer and is not applied twice.
  SessionOf(b).form->label->text = "changed";
  EXPECT_EQ(b.Post(id, R"({"seq":1,"events":[{"type":"ping"}]})").body, first.body);
  // A body that is not JSON is answered with status 400.
  EXPECT_EQ(b.Post(id, "not json").status, 400);
}

TEST_F(SessionTest, IdleSessionsEndAndTheCapRefusesNewOnesWhenAllHaveALogin) {
  TestDriver::OpenOptions elsewhere;
  elsewhere.remote_address = "192.0.2.20";
  auto a = driver_.Open();
  auto b = driver_.Open(elsewhere);
  auto c = driver_.Open(elsewhere);
  for (auto* s : {&a, &b, &c}) SessionOf(*s).logged_in = true;
  // All three table slots hold sessions with a login, so none is ended and the fourth page load is
  // refused with 503.
  EXPECT_EQ(driver_.Open().status(), 503);
  now_ms_ += 200'000;
  // Contact at 200 s resets b's idle time, so at 400 s only a and c are past the limit.
  EXPECT_TRUE(b.Send({}));  // contact keeps b alive
  now_ms_ += 200'000;
  auto d = driver_.Open();  // a and c are past the limit now
  EXPECT_EQ(d.status(), 200);
  EXPECT_EQ(a.session(), nullptr);
  EXPECT_EQ(c.session(), nullptr);
  EXPECT_NE(b.session(), nullptr);
  // made_[0] is a: it is told it timed out and then closing; made_[1] is b, which stays open.
  EXPECT_EQ(made_[0]->timed_out, 1);
  EXPECT_EQ(made_[0]->closing, 1);
  EXPECT_EQ(made_[1]->closing, 0);
  // A's session is gone, so its events are refused.
  EXPECT_FALSE(a.Send({}));
}

TEST_F(SessionTest, MakingRoomEndsTheBusiestAddresssPageLoadsNobodyRunsFirst) {
  // The table holds 3 sessions, 2 without a login from one address. Sessions are opened, used
  // (the page sends something, as the runtime does once loaded), typed into (one key, taken or
  // refused) and logged in, 10 ms apart, or waits: past the time a page has to announce itself,
  // between two keys of a person, past the time a page just loaded keeps its place; then one
  // more page load must end `ended`.
  enum Op { kOpen, kUse, kType, kTypeRefused, kLogIn, kWait, kKeyGap, kWaitToType };
  struct Step {
    Op op;
    // Unless a step says otherwise, it acts on no session and uses the default address 192.0.2.1.
    char session = 0;
    const char* address = "192.0.2.1";
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* new_address;
    char ended;
  };
  std::vector<Case> cases = {
      {"a page load nobody runs goes before an older page in use",
       {{kOpen, 'a'}, {kUse, 'a'}, {kOpen, 'b', "192.0.2.2"}, {kOpen, 'c', "192.0.2.3"}, {kWait}},
       "192.0.2.4",
       'b'},
      {"the oldest of the page loads nobody runs",
       {{kOpen, 'a'}, {kOpen, 'b', "192.0.2.2"}, {kUse, 'a'}, {kOpen, 'c', "192.0.2.3"}, {kWait}},
       "192.0.2.4",
       'b'},
      {"a page just loaded is not the first to go, though it has sent nothing yet",
       {{kOpen, 'a'},
        {kUse, 'a'},
        {kOpen, 'b', "192.0.2.2"},
        {kUse, 'b'},
        {kOpen, 'c', "192.0.2.3"}},
       "192.0.2.4",
       'a'},
      {"every page in use: the least recently used",
       {{kOpen, 'a'},
        {kOpen, 'b', "192.0.2.2"},
        {kOpen, 'c', "192.0.2.3"},
        {kUse, 'b'},
        {kUse, 'a'},
        {kUse, 'c'}},
       "192.0.2.4",
       'b'},
      {"the address holding the most goes first, though its pages are in use and newer",
       {{kOpen, 'a'},
        {kWait},
        {kOpen, 'b', "192.0.2.2"},
        {kUse, 'b'},
        {kOpen, 'c', "192.0.2.2"},
        {kUse, 'c'}},
       "192.0.2.4",
       'b'},
      {"a session with a login stays, though its page never sent anything",
       {{kOpen, 'a'},
        {kLogIn, 'a'},
        {kOpen, 'b', "192.0.2.2"},
        {kUse, 'b'},
        {kOpen, 'c', "192.0.2.3"},
        {kUse, 'c'}},
       "192.0.2.4",
       'b'},
      {"an address's third ends its page load nobody runs, not its older page in use",
       {{kOpen, 'a'}, {kUse, 'a'}, {kOpen, 'b'}, {kWait}},
       "192.0.2.1",
       'b'},
      {"the network holding the most goes first, though each of its addresses holds one",
       {{kOpen, 'a', "198.51.100.1"},
        {kUse, 'a'},
        {kOpen, 'b'},
        {kUse, 'b'},
        {kOpen, 'c', "192.0.2.3"},
        {kUse, 'c'}},
       "203.0.113.9",
       'b'},
      {"an address's third ends its older page in use before the page it has just loaded",
       {{kOpen, 'a'}, {kUse, 'a'}, {kOpen, 'b'}},
       "192.0.2.1",
       'a'},
      {"a person's page waiting to be typed into outlasts older pages typed into once and used "
       "since",
       {{kOpen, 'a', "192.0.2.2"},
        {kType, 'a'},
        {kOpen, 'b', "192.0.2.3"},
        {kType, 'b'},
        {kWaitToType},
        {kOpen, 'c'},
        {kUse, 'c'},
        {kUse, 'b'},
        {kUse, 'a'}},
       "192.0.2.4",
       'b'},
      {"pinging pages just loaded buys them nothing over a person's page announced later",
       {{kOpen, 'a', "192.0.2.2"},
        {kUse, 'a'},
        {kOpen, 'b', "192.0.2.3"},
        {kUse, 'b'},
        {kOpen, 'c'},
        {kUse, 'c'},
        {kUse, 'b'},
        {kUse, 'a'}},
       "192.0.2.4",
       'a'},
      {"a network that would hold the most with its newcomer gives its own page",
       {{kOpen, 'a', "198.51.100.1"},
        {kUse, 'a'},
        {kOpen, 'b'},
        {kUse, 'b'},
        {kOpen, 'c', "203.0.113.3"},
        {kUse, 'c'},
        {kUse, 'a'}},
       "203.0.113.9",
       'c'},
  };
  // What a person does to page a, loaded first, earns it its place over b and c, loaded and
  // used after it; what a script does cheaply earns it nothing, and a goes as the least
  // recently used.
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool kept;
  } typing[] = {
      {"a page typed into key by key over time outlasts pages that only announced themselves",
       {{kType, 'a'}, {kKeyGap}, {kType, 'a'}},
       true},
      {"one typed key earns a page nothing", {{kType, 'a'}}, false},
      {"keys in one burst earn a page nothing", {{kType, 'a'}, {kType, 'a'}}, false},
      {"refused keys earn a page nothing, however far apart",
       {{kTypeRefused, 'a'}, {kKeyGap}, {kTypeRefused, 'a'}},
       false},
  };
  for (const auto& t : typing) {
    std::vector<Step> steps = {{kOpen, 'a'}};
    steps.insert(steps.end(), t.steps.begin(), t.steps.end());
    steps.insert(steps.end(), {{kOpen, 'b', "192.0.2.2"},
                               {kUse, 'b'},
                               {kOpen, 'c', "192.0.2.3"},
                               {kUse, 'c'}});
    // Each typing case opens a first and applies its steps to it, then opens and uses b and c from
    // other addresses. If a has earned its place, b goes as the oldest of the rest; otherwise a
    // goes.
    cases.push_back({t.what, steps, "192.0.2.4", t.kept ? 'b' : 'a'});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      BatonHolder hold;
      // Closing all sessions empties the table before each case; `made_` keeps growing, so each
      // session is captured from its back right after opening.
      app_.CloseAll();
    }
    std::map<char, TestDriver::Browser> open;
    std::map<char, std::shared_ptr<TestSession>> sessions;
    for (const Step& step : c.steps) {
      // Every step advances the clock 10 ms, so events that follow each other are never
      // simultaneous; the wait steps add the app's own default grace and spread times on top.
      now_ms_ += 10;
      if (step.op == kOpen) {
        TestDriver::OpenOptions from;
        from.remote_address = step.address;
        open.emplace(step.session, driver_.Open(from));
        sessions[step.session] = made_.back();
      } else if (step.op == kUse) {
        ASSERT_TRUE(open.at(step.session).Send({}));
      } else if (step.op == kType) {
        ASSERT_TRUE(open.at(step.session).Type("Field", "x"));
      } else if (step.op == kTypeRefused) {
        // Typing into the read-only field is refused, giving a key that arrives but is not
        // accepted.
        ASSERT_FALSE(open.at(step.session).Type("Fixed", "x"));
      } else if (step.op == kWait) {
        now_ms_ += Options().announce_grace.count();
      } else if (step.op == kKeyGap) {
        now_ms_ += Options().typing_spread.count();
      } else if (step.op == kWaitToType) {
        now_ms_ += Options().typing_grace.count();
      } else {
        // The remaining op is kLogIn.
        SessionOf(open.at(step.session)).logged_in = true;
      }
    }
    now_ms_ += 10;
    TestDriver::OpenOptions from;
    from.remote_address = c.new_address;
    auto added = driver_.Open(from);
    EXPECT_EQ(added.status(), 200);
    for (const auto& [name, browser] : open)
      EXPECT_EQ(browser.session() == nullptr, name == c.ended) << "session " << name;
    EXPECT_EQ(sessions.at(c.ended)->timed_out, 1) << "the ended session is told it timed out";
  }
}

// Sessions ended on the application's word close as at quitting, and their pages' next events
// reload; the others go on.
TEST_F(SessionTest, EndSessionsEndsThoseChosenAndNoOther) {
  auto ended = driver_.Open();
  auto kept = driver_.Open();
  SessionOf(ended).logged_in = true;
  {
    BatonHolder hold;
    // Only the session with a login matches; it receives Closing but not UserTimedOut, and its
    // page's next post gets a reload.
    EXPECT_EQ(app_.EndSessions([](WebSession& s) { return s.HasLogin(); }), 0u);
  }
  EXPECT_EQ(ended.session(), nullptr);
  EXPECT_EQ(made_.front()->closing, 1);
  EXPECT_EQ(made_.front()->timed_out, 0);
  EXPECT_EQ(ended.Post(made_.front()->identifier(), R"({"seq":1,"events":[]})").body,
            R"({"reload":true})");
  ASSERT_NE(kept.session(), nullptr);
  // The other session still takes events and was never told it is closing.
  EXPECT_TRUE(kept.Press("Ok"));
  EXPECT_EQ(SessionOf(kept).closing, 0);
}

TEST_F(SessionTest, OneAddressHoldsFewSessionsWithoutALogin) {
  TestDriver::OpenOptions elsewhere;
  elsewhere.remote_address = "192.0.2.99";
  auto other = driver_.Open(elsewhere);
  auto b = driver_.Open();
  now_ms_ += 10;
  auto c = driver_.Open();
  now_ms_ += 10;
  // The third without a login from this address ends the oldest of them, not another's.
  auto d = driver_.Open();
  EXPECT_EQ(d.status(), 200);
  EXPECT_EQ(b.session(), nullptr);
  for (auto* kept : {&other, &c, &d}) EXPECT_NE(kept->session(), nullptr);
  // A session with a login does not count.
  SessionOf(c).logged_in = true;
  now_ms_ += 10;
  auto e = driver_.Open();
  for (auto* kept : {&c, &d, &e}) EXPECT_NE(kept->session(), nullptr);
}

TEST_F(SessionTest, ScriptErrorsAreLimitedPerAddressAndMinute) {
  auto a = driver_.Open();
  auto b = driver_.Open();
  EXPECT_TRUE(a.ReportScriptError("Error", "1", ""));
  // a uses its own session's allowance of 2 and b adds the third from the same address; b's next
  // report is refused although b itself has sent only one.
  EXPECT_TRUE(a.ReportScriptError("Error", "2", ""));
  EXPECT_TRUE(b.ReportScriptError("Error", "3", ""));
  EXPECT_FALSE(b.ReportScriptError("Error", "4", ""));  // the address's share is used up
  // After more than a minute the address's allowance is available again.
  now_ms_ += 61'000;
  EXPECT_TRUE(b.ReportScriptError("Error", "5", ""));
}

TEST_F(SessionTest, AnswersCarryTheSecurityHeaders) {
  auto check = [](const http::Response& r) {
    EXPECT_THAT(r.Header("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    EXPECT_THAT(r.Header("Content-Security-Policy"), HasSubstr("default-src 'none'"));
    EXPECT_EQ(r.Header("Cache-Control"), "no-store");
  };
  http::Request load;
  http::Response page;
  {
    BatonHolder baton;
    // A default request handled directly is a page load, so its answer carries a nonce in the CSP
    // and no source containing "unsafe".
    app_.Handle(load, page);
  }
  check(page);
  EXPECT_THAT(page.Header("Content-Security-Policy"), HasSubstr("'nonce-"));
  EXPECT_THAT(page.Header("Content-Security-Policy"), Not(HasSubstr("unsafe")));
  // The runtime script and a missing path also carry the headers; the missing path answers 404,
  // and the script answers with the JavaScript content type.
  check(driver_.Get("/ui/runtime.js"));
  check(driver_.Get("/ui/missing"));
  EXPECT_EQ(driver_.Get("/ui/missing").status, 404);
  EXPECT_EQ(driver_.Get("/ui/runtime.js").Header("Content-Type"), "text/javascript; charset=utf-8");
}

TEST_F(SessionTest, RenderedTextIsEscaped) {
  // Through the label set in Event_Opening, this text reaches the first document; it must appear
  // there entity-escaped and never as live markup.
  initial_label_ = "</script><img src=x onerror=alert(1)>";
  auto b = driver_.Open();
  EXPECT_THAT(b.document(), Not(HasSubstr("<img src=x")));
  EXPECT_THAT(b.document(), HasSubstr("&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;"));
}

TEST_F(SessionTest, UrlParametersHeadersAndAddressComeFromThePageLoad) {
  TestDriver::OpenOptions o;
  // In a query value, %2B decodes to + and + decodes to a space; "empty=" and the bare "flag" both
  // read as "".
  o.url = "/?PW=a%2Bb+c&empty=&flag";
  o.remote_address = "203.0.113.5";
  o.headers.emplace_back("X-Thing", "yes");
  auto b = driver_.Open(o);
  WebSession* s = b.session();
  EXPECT_EQ(s->URLParameter("PW"), "a+b c");
  EXPECT_EQ(s->URLParameter("empty"), "");
  EXPECT_EQ(s->URLParameter("flag"), "");
  // Parameter names are matched by case, so "pw" finds nothing, while header names are matched
  // ignoring case.
  EXPECT_EQ(s->URLParameter("pw"), "");
  EXPECT_EQ(s->Header("x-thing"), "yes");
  EXPECT_EQ(s->RemoteAddress(), "203.0.113.5");
}

}  // namespace
}  // namespace tolvane::ui

namespace tolvane::ui {
namespace {

TEST_F(SessionTest, ImplicitPagesAreFoundByNameAndClass) {
  auto b = driver_.Open();
  auto& s = SessionOf(b);
  int made = 0;
  std::function<std::shared_ptr<OtherPage>(const std::string&)> make = [&](const std::string&) {
    ++made;
    return std::make_shared<OtherPage>();
  };
  BatonHolder baton;
  SessionScope scope(&s);
  // The lookup by name ignores case, so the second call returns the first page without calling
  // `make`; the page keeps the name as first asked, "Other", and is marked implicit.
  OtherPage* first = s.ImplicitPage<OtherPage>("Other", make);
  EXPECT_EQ(s.ImplicitPage<OtherPage>("other", make), first);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(first->is_implicit_instance);
  EXPECT_EQ(first->name, "Other");

  // A page of that name of another class gives way; a page made directly is never returned.
  s.form->name = "FormAlias";
  s.form->is_implicit_instance = true;
  // `form` now has that name but is not an OtherPage, so it is removed from the session's pages
  // and a new OtherPage takes its place.
  OtherPage* replaced = s.ImplicitPage<OtherPage>("FormAlias", make);
  EXPECT_NE(static_cast<WebPage*>(replaced), static_cast<WebPage*>(s.form.get()));
  for (int64_t i = 0; i < s.PageCount(); ++i) EXPECT_NE(s.PageAt(i), s.form.get());

  // Closing the page drops it from the session, so the next lookup calls `make` a third time: once
  // for "Other", once for the replacement and once now.
  first->Close();
  EXPECT_NE(s.ImplicitPage<OtherPage>("Other", make), nullptr);
  EXPECT_EQ(made, 3);
}

}  // namespace
}  // namespace tolvane::ui
