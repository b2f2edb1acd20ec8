#pragma once
// The records of a CSV file as python's csv module reads them (its default
// dialect, told the file's delimiter and quote): a quote opens a value only
// at the start of a field, inside one two quotes stand for one and line ends
// are text, a quote that closes a value followed by more text keeps that
// text in the value, and a blank line is a record of no fields. The file's
// structure (structure.hpp) is decided over these records, so that every
// line the read leaves out is one a user's own reading would find there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murvanto::data::csv {

// The characters a record is split by.
struct RecordRules {
	char delimiter = ',';
	char quote = '"';
	// The engine reads the quote as one (false where the sniffer finds the
	// file quoting no value): a "#" line whose quote never closes is then
	// text like any other line.
	bool engine_quotes = true;
};

// One record: where its bytes lie, the physical line its first byte is on
// (counted from 0; a CR LF, a LF and a lone CR each end a line), and its
// fields.
struct Record {
	std::uint64_t begin = 0; // its first byte
	std::uint64_t end = 0;   // past its last byte, the line end that ends it left out
	std::uint64_t next = 0;  // past that line end: where the next record begins
	std::uint64_t line = 0;
	std::uint64_t lines = 1; // the physical lines it spans
	std::size_t count = 0;   // its fields; 0 for a blank line
	// Its first line begins with "#" after spaces or tabs.
	bool marked = false;
	// Some field of it is quoted.
	bool quoted = false;
	// A quoted value of it never closes: the file ends inside it, or the
	// quote that ends it lines later is followed by more text. A "#"
	// record so is its first line alone (python would take the rest of
	// the file, or lines that are plainly rows, into one value); `count`
	// and `fields` then split that line by the delimiter, quotes or not.
	bool unclosed = false;
	// The fields' values, where the reading keeps them.
	std::vector<std::string> fields;
};

// Reads the records of `data` (bytes of a file from offset `base`, at the
// start of a record on line `first_line`), calling `take(const Record&)` for
// each until it returns false or the bytes end; the last record may end with
// the bytes rather than a line end. With `keep_fields`, each record's values
// are kept. Returns where the reading stopped: past the line end of the last
// record taken (or the end of the bytes).
template <typename Take>
std::size_t read_records(std::string_view data, std::uint64_t base, std::uint64_t first_line, const RecordRules& rules,
                         bool keep_fields, const Take& take);

} // namespace murvanto::data::csv

#include "data/sources/csv/records_impl.hpp"
