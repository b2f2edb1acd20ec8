/*
 * Tests generated CSV files in bulk: a python generator writes them, the import reads each one,
 * and the result is held against what was expected. Importer keeps one in-memory database for many
 * files and undoes each import with a rollback, so the next one can create its tables again. The
 * OpenedCells it gives go to compare_rows, which fills a Difference, and Tally::add turns
 * Differences into counts and a few accounts for summary to print. differing_opening reads a file
 * again through the whole opening, to show that the shortcut gives the same table.
 */
#include "data/sources/csv/tests/generated_files.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "data/sources/engine_messages.hpp"
#include "data/sources/import.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/source_file.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"

namespace murvanto::data::testing {

namespace fs = std::filesystem;

namespace {
// Given to the import as the row-id column's name and to read_cells as the column to order by: the
// two must agree.
constexpr const char* kRowId = "mv_row_of_the_test";
} // namespace

Result<Importer> Importer::make(const fs::path& scratch) {
	db::Config config;
	config.memory_limit = "512MB";
	config.threads = 1;
	config.preserve_insertion_order = true;
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open("", config));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	// mv_meta is made here, outside the transaction that open() begins, so a rollback takes back
	// what an import wrote but leaves the table for the next file.
	MV_RETURN_IF_ERROR(connection->execute(
	    "SET autoinstall_known_extensions=false; SET autoload_known_extensions=false; SET temp_directory=" +
	    plots::quote_literal(scratch.string()) +
	    "; CREATE TABLE mv_meta (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL);"));
	return Importer(std::move(database), std::move(connection), scratch);
}

// database_ is declared before connection_, so the connection is destroyed first, while its
// database still stands.
Importer::Importer(std::shared_ptr<db::Database> database, std::unique_ptr<db::Connection> connection,
                   fs::path scratch)
    : database_(std::move(database)), connection_(std::move(connection)), scratch_(std::move(scratch)) {}

// Can be called for file after file on one Importer. fs::canonical throws for a path that does not
// exist, so a missing file ends in an exception and not in an error Result.
Result<OpenedCells> Importer::open(const fs::path& file) {
	const fs::path canonical = fs::canonical(file);
	MV_ASSIGN_OR_RETURN(SourceFile source, SourceFile::open(canonical));
	MV_ASSIGN_OR_RETURN(SourceSignature signature, SourceSignature::from_open_file(source, canonical, std::nullopt));
	ImportInput input;
	input.extension = "csv";
	input.path = canonical;
	input.engine_path = source.engine_path();
	// Borrowed pointers: the Importer keeps ownership of both, and `input` lives no longer than
	// this call.
	input.connection = connection_.get();
	input.database = database_.get();
	input.row_id_column = kRowId;
	input.signature = std::move(signature);
	input.scratch_folder = scratch_;
	// The engine's messages name the file as the opening's do.
	connection_->set_message_filter([engine = input.engine_path, shown = canonical.string()](std::string_view message) {
		return source_message(message, engine, shown);
	});
	MV_RETURN_IF_ERROR(connection_->begin());
	// The macros return from the function they stand in. Inside this lambda a failed import leaves
	// only the lambda, so the rollback below runs on failure as well as on success.
	auto read = [&]() -> Result<OpenedCells> {
		MV_ASSIGN_OR_RETURN(const std::vector<Column> columns, import_source(input));
		return read_cells(*connection_, columns, "mv_source", kRowId,
		                  store::get_meta(*connection_, store::kImportNoticeKey));
	}();
	// By now the rows are held as text in `read`, so dropping the tables loses nothing. A failed
	// rollback returns its own error in place of the reading, since the connection could not take
	// another file.
	MV_RETURN_IF_ERROR(connection_->rollback());
	return read;
}

