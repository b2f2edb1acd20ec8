// Thousands of generated CSV files of every structure a file's head can
// have (titles, headers as wide as, shorter or longer than the rows, "#"
// headers, remarks above, under the header, among and after the rows,
// quoted values holding "#", quoted line ends, CR LF, a BOM, four
// delimiters), and the few fixed files that once lost a header, a row or a
// value without a word. structure_files.py writes each file beside what it
// must open as, worked out from python's csv module and the structure rule
// alone; each file is then opened as a user opens it and every record is
// accounted for: the header's names, every row's values, and the lines the
// opening's notice names as skipped titles and remarks.
//
// Values are compared as text, the way the engine reads them back; the
// generated values are written so that their text survives their column's
// typing (whole numbers without leading zeros, one-digit decimals, ISO dates,
// true/false, words). Only in a numeric column is a value compared as the
// number it spells (a fixed file's "076" reads back as 76).
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "data/sources/engine_messages.hpp"
#include "data/sources/import.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/source_file.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/sources/csv/tests/opened_text.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Cells;

// Lines named as skipped: the numbers a notice writes, and how many more it
// counts past them.
struct Named {
	std::vector<int> lines;
	int more = 0;
	bool operator==(const Named&) const = default;
};

Named named_from(const std::vector<int>& lines) {
	Named out;
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (i < 10) {
			out.lines.push_back(lines[i]);
		} else {
			++out.more;
		}
	}
	return out;
}

struct Expected {
	std::string file;
	std::string delimiter;
	std::vector<std::string> tags;
	std::vector<std::string> names;
	std::vector<Cells> rows;
	std::vector<int> titles;
	std::vector<int> remarks;
	std::optional<std::string> notice;
};

std::vector<Expected> read_expected(const fs::path& path) {
	std::ifstream in(path);
	std::vector<Expected> out;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word == "file") {
			out.emplace_back();
			std::string delimiter, tags;
			words >> out.back().file >> delimiter >> tags;
			out.back().delimiter = *testing::unhex_cell("=" + delimiter);
			std::istringstream listed(tags);
			for (std::string tag; std::getline(listed, tag, ',');) out.back().tags.push_back(tag);
		} else if (word == "names") {
			for (std::string cell; words >> cell;) out.back().names.push_back(testing::unhex_cell(cell).value_or(""));
		} else if (word == "row") {
			Cells row;
			for (std::string cell; words >> cell;) row.push_back(testing::unhex_cell(cell));
			out.back().rows.push_back(std::move(row));
		} else if (word == "title" || word == "remark") {
			int number = 0;
			words >> number;
			(word == "title" ? out.back().titles : out.back().remarks).push_back(number);
		} else if (word == "notice") {
			std::string cell;
			words >> cell;
			out.back().notice = testing::unhex_cell(cell);
		}
	}
	return out;
}

using Opened = testing::OpenedCells;

// The opening's import alone (the CSV's reading and its copy, its notice),
// on one in-memory database inside a transaction rolled back once the copy
// is read: a fifth of the time of a whole opening, which also makes a
// database file and the views over it. The engine runs on one thread here,
// not the opening's two: a file of a few hundred bytes is read in one part
// either way, and the second thread's waking alone costs a third of the
// time. Each batch opens some files both ways and requires the same reading.
class Importer {
public:
	static Result<Importer> make(const fs::path& scratch) {
		db::Config config;
		config.memory_limit = "512MB";
		config.threads = 1;
		config.preserve_insertion_order = true;
		MV_ASSIGN_OR_RETURN(auto database, db::Database::open("", config));
		MV_ASSIGN_OR_RETURN(auto connection, database->connect());
		MV_RETURN_IF_ERROR(connection->execute(
		    "SET autoinstall_known_extensions=false; SET autoload_known_extensions=false; SET temp_directory=" +
		    plots::quote_literal(scratch.string()) +
		    "; CREATE TABLE mv_meta (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL);"));
		return Importer(std::move(database), std::move(connection), scratch);
	}

