#include "library/library_list.h"

#include <algorithm>

#include "library/library_files.h"
#include "platform/files/files.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace tolvane {
namespace {

std::shared_ptr<const std::string> JsonOf(const std::vector<std::string>& names) {
  try {
    Json list = Json::Array();
    for (const std::string& name : names) list.Append(name);
    return std::make_shared<const std::string>(list.ToText(JsonNumberStyle::kFixed15));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool ListsAsLibrary(const std::filesystem::path& file) {
  return HasLibraryExtension(file.filename().string()) && !files::IsFolder(file) &&
         files::IsReadable(file);
}

LibraryList& LibraryList::Global() {
  static LibraryList* const list = new LibraryList();  // lives as the store does
  return *list;
}

std::shared_ptr<const LibraryList::Snapshot> LibraryList::Current() const {
  MutexLock lock(&mu_);
  return current_;
}

uint64_t LibraryList::Generation() const {
  MutexLock lock(&mu_);
  return generation_;
}

void LibraryList::Publish(const std::filesystem::path& folder, std::vector<std::string> names,
                          uint64_t generation) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->folder = folder;
  snapshot->json = JsonOf(names);
  snapshot->names = std::move(names);
  MutexLock lock(&mu_);
  if (generation != generation_) return;
  current_ = std::move(snapshot);
}

void LibraryList::Refresh(const std::filesystem::path& file) {
  MutexLock lock(&mu_);
  ++generation_;
  if (!current_ || file.parent_path() != current_->folder) return;
  const std::string name = LibraryNameOfFile(file);
  // Checked under the lock: a later check of the same file cannot be overtaken by this one.
  const bool listed = ListsAsLibrary(file);
  auto next = std::make_shared<Snapshot>();
  next->folder = current_->folder;
  next->names.reserve(current_->names.size() + 1);
  for (const std::string& other : current_->names)
    if (other != name) next->names.push_back(other);
  if (listed) {
    auto at = std::upper_bound(next->names.begin(), next->names.end(), name,
                               [](const std::string& a, const std::string& b) {
                                 const int order = text::CompareIgnoreCase(a, b);
                                 return order != 0 ? order < 0 : a < b;
                               });
    next->names.insert(at, name);
  }
  if (next->names == current_->names) return;
  next->json = JsonOf(next->names);
  current_ = std::move(next);
}

void LibraryList::Reset() {
  MutexLock lock(&mu_);
  ++generation_;
  current_.reset();
}

}  // namespace tolvane
