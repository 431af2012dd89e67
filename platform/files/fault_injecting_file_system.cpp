/*
 * Wraps a FileSystem to simulate power loss and injected failures. Every file is tracked by a
 * FileId. durable_content_ holds each file's content as of its last successful Sync, and
 * durable_folders_ holds each folder's names as of its last SyncFolder or its first visit.
 * unsynced_ records changes not yet made durable. FaultyFile forwards to the real file under the
 * shared mutex, consulting Faulted before writes and syncs. PowerCut rewrites the visited folders
 * to their durable state, returns the lost changes and bumps the generation, so files opened
 * before it fail with EIO.
 */
#include "platform/files/fault_injecting_file_system.h"

#include <algorithm>

#include "platform/files/files.h"

namespace tolvane::files {
namespace {

// Paths are normalised so that a/./b and a/b share one entry in the maps keyed by path.
Path Normal(const Path& path) { return path.lexically_normal(); }

// Reads the whole file in one call; nullopt when its size is unknown.
std::optional<std::string> WholeFile(File& file) {
  std::optional<uint64_t> size = file.Size();
  if (!size) return std::nullopt;
  return file.ReadAt(0, static_cast<size_t>(*size));
}

const char* NameOf(FaultInjectingFileSystem::Operation operation) {
  switch (operation) {
    case FaultInjectingFileSystem::Operation::kWrite:
      return "write";
    case FaultInjectingFileSystem::Operation::kSync:
      return "sync";
    case FaultInjectingFileSystem::Operation::kRename:
      return "rename";
    case FaultInjectingFileSystem::Operation::kRemove:
      return "remove";
  }
  return "?";
}

}  // namespace

class FaultInjectingFileSystem::FaultyFile final : public File {
 public:
  // The generation at opening ties the file to the current power cycle.
  FaultyFile(FaultInjectingFileSystem& fs, FileId id, Path path, std::unique_ptr<File> base)
      : fs_(fs),
        id_(id),
        path_(std::move(path)),
        generation_(fs.generation_),
        base_(std::move(base)) {}

  std::optional<std::string> ReadAt(uint64_t offset, size_t size) override {
    std::lock_guard lock(fs_.mutex_);
    if (!Alive()) return std::nullopt;
    return base_->ReadAt(offset, size);
  }

  bool WriteAt(uint64_t offset, std::string_view bytes) override {
    std::lock_guard lock(fs_.mutex_);
    // Faults match on the path the file was opened with; a faulted write changes nothing and is
    // not recorded as unsynced.
    if (!Alive() || fs_.Faulted(Operation::kWrite, path_)) return false;
    if (!base_->WriteAt(offset, bytes)) return false;
    // Each successful write stays listed as unsynced until a Sync of this file.
    Unsynced("write of " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset));
    return true;
  }

  bool Truncate(uint64_t size) override {
    std::lock_guard lock(fs_.mutex_);
    if (!Alive() || fs_.Faulted(Operation::kWrite, path_)) return false;
    if (!base_->Truncate(size)) return false;
    Unsynced("truncation to " + std::to_string(size) + " bytes");
    return true;
  }

  std::optional<uint64_t> Size() override {
    std::lock_guard lock(fs_.mutex_);
    if (!Alive()) return std::nullopt;
    return base_->Size();
  }

  bool Sync() override {
    std::lock_guard lock(fs_.mutex_);
    if (!Alive() || fs_.Faulted(Operation::kSync, path_)) return false;
    if (!base_->Sync()) return false;
    // After the real sync, the whole content becomes this file's durable state and its own
    // unsynced entries are dropped. Folder entries, with file 0, stay.
    std::optional<std::string> content = WholeFile(*base_);
    if (!content) return false;
    fs_.durable_content_[id_] = std::move(*content);
    std::erase_if(fs_.unsynced_, [this](const Change& change) { return change.file == id_; });
    return true;
  }

 private:
  bool Alive() const {
    // A file from before a PowerCut refuses every call and sets errno to EIO.
    if (generation_ == fs_.generation_) return true;
    errno = EIO;
    return false;
  }

