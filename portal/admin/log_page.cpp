/*
 * Shows administrators the newest rows of the `LogMessages` table and lets them clear it. The
 * constructor builds each control, binds its handlers and opens it. The Refresh button, each
 * change of the search text, the timer and the page being shown all pass the silent rights check
 * in AdminOrClear and then call Update. The Delete Log button uses the telling check, flushes the
 * log, deletes every row and then calls Update. Update turns the search words into a bound WHERE
 * clause, fills the list newest first and writes the count line. Every handler asserts that the
 * baton is held.
 */
#include "portal/admin/log_page.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "foundation/server_common.h"
#include "foundation/server_log.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"
#include "platform/ui/session.h"
#include "portal/admin/admin_rights.h"
#include "portal/session/navigation.h"

namespace tolvane::admin {

using ui::Indicator;

// Writes zero-padded "YYYY-MM-DD HH:MM" and drops the seconds, so 2026-03-01 10:12:05 gives
// "2026-03-01 10:12"; snprintf truncates to the 32-byte buffer rather than overrunning it.
std::string LogTimeText(const DateTime& at) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", at.year, at.month, at.day, at.hour,
                at.minute);
  return text;
}

LogPage::LogPage() {
  title = "Tolvane Server Logs";
  SetDesignSize(856, 548);
  minimum_width = 300, minimum_height = 400;
  allow_tab_order_wrap = true;
  enabled = true;

  List = Add<ui::WebListBox>("List");
  // Ends 4 px above the count line.
  PlaceControl(*List, {20, 130, 816, 392, true, true, true, true, 0});
  List->column_count = 2;
  // The first column is 125 px wide for the time text, and "*" gives the message column the rest
  // of the width.
  List->column_widths = "125,*";
  List->has_header = false;
  List->highlight_sorted_column = false;
  List->no_rows_message = "Nothing to show";
  List->processing_message = "working...";
  // With no selection type, the browser cannot select rows; the tests expect a Select on the list
  // to be refused.
  List->selection_type = ui::WebListBox::SelectionType::kNone;
  List->selected_row_color = ui::Color::Rgb(0x0272D3);
  List->default_row_height = 49;
  List->grid_lines = ui::WebListBox::GridLines::kBoth;
  List->has_border = true;
  List->indicator = Indicator::kDefault;

  UpdateButton = Add<ui::WebButton>("UpdateButton");
  PlaceControl(*UpdateButton, {20, 84, 100, 38, true, true, false, false, 2});
  UpdateButton->caption = "Refresh";
  UpdateButton->indicator = Indicator::kDark;

  Search = Add<ui::WebSearchField>("Search");
  PlaceControl(*Search, {128, 84, 557, 38, true, true, true, false, 3});
  Search->hint = "Search";
  Search->indicator = Indicator::kDefault;

  Info = Add<ui::WebLabel>("Info");
  PlaceControl(*Info, {20, 526, 816, 22, true, false, true, true, 4});
  Info->font_size = 14;
  Info->text_color = ui::Color::Rgb(0x000000);
  Info->alignment = ui::WebLabel::Alignment::kDefault;
  Info->multiline = false;

  Button2 = Add<ui::WebButton>("Button2");
  PlaceControl(*Button2, {693, 84, 143, 38, false, true, true, false, 6});
  Button2->caption = "Delete Log";
  Button2->indicator = Indicator::kDanger;

  std::shared_ptr<portal::Navigation> bar = portal::Navigation::Create("Navigation1");
  PlaceControl(*bar, {0, 0, 856, 76, true, true, true, false, 7});
  bar->indicator = Indicator::kDefault;
  // The page keeps a raw pointer and hands ownership to AddControl; the shared_ptr is moved only
  // after the pointer is taken.
  Navigation1 = bar.get();
  AddControl(std::move(bar));

  UpdateTimer = Add<ui::WebTimer>("UpdateTimer");
  UpdateTimer->run_mode = ui::WebTimer::RunMode::kOff;
  UpdateTimer->period = 2000;
  UpdateTimer->enabled = true;

  // Bind and open control by control, so each Opening handler runs right after its binding.
  List->opening = [this](ui::WebControl&) {
    AssertBatonHeld();  // events run holding it
    List_Opening(*List);
  };
  List->Open();
  UpdateButton->pressed = [this](ui::WebButton& b) { UpdateButton_Pressed(b); };
  // The buttons and the search field share portal::Button2_Opening; the tests expect each of them,
  // like the list, at font size 12.
  UpdateButton->opening = portal::Button2_Opening;
  UpdateButton->Open();
  Search->text_changed = [this](ui::WebTextField& f) { Search_TextChanged(f); };
  Search->opening = portal::Button2_Opening;
  Search->Open();
  Info->Open();
  Button2->pressed = [this](ui::WebButton& b) { Button2_Pressed(b); };
  Button2->opening = portal::Button2_Opening;
  Button2->Open();
  Navigation1->Open();
  UpdateTimer->run = [this](ui::WebTimer& t) { UpdateTimer_Run(t); };
  UpdateTimer->Open();
  // The page opens last, after all its controls are open.
  Open();
}