namespace {

// Tells only the first difference found, from the header down to the rows, and "" for none. Two
// refusals count as alike whatever their messages say.
std::string ways_differ(const Result<OpenedCells>& light, const Result<OpenedCells>& whole) {
	if (!light || !whole) {
		// The engine's messages name the file by the name it was read by.
		if (!light && !whole) return "";
		return "refused " + std::string(light ? "" : "by the import: " + light.error().text()) +
		       (whole ? "" : " by the opening: " + whole.error().text());
	}
	if (light->names != whole->names) return "names " + shown(light->names) + " / " + shown(whole->names);
	if (light->types != whole->types) return "types " + shown(light->types) + " / " + shown(whole->types);
	if (light->notice != whole->notice) {
		return "notice " + light->notice.value_or("<none>") + " / " + whole->notice.value_or("<none>");
	}
	if (light->rows.size() != whole->rows.size()) return "row count";
	// The sizes were found equal above, so one index serves both lists.
	for (std::size_t r = 0; r < light->rows.size(); ++r) {
		if (light->rows[r] != whole->rows[r]) return "row " + shown(light->rows[r]) + " / " + shown(whole->rows[r]);
	}
	return "";
}

} // namespace

std::string differing_opening(const Result<OpenedCells>& light, const fs::path& file, const fs::path& dir) {
	const fs::path storage = dir / "storage";
	const std::string differ = ways_differ(light, open_cells(file, storage));
	// Removed only once the comparison is down to a string, so that the next file opened under the
	// same `dir` does not meet this one's storage.
	fs::remove_all(storage);
	return differ;
}

bool run_generator(std::string_view script, const fs::path& out, const std::string& arguments, std::string* log) {
	// Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole script name is then
	// taken.
	const std::string name(script.substr(script.rfind('/') + 1));
	// `arguments` is pasted in as python source: "7, 'x'" makes sys.argv the name, the folder, the
	// integer 7 and the string 'x'. The run_name of '__main__' makes the script's main guard hold,
	// as if it were started from a shell.
	const std::string program = "import runpy, sys\nsys.argv = ['" + name + "', " + py_path(out) +
	                            (arguments.empty() ? "" : ", " + arguments) + "]\nrunpy.run_path(" +
	                            py_path(fs::path(MURVANTO_SOURCE_ROOT) / script) + ", run_name='__main__')\n";
	return run_python(program, log);
}

