#pragma once
// The engine's sniffer asked about a CSV file: the dialect and the column
// types it finds, told what the reader already knows, and sniffed again
// with short rows padded where the strict sniff does not find the fields.
#include <string>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

// Runs the sniffer over the whole file.
Result<Dialect> sniff(db::Connection& conn, const std::string& path, bool null_padding = false,
                      const SniffHints& hints = {});
// The sniff with the padding it needs: the strict
// sniff, or the padded one where the strict one did not find the fields
// (with `below_title`, also where it failed or found a single column).
Result<Dialect> padded_if_needed(db::Connection& own, const std::string& path, Result<Dialect> strict,
                                 const SniffHints& hints, bool below_title = false);

// The strict sniff did not find the fields (worth a padded sniff).
bool worth_padding(const Result<Dialect>& strict);

// Fails with kEmptyCsv for a file of nothing but blank lines.
Status check_has_data(const std::string& path);

} // namespace murvanto::data::csv
