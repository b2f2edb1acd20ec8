#pragma once
// Inside the adapter only: the binding behind Connection::reads.
#include <string>

#include "data/db/database.hpp"

namespace duckdb {
class ClientContext;
}

namespace murvanto::data::db {

// Binds the one statement of `sql` in a transaction of its own; the
// engine's exceptions go through (the caller turns them into errors).
StatementReads statement_reads(duckdb::ClientContext& context, const std::string& sql);

} // namespace murvanto::data::db
