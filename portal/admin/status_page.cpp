/*
 * Builds the status page and joins it to StatusReport: ListBoxRows shows the page's list box to
 * the report as its StatusList, and PortalSource answers the report's questions from the current
 * browser session, the hooks in g_portal and MenuVersion. RegisterStatusPage stores the hooks with
 * defaults filled in and must run before a page is built, since the constructor asks g_portal for
 * the navigation bar. Event_Shown and each timer tick pass through CheckRights, which empties the
 * list and turns the timer off when the rights are missing; Event_Shown turns it back on for an
 * administrator.
 */
#include "portal/admin/status_page.h"

#include <utility>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/threads/baton.h"
#include "platform/ui/session.h"
#include "platform/ui/web_app.h"
#include "portal/admin/admin_rights.h"
#include "portal/admin/menu_portal.h"
#include "portal/session/admin_pages.h"
#include "portal/session/navigation.h"

namespace tolvane::admin {
namespace {

// Set at start-up; guarded by the baton.
StatusPagePortal g_portal GUARDED_BY(baton);

// The page's list box seen as the report's list.
class ListBoxRows : public StatusList {
 public:
  // Keeps a reference to the list box, so it must not outlive it; each InfoPage method makes one
  // on the stack for a single report call.
  explicit ListBoxRows(ui::WebListBox& list) : list_(list) {}
  int64_t RowCount() const override { return list_.RowCount(); }
  std::string CellTextAt(int64_t row, int64_t column) const override {
    return list_.CellTextAt(row, column);
  }
  void SetCellTextAt(int64_t row, int64_t column, std::string text) override {
    list_.SetCellTextAt(row, column, std::move(text));
  }
  void RemoveAllRows() override { list_.RemoveAllRows(); }
  void AddRow(std::vector<std::string> cells) override { list_.AddRow(std::move(cells)); }