	Result<Opened> open(const fs::path& file) {
		const fs::path canonical = fs::canonical(file);
		MV_ASSIGN_OR_RETURN(SourceFile source, SourceFile::open(canonical));
		MV_ASSIGN_OR_RETURN(SourceSignature signature, SourceSignature::from_open_file(source, canonical, std::nullopt));
		ImportInput input;
		input.extension = "csv";
		input.path = canonical;
		input.engine_path = source.engine_path();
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
		auto read = [&]() -> Result<Opened> {
			MV_ASSIGN_OR_RETURN(const std::vector<Column> columns, import_source(input));
			return testing::read_cells(*connection_, columns, "mv_source", kRowId,
			                  store::get_meta(*connection_, store::kImportNoticeKey));
		}();
		MV_RETURN_IF_ERROR(connection_->rollback());
		return read;
	}

private:
	static constexpr const char* kRowId = "mv_row_of_the_test";
	Importer(std::shared_ptr<db::Database> database, std::unique_ptr<db::Connection> connection, fs::path scratch)
	    : database_(std::move(database)), connection_(std::move(connection)), scratch_(std::move(scratch)) {}
	std::shared_ptr<db::Database> database_;
	std::unique_ptr<db::Connection> connection_;
	fs::path scratch_;
};

std::string shown(const Cells& row);
std::string shown(const std::vector<std::string>& names);

// Where the import alone reads a file otherwise than the whole opening.
std::string ways_differ(const Result<Opened>& light, const Result<Opened>& whole) {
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
	for (std::size_t r = 0; r < light->rows.size(); ++r) {
		if (light->rows[r] != whole->rows[r]) return "row " + shown(light->rows[r]) + " / " + shown(whole->rows[r]);
	}
	return "";
}

// The lines a notice's sentence names, from "Se omitió la línea 4, <one>."
// or "Se omitieron las líneas 4, 7 y 9, <many>." (the list ending "y N más"
// past ten numbers). Text that does not parse gives a line of -1.
Named named_in(const std::string& notice, const std::string& one, const std::string& many) {
	Named out;
	const std::string single = "Se omitió la línea ";
	const std::string plural = "Se omitieron las líneas ";
	for (std::size_t at = notice.find(single); at != std::string::npos; at = notice.find(single, at + 1)) {
		// The number, and right after it this sentence's own ending.
		const std::size_t digits = at + single.size();
		const std::size_t end = notice.find_first_not_of("0123456789", digits);
		if (end == digits || end == std::string::npos) continue;
		if (notice.compare(end, one.size() + 3, ", " + one + ".") != 0) continue;
		out.lines.push_back(std::stoi(notice.substr(digits, end - digits)));
	}
	for (std::size_t at = notice.find(plural); at != std::string::npos; at = notice.find(plural, at + 1)) {
		const std::size_t end = notice.find(", " + many + ".", at);
		if (end == std::string::npos) continue;
		std::string list = notice.substr(at + plural.size(), end - at - plural.size());
		// No other sentence stands between the opening words and the end.
		if (list.find('.') != std::string::npos) continue;
		if (list.ends_with(" más")) {
			const std::size_t y = list.rfind(" y ");
			if (y == std::string::npos) return {{-1}, 0};
			out.more = std::atoi(list.substr(y + 3).c_str());
			list = list.substr(0, y);
		} else if (const std::size_t y = list.rfind(" y "); y != std::string::npos) {
			list.replace(y, 3, ", ");
		}
		std::istringstream numbers(list);
		for (std::string number; std::getline(numbers, number, ',');) {
			if (number.starts_with(" ")) number.erase(0, 1);
			out.lines.push_back(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos
			                        ? std::stoi(number)
			                        : -1);
		}
	}
	return out;
}

bool numeric_type(const std::string& type) {
	for (const char* numeric : {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "UTINYINT", "USMALLINT",
	                            "UINTEGER", "UBIGINT", "FLOAT", "DOUBLE", "DECIMAL"}) {
		if (type.starts_with(numeric)) return true;
	}
	return false;
}

std::optional<double> number_of(const std::string& text) {
	double value = 0;
	const char* begin = text.data() + (text.starts_with("+") ? 1 : 0);
	const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
	if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
	return value;
}

bool same_value(const std::optional<std::string>& expected, const std::optional<std::string>& got,
                const std::string& type) {
	if (expected == got) return true;
	if (!expected || !got || !numeric_type(type)) return false;
	const auto a = number_of(*expected);
	const auto b = number_of(*got);
	return a && b && *a == *b;
}

// Bytes as a C string literal would write them (a BOM as \ufeff), cut at `cap`.
std::string escaped(std::string_view bytes, std::size_t cap = 700) {
	std::string out;
	if (bytes.starts_with("\xEF\xBB\xBF")) {
		out = "\\ufeff";
		bytes.remove_prefix(3);
	}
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
	for (const auto& cell : row) out += (out.empty() ? "" : " | ") + (cell ? escaped(*cell, 120) : "<null>");
	return out;
}

