// The command line's way back in when no one knows an administrator's password:
// `TolvaneServer --reset-admin-password` reads a new password from standard input, sets it on the
// account "Admin" and exits without serving.
//
// Runs before the application opens, on the main thread; takes the baton itself.
#ifndef TOLVANE_SERVER_RESET_ADMIN_PASSWORD_H_
#define TOLVANE_SERVER_RESET_ADMIN_PASSWORD_H_

#include <cstddef>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string_view>

namespace tolvane {

// The option that selects ResetAdminPassword in place of the server.
inline constexpr std::string_view kResetAdminPasswordOption = "--reset-admin-password";

// The longest password the reset takes, in bytes. A login carries the password in a request
// header, and the whole request head must fit the server's head limit (--buffersize, 16 KiB by
// default); 1 KiB is more than any pass phrase needs and leaves the rest of the head room.
inline constexpr size_t kMaxResetPasswordBytes = 1024;

// Reads one line from `in` (without its line end) as the new password and sets it, with a new
// seed, on the account "Admin" of the server database in `data_folder`: the account is enabled,
// restored when it was deleted and given the administrator right, or created when no account
// has that login; its remembered portal login and any pending reset link are dropped. The
// password follows the portal's rule (at least 4 characters, no blank at either end) and must be
// one a login can send: at most kMaxResetPasswordBytes bytes and no control character (a
// request header cannot carry NUL, line ends or DEL; a tab it can). Logs one line saying the
// password was reset (never the password), to log.txt and the server database's log, tells
// `out` what it did and answers 0; answers 1 with the reason on `err`, changing nothing, for a
// password these rules refuse or a folder without a server database, and when the database
// cannot be opened or written. The server may be running: the database takes the write as it
// takes any other (waiting a few seconds for a write in progress), and the server ends the
// account's earlier tokens and portal sessions when it notices the change (password_watch.h).
int ResetAdminPassword(const std::filesystem::path& data_folder, std::istream& in,
                       std::ostream& out, std::ostream& err);

}  // namespace tolvane

#endif  // TOLVANE_SERVER_RESET_ADMIN_PASSWORD_H_
