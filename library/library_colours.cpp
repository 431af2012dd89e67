// The colour operations of a spot colour library: Colors and the rows of `colors` kept in step.

#include <algorithm>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "foundation/password.h"
#include "library/library_files.h"
#include "library/spot_color_library.h"
#include "platform/errors/errors.h"
#include "platform/text/names.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

std::string Key(std::string_view name) { return text::NameKey(name); }
bool SameKey(const std::string& a_key, std::string_view b) { return a_key == Key(b); }

bool IsLabOrSpectral(const CMColor* color) {
  return dynamic_cast<const CMLab*>(color) != nullptr ||
         dynamic_cast<const cmSpectral*>(color) != nullptr;
}

// The rowid of the first row with that id, or nullopt (also when the query fails).
std::optional<int64_t> FirstRowOf(sqlite::Database& db, const std::string& guid) {
  std::unique_ptr<sqlite::Statement> select = db.Prepare("select * from colors where id = ?");
  select->BindText(0, guid);
  std::unique_ptr<sqlite::RowSet> rows = select->Select();
  if (!rows || rows->AfterLastRow()) return std::nullopt;
  return rows->ColumnInteger("rowid");
}

}  // namespace

int SpotColorLibrary::RowType(const CMColor& color) {
  return dynamic_cast<const CMLab*>(&color) != nullptr ? 1 : 0;
}

std::string SpotColorLibrary::RowData(const CMColor& color) {
  if (const auto* spectral = dynamic_cast<const cmSpectral*>(&color))
    return spectral->toJson().ToText(JsonNumberStyle::kG20);
  return dynamic_cast<const CMLab&>(color).toJson().ToText(JsonNumberStyle::kG20);
}

bool SpotColorLibrary::addColor(const std::shared_ptr<CMColor>& color, bool /*flag*/) {
  if (!color || !IsLabOrSpectral(color.get()) || !Live()) return false;
  color->name = text::ToNfc(color->name);
  if (!CanAddSpot(*color)) return false;
  // CanAddSpot may have yielded; the library may have been closed meanwhile.
  if (!db_) return false;
  if (color->GUID.empty()) color->GUID = NewGUIDText();
  const std::string data = RowData(*color);
  try {
    std::unique_ptr<sqlite::Statement> insert =
        db_->Prepare("insert into colors (id, name, type, data) values (?, ?, ?, ?)");
    insert->BindText(0, color->GUID);
    insert->BindText(1, color->name);
    insert->BindInteger(2, RowType(*color));
    insert->BindText(3, data);
    if (!insert->Execute()) return false;
  } catch (const Error&) {
    return false;
  }
  Colors.push_back(color);
  ++change_count_;
  return true;
}

bool SpotColorLibrary::CanAddSpot(const CMColor& color) {
  const std::string key = Key(color.name);
  if (key.empty() || !text::IsValidName(color.name)) return false;
  return !hasColorWithName(key);
}

bool SpotColorLibrary::hasColorWithName(std::string_view name) {
  const std::string key = Key(name);
  for (size_t i = 0; i < Colors.size(); ++i) {
    if (SameKey(key, Colors[i]->name)) return true;
    Yield();
  }
  return false;
}

std::string SpotColorLibrary::addColor(const std::shared_ptr<CMColor>& color) {
  if (!color || !IsLabOrSpectral(color.get())) return std::string();
  const std::string base = text::Trim(color->name);
  std::string candidate = base;
  for (int k = 2; hasColorWithName(candidate); ++k) {
    candidate = NumberedName(base, k);
    Yield();
  }
  color->name = candidate;
  return addColor(color, true) ? candidate : std::string();
}

std::shared_ptr<CMColor> SpotColorLibrary::getColorWithName(std::string_view name) {
  const std::string key = Key(name);
  if (key.empty()) return nullptr;
  for (size_t i = 0; i < Colors.size(); ++i) {
    if (SameKey(key, Colors[i]->name)) return Colors[i];
    Yield();
  }
  return nullptr;
}

