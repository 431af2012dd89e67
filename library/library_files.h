// Library names and files: the one validator through which a library name reaches the file
// system, the file name of a library, lookups by name in the library folder, and the key of
// library files.
//
// The library file format (an encrypted SQLite database with a raw key derived from the
// library-file key setting) is described for client makers in doc/library_file.md.
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_LIBRARY_FILES_H_
#define TOLVANE_LIBRARY_LIBRARY_FILES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace tolvane {

// The extension of library files.
inline constexpr std::string_view kLibraryExtension = ".tolva";
// The ending of SQLite's rollback journal beside a library file.
inline constexpr std::string_view kJournalSuffix = "-journal";

// The longest library name, in bytes of its NFC form: its file name (name + ".tolva") and the
// longest name derived from it, SQLite's "<file>-journal" (the "-wal" and "-shm" files and the
// server's hidden ".<file>.XXXXXX" temporary files are no longer), fit the 255-byte name limit of
// the file system. A longer name would make a library that can never hold a colour.
inline constexpr size_t kMaxLibraryNameBytes =
    255 - kLibraryExtension.size() - kJournalSuffix.size();

// Whether `name` may name a library: a valid name (platform/text/names.h: well-formed UTF-8, no
// control or bidirectional control character), not blank, no "/" or "\", and at most
// kMaxLibraryNameBytes in NFC, the form in which it is stored. Every name from a client passes
// here before it reaches a path.
bool IsValidLibraryName(std::string_view name);

// name + ".tolva".
std::string LibraryFileName(std::string_view name);

// `base`, one blank and `number` in plain decimal digits ("Red 2"): the numbered candidates of
// free library and colour names.
std::string NumberedName(std::string_view base, int number);

// The library file in `folder` ("*.tolva", extension in any letter case) whose name matches the
// valid library name `name` (text::NamesMatch: ignoring letter case, canonical equivalence and
// surrounding blanks), preferring the spelling of `name` itself, then its NFC form; nullopt when
// there is none, `name` is not valid, or the folder cannot be read.
std::optional<std::filesystem::path> FindLibraryFile(const std::filesystem::path& folder,
                                                     std::string_view name);

// Whether a file name ends in ".tolva" in any letter case.
bool HasLibraryExtension(std::string_view file_name);

// The library name of a file: its file name without the extension.
std::string LibraryNameOfFile(const std::filesystem::path& file);

// SQLite's rollback journal beside a library file: file + "-journal".
std::filesystem::path JournalOf(const std::filesystem::path& file);
// Removes a journal beside `file` through `fs` when there is one; false when it stays. REQUIRES:
// no connection to `file` is open (the library's lock, its connection closed), so the journal is
// a leftover: any opening of the file has already rolled back a journal that was hot.
bool RemoveLeftoverJournal(files::FileSystem& fs, const std::filesystem::path& file);

// Whether a journal beside a library file holds a commit to roll back (is hot): SQLite takes a
// journal whose first byte is not zero for one, and ignores an empty one or one whose header is
// zeroed (what a kill early in a commit leaves, before the journal was synced). A journal that
// cannot be read counts as hot.
bool IsHotJournal(const std::filesystem::path& journal);

// Which file a path names and enough of its state to see it rewritten in place: a library is
// bound to the file it opened, not to its name.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  // The same file, whatever its content: a rename over it or a new file of its name differs.
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names now; nullopt when there is none (or it cannot be looked
// at).
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// The key text of library files: "x'...'" with the raw key derived from LibraryFileKey. Derived
// once per process, on first use.
const std::string& LibraryKey();
// The derivation itself, for tests and tools.
std::string LibraryKeyFor(std::string_view key_setting);

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_FILES_H_
