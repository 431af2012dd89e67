/*
 * Runs one prepared and bound query under the baton, and turns a DatabaseError from preparing,
 * binding or selecting into a null result.
 */
#include "portal/session/internal/query.h"

#include "platform/errors/errors.h"

namespace tolvane::portal::internal {

std::unique_ptr<sqlite::RowSet> RunQuery(sqlite::Database& db, std::string_view sql,
                                         const std::function<void(sqlite::Statement&)>& bind) {
  AssertBatonHeld();
  try {
    std::unique_ptr<sqlite::Statement> statement = db.Prepare(sql);
    bind(*statement);
    return statement->Select();
  } catch (const DatabaseError&) {
    return nullptr;
  }
}

}  // namespace tolvane::portal::internal
