#pragma once
// What the tests of generated CSV files share: running a python generator
// into a folder, opening each file through the import alone, comparing it
// with the whole opening, reading the lines a notice names, comparing
// values as the engine reads them back, and the tally of the files that
// open otherwise.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/tests/opened_text.hpp"

namespace murvanto::data::testing {

// The opening's import alone (the CSV's reading and its copy, its notice),
// on one in-memory database inside a transaction rolled back once the copy
// is read: a fifth of the time of a whole opening, which also makes a
// database file and the views over it. The engine runs on one thread here,
// not the opening's two: a file of a few hundred bytes is read in one part
// either way, and the second thread's waking alone costs a third of the
// time. Each test opens some files both ways and requires the same reading
// (differing_opening).
class Importer {
public:
	static Result<Importer> make(const std::filesystem::path& scratch);
	Result<OpenedCells> open(const std::filesystem::path& file);

private:
	Importer(std::shared_ptr<db::Database> database, std::unique_ptr<db::Connection> connection,
	         std::filesystem::path scratch);
	std::shared_ptr<db::Database> database_;
	std::unique_ptr<db::Connection> connection_;
	std::filesystem::path scratch_;
};

// Where the import alone read `file` otherwise than its whole opening does
// (opened with its storage under `dir`, removed afterwards); empty where
// both read it alike.
std::string differing_opening(const Result<OpenedCells>& light, const std::filesystem::path& file,
                              const std::filesystem::path& dir);

// Runs the generator `script` (a path under the source tree's CSV tests)
// with `arguments` (python literals, comma separated) after the folder it
// writes into.
bool run_generator(std::string_view script, const std::filesystem::path& out, const std::string& arguments,
                   std::string* log);

// One sentence of a notice that names skipped lines: "Se omitió la línea 4,
// <reason>." or "Se omitieron las líneas 4, 7 y 9, <reason>." (the list
// ending "y N más" past ten numbers). A list that does not parse gives a
// line of -1.
struct SkippedSentence {
	std::vector<int> lines;
	int more = 0;
	bool plural = false;
	std::string reason;
};
std::vector<SkippedSentence> skipped_sentences(const std::string& notice);

// An expected cell and the one read back from a column of `type`: equal as
// text, or, in a numeric column, as the numbers they spell.
bool same_value(const std::optional<std::string>& expected, const std::optional<std::string>& got,
                const std::string& type);

// Bytes as a C string literal would write them (a BOM as \ufeff), cut at `cap`.
std::string escaped(std::string_view bytes, std::size_t cap = 700);
std::string shown(const Cells& row);
std::string shown(const std::vector<std::string>& names);

// What differs between a file's expectation and its opening: the kinds of
// difference, and a compact account of them.
struct Difference {
	std::vector<std::string> kinds;
	std::string account;
};

// Adds "row count" and "values" to `out` where `opened`'s rows are not
// `rows`, cells compared by `same` (given their column's type), with an
// account of the first two rows that differ.
using SameCell = bool (*)(const std::optional<std::string>& expected, const std::optional<std::string>& got,
                          const std::string& type);
void compare_rows(const std::vector<Cells>& rows, const OpenedCells& opened, SameCell same, Difference& out);

// The files of a batch that open otherwise, counted by kind of difference
// and by shape (a file counts under each of its tags), with an account of a
// few: one for each kind of difference over each shape first met. A file
// whose difference is of a kind outside `lossless` lost a header, a row or
// a value, or was refused.
class Tally {
public:
	Tally(std::set<std::string> shapes, std::set<std::string> lossless, std::size_t accounts_cap,
	      bool account_every_file = false)
	    : shapes_(std::move(shapes)), lossless_(std::move(lossless)), accounts_cap_(accounts_cap),
	      account_every_file_(account_every_file) {}

	void add(const std::string& file, const std::vector<std::string>& tags, const Difference& difference,
	         const std::string& bytes);
	std::size_t failed() const { return failed_; }
	std::string summary(std::size_t files) const;

private:
	std::set<std::string> shapes_;
	std::set<std::string> lossless_;
	std::size_t accounts_cap_;
	bool account_every_file_;
	std::size_t failed_ = 0;
	std::map<std::string, int> by_kind_;
	std::map<std::string, int> by_tag_;      // any difference
	std::map<std::string, int> lost_by_tag_; // a header, a row or a value lost, or the file refused
	std::map<std::string, int> tag_totals_;
	std::set<std::string> accounted_for_;
	std::string accounts_;
};

} // namespace murvanto::data::testing
