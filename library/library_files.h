// Library names and files: the one validator through which a library name reaches the file
// system, the file name of a library, letter-case-blind lookups in the library folder, the
// order of names, and the key of library files.
//
// Library file format (for client makers): a SQLCipher 3 database with SQLCipher 3's default
// settings (AES-256-CBC, 1024-byte pages, per-page HMAC-SHA1), opened with a raw 256-bit key so
// that opening costs no key derivation. The raw key is PBKDF2-HMAC-SHA256 of the UTF-8 bytes of the
// library- file key setting (LibraryFileKey), salt "TolvaneLibrary" (ASCII), 100000 iterations, 32
// bytes; it is given as PRAGMA key = "x'<64 hexadecimal digits>'". Tables: `version` (vers
// integer; the file's version is max(vers), currently 1) and `colors` (rowid integer primary
// key, id text, name text, data text, type integer: 0 spectral, 1 Lab; data is the colour's
// JSON form).
//
// Safe from any thread.
#ifndef TOLVANE_LIBRARY_LIBRARY_FILES_H_
#define TOLVANE_LIBRARY_LIBRARY_FILES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The extension of library files.
inline constexpr std::string_view kLibraryExtension = ".tolva";

// Whether `name` may name a library file: no NUL or other control character (C0, DEL, C1), no
// "/" or "\", and a file name (name + ".tolva") of at most 255 bytes. Every name from a client
// passes here before it reaches a path.
bool IsValidLibraryName(std::string_view name);

// name + ".tolva".
std::string LibraryFileName(std::string_view name);

// `base`, one blank and `number` in plain decimal digits ("Red 2"): the numbered candidates of
// free library and colour names.
std::string NumberedName(std::string_view base, int number);

// The child of `folder` whose name equals `file_name` ignoring letter case, preferring the exact
// spelling; nullopt when there is none or the folder cannot be read.
std::optional<std::filesystem::path> FindChildIgnoringCase(const std::filesystem::path& folder,
                                                           std::string_view file_name);

// The key text of library files: "x'...'" with the raw key derived from LibraryFileKey. Derived
// once per process, on first use.
const std::string& LibraryKey();
// The derivation itself, for tests and tools.
std::string LibraryKeyFor(std::string_view key_setting);

}  // namespace tolvane

#endif  // TOLVANE_LIBRARY_LIBRARY_FILES_H_