bool SpotColorLibrary::DeleteColor(const std::shared_ptr<CMColor>& color) {
  if (!color || !Live()) return false;
  try {
    std::unique_ptr<sqlite::Statement> remove =
        db_->Prepare("delete from colors where name = ? and id = ?");
    remove->BindText(0, color->name);
    remove->BindText(1, color->GUID);
    // Only a deleted row counts: a colour whose row was not found would come back with the next
    // start of the server.
    if (!remove->Execute() || db_->Changes() == 0) return false;
  } catch (const Error&) {
    return false;
  }
  if (auto it = std::find(Colors.begin(), Colors.end(), color); it != Colors.end())
    Colors.erase(it);
  ++change_count_;
  return true;
}

bool SpotColorLibrary::DeleteColorWithName(std::string_view name) {
  const std::string key = Key(name);
  if (key.empty() || Colors.empty()) return false;
  for (size_t i = Colors.size(); i-- > 0;) {
    // Colours removed during a yield can leave the index past the end.
    if (i >= Colors.size()) return false;
    if (SameKey(key, Colors[i]->name)) return DeleteColor(Colors[i]);
    Yield();
  }
  return false;
}

bool SpotColorLibrary::RenameColor(const std::shared_ptr<CMColor>& color,
                                   std::string_view new_name) {
  if (!color || !db_) return false;
  std::optional<int64_t> row;
  try {
    row = FirstRowOf(*db_, color->GUID);
  } catch (const Error&) {
    return false;
  }
  if (!row) return false;
  color->name = std::string(new_name);
  ++change_count_;
  try {
    std::unique_ptr<sqlite::Statement> update =
        db_->Prepare("update colors set name = ?, data = ? where rowid = ?");
    update->BindText(0, color->name);
    update->BindText(1, RowData(*color));
    update->BindInteger(2, *row);
    if (update->Execute()) return true;
  } catch (const Error&) {
  }
  db_->Rollback();
  return false;
}

bool SpotColorLibrary::CanRenameSpot(const CMColor& color, std::string_view new_name) {
  if (!db_) return false;
  try {
    std::unique_ptr<sqlite::Statement> count = db_->Prepare(
        "select count(*) as cnt from colors where lower(trim(name)) = ? and not id = ?");
    count->BindText(0, Key(new_name));
    count->BindText(1, color.GUID);
    std::unique_ptr<sqlite::RowSet> rows = count->Select();
    return rows && !rows->AfterLastRow() && rows->ColumnInteger("cnt") == 0;
  } catch (const Error&) {
    return false;
  }
}

void SpotColorLibrary::updateColor(const std::shared_ptr<CMColor>& color) {
  if (!color || text::Trim(color->GUID).empty() || !db_) return;
  bool known = false;
  for (size_t i = 0; i < Colors.size() && !known; ++i) {
    known = text::EqualsIgnoreCase(Colors[i]->GUID, color->GUID);
    Yield();
  }
  if (!known || !db_) return;
  try {
    std::optional<int64_t> row = FirstRowOf(*db_, color->GUID);
    if (!row) return;
    std::unique_ptr<sqlite::Statement> update =
        db_->Prepare("update colors set name = ?, type = ?, data = ? where rowid = ?");
    update->BindText(0, color->name);
    update->BindInteger(1, RowType(*color));
    update->BindText(2, RowData(*color));
    update->BindInteger(3, *row);
    update->Execute();
    ++change_count_;
  } catch (const Error&) {
  }
}

void SpotColorLibrary::sortColors() {
  std::vector<std::pair<std::string, std::shared_ptr<CMColor>>> keyed;
  for (size_t i = 0; i < Colors.size(); ++i) {
    keyed.emplace_back(Key(Colors[i]->name), Colors[i]);
    Yield();
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return text::CompareIgnoreCase(a.first, b.first) < 0;
  });
  Colors.clear();
  for (auto& entry : keyed) Colors.push_back(std::move(entry.second));
  ++change_count_;
}

}  // namespace tolvane