  void Unsynced(const std::string& what) {
    // File changes carry the id and an empty folder, so SyncFolder never clears them.
    fs_.unsynced_.push_back({id_, Path(), what + " to " + path_.filename().string()});
  }

  FaultInjectingFileSystem& fs_;
  const FileId id_;
  const Path path_;
  const int generation_;
  std::unique_ptr<File> base_;
};

FaultInjectingFileSystem::FaultInjectingFileSystem(FileSystem& base) : base_(base) {}

FaultInjectingFileSystem::~FaultInjectingFileSystem() = default;

void FaultInjectingFileSystem::FailNth(Operation operation, std::string path_suffix, int nth,
                                       bool and_later, int error) {
  std::lock_guard lock(mutex_);
  // An nth below 1 counts as 1, failing the very next matching operation.
  faults_.push_back({operation, std::move(path_suffix), std::max(nth, 1), and_later, error});
}

void FaultInjectingFileSystem::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<std::string> FaultInjectingFileSystem::FailedOperations() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

// Called with mutex_ held. Each matching fault counts down and fires at 1; it stays armed if
// and_later is set and is otherwise disarmed (countdown 0). For example, nth 3 lets two writes
// through and fails the third. When several faults fire on one call, the last one's error is used
// and a single failure is recorded.
bool FaultInjectingFileSystem::Faulted(Operation operation, const Path& path) {
  bool failed = false;
  int error = 0;
  for (Fault& fault : faults_) {
    if (fault.operation != operation || fault.countdown == 0 ||
        !path.string().ends_with(fault.path_suffix))
      continue;
    if (fault.countdown > 1) {
      --fault.countdown;
      continue;
    }
    if (!fault.and_later) fault.countdown = 0;
    failed = true;
    error = fault.error;
  }
  if (!failed) return false;
  failed_.push_back(std::string(NameOf(operation)) + " of " + path.filename().string());
  errno = error;
  return true;
}

FaultInjectingFileSystem::FileId FaultInjectingFileSystem::NewFile(const Path& path,
                                                                   std::string durable_content) {
  const FileId id = next_id_++;
  // A later Open of the same path reuses this id through current_, so a sync through any handle
  // updates the same durable entry.
  current_[path] = id;
  durable_content_[id] = std::move(durable_content);
  return id;
}

void FaultInjectingFileSystem::Touch(const Path& folder) {
  // Only the first visit snapshots a folder: its regular files at that moment become durable, each
  // under a new id.
  if (durable_folders_.contains(folder)) return;
  std::map<std::string, FileId>& durable = durable_folders_[folder];
  for (const std::string& name : base_.List(folder).value_or(std::vector<std::string>())) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder / name, ec)) continue;
    std::unique_ptr<File> file = base_.Open(folder / name, OpenMode::kRead);
    std::optional<std::string> content = file ? WholeFile(*file) : std::nullopt;
    durable[name] = NewFile(folder / name, content.value_or(std::string()));
  }
}

std::unique_ptr<File> FaultInjectingFileSystem::Open(const Path& given, OpenMode mode) {
  const Path path = Normal(given);
  std::lock_guard lock(mutex_);
  // The folder is snapshotted before the real open, so a file created now is not part of its
  // durable listing.
  Touch(FolderOf(path));
  std::unique_ptr<File> file = base_.Open(path, mode);
  if (!file) return nullptr;
  auto known = current_.find(path);
  FileId id;
  if (known != current_.end()) {
    id = known->second;
  } else if (mode == OpenMode::kCreateNew || mode == OpenMode::kCreateSecret ||
             mode == OpenMode::kCreateOrOpen) {
    // A new file starts with empty durable content, and its directory entry stays unsynced until
    // its folder is synced.
    id = NewFile(path, std::string());
    unsynced_.push_back({0, FolderOf(path), "creation of " + path.filename().string()});
  } else {
    // Made behind the wrapper's back: taken as durable.
    id = NewFile(path, WholeFile(*file).value_or(std::string()));
  }
  return std::make_unique<FaultyFile>(*this, id, path, std::move(file));
}

