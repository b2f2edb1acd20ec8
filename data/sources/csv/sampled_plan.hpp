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

// Whether a value of the text column `q` (quoted) is surely text: one that
// no candidate type of the sniffer reads. A text column without such a value
// could have been typed otherwise from rows the sample missed. The casts are
// looser than the sniffer, so a value none of them reads is read by no
// candidate type ("0x10" is an integer to both).
std::string surely_text(const std::string& q);

} // namespace murvanto::data::csv