namespace {

bool digit_at(const std::string& text, std::size_t at) {
	// The bound is tested first, so callers may ask about a place past the end and get false.
	return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

// The number at `at`, `at` moved past it; -1 where none stands there.
int number_at(const std::string& text, std::size_t& at) {
	const std::size_t begin = at;
	while (digit_at(text, at)) ++at;
	// On "47, " with `at` 0 this gives 47 and leaves `at` at 2, on the comma. With no digit there,
	// `at` stays where it was.
	return at == begin ? -1 : std::stoi(text.substr(begin, at - begin));
}

// The sentence's reason: from `at` (right after ", ") to its full stop.
std::string reason_at(const std::string& text, std::size_t at) {
	const std::size_t stop = text.find('.', at);
	return stop == std::string::npos ? "" : text.substr(at, stop - at);
}

} // namespace

// Goes over the notice twice, singular sentences first and plural ones after, so the result is not
// in the notice's order.
std::vector<SkippedSentence> skipped_sentences(const std::string& notice) {
	std::vector<SkippedSentence> out;
	const std::string single = "Se omitió la línea ";
	for (std::size_t at = notice.find(single); at != std::string::npos; at = notice.find(single, at + 1)) {
		std::size_t end = at + single.size();
		const int line = number_at(notice, end);
		// A singular sentence without a number and a comma after it is passed over, while a plural
		// one is kept with its -1.
		if (line < 0 || notice.compare(end, 2, ", ") != 0) continue;
		out.push_back({{line}, 0, false, reason_at(notice, end + 2)});
	}
	const std::string plural = "Se omitieron las líneas ";
	for (std::size_t at = notice.find(plural); at != std::string::npos; at = notice.find(plural, at + 1)) {
		SkippedSentence sentence;
		sentence.plural = true;
		std::size_t end = at + plural.size();
		// On "4, 7 y 9, motivo." the turns read 4, then 7 after the comma, then 9 after " y ". The
		// next comma has no digit behind it, which ends the list and marks where the reason
		// begins.
		while (true) {
			const int line = number_at(notice, end);
			sentence.lines.push_back(line);
			// Only the first turn can get -1, since a later turn starts where a digit has been
			// seen. A failed list is therefore exactly {-1}.
			if (line < 0) break;
			if (notice.compare(end, 2, ", ") == 0 && digit_at(notice, end + 2)) {
				end += 2;
				continue;
			}
			if (notice.compare(end, 3, " y ") != 0 || !digit_at(notice, end + 3)) break;
			std::size_t after = end + 3;
			const int count = number_at(notice, after);
			// The number after " y " is either the last line or a count of further lines, and only
			// the word behind it tells which. The length is 5 because "á" takes two bytes in
			// UTF-8.
			if (notice.compare(after, 5, " más") == 0) {
				sentence.more = count;
				end = after + std::string(" más").size();
				break;
			}
			// It was a line number after all: step over " y " alone and let the next turn read it
			// into `lines`.
			end += 3;
		}
		if (notice.compare(end, 2, ", ") == 0) sentence.reason = reason_at(notice, end + 2);
		out.push_back(std::move(sentence));
	}
	return out;
}

namespace {

// Compares beginnings, so a type with parameters such as DECIMAL(18,3) counts as numeric.
bool numeric_type(const std::string& type) {
	for (const char* numeric : {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "UTINYINT", "USMALLINT",
	                            "UINTEGER", "UBIGINT", "FLOAT", "DOUBLE", "DECIMAL"}) {
		if (type.starts_with(numeric)) return true;
	}
	return false;
}

std::optional<double> number_of(const std::string& text) {
	double value = 0;
	// std::from_chars takes a minus sign but no plus, so a leading "+" is stepped over.
	const char* begin = text.data() + (text.starts_with("+") ? 1 : 0);
	const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
	// The whole text must be the number: "12" gives 12, while "12 kg" and "" give nothing.
	if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
	return value;
}

} // namespace

bool same_value(const std::optional<std::string>& expected, const std::optional<std::string>& got,
                const std::string& type) {
	// Equal text settles it for every type, two NULLs included. Past this line "007" and "7" are
	// the same in a BIGINT column and differ in a VARCHAR one.
	if (expected == got) return true;
	if (!expected || !got || !numeric_type(type)) return false;
	const auto a = number_of(*expected);
	const auto b = number_of(*got);
	return a && b && *a == *b;
}

std::string escaped(std::string_view bytes, std::size_t cap) {
	std::string out;
	if (bytes.starts_with("\xEF\xBB\xBF")) {
		out = "\\ufeff";
		bytes.remove_prefix(3);
	}
	// `cap` is measured on the escaped output, and a byte of the form 10xxxxxx continues a UTF-8
	// character, so the cut waits for the next character. The result can thus run somewhat past
	// `cap`, before the dots are added.
	for (const char c : bytes) {
		// Cut where a character begins.
		if (out.size() >= cap && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
			out += "...";
			break;
		}
		switch (c) {
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		default: out += c;
		}
	}
	return out;
}

std::string shown(const Cells& row) {
	std::string out;
	// NULL is written out so that it can be told from an empty cell.
	for (const auto& cell : row) out += (out.empty() ? "" : " | ") + (cell ? escaped(*cell, 120) : "<null>");
	return out;
}

std::string shown(const std::vector<std::string>& names) {
	std::string out;
	for (const auto& name : names) out += (out.empty() ? "" : " | ") + escaped(name, 80);
	return out;
}

// A different row count does not end the comparison: rows are still matched by position as far as
// both lists go. A row missing from the middle shifts those after it, and so usually brings
// "values" along with "row count".
void compare_rows(const std::vector<Cells>& rows, const OpenedCells& opened, SameCell same, Difference& out) {
	if (opened.rows.size() != rows.size()) {
		out.kinds.push_back("row count");
		out.account += "  rows expected " + std::to_string(rows.size()) + ", got " +
		               std::to_string(opened.rows.size()) + "\n";
	}
	int accounted = 0;
	bool values_differ = false;
	for (std::size_t r = 0; r < std::min(rows.size(), opened.rows.size()); ++r) {
		const Cells& want = rows[r];
		const Cells& got = opened.rows[r];
		// Rows of different width differ without a look at their cells, which also keeps the index
		// within both.
		bool equal = want.size() == got.size();
		for (std::size_t c = 0; equal && c < want.size(); ++c) {
			equal = same(want[c], got[c], c < opened.types.size() ? opened.types[c] : "");
		}
		if (equal) continue;
		values_differ = true;
		if (accounted++ < 2) {
			out.account += "  row " + std::to_string(r + 1) + " expected: " + shown(want) + "\n  row " +
			               std::to_string(r + 1) + " got:      " + shown(got) + "\n";
		}
	}
	// Added once however many rows differ, so that Tally counts files and not rows under this
	// kind.
	if (values_differ) out.kinds.push_back("values");
}

void Tally::add(const std::string& file, const std::vector<std::string>& tags, const Difference& difference,
                const std::string& bytes) {
	// Counted before the early return: files that open as expected belong in the totals that
	// summary divides by.
	for (const auto& tag : tags) ++tag_totals_[tag];
	if (difference.kinds.empty()) return;
	++failed_;
	std::string kinds;
	bool lost = false;
	for (const auto& kind : difference.kinds) {
		++by_kind_[kind];
		kinds += (kinds.empty() ? "" : ", ") + kind;
		// One kind outside lossless_ is enough to make the whole file count as lost.
		lost = lost || !lossless_.contains(kind);
	}
	std::string listed;
	std::string shape;
	for (const auto& tag : tags) {
		++by_tag_[tag];
		if (lost) ++lost_by_tag_[tag];
		listed += (listed.empty() ? "" : ",") + tag;
		// With several shapes among the tags the last one stands in the key; with none the shape
		// stays empty.
		if (shapes_.contains(tag)) shape = tag;
	}
	// With tag "quoted" as a shape and kinds "names, values" the key is "quoted: names, values". A
	// second such file is counted above but gets no account.
	const std::string key = account_every_file_ ? file : shape + ": " + kinds;
	// The cap is tested before the insert, so accounted_for_ holds just the keys whose accounts
	// were written.
	if (accounted_for_.size() >= accounts_cap_ || !accounted_for_.insert(key).second) return;
	accounts_ += file + " [" + listed + "]: " + kinds + "\n  bytes: \"" + escaped(bytes) + "\"\n" + difference.account;
}

// `files` comes from the caller, as the tally keeps no count of all files. A tag appears only if
// one of its files failed: " quoted 3/40;" means 3 of its 40.
std::string Tally::summary(std::size_t files) const {
	std::string out = std::to_string(failed_) + " of " + std::to_string(files) + " files open otherwise.\nby kind:";
	for (const auto& [kind, count] : by_kind_) out += " " + kind + " " + std::to_string(count) + ";";
	out += "\nby shape (failed/files):";
	for (const auto& [tag, count] : by_tag_) {
		out += " " + tag + " " + std::to_string(count) + "/" + std::to_string(tag_totals_.at(tag)) + ";";
	}
	out += "\nby shape, with a header, row or value lost or the file refused (failed/files):";
	for (const auto& [tag, count] : lost_by_tag_) {
		out += " " + tag + " " + std::to_string(count) + "/" + std::to_string(tag_totals_.at(tag)) + ";";
	}
	return out + "\n" + accounts_;
}

} // namespace murvanto::data::testing