bool FaultInjectingFileSystem::Rename(const Path& given_from, const Path& given_to,
                                      RenameMode mode) {
  const Path from = Normal(given_from), to = Normal(given_to);
  std::lock_guard lock(mutex_);
  // Either end of a rename may match a fault. When the source fires, the destination's faults are
  // not counted down, because || stops at the first true result.
  if (Faulted(Operation::kRename, from) || Faulted(Operation::kRename, to)) return false;
  Touch(FolderOf(from));
  Touch(FolderOf(to));
  if (!base_.Rename(from, to, mode)) return false;
  auto moved = current_.find(from);
  if (moved != current_.end()) {
    // The id follows the file to its new name, so its durable content moves with it. The durable
    // listings of both folders change only on SyncFolder.
    current_[to] = moved->second;
    current_.erase(moved);
  }
  const std::string text =
      "rename of " + from.filename().string() + " to " + to.filename().string();
  unsynced_.push_back({0, FolderOf(to), text});
  // The same text is recorded against both folders, so it is reported lost until each folder has
  // been synced.
  if (FolderOf(from) != FolderOf(to)) unsynced_.push_back({0, FolderOf(from), text});
  return true;
}

bool FaultInjectingFileSystem::Remove(const Path& given) {
  const Path path = Normal(given);
  std::lock_guard lock(mutex_);
  if (Faulted(Operation::kRemove, path)) return false;
  Touch(FolderOf(path));
  if (!base_.Remove(path)) return false;
  // Only tracked paths record a removal; current_ holds each path opened, created or found in a
  // snapshot.
  if (current_.erase(path) > 0)
    unsynced_.push_back({0, FolderOf(path), "removal of " + path.filename().string()});
  return true;
}

bool FaultInjectingFileSystem::SyncFolder(const Path& given) {
  const Path folder = Normal(given);
  std::lock_guard lock(mutex_);
  if (Faulted(Operation::kSync, folder)) return false;
  Touch(folder);
  if (!base_.SyncFolder(folder)) return false;
  // The folder's durable listing becomes its currently tracked names. Its folder changes are
  // cleared, but file content changes are not.
  std::map<std::string, FileId>& durable = durable_folders_[folder];
  durable.clear();
  for (const auto& [path, id] : current_) {
    if (FolderOf(path) == folder) durable[path.filename().string()] = id;
  }
  std::erase_if(unsynced_,
                [&](const Change& change) { return change.file == 0 && change.folder == folder; });
  return true;
}

std::optional<std::vector<std::string>> FaultInjectingFileSystem::List(const Path& given) {
  const Path folder = Normal(given);
  std::lock_guard lock(mutex_);
  Touch(folder);
  return base_.List(folder);
}

std::vector<std::string> FaultInjectingFileSystem::PowerCut() {
  std::lock_guard lock(mutex_);
  current_.clear();
  for (const auto& [folder, durable] : durable_folders_) {
    // Regular files missing from the durable listing are removed, then each durable name is
    // recreated and rewritten with its content from the last Sync.
    for (const std::string& name : base_.List(folder).value_or(std::vector<std::string>())) {
      std::error_code ec;
      if (!durable.contains(name) && std::filesystem::is_regular_file(folder / name, ec))
        base_.Remove(folder / name);
    }
    for (const auto& [name, id] : durable) {
      std::unique_ptr<File> file = base_.Open(folder / name, OpenMode::kCreateOrOpen);
      if (file) {
        file->Truncate(0);
        file->WriteAt(0, durable_content_[id]);
      }
      // current_ is rebuilt from the durable listings only, so paths in folders never visited are
      // forgotten.
      current_[folder / name] = id;
    }
  }
  std::vector<std::string> lost;
  // Returns the texts of all unsynced changes, in the order they were made.
  for (const Change& change : unsynced_) lost.push_back(change.text);
  unsynced_.clear();
  // Incrementing generation_ makes every FaultyFile opened before this point fail with EIO.
  ++generation_;
  return lost;
}

}  // namespace tolvane::files
