#pragma once
// The CSV plan of a file whose lines end in more than one way (CR LF, LF, a
// lone CR). DuckDB's reader takes one kind of line end per file, so such a
// file is read from a copy that ends every line outside quoted values with
// LF. Which line ends lie outside quotes depends on the dialect, and the
// plan finds the dialect only by reading the copy: the copy is evened by one
// reading of quotes and comments after another until the plan reads them as
// the copy did, so that the file opens exactly as it would with LF line ends.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/text_encoding.hpp"

namespace murvanto::data {

// Plans the CSV at `source`, read as it is when its bytes end lines in one
// way only or when `folder` is empty; otherwise from a copy in `folder`,
// held in `copy` for as long as the plan is read. The readings tried: the
// one guessed from the first line, the plan's own, then each reading the
// plan may choose (plan_quote_rules), until a plan reads the line ends as
// its copy did; when none does, the first plan's own reading is planned as
// before. A refusal becomes the sentence the user reads through `refusal`
// while the copy it names is open (the first refusal is answered when no
// reading plans). With `stop_at_not_utf8`, DuckDB's refusal of bytes that
// are not UTF-8 is answered at once as it is, for the caller to recode them.
Result<csv::ReadPlan> plan_evening_line_ends(db::Connection& conn, const std::string& source,
                                             const std::filesystem::path& folder, std::optional<Utf8Copy>& copy,
                                             bool stop_at_not_utf8, const std::function<Error(const Error&)>& refusal);

} // namespace murvanto::data