 private:
  ui::WebListBox& list_;
};

// The figures of the running server, as the session whose event runs sees them.
class PortalSource : public StatusSource {
 public:
  DateTime Now() override { return DateTime::Now(); }
  std::string TimeZoneName(const DateTime& at) override { return LocalTimeZoneName(at); }
  DateTime StartDate() override {
    AssertBatonHeld();  // the report is made by page events, which run holding it
    // An unset start_date hook counts as no start time; both cases raise NilObjectError to the
    // report.
    std::optional<DateTime> start = g_portal.start_date ? g_portal.start_date() : std::nullopt;
    if (!start) throw NilObjectError("The application has no start time");
    return *start;
  }
  int64_t SessionCount() override {
    ui::WebSession* session = ui::CurrentWebSession();
    // With no current session, or a session without an app, the count is 0 rather than an error.
    if (!session) return 0;
    AssertBatonHeld();  // the report is made by page events, which run holding it
    if (!session->app()) return 0;
    return session->app()->SessionCount();
  }
  int64_t ObjectCount() override { return ui::WebControl::LiveCount(); }
  std::string HostHeader() override {
    ui::WebSession* session = ui::CurrentWebSession();
    // Unlike SessionCount, HostHeader and SecureSession raise when no session is current.
    if (!session) throw NilObjectError("No browser session");
    return session->Header("Host");
  }
  bool SecureSession() override {
    ui::WebSession* session = ui::CurrentWebSession();
    if (!session) throw NilObjectError("No browser session");
    AssertBatonHeld();
    return session->secure();
  }
  AppVersion Version() override { return MenuVersion(); }
  sysinfo::SystemInfo& System() override {
    AssertBatonHeld();
    // Without a system_info hook the host's own figures are used.
    return g_portal.system_info ? *g_portal.system_info : sysinfo::HostSystemInfo();
  }
};

}  // namespace

void RegisterStatusPage(StatusPagePortal hooks) {
  AssertBatonHeld();
  // Empty has_admin_rights and make_navigation are replaced before storing, so both are set in
  // g_portal after any call; start_date and system_info stay as passed. A second call replaces
  // every hook.
  if (!hooks.has_admin_rights) hooks.has_admin_rights = SessionIsAdministratorNow;
  if (!hooks.make_navigation) {
    hooks.make_navigation = [](const std::string& name) -> std::shared_ptr<ui::WebContainer> {
      return portal::Navigation::Create(name);
    };
  }
  g_portal = std::move(hooks);
  portal::RegisterAdminPage<InfoPage>(portal::AdminPageKind::kInfo);
}

InfoPage::InfoPage() {
  left = 0;
  top = 0;
  // Design 1008 by 508: the list starts at 20,84, below the 76-high bar, and 20+968 and 84+404
  // leave a 20-pixel margin on the right and bottom; locked to all four edges, it grows with the
  // page.
  SetDesignSize(1008, 508);
  minimum_width = 300;
  minimum_height = 400;
  title = "Tolvane Server Status";
  allow_tab_order_wrap = true;

  List = Add<ui::WebListBox>("List");
  PlaceControl(*List, {20, 84, 968, 404, true, true, true, true, 0});
  List->column_count = 2;
  List->column_widths = "30%,70%";
  List->has_header = false;
  List->no_rows_message = "Nothing to show";
  List->processing_message = "working...";
  List->default_row_height = 49;
  List->selection_type = ui::WebListBox::SelectionType::kSingle;
  List->selected_row_color = ui::Color::Rgb(0x0272D3);
  List->grid_lines = ui::WebListBox::GridLines::kBoth;
  List->has_border = true;
  List->highlight_sorted_column = true;

  Timer1 = Add<ui::WebTimer>("Timer1");
  Timer1->run_mode = ui::WebTimer::RunMode::kMultiple;
  // Every 2000 ms, repeatedly.
  Timer1->period = 2000;
  Timer1->enabled = true;

  // A factory that answers null leaves Navigation1 null and the page without a bar.
  if (g_portal.make_navigation) {
    std::shared_ptr<ui::WebContainer> bar = g_portal.make_navigation("Navigation1");
    if (bar) {
      // Locked left, top and right but not bottom, so the bar widens with the page and keeps its
      // height of 76; tab index 1 follows the list's 0.
      PlaceControl(*bar, {0, 0, 1008, 76, true, true, true, false, 1});
      Navigation1 = bar.get();
      AddControl(std::move(bar));
    }
  }

  // The handlers capture the page, which owns the controls they are bound to.
  List->opening = [this](ui::WebControl& list) { List_Opening(list); };
  // Handlers are bound before the Open calls so the list's opening handler runs; the page's own
  // Open comes last, and its Event_Opening fills the list through Update.
  Timer1->run = [this](ui::WebTimer& timer) { Timer1_Run(timer); };
  List->Open();
  Timer1->Open();
  if (Navigation1) Navigation1->Open();
  Open();
}

std::shared_ptr<InfoPage> InfoPage::Create(const std::string& name) {
  std::shared_ptr<InfoPage> page = MakeNamedPage<InfoPage>(name);
  // Without a current session the page is returned but added to no session.
  if (ui::WebSession* session = ui::CurrentWebSession()) {
    AssertBatonHeld();  // the session's event runs holding it
    session->AddPage(page);
  }
  return page;
}

void InfoPage::List_Opening(ui::WebControl& list) { list.style.font_size = 12; }

void InfoPage::Event_Opening() { Update(); }

void InfoPage::Event_Shown() {
  // Read before CheckRights, which itself sets kOff on refusal; kOff here means an earlier refusal
  // stopped the timer. Example: a tick without rights empties the list and stops the timer, and
  // the next Show to an administrator finds it stopped, restarts it and refills the whole report.
  const bool stopped = Timer1->run_mode == ui::WebTimer::RunMode::kOff;
  if (!CheckRights()) {
    if (ui::WebSession* session = ui::CurrentWebSession())
      session->MessageBox(std::string(kNoRightsMessage));
    return;
  }
  if (stopped) {
    // Emptied when rights were missing; an administrator sees a whole report again.
    Timer1->run_mode = ui::WebTimer::RunMode::kMultiple;
    Update();
  }
}

void InfoPage::Timer1_Run(ui::WebTimer&) {
  // On refusal CheckRights has already emptied the list and stopped the timer.
  if (CheckRights()) AutoUpdate();
}

// Update, AutoUpdate and FindIndex each wrap the list and a new source for one StatusReport call;
// only the list's rows last between calls.
void InfoPage::Update() {
  AssertBatonHeld();
  ListBoxRows rows(*List);
  PortalSource source;
  StatusReport(rows, source).Update();
}

void InfoPage::AutoUpdate() {
  AssertBatonHeld();
  ListBoxRows rows(*List);
  PortalSource source;
  StatusReport(rows, source).AutoUpdate();
}

int64_t InfoPage::FindIndex(std::string_view key) {
  AssertBatonHeld();
  ListBoxRows rows(*List);
  PortalSource source;
  return StatusReport(rows, source).FindIndex(key);
}

bool InfoPage::CheckRights() {
  AssertBatonHeld();  // called by page events, which run holding it
  // An unset has_admin_rights counts as no rights.
  if (g_portal.has_admin_rights && g_portal.has_admin_rights()) return true;
  List->RemoveAllRows();
  Timer1->run_mode = ui::WebTimer::RunMode::kOff;
  return false;
}

}  // namespace tolvane::admin
