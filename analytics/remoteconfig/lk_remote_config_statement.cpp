/*
 * Releases or rewinds one cached prepared statement: close finalizes the handle and forgets it,
 * reset rewinds it for reuse, and both mark it free.
 */
#include "analytics/remoteconfig/lk_remote_config_statement.h"

namespace larkspur {

void LKRemoteConfigStatement::close() {
  if (statement) sqlite3_finalize(statement);
  statement = nullptr;
  inUse = false;
}

void LKRemoteConfigStatement::reset() {
  if (statement) sqlite3_reset(statement);
  inUse = false;
}

std::string LKRemoteConfigStatement::description() const {
  return "LKRemoteConfigStatement " + std::to_string(useCount) + " hit(s) for query " + query;
}

}  // namespace larkspur
