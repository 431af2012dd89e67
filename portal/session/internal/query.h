// One query on the server database, for the portal's lookups.
#ifndef TOLVANE_PORTAL_SESSION_INTERNAL_QUERY_H_
#define TOLVANE_PORTAL_SESSION_INTERNAL_QUERY_H_

#include <functional>
#include <memory>
#include <string_view>

#include "platform/sqlite/sqlite.h"
#include "platform/threads/baton.h"

namespace tolvane::portal::internal {

// Prepares `sql`, lets `bind` fill its placeholders and runs it. A statement SQLite refuses is a
// failed query like any other: the result is null and the connection's error state tells why.
// REQUIRES: baton held.
std::unique_ptr<sqlite::RowSet> RunQuery(sqlite::Database& db, std::string_view sql,
                                         const std::function<void(sqlite::Statement&)>& bind)
    REQUIRES(baton);

}  // namespace tolvane::portal::internal

#endif  // TOLVANE_PORTAL_SESSION_INTERNAL_QUERY_H_
