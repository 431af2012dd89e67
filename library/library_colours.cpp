// The colour operations of a spot colour library: Colors and the rows of `colors` kept in step.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>

#include "colour/cm_lab.h"
#include "colour/cm_spectral.h"
#include "colour/color_math.h"
#include "foundation/guid.h"
#include "library/library_files.h"
#include "library/library_publish.h"
#include "library/row_maker.h"
#include "library/spot_color_library.h"
#include "platform/errors/errors.h"
#include "platform/text/names.h"
#include "platform/text/number_text.h"
#include "platform/text/text.h"
#include "platform/threads/baton.h"

namespace tolvane {
namespace {

// The rowid of the first row with that id, or nullopt (also when the query fails).
std::optional<int64_t> FirstRowOf(sqlite::Database& db, const std::string& guid) {
  // The rowid column of the first matching row is read. With no row, RenameColor and updateColor
  // have nothing to write and stop.
  std::unique_ptr<sqlite::Statement> select = db.Prepare("select * from colors where id = ?");
  select->BindText(0, guid);
  std::unique_ptr<sqlite::RowSet> rows = select->Select();
  if (!rows || rows->AfterLastRow()) return std::nullopt;
  return rows->ColumnInteger("rowid");
}

}  // namespace

std::string SpotColorLibrary::ColourNameKey(std::string_view name) { return text::NameKey(name); }

// A Lab colour is accepted only with three coordinates, and a spectral colour only with
// kSpectrumSize of them, all finite. Any other kind, such as a density, is refused, and so is a
// Lab whose L is infinite or a spectrum with one NaN factor.
bool SpotColorLibrary::IsStorable(const CMColor& color) {
  size_t count;
  if (dynamic_cast<const CMLab*>(&color) != nullptr) {
    count = 3;
  } else if (dynamic_cast<const cmSpectral*>(&color) != nullptr) {
    count = cmSpectral::kSpectrumSize;
  } else {
    return false;
  }
  const std::vector<double> values = color.GetCoordinates();
  return values.size() == count &&
         std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The type column is 1 for a Lab colour and 0 otherwise. Only Lab and spectral colours pass
// IsStorable, so in stored rows 0 means spectral.
int SpotColorLibrary::RowType(const CMColor& color) {
  return dynamic_cast<const CMLab*>(&color) != nullptr ? 1 : 0;
}

// Spectral colours are tried first. Anything else is cast to CMLab by reference, which throws
// std::bad_cast for a colour of neither kind.
std::string SpotColorLibrary::RowData(const CMColor& color) {
  if (const auto* spectral = dynamic_cast<const cmSpectral*>(&color))
    return spectral->toJsonText(JsonNumberStyle::kG20);
  return dynamic_cast<const CMLab&>(color).toJsonText(JsonNumberStyle::kG20);
}

// Any exception from RowData, including a failed cast, becomes nullopt, so a colour without row
// data fails alone and does not abort a write.
std::optional<std::string> SpotColorLibrary::NewRow(const CMColor& color) {
  try {
    return RowData(color);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool SpotColorLibrary::InsertRow(sqlite::Statement& insert, CMColor& color,
                                 const std::string& data) {
  insert.BindText(0, color.GUID);
  insert.BindText(1, color.name);
  insert.BindInteger(2, RowType(color));
  insert.BindText(3, data);
  if (!insert.Execute()) return false;
  // The stored densities were made already (RowData), from the spectrum as it was; the row
  // keeps them as they are.
  if (dynamic_cast<cmSpectral*>(&color) != nullptr) {
    // Each coordinate goes through text::ReadBackNumber and the spectral record is rebuilt from
    // the results. Its values then equal what a restart reads from the row, exactly.
    std::vector<double> stored = color.GetCoordinates();
    for (double& value : stored) value = text::ReadBackNumber(value);
    color.CMColor::Constructor(stored, "Spectral");
  }
  return true;
}

// --- The name index

void SpotColorLibrary::IndexColour(const std::shared_ptr<CMColor>& color) {
  AssertMayChangeView();
  // The colour is appended, so the first entry of a key stays the earliest indexed colour, which
  // getColorWithName returns.
  by_name_[ColourNameKey(color->name)].push_back(color);
}

void SpotColorLibrary::UnindexColour(const std::shared_ptr<CMColor>& color,
                                     const std::string& key) {
  AssertMayChangeView();
  auto it = by_name_.find(key);
  if (it == by_name_.end()) return;
  // Only this record is removed; other colours of the same key keep their order.
  if (auto at = std::find(it->second.begin(), it->second.end(), color); at != it->second.end())
    it->second.erase(at);
  // An emptied key is erased, so a nullptr from ColoursWithKey means no indexed colour has that
  // name key. CanAddSpot and hasColorWithName rely on this.
  if (it->second.empty()) by_name_.erase(it);
}

const std::vector<std::shared_ptr<CMColor>>* SpotColorLibrary::ColoursWithKey(
    const std::string& key) const {
  auto it = by_name_.find(key);
  return it == by_name_.end() ? nullptr : &it->second;
}

// --- Writing

std::optional<std::vector<bool>> SpotColorLibrary::WriteRows(
    size_t count, const std::function<bool(size_t)>& change) {
  // There is one result per change, each false until that change succeeds, so every early return
  // reports nothing written.
  std::vector<bool> done(count, false);
  write_failure_.clear();
  // An empty request touches no connection and counts as committed.
  if (count == 0) return done;
  sqlite::Database* connection = nullptr;
  try {
    // Connection() can throw an Error. Its message becomes the write failure, and the request is
    // refused as a whole.
    connection = &Connection();
  } catch (const Error& e) {
    write_failure_ = e.what();
    return std::nullopt;
  }
  // The library's lock keeps the connection and the file to this request; what it wrote is
  // noted, so that a change beside the server is told from its own.
  struct NoteWhenDone {
    SpotColorLibrary* library;
    // This runs on every return after the connection is obtained, whether the request succeeds or
    // fails.
    ~NoteWhenDone() { library->NoteFileIdentity(); }
  } note{this};
  sqlite::Database& db = *connection;
  // This notes whether a transaction was already open. If not, the savepoint starts one, and its
  // RELEASE is the commit.
  const bool outermost = !db.InTransaction();
  if (!db.ExecuteSQL("SAVEPOINT request")) {
    write_failure_ = db.ErrorMessage();
    return std::nullopt;
  }
  bool whole = true;
  std::string failure;
  // The loop stops after the first change that breaks the request; the changes after it keep done
  // false.
  for (size_t i = 0; i < count && whole; ++i) {
    // One statement: one that fails leaves nothing behind, so each change counts for itself
    // without a savepoint of its own (whose page copies SQLCipher would encipher).
    bool ok = false;
    try {
      // A change that throws counts as a failed change, not as a broken request.
      ok = change(i);
    } catch (const std::exception&) {
      ok = false;
    }
    // A failed change leaves the request whole if the transaction is still open and the file did
    // not refuse it. For example, with three inserts where the second fails a constraint, done
    // ends as true, false, true.
    done[i] = ok;
    if (!ok && failure.empty()) failure = db.ErrorMessage();
    // A statement the file refuses (a full disk, an I/O error, a file made read-only or that is
    // no database) fails the request whole, whatever SQLite leaves open; after some of them
    // what follows would commit on its own.
    whole = ok || (db.InTransaction() && !db.FileRefused());
  }
  // When RELEASE fails, for example because another connection's open read holds off the commit,
  // the request breaks even though every change succeeded.
  if (whole && !db.ExecuteSQL("RELEASE request")) {
    whole = false;
    if (failure.empty()) failure = db.ErrorMessage();
  }
  // The failure is kept even when the request commits, so a partly failed request still reports
  // its first error.
  write_failure_ = failure;
  if (whole) return done;
  // A broken request always carries a message, even when no error was recorded.
  if (write_failure_.empty()) write_failure_ = "the transaction did not commit";
  // Nothing of a request that did not commit stays, in the file or in memory.
  db.ExecuteSQL("ROLLBACK TO request; RELEASE request");
  // If this call opened the transaction and SQLite still has it open, it is rolled back entirely.
  if (outermost && db.InTransaction()) db.Rollback();
  return std::nullopt;
}

std::vector<bool> SpotColorLibrary::WriteInOneTransaction(
    size_t count, const std::function<bool(size_t)>& change) {
  // The caller must hold the baton. It is given up for the write and taken back when release goes
  // out of scope, after the result is made.
  AssertBatonHeld();
  // The library's lock keeps the connection and the file to this request; the syncs of the
  // commit need no shared state.
  BatonReleaser release;
  // A refused request turns into all false, so callers of this form cannot tell a refusal from
  // failed changes.
  return WriteRows(count, change).value_or(std::vector<bool>(count, false));
}

SpotColorLibrary::ColourChange SpotColorLibrary::PrepareAddColors(
    const std::vector<std::shared_ptr<CMColor>>& colors, bool renumber) {
  ColourChange change;
  change.done.assign(colors.size(), false);
  write_failure_.clear();
  // A library that is not live refuses every colour without marking the change refused.
  if (!Live()) return change;
  // Names taken by earlier colours of the list.
  std::unordered_set<std::string> taken_here;
  // A key is taken when the library's index holds it or an earlier colour of this list has claimed
  // it.
  auto taken = [&](const std::string& key) {
    return ColoursWithKeyUnderLock(key) != nullptr || taken_here.contains(key);
  };
  std::vector<size_t> chosen;
  for (size_t i = 0; i < colors.size(); ++i) {
    const std::shared_ptr<CMColor>& color = colors[i];
    if (!color || !IsStorable(*color)) continue;
    if (renumber) {
      const std::string base = text::Trim(color->name);
      std::string candidate = base;
      // The trimmed name is tried first, then NumberedName with 2, 3 and so on. With Red and red 2
      // stored, " Red " becomes Red 3.
      for (int k = 2; taken(ColourNameKey(candidate)); ++k) candidate = NumberedName(base, k);
      color->name = candidate;
    }
    // The name is normalized to NFC after any renumbering, so the stored and indexed name is the
    // NFC form.
    color->name = text::ToNfc(color->name);
    std::string key = ColourNameKey(color->name);
    // Without renumbering, a taken name refuses the colour: " RED " shares its key with a stored
    // Red.
    if (key.empty() || !text::IsValidName(color->name) || taken(key)) continue;
    // The key is claimed before anything is written, so a later colour of the list with the same
    // key is refused even if this one's insert fails.
    taken_here.insert(std::move(key));
    // The new GUID is set on the record itself and stays there even when the insert fails.
    if (color->GUID.empty()) color->GUID = NewGUIDText();
    chosen.push_back(i);
  }
  // With nothing to write, no connection is touched and the change is not marked refused.
  if (chosen.empty()) return change;
  std::unique_ptr<sqlite::Statement> insert;
  try {
    // Preparing can throw when the connection cannot be had. Then no colour is written and the
    // change is refused.
    insert = Connection().Prepare("insert into colors (id, name, type, data) values (?, ?, ?, ?)");
  } catch (const Error& e) {
    write_failure_ = e.what();
    change.refused = true;
    return change;
  }
  std::vector<const CMColor*> chosen_colours;
  for (size_t index : chosen) chosen_colours.push_back(colors[index].get());
  // Row(n) gives the row data for chosen colour n; a colour without data fails on its own.
  RowMaker rows(std::move(chosen_colours));
  std::vector<int64_t> row_ids(chosen.size());
  std::optional<std::vector<bool>> written = WriteRows(chosen.size(), [&](size_t n) {
    const std::optional<std::string>& row = rows.Row(n);
    if (!row || !InsertRow(*insert, *colors[chosen[n]], *row)) return false;
    // The rowid is read right after each insert, so added_rows lines up with added.
    row_ids[n] = db_->LastInsertRowId();
    return true;
  });
  insert.reset();
  if (!written) {
    change.refused = true;
    return change;
  }
  // Results are mapped back to the input positions, and added and added_rows keep the list's
  // order.
  for (size_t n = 0; n < chosen.size(); ++n) {
    if (!(*written)[n]) continue;
    change.done[chosen[n]] = true;
    change.added.push_back(colors[chosen[n]]);
    change.added_rows.push_back(row_ids[n]);
  }
  // A list without room for them is copied here, so that publishing costs no reallocation.
  const std::vector<std::shared_ptr<CMColor>>& now = ColoursUnderLock();
  // For example, a list of 4 colours with capacity 4, plus 2 added colours, gives a new list with
  // room for 9 that holds all 6. When the current list has room, change.colours is not filled.
  if (!change.added.empty() && now.size() + change.added.size() > now.capacity()) {
    std::vector<std::shared_ptr<CMColor>> next;
    next.reserve((now.size() + change.added.size()) * 3 / 2);
    next = now;
    next.insert(next.end(), change.added.begin(), change.added.end());
    change.colours = std::move(next);
  }
  return change;
}

std::vector<bool> SpotColorLibrary::addColors(const std::vector<std::shared_ptr<CMColor>>& colors,
                                              bool renumber) {
  AssertBatonHeld();
  auto hold = Hold();
  ColourChange change;
  {
    BatonReleaser release;  // the library's lock keeps its colours as they are
    // Other changes of the library wait on the hold. The baton is given up only while the rows are
    // written, and Publish runs with it held again.
    change = PrepareAddColors(colors, renumber);
  }
  Publish(change);
  return change.done;
}

bool SpotColorLibrary::addColor(const std::shared_ptr<CMColor>& color, bool /*flag*/) {
  // The flag is ignored: the colour goes in under its own name, without renumbering.
  return addColors({color})[0];
}

bool SpotColorLibrary::CanAddSpot(const CMColor& color) {
  // Only the name is checked, by the key and validity rules of an add without renumbering.
  // Storability is not checked.
  const std::string key = ColourNameKey(color.name);
  return !key.empty() && text::IsValidName(color.name) && ColoursWithKey(key) == nullptr;
}

bool SpotColorLibrary::hasColorWithName(std::string_view name) {
  return ColoursWithKey(ColourNameKey(name)) != nullptr;
}

std::string SpotColorLibrary::addColor(const std::shared_ptr<CMColor>& color) {
  if (!color || !IsStorable(*color)) return std::string();
  // The add uses renumbering. The result is the name finally given, which may differ from the one
  // passed, or an empty string when the colour was not added.
  return addColors({color}, true)[0] ? color->name : std::string();
}

std::shared_ptr<CMColor> SpotColorLibrary::getColorWithName(std::string_view name) {
  const std::string key = ColourNameKey(name);
  if (key.empty()) return nullptr;
  const auto* colours = ColoursWithKey(key);
  // Of several colours with one key, the first in list order is returned.
  return colours ? colours->front() : nullptr;
}

std::shared_ptr<CMColor> SpotColorLibrary::ColourInView(std::string_view name) const
    NO_THREAD_SAFETY_ANALYSIS {
  const std::string key = ColourNameKey(name);
  if (key.empty()) return nullptr;
  const auto* colours = ColoursWithKey(key);
  return colours ? colours->front() : nullptr;
}

SpotColorLibrary::ColourChange SpotColorLibrary::PrepareDeleteColors(
    const std::vector<std::string>& names) {
  write_failure_.clear();
  if (!Live()) {
    ColourChange change;
    change.done.assign(names.size(), false);
    return change;
  }
  // The last colour of each name, not counting those an earlier name of the list takes.
  std::unordered_map<std::string, size_t> taken_here;
  // chosen holds the positions of the names, and victims the colour each one deletes, kept in
  // step.
  std::vector<size_t> chosen;
  std::vector<std::shared_ptr<CMColor>> victims;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string key = ColourNameKey(names[i]);
    const auto* colours = key.empty() ? nullptr : ColoursWithKeyUnderLock(key);
    if (!colours) continue;
    size_t& used = taken_here[key];
    // Each name uses up one listed colour of its key. With Red(A), red(B) and Blue(C), the names
    // RED, Green, " red", red and an empty one give B, nothing, A, nothing and nothing.
    if (used >= colours->size()) continue;
    chosen.push_back(i);
    // Colours are taken from the end of the key's list, so the last colour of a name goes first,
    // and the first, which lookups return, goes last.
    victims.push_back((*colours)[colours->size() - 1 - used]);
    ++used;
  }
  ColourChange change = PrepareDeleteRows(victims);
  std::vector<bool> per_victim = std::move(change.done);
  change.done.assign(names.size(), false);
  // Each victim's result is mapped back to the position of its name.
  for (size_t n = 0; n < chosen.size(); ++n) change.done[chosen[n]] = per_victim[n];
  return change;
}

std::vector<bool> SpotColorLibrary::DeleteColorsWithNames(const std::vector<std::string>& names) {
  AssertBatonHeld();
  auto hold = Hold();
  ColourChange change;
  {
    BatonReleaser release;  // the library's lock keeps its colours as they are
    change = PrepareDeleteColors(names);
  }
  Publish(change);
  return change.done;
}

SpotColorLibrary::ColourChange SpotColorLibrary::PrepareDeleteRows(
    const std::vector<std::shared_ptr<CMColor>>& victims) {
  ColourChange change;
  change.done.assign(victims.size(), false);
  if (victims.empty()) return change;
  std::vector<std::optional<int64_t>> row_ids;
  // Row ids are looked up before the write; a colour without one fails on its own.
  for (const auto& victim : victims) row_ids.push_back(RowIdUnderLock(victim.get()));
  std::unique_ptr<sqlite::Statement> remove;
  try {
    // The row must match by rowid, name and id together, so a record renamed in memory, or given
    // another GUID, deletes nothing.
    remove = Connection().Prepare("delete from colors where rowid = ? and name = ? and id = ?");
  } catch (const Error& e) {
    write_failure_ = e.what();
    change.refused = true;
    return change;
  }
  const std::optional<std::vector<bool>> written = WriteRows(victims.size(), [&](size_t n) {
    if (!row_ids[n]) return false;
    remove->BindInteger(0, *row_ids[n]);
    remove->BindText(1, victims[n]->name);
    remove->BindText(2, victims[n]->GUID);
    // Only a deleted row counts: a colour whose row was not found would come back with the next
    // start of the server.
    return remove->Execute() && db_->Changes() > 0;
  });
  remove.reset();
  if (!written) {
    change.refused = true;
    return change;
  }
  for (size_t n = 0; n < victims.size(); ++n) {
    if (!(*written)[n]) continue;
    change.done[n] = true;
    change.removed.push_back(victims[n]);
  }
  return change;
}

bool SpotColorLibrary::DeleteColor(const std::shared_ptr<CMColor>& color) {
  AssertBatonHeld();
  if (!color) return false;
  auto hold = Hold();
  if (!Live()) return false;
  ColourChange change;
  {
    BatonReleaser release;  // the library's lock keeps its colours as they are
    change = PrepareDeleteRows({color});
  }
  Publish(change);
  return change.done[0];
}

bool SpotColorLibrary::DeleteColorWithName(std::string_view name) {
  return DeleteColorsWithNames({std::string(name)})[0];
}

bool SpotColorLibrary::RenameColor(const std::shared_ptr<CMColor>& color,
                                   std::string_view new_name) {
  AssertBatonHeld();
  if (!color) return false;
  auto hold = Hold();
  if (!db_) return false;
  std::optional<int64_t> row;
  try {
    // The row is found by GUID before anything changes. Without one the rename fails, and the name
    // stays as it was.
    row = FirstRowOf(Connection(), color->GUID);
  } catch (const Error&) {
    return false;
  }
  if (!row) return false;
  const std::string old_key = ColourNameKey(color->name);
  const bool listed = std::find(Colors.begin(), Colors.end(), color) != Colors.end();
  std::unordered_map<const CMColor*, size_t> position;
  if (listed)
    for (size_t i = 0; i < Colors.size(); ++i) position.emplace(Colors[i].get(), i);
  {
    ViewWriter view;  // readers of the view read the colour itself
    // The name changes in memory, under the view writer, before the row is written.
    color->name = std::string(new_name);
    ++change_count_;
    if (listed) {
      UnindexColour(color, old_key);
      // Keeps the colours of the new key in the order of Colors.
      std::vector<std::shared_ptr<CMColor>>& same = by_name_[ColourNameKey(color->name)];
      same.push_back(color);
      // With red before rose in Colors, renaming rose to red's name keeps red first, so lookups
      // still return red.
      std::stable_sort(same.begin(), same.end(), [&](const auto& a, const auto& b) {
        return position[a.get()] < position[b.get()];
      });
    }
  }
  std::unique_ptr<sqlite::Statement> update;
  try {
    update = Connection().Prepare("update colors set name = ?, data = ? where rowid = ?");
  } catch (const Error&) {
    return false;
  }
  // The data is made after the rename, so the stored JSON carries the new name as well.
  const std::string data = RowData(*color);
  return WriteInOneTransaction(1, [&](size_t) {
    update->BindText(0, color->name);
    update->BindText(1, data);
    update->BindInteger(2, *row);
    return update->Execute();
  })[0];
}

bool SpotColorLibrary::CanRenameSpot(const CMColor& color, std::string_view new_name) {
  auto hold = Hold();
  if (!db_) return false;
  try {
    std::unique_ptr<sqlite::Statement> count = Connection().Prepare(
        "select count(*) as cnt from colors where lower(trim(name)) = ? and not id = ?");
    // Trimmed, lower-cased names are compared in SQL, leaving out the colour's own row. Renaming
    // Red to " RED " is allowed; renaming it to blue is not while Blue exists.
    count->BindText(0, text::ToLower(text::Trim(new_name)));
    count->BindText(1, color.GUID);
    std::unique_ptr<sqlite::RowSet> rows = count->Select();
    return rows && !rows->AfterLastRow() && rows->ColumnInteger("cnt") == 0;
  } catch (const Error&) {
    return false;
  }
}

void SpotColorLibrary::updateColor(const std::shared_ptr<CMColor>& color) {
  AssertBatonHeld();
  if (!color || text::Trim(color->GUID).empty()) return;
  auto hold = Hold();
  if (!db_) return;
  bool known = false;
  // The GUID must match a listed colour, with case ignored. Yield between comparisons lets other
  // work run during a long list.
  for (size_t i = 0; i < Colors.size() && !known; ++i) {
    known = text::EqualsIgnoreCase(Colors[i]->GUID, color->GUID);
    Yield();
  }
  // db_ is checked again because the yields let other work run.
  if (!known || !db_) return;
  try {
    std::optional<int64_t> row = FirstRowOf(Connection(), color->GUID);
    if (!row) return;
    std::unique_ptr<sqlite::Statement> update =
        Connection().Prepare("update colors set name = ?, type = ?, data = ? where rowid = ?");
    const std::string data = RowData(*color);
    // The given colour's name, type and data overwrite the row found by its exact GUID. The listed
    // record stays as it is, and the write's result is not used.
    WriteInOneTransaction(1, [&](size_t) {
      update->BindText(0, color->name);
      update->BindInteger(1, RowType(*color));
      update->BindText(2, data);
      update->BindInteger(3, *row);
      return update->Execute();
    });
    // The change count goes up whether or not the write succeeded.
    ViewWriter view;
    ++change_count_;
  } catch (const Error&) {
  }
}

void SpotColorLibrary::sortColors() {
  AssertBatonHeld();
  auto hold = Hold();
  std::vector<std::pair<std::string, std::shared_ptr<CMColor>>> keyed;
  for (size_t i = 0; i < Colors.size(); ++i) {
    keyed.emplace_back(text::ToLower(text::Trim(Colors[i]->name)), Colors[i]);
    Yield();
  }
  // The sort is stable, so colours with equal keys keep their relative order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return text::CompareIgnoreCase(a.first, b.first) < 0;
  });
  // Equal keys keep their order, so the name index stays as it is.
  Colors.clear();
  for (auto& entry : keyed) Colors.push_back(std::move(entry.second));
  ViewWriter view;
  ++change_count_;
}

}  // namespace tolvane