std::string shown(const std::vector<std::string>& names) {
	std::string out;
	for (const auto& name : names) out += (out.empty() ? "" : " | ") + escaped(name, 80);
	return out;
}

std::string shown(const Named& named) {
	std::string out;
	for (const int line : named.lines) out += (out.empty() ? "" : ",") + std::to_string(line);
	if (named.more > 0) out += " +" + std::to_string(named.more);
	return out.empty() ? "none" : out;
}

// What differs between a file's expectation and its opening: the kinds of
// difference, and a compact account of them.
struct Difference {
	std::vector<std::string> kinds;
	std::string account;
};

Difference compare(const Expected& expected, const Result<Opened>& opened) {
	Difference out;
	if (!opened) {
		out.kinds.push_back("refused");
		out.account += "  refused: " + opened.error().text() + "\n";
		return out;
	}
	if (opened->names != expected.names) {
		out.kinds.push_back("names");
		out.account += "  names expected: " + shown(expected.names) + "\n  names got:      " + shown(opened->names) + "\n";
	}
	const std::size_t rows = std::min(opened->rows.size(), expected.rows.size());
	if (opened->rows.size() != expected.rows.size()) {
		out.kinds.push_back("row count");
		out.account += "  rows expected " + std::to_string(expected.rows.size()) + ", got " +
		               std::to_string(opened->rows.size()) + "\n";
	}
	int shown_rows = 0;
	bool values_differ = false;
	for (std::size_t r = 0; r < rows; ++r) {
		const Cells& want = expected.rows[r];
		const Cells& got = opened->rows[r];
		bool same = want.size() == got.size();
		for (std::size_t c = 0; same && c < want.size(); ++c) {
			same = same_value(want[c], got[c], c < opened->types.size() ? opened->types[c] : "");
		}
		if (same) continue;
		values_differ = true;
		if (shown_rows++ < 2) {
			out.account += "  row " + std::to_string(r + 1) + " expected: " + shown(want) + "\n  row " +
			               std::to_string(r + 1) + " got:      " + shown(got) + "\n";
		}
	}
	if (values_differ) out.kinds.push_back("values");
	const std::string notice = opened->notice.value_or("");
	const Named titles = named_in(notice, "un título sobre la cabecera", "títulos sobre la cabecera");
	const Named remarks = named_in(notice, "un comentario que empieza por #", "comentarios que empiezan por #");
	const bool skipped_right = titles == named_from(expected.titles) && remarks == named_from(expected.remarks);
	if (!skipped_right) {
		out.kinds.push_back("skipped lines");
		out.account += "  titles expected " + shown(named_from(expected.titles)) + ", named " + shown(titles) +
		               "; remarks expected " + shown(named_from(expected.remarks)) + ", named " + shown(remarks) + "\n";
	}
	if (opened->notice != expected.notice) {
		if (skipped_right) out.kinds.push_back("notice text");
		out.account += "  notice expected: " + escaped(expected.notice.value_or("<none>"), 400) +
		               "\n  notice got:      " + escaped(opened->notice.value_or("<none>"), 400) + "\n";
	}
	return out;
}

constexpr int kFilesPerSeed = 313;
// Every so many files are also opened as a whole.
constexpr std::size_t kWholeOpeningEvery = 32;
// Accounts of the files that open otherwise, per batch: one per kind of
// difference and shape, up to this many (every file, when looking into
// a change of the reader).
constexpr std::size_t kAccountsPerBatch = 8;
constexpr bool kAccountEveryFile = false;

// The files of a batch that open otherwise, counted by kind of difference
// and by shape (a file counts under each of its tags), with an account of a
// few: one for each kind of difference over each shape first met.
struct Tally {
	std::size_t failed = 0;
	std::map<std::string, int> by_kind;
	std::map<std::string, int> by_tag;      // any difference
	std::map<std::string, int> lost_by_tag; // a header, a row or a value lost, or the file refused
	std::map<std::string, int> tag_totals;
	std::set<std::string> accounted_for;
	std::string accounts;

	void add(const Expected& e, const Difference& difference, const std::string& bytes, std::size_t accounts_cap) {
		for (const auto& tag : e.tags) ++tag_totals[tag];
		if (difference.kinds.empty()) return;
		++failed;
		std::string kinds;
		bool lost = false;
		for (const auto& kind : difference.kinds) {
			++by_kind[kind];
			kinds += (kinds.empty() ? "" : ", ") + kind;
			lost = lost || (kind != "skipped lines" && kind != "notice text");
		}
		std::string tags;
		std::string shape;
		for (const auto& tag : e.tags) {
			++by_tag[tag];
			if (lost) ++lost_by_tag[tag];
			tags += (tags.empty() ? "" : ",") + tag;
			if (tag == "equal" || tag == "rownames" || tag == "short" || tag == "long" || tag == "marked") shape = tag;
		}
		const std::string key = kAccountEveryFile ? e.file : shape + ": " + kinds;
		if (accounted_for.size() >= accounts_cap || !accounted_for.insert(key).second) return;
		accounts += e.file + " [" + tags + "]: " + kinds + "\n  bytes: \"" + escaped(bytes) + "\"\n" + difference.account;
	}