std::shared_ptr<LogPage> LogPage::Create(const std::string& name) {
  return MakeNamedPage<LogPage>(name);
}

void LogPage::List_Opening(ui::WebListBox& list) {
  // Assigning a fresh WebStyle first drops any earlier style settings, so only the font size of 12
  // is set.
  list.style = ui::WebStyle();
  list.style.font_size = 12;
}

void LogPage::UpdateButton_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  // The silent check only empties the list and count line for a non-administrator; no message is
  // shown.
  if (AdminOrClear()) Update();
}

void LogPage::UpdateTimer_Run(ui::WebTimer&) {
  AssertBatonHeld();
  if (AdminOrClear()) Update();
}

void LogPage::Event_Shown() {
  AssertBatonHeld();
  if (AdminOrClear()) Update();
}

// The list shows what the query returned, so the count line counts what is listed; a filter in
// the browser with a rule of its own would disagree with it.
void LogPage::Search_TextChanged(ui::WebTextField&) {
  AssertBatonHeld();
  if (AdminOrClear()) Update();
}

void LogPage::Button2_Pressed(ui::WebButton&) {
  AssertBatonHeld();
  // With tell set, a non-administrator gets a message and nothing is deleted.
  if (!AdminOrClear(true)) return;
  try {
    FlushLog();  // rows logged before the press go too
    // Deletes every row, whatever the search field holds.
    CurrentSessionDatabase()->ExecuteSQL("delete from LogMessages");
  } catch (const std::exception&) {
    if (ui::WebSession* session = ui::CurrentWebSession())
      session->MessageBox("There was a problem deleting the log");
  }
  // The list is refreshed even after a failed delete, so it shows whatever rows remain.
  Update();
}

bool LogPage::AdminOrClear(bool tell) {
  AssertBatonHeld();
  if (tell ? CheckAdministratorRights() : SessionIsAdministratorNow()) return true;
  // Emptying the list keeps rows read under earlier rights from staying visible once those rights
  // are lost.
  List->RemoveAllRows();
  Info->text.clear();
  return false;
}

void LogPage::Update() {
  AssertBatonHeld();
  // Untrimmed: the words are split at every single space.
  const std::string words = Search->text;
  // The words become SQL text with placeholders plus a separate list of patterns; because the
  // patterns are bound and not spliced in, search text such as "' OR 1=1 --" never changes the
  // statement.
  const SearchCondition condition = BuildSearchCondition(words, {"Message"});
  List->RemoveAllRows();
  // Flushing first lets rows that were logged but not yet written appear in this listing.
  FlushLog();
  std::shared_ptr<sqlite::Database> db = CurrentSessionDatabase();

  std::string sql = "SELECT `Message`, `Timestamp` FROM `LogMessages`";
  if (!condition.condition.empty()) sql += " WHERE " + condition.condition;
  // Newest first: a busy server adds rows with every request, and the oldest hundred would hide
  // everything recent.
  sql += " ORDER BY `Timestamp` DESC, RowID DESC LIMIT " + std::to_string(kRowLimit);
  std::unique_ptr<sqlite::RowSet> rows;
  try {
    std::unique_ptr<sqlite::Statement> statement = db->Prepare(sql);
    for (size_t i = 0; i < condition.patterns.size(); ++i)
      BindText(*statement, int(i), condition.patterns[i]);
    rows = statement->Select();
  } catch (const DatabaseError&) {
    // A statement the database refuses (no `LogMessages` table) is a failed query: its message
    // is in the connection's error state.
  }
  if (db->Error()) WriteLog(db->ErrorMessage(), true);
  // The list was emptied before the query, so a failed query leaves it empty with this count line.
  if (!rows) {
    Info->text = "Failed to query.";
    return;
  }

  int64_t count = 0;
  for (; !rows->AfterLastRow(); rows->MoveNext()) {
    ++count;
    std::string message = ColumnText(*rows, "Message");
    std::optional<DateTime> stamp = DateTime::Parse(ColumnText(*rows, "Timestamp"));
    // Throwing here leaves the rows already added on the list and the count line unchanged.
    if (!stamp) throw NilObjectError("The log row's Timestamp is no date-time");
    List->AddRow({LogTimeText(*stamp), std::move(message)});
    // Yielding after each row may hand the baton to other work between rows.
    Yield();
  }
  // The count is the number of rows actually listed and never exceeds kRowLimit, e.g. "12 entries
  // shown.".
  Info->text = std::to_string(count) + " " + klocalentriesshown();
}

}  // namespace tolvane::admin
