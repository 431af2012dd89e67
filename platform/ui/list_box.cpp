/*
 * Keeps a list box's rows, row tags, headers and selection on the server and writes them three
 * ways: as JSON state the session compares with what the browser last received, as CSS custom
 * properties, and as the first HTML table. Row accessors go through RowAt for the range check.
 * AcceptSelection checks what the browser reports before it replaces the selection. State and HTML
 * both pad short rows with empty cells to max(column_count, 1) columns.
 */
#include "platform/ui/list_box.h"

#include <algorithm>

#include "platform/errors/errors.h"
#include "platform/ui/internal/html.h"

namespace tolvane::ui {

bool WebListBox::Accepts(std::string_view type) const {
  // The session's AcceptsEvent asks this, so only selection and double-press events are dispatched
  // to a list box.
  return type == "select" || type == "dblpress";
}

int64_t WebListBox::AddRow(std::vector<std::string> cells) {
  rows_.push_back(Row{std::move(cells), {}});
  // The index is the count before the push: the third row added gets 2.
  return int64_t(rows_.size()) - 1;
}

const WebListBox::Row& WebListBox::RowAt(int64_t row) const {
  if (row < 0 || row >= RowCount())
    throw OutOfBoundsError("Row " + std::to_string(row) + " of " + std::to_string(RowCount()));
  return rows_[size_t(row)];
}

void WebListBox::RemoveAllRows() {
  rows_.clear();
  selected_.clear();
}

const std::string& WebListBox::CellTextAt(int64_t row, int64_t column) const {
  static const std::string kEmpty;
  const Row& r = RowAt(row);
  // Any column below the wider of column_count and the row's own cell count is valid; one past the
  // stored cells but within column_count reads as the shared empty string.
  if (column < 0 || column >= std::max<int64_t>(column_count, int64_t(r.cells.size())))
    throw OutOfBoundsError("Column " + std::to_string(column));
  return column < int64_t(r.cells.size()) ? r.cells[size_t(column)] : kEmpty;
}

void WebListBox::SetCellTextAt(int64_t row, int64_t column, std::string text) {
  // Called only for its range check.
  RowAt(row);
  // Even with column_count 0 or less, column 0 stays writable; the cell vector grows to reach the
  // column.
  if (column < 0 || column >= std::max<int64_t>(column_count, 1))
    throw OutOfBoundsError("Column " + std::to_string(column));
  auto& cells = rows_[size_t(row)].cells;
  if (int64_t(cells.size()) <= column) cells.resize(size_t(column) + 1);
  cells[size_t(column)] = std::move(text);
}

const std::string& WebListBox::RowTagAt(int64_t row) const { return RowAt(row).tag; }

void WebListBox::SetRowTagAt(int64_t row, std::string tag) {
  RowAt(row);
  rows_[size_t(row)].tag = std::move(tag);
}

// With several rows selected, the lowest index is reported, since AcceptSelection stores them
// sorted.
int64_t WebListBox::SelectedRowIndex() const { return selected_.empty() ? -1 : selected_[0]; }

void WebListBox::SetSelectedRowIndex(int64_t row) {
  if (row < 0) {
    selected_.clear();
    return;
  }
  RowAt(row);
  selected_ = {row};
}

void WebListBox::SetHeaderAt(int64_t column, std::string text) {
  // Headers are capped at 1000 columns so one large index cannot grow the vector without bound.
  if (column < 0 || column >= 1000) throw OutOfBoundsError("Column " + std::to_string(column));
  if (int64_t(headers_.size()) <= column) headers_.resize(size_t(column) + 1);
  headers_[size_t(column)] = std::move(text);
}

std::string WebListBox::HeaderAt(int64_t column) const {
  return column >= 0 && column < int64_t(headers_.size()) ? headers_[size_t(column)] : "";
}

bool WebListBox::AcceptSelection(const std::vector<int64_t>& rows) {
  if (selection_type == SelectionType::kNone) return false;
  // Single selection allows zero or one row; an empty report clears the selection.
  if (selection_type == SelectionType::kSingle && rows.size() > 1) return false;
  std::vector<int64_t> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  // A duplicate or any index outside the rows refuses the whole report and leaves the stored
  // selection as it was.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
  for (int64_t r : sorted)
    if (r < 0 || r >= RowCount()) return false;
  selected_ = std::move(sorted);
  return true;
}

void WebListBox::WriteState(Json& state) const {
  WebControl::WriteState(state);
  Json rows = Json::Array();
  for (const Row& r : rows_) {
    Json cells = Json::Array();
    for (int64_t c = 0; c < std::max<int64_t>(column_count, 1); ++c)
      cells.Append(c < int64_t(r.cells.size()) ? r.cells[size_t(c)] : std::string());
    rows.Append(std::move(cells));
  }
  state.Set("rows", std::move(rows));
  Json selected = Json::Array();
  for (int64_t s : selected_) selected.Append(s);
  state.Set("selected", std::move(selected));
  Json headers;
  if (has_header) {
    headers = Json::Array();
    for (int64_t c = 0; c < std::max<int64_t>(column_count, 1); ++c) headers.Append(HeaderAt(c));
  }
  state.Set("headers", std::move(headers));
  state.Set("widths", column_widths);
  // The selection type goes out as its number, the same value written to data-selection in the
  // HTML.
  state.Set("selection", int(selection_type));
  state.Set("empty", no_rows_message);
  state.Set("search", search_criteria);
}

void WebListBox::WriteCss(CssMap& css) const {
  css["--ui-selected"] = selected_row_color.Css();
  // 0 writes no property, leaving the row height to the browser.
  if (default_row_height > 0) css["--ui-row-height"] = internal::Px(default_row_height);
  WebControl::WriteCss(css);
}

void WebListBox::WriteHtml(std::string& out) const {
  std::string extra;
  // kBoth matches both tests and adds both grid classes.
  if (grid_lines == GridLines::kHorizontal || grid_lines == GridLines::kBoth) extra += "ui-grid-h ";
  if (grid_lines == GridLines::kVertical || grid_lines == GridLines::kBoth) extra += "ui-grid-v ";
  if (has_border) extra += "ui-bordered";
  out += "<div";
  WriteCommonAttributes(out, extra);
  out += " data-widths=\"";
  internal::AppendEscaped(out, column_widths);
  out += "\" data-selection=\"" + std::to_string(int(selection_type)) + "\" data-search=\"";
  internal::AppendEscaped(out, search_criteria);
  out += "\"><table><colgroup>";
  int64_t columns = std::max<int64_t>(column_count, 1);
  for (int64_t c = 0; c < columns; ++c) out += "<col>";
  out += "</colgroup><thead";
  // The header row is written even when has_header is false, only hidden.
  if (!has_header) out += " hidden";
  out += "><tr>";
  for (int64_t c = 0; c < columns; ++c) {
    out += "<th>";
    internal::AppendEscaped(out, HeaderAt(c));
    out += "</th>";
  }
  out += "</tr></thead><tbody>";
  for (size_t r = 0; r < rows_.size(); ++r) {
    // Rows found in selected_ start with the ui-selected class.
    out += std::find(selected_.begin(), selected_.end(), int64_t(r)) != selected_.end()
               ? "<tr class=\"ui-selected\">"
               : "<tr>";
    for (int64_t c = 0; c < columns; ++c) {
      out += "<td>";
      if (c < int64_t(rows_[r].cells.size()))
        internal::AppendEscaped(out, rows_[r].cells[size_t(c)]);
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "</tbody></table><div class=\"ui-list-empty\"";
  // The empty-list message is always written and hidden while any row exists.
  if (!rows_.empty()) out += " hidden";
  out += '>';
  internal::AppendEscaped(out, no_rows_message);
  out += "</div></div>";
}

}  // namespace tolvane::ui
