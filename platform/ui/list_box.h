// The list box: rows of text cells with a server-side tag per row, an optional header, a
// selection, and a search filter applied in the browser.
//
// Runs under the baton, inside the event handling of its own session.
#ifndef TOLVANE_PLATFORM_UI_LIST_BOX_H_
#define TOLVANE_PLATFORM_UI_LIST_BOX_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"

namespace tolvane::ui {

class WebListBox : public WebControl {
 public:
  // Values reach pages' settings; never renumber.
  enum class SelectionType : int { kNone = 0, kSingle = 1, kMultiple = 2 };
  enum class GridLines : int { kNone = 0, kHorizontal = 1, kVertical = 2, kBoth = 3 };

  std::string_view Kind() const override { return "list"; }
  bool Accepts(std::string_view type) const override;
  void WriteState(Json& state) const override;
  void WriteCss(CssMap& css) const override;
  void WriteHtml(std::string& out) const override;

  // Rows. Indexes count from 0; an index out of range raises OutOfBoundsError.
  int64_t RowCount() const { return int64_t(rows_.size()); }
  // Adds a row at the end with these cells (missing cells are empty); returns its index.
  int64_t AddRow(std::vector<std::string> cells);
  // Removes every row; leaves no row selected.
  void RemoveAllRows();
  const std::string& CellTextAt(int64_t row, int64_t column) const;
  void SetCellTextAt(int64_t row, int64_t column, std::string text);
  const std::string& RowTagAt(int64_t row) const;
  void SetRowTagAt(int64_t row, std::string tag);

  // Selection. -1 when no row is selected.
  int64_t SelectedRowIndex() const;
  std::vector<int64_t> SelectedRows() const { return selected_; }
  // -1 clears the selection.
  void SetSelectedRowIndex(int64_t row);

  // Header texts by column; empty texts give an empty header cell.
  void SetHeaderAt(int64_t column, std::string text);
  std::string HeaderAt(int64_t column) const;

  // Called by the session for a selection the browser reports; false when the indexes do not
  // suit the rows or the selection type.
  bool AcceptSelection(const std::vector<int64_t>& rows);

  // Properties.
  int column_count = 1;
  std::string column_widths;  // "*,100", "30%,70%": pixels, percent or "*" per column
  bool has_header = false;
  SelectionType selection_type = SelectionType::kSingle;
  Color selected_row_color = Color::Rgb(0x0272D3);
  int default_row_height = 0;  // 0: the browser's
  GridLines grid_lines = GridLines::kNone;
  bool has_border = true;
  bool highlight_sorted_column = false;
  std::string no_rows_message;
  std::string processing_message;
  std::string search_criteria;  // rows holding none of it are hidden in the browser

  std::function<void(WebListBox&, const std::vector<int64_t>&)> selection_changed;
  std::function<void(WebListBox&, int64_t row, int64_t column)> double_pressed;

 private:
  struct Row {
    std::vector<std::string> cells;
    std::string tag;
  };
  const Row& RowAt(int64_t row) const;

  std::vector<Row> rows_;
  std::vector<std::string> headers_;
  std::vector<int64_t> selected_;
};

}  // namespace tolvane::ui

#endif  // TOLVANE_PLATFORM_UI_LIST_BOX_H_
