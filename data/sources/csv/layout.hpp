#pragma once
// A CSV file's layout as the read plan (csv.hpp) is built on it: the
// sniffer's dialect from its sample, the file's structure read by that
// dialect's delimiter (structure.hpp) and the copy with its remarks blanked;
// then the sniffs told that structure, so that the engine reads exactly the
// header and the rows the structure found, and is never told a comment
// character.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/structure.hpp"

namespace murvanto::data::csv {

struct Layout {
	// The sniff of the sample, told nothing but the line end (and the
	// delimiter a "sep=" line names).
	Result<Dialect> sample = fail(Error::database("not sniffed"));
	// nullopt where no record of the file's head can be the header.
	std::optional<Structure> structure;
	// The copy the reads take, where the structure blanks lines.
	std::shared_ptr<const ScratchCopy> copy;
};

// The layout of the file at `path`, sniffed on `own` (a connection whose
// failed statements abort nothing). A copy that cannot be written fails it.
Result<Layout> find_layout(db::Connection& own, const std::string& path, const std::optional<std::string>& new_line,
                           std::optional<std::uint64_t> sample_rows);

// The dialect of the laid-out file, sniffed from its sample (`sampled`) or
// over all of it, told the delimiter, the lines to skip and no comment
// character, with the header's names, the lines left out and the copy to
// read.
Result<Dialect> sniff_structured(db::Connection& own, const std::string& path, const Layout& layout,
                                 const std::optional<std::string>& new_line, bool sampled,
                                 std::optional<std::uint64_t> sample_rows);

} // namespace murvanto::data::csv