	std::string summary(std::size_t files) const {
		std::string out = std::to_string(failed) + " of " + std::to_string(files) + " files open otherwise.\nby kind:";
		for (const auto& [kind, count] : by_kind) out += " " + kind + " " + std::to_string(count) + ";";
		out += "\nby shape (failed/files):";
		for (const auto& [tag, count] : by_tag) {
			out += " " + tag + " " + std::to_string(count) + "/" + std::to_string(tag_totals.at(tag)) + ";";
		}
		out += "\nby shape, with a header, row or value lost or the file refused (failed/files):";
		for (const auto& [tag, count] : lost_by_tag) {
			out += " " + tag + " " + std::to_string(count) + "/" + std::to_string(tag_totals.at(tag)) + ";";
		}
		return out + "\n" + accounts;
	}
};

// One run of the generator: its own seed, or the fixed files.
struct Batch {
	const char* name;
	int seed; // 0: the fixed files
};

void PrintTo(const Batch& batch, std::ostream* out) { *out << batch.name; }


std::vector<Batch> batches() {
	std::vector<Batch> out{{"FixedFiles", 0}};
	static const char* const names[] = {"Seed1", "Seed2",  "Seed3",  "Seed4",  "Seed5",  "Seed6",  "Seed7",  "Seed8",
	                                    "Seed9", "Seed10", "Seed11", "Seed12", "Seed13", "Seed14", "Seed15", "Seed16"};
	for (int i = 0; i < 16; ++i) out.push_back({names[i], 20261218 + i});
	return out;
}

class CsvStructureGenerated : public ::testing::TestWithParam<Batch> {};

TEST_P(CsvStructureGenerated, EveryRecordOpensAsTheHeaderARowOrANamedSkippedLine) {
	const Batch batch = GetParam();
	TempDir dir;
	const fs::path files = dir / "files";
	fs::create_directories(files);
	std::string arguments = testing::py_path(files);
	arguments += batch.seed == 0 ? ", '--fixtures'"
	                             : ", '--seed', '" + std::to_string(batch.seed) + "', '--count', '" +
	                                   std::to_string(kFilesPerSeed) + "'";
	const std::string script = "import runpy, sys\nsys.argv = ['structure_files.py', " + arguments +
	                           "]\nrunpy.run_path(" +
	                           testing::py_path(MURVANTO_SOURCE_ROOT "/data/sources/csv/tests/structure_files.py") +
	                           ", run_name='__main__')\n";
	std::string log;
	ASSERT_TRUE(testing::run_python(script, &log)) << log;
	const std::vector<Expected> expected = read_expected(files / "expected.txt");
	ASSERT_EQ(expected.size(), batch.seed == 0 ? 17u : static_cast<std::size_t>(kFilesPerSeed));

	const fs::path scratch = dir / "scratch";
	fs::create_directories(scratch);
	auto importer = Importer::make(scratch);
	ASSERT_TRUE(importer) << importer.error().text();
	Tally tally;
	for (std::size_t i = 0; i < expected.size(); ++i) {
		const Expected& e = expected[i];
		const auto opened = importer->open(files / e.file);
		if (batch.seed == 0 || i % kWholeOpeningEvery == 0) {
			// The light path stands for the opening: on these, both agree.
			const fs::path storage = dir / "storage";
			const std::string differ = ways_differ(opened, testing::open_cells(files / e.file, storage));
			fs::remove_all(storage);
			EXPECT_EQ(differ, "") << e.file << ": \"" << escaped(testing::read_file(files / e.file)) << "\"";
		}
		tally.add(e, compare(e, opened), testing::read_file(files / e.file), batch.seed == 0 ? 17 : kAccountsPerBatch);
	}
	if (tally.failed > 0) ADD_FAILURE() << tally.summary(expected.size());
}

INSTANTIATE_TEST_SUITE_P(Files, CsvStructureGenerated, ::testing::ValuesIn(batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) { return std::string(info.param.name); });

} // namespace
} // namespace murvanto::data
