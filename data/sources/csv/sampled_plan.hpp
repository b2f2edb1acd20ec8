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

// The plan from the sniffer's sample, or nullopt when the whole-file read
// does not confirm it.
std::optional<ReadPlan> plan_sampled(db::Connection& conn, const std::string& path,
                                     std::optional<std::uint64_t> sample_rows,
                                     const std::optional<std::string>& new_line);

// A file with comment lines among its rows planned as the whole-file plan
// reads it, from the sniffer's sample; nullopt where that does not apply or
// is not confirmed. A copy that cannot be written fails it.
Result<std::optional<ReadPlan>> plan_sampled_around_comments(db::Connection& conn, const std::string& path,
                                                             std::optional<std::uint64_t> sample_rows,
                                                             const std::optional<std::string>& new_line);

} // namespace murvanto::data::csv
