#pragma once
// The read plan found from the sniffer's sample, where one read of the whole
// file confirms that the whole file would be sniffed alike (csv.hpp).
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

// The plan of a dialect sniffed from the sniffer's sample (layout.hpp),
// or nullopt when one read of the whole file does not confirm that the
// whole file would be sniffed alike. Sniffs and reads run on `own`.
std::optional<ReadPlan> plan_sampled(db::Connection& own, const std::string& path, Result<Dialect> dialect);

} // namespace murvanto::data::csv
