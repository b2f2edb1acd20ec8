/*
 * Copies the cases of an SPSS file into the table mv_sav and keeps what the dictionary says about
 * each variable as JSON in mv_meta. stage_sav passes a Stager to read_file, which hands it the
 * variables once and then one row per case. The Stager creates the table from the variables,
 * appends the rows and, in finish, writes the metadata and a notice about emptied values.
 * attach_metadata works later and apart from this, finding that metadata by column id to decorate
 * the probed columns.
 */
#include "data/sources/spss.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

#include "common/json/text.hpp"
#include "common/text.hpp"
#include "data/sources/meta.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::sav {
namespace {

// finish writes under this key and attach_metadata reads it. With another key here, metadata
// already stored would not be found, and the columns would silently stay undecorated.
constexpr const char* kMetaKey = "spss_columns";

// The most variables that are staged. Somewhere between 3600 text columns
// (staged in six seconds) and 4096 the staging and the copy after it outgrow
// the dataset's memory limit, and at 6000 DuckDB ran for more than ten
// minutes; so a wider file is refused at once, with a sentence that says why.
constexpr std::size_t kMaxStagedVariables = 3072;

// Must spell a number just as Stager::cell spells a categorical one: the keys of value_labels are
// made here, and a label is matched to its cells by that text.
std::string value_text(const SpssValue& value) {
	return value.is_text ? value.text : format_plain_double(value.number);
}

// The categorical flag matters for Float64 alone, whose codes are then stored as text. The nullptr
// after the switch stands for a type outside the enum, which dictionary turns into an error.
const char* column_type(const Variable& variable, bool categorical) {
	switch (variable.type) {
	case FieldType::Float64: return categorical ? "VARCHAR" : "DOUBLE";
	case FieldType::Text: return "VARCHAR";
	case FieldType::Date: return "DATE";
	case FieldType::Timestamp: return "TIMESTAMP";
	case FieldType::Duration: return "BIGINT";
	}
	return nullptr;
}

// Days from 1970-01-01 of the first and the last day of the years 1 to 9999,
// the dates the staged text can spell. Past them the calendar's year (a
// 16-bit count) would wrap: year 201416 would read as 4808.
constexpr std::int64_t kFirstDay = -719162; // 0001-01-01
constexpr std::int64_t kLastDay = 2932896;  // 9999-12-31

// nullopt for a day outside those years.
std::optional<std::string> date_text(std::int64_t days) {
	if (days < kFirstDay || days > kLastDay) return std::nullopt;
	const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
	if (!date.ok()) return std::nullopt;
	char buffer[32];
	// The range check keeps the year at one to four digits, so the result is ten characters, as in
	// 0033-04-03, and fits the buffer.
	const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
	                            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
	return std::string(buffer, static_cast<std::size_t>(n));
}

// Splits the count into a day and the microseconds within it, so the year limits of date_text hold
// for timestamps too.
std::optional<std::string> timestamp_text(std::int64_t micros) {
	std::int64_t days = micros / 86400000000LL;
	std::int64_t rest = micros % 86400000000LL;
	// C++ division rounds toward zero, so times before 1970 need a step back. For -1 the division
	// gives day 0 and rest -1; this makes it day -1 and rest 86399999999, which reads 1969-12-31
	// 23:59:59.999999.
	if (rest < 0) {
		rest += 86400000000LL;
		--days;
	}
	auto date = date_text(days);
	if (!date) return std::nullopt;
	const std::int64_t seconds = rest / 1000000;
	char buffer[48];
	const int n = std::snprintf(buffer, sizeof buffer, " %02lld:%02lld:%02lld.%06lld", static_cast<long long>(seconds / 3600),
	                            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60),
	                            static_cast<long long>(rest % 1000000));
	return *date + std::string(buffer, static_cast<std::size_t>(n));
}

// Appends each case to mv_sav as the reader delivers it.
class Stager : public CaseSink {
public:
	explicit Stager(db::Connection& conn) : conn_(conn) {}

	// Checks the names and the number of variables before any SQL runs, so a refused file leaves
	// no table behind. Names that differ in ASCII case alone, such as Age and AGE, count as
	// duplicates because DuckDB compares column names without case.
	Status dictionary(const std::vector<Variable>& variables) override {
		if (variables.empty()) return fail("SPSS file has no variables");
		std::set<std::string> seen;
		for (const auto& variable : variables) {
			if (!seen.insert(ascii_lower(variable.name)).second) return fail("Duplicate SPSS variable: " + variable.name);
		}
		if (variables.size() > kMaxStagedVariables) {
			return fail(spss_error("the file has " + std::to_string(variables.size()) + " variables; files of up to " +
			                       std::to_string(kMaxStagedVariables) + " variables can be opened"));
		}
		std::string definitions;
		for (const auto& variable : variables) {
			const bool categorical = variable.type == FieldType::Float64 && is_categorical(variable);
			const char* type = column_type(variable, categorical);
			if (type == nullptr) {
				return fail(spss_error("Unsupported type for " + variable.name + ": " + std::string(to_string(variable.type))));
			}
			if (!definitions.empty()) definitions += ",";
			definitions += plots::quote_identifier(variable.name) + " " + type;
			// types_ and categorical_ grow in step with the column definitions, so index i means
			// the same variable in all of them.
			types_.push_back(variable.type);
			categorical_.push_back(categorical);
		}
		// The table has to exist before an appender can be opened on it.
		MV_RETURN_IF_ERROR(conn_.execute("CREATE TABLE mv_sav (" + definitions + ")"));
		MV_ASSIGN_OR_RETURN(appender_, conn_.appender("mv_sav"));
		row_.resize(variables.size());
		emptied_.assign(variables.size(), 0);
		not_numbers_.assign(variables.size(), 0);
		variables_ = variables;
		return {};
	}

	// Expects one value per variable, in dictionary order. row_ is reused from case to case, and
	// every entry is overwritten before the row is appended.
	Status next_case(const std::vector<CaseValue>& values) override {
		for (std::size_t i = 0; i < values.size(); ++i) {
			auto value = cell(values[i], types_[i], categorical_[i]);
			if (!value) {
				// A date the calendar of the dataset cannot hold, or NaN where
				// a date belongs (another reader shows the rest of the file):
				// left empty, and counted for the opening's notice.
				++(values[i].kind == CaseValue::Kind::NotANumber ? not_numbers_ : emptied_)[i];
				value = db::Value();
			}
			row_[i] = std::move(*value);
		}
		return appender_->append_row(row_);
	}

	// Runs after read_file has succeeded, since it needs the appender and variables that
	// dictionary sets. The rows are flushed and closed first, so a failed append ends here without
	// a metadata row.
	Status finish() {
		MV_RETURN_IF_ERROR(appender_->flush());
		MV_RETURN_IF_ERROR(appender_->close());
		const std::string text = json::encode(metadata_columns(variables_), json::map_of(codec_of<SpssColumn>()));
		MV_RETURN_IF_ERROR(store::put_meta(conn_, kMetaKey, text));
		const std::string notice = emptied_notice();
		if (notice.empty()) return {};
		return store::put_meta(conn_, store::kImportNoticeKey, notice);
	}

private:
	// Builds one sentence per variable and cause, in dictionary order and parted by spaces; with
	// nothing emptied the text is empty and finish stores no notice.
	std::string emptied_notice() const {
		static constexpr store::CountedSentence kPastCalendar{
		    "{count} valor de la variable SPSS {name} está fuera de los años 1 a 9999 y se dejó vacío.",
		    "{count} valores de la variable SPSS {name} están fuera de los años 1 a 9999 y se dejaron vacíos."};
		static constexpr store::CountedSentence kPastDuration{
		    "{count} valor de la variable SPSS {name} supera la duración más larga que se puede guardar y se dejó vacío.",
		    "{count} valores de la variable SPSS {name} superan la duración más larga que se puede guardar y se dejaron "
		    "vacíos."};
		static constexpr store::CountedSentence kNotANumber{
		    "{count} valor de la variable SPSS {name} está guardado como NaN (no es un número) y se dejó vacío.",
		    "{count} valores de la variable SPSS {name} están guardados como NaN (no son números) y se dejaron vacíos."};
		std::string out;
		const auto sentence = [&](std::size_t i, std::uint64_t count, const store::CountedSentence& forms) {
			if (count == 0) return;
			if (!out.empty()) out += " ";
			out += store::counted_sentence(forms, count, variables_[i].name);
		};
		for (std::size_t i = 0; i < emptied_.size(); ++i) {
			// For a duration the count comes from values the reader found too large. For dates and
			// timestamps it also holds those that date_text refused.
			sentence(i, emptied_[i], types_[i] == FieldType::Duration ? kPastDuration : kPastCalendar);
			sentence(i, not_numbers_[i], kNotANumber);
		}
		return out;
	}

	// nullopt for a value that no column of its type can hold.
	static std::optional<db::Value> cell(const CaseValue& value, FieldType type, bool categorical) {
		switch (value.kind) {
		case CaseValue::Kind::OutOfRange:
		case CaseValue::Kind::NotANumber: return std::nullopt;
		// An ordinary missing value becomes an empty cell here and is not counted, unlike the
		// nullopt cases above.
		case CaseValue::Kind::Null: return db::Value();
		case CaseValue::Kind::Text: return db::Value(value.text);
		case CaseValue::Kind::Number:
			// An infinity in a plain numeric variable is emptied without being counted; the notice
			// covers date, time and duration variables.
			if (!std::isfinite(value.number)) return db::Value();
			if (categorical) return db::Value(format_plain_double(value.number));
			return db::Value(value.number);
		case CaseValue::Kind::Integer:
			if (type == FieldType::Date) {
				auto text = date_text(value.integer);
				if (!text) return std::nullopt;
				return db::Value(std::move(*text));
			}
			if (type == FieldType::Timestamp) {
				auto text = timestamp_text(value.integer);
				if (!text) return std::nullopt;
				return db::Value(std::move(*text));
			}
			// What is left is a duration, whose microseconds go into the BIGINT column as they
			// are.
			return db::Value(value.integer);
		}
		return db::Value();
	}

	// Held by reference, so the connection must outlive the Stager.
	db::Connection& conn_;
	std::vector<Variable> variables_;
	std::vector<FieldType> types_;
	std::vector<bool> categorical_;
	// Empty until dictionary has succeeded; next_case and finish use it without a check.
	std::unique_ptr<db::Appender> appender_;
	db::Row row_;
	std::vector<std::uint64_t> emptied_;     // values past the calendar left empty, by variable
	std::vector<std::uint64_t> not_numbers_; // NaN values left empty, by variable
};

} // namespace

// Does not look at the type, so a text or date variable with a nominal level counts too.
// dictionary adds its own Float64 test before it stores codes as text.
bool is_categorical(const Variable& variable) {
	return !variable.value_labels.empty() || variable.measure == Measure::Nominal || variable.measure == Measure::Ordinal;
}

// A blank label is left out, so attach_metadata keeps the plain name. A missing range is written
// as both ends joined by two dots: ends that print as 97 and 99 give 97..99. If a value is
// labelled twice, the later label wins.
std::map<std::string, SpssColumn> metadata_columns(const std::vector<Variable>& variables) {
	std::map<std::string, SpssColumn> out;
	for (const auto& variable : variables) {
		SpssColumn column;
		if (!is_blank(variable.label)) column.label = variable.label;
		for (const auto& label : variable.value_labels) column.value_labels[value_text(label.value)] = label.label;
		for (const auto& missing : variable.missing_values) {
			column.missing_values.push_back(missing.high ? value_text(missing.low) + ".." + value_text(*missing.high)
			                                             : value_text(missing.low));
		}
		column.categorical = is_categorical(variable);
		out[variable.name] = std::move(column);
	}
	return out;
}

Status stage_sav(db::Connection& conn, const std::filesystem::path& path) {
	Stager stager(conn);
	MV_RETURN_IF_ERROR(read_file(path, stager));
	return stager.finish();
}

// Without a metadata row this succeeds and changes nothing. Columns are matched by exact id, and
// those without an entry stay as they were probed.
Status attach_metadata(db::Connection& conn, std::vector<Column>& columns) {
	MV_ASSIGN_OR_RETURN(db::QueryResult found, conn.query("SELECT value FROM mv_meta WHERE key=?", {db::Value(kMetaKey)}));
	if (found.rows.empty()) return {};
	const std::string text = found.scalar().as_text().value_or("");
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	MV_ASSIGN_OR_RETURN(auto entries, decode_value(value, json::map_of(codec_of<SpssColumn>())));
	for (auto& column : columns) {
		auto entry = entries.find(column.id);
		if (entry == entries.end()) continue;
		if (entry->second.label) column.name = column.id + " \u00B7 " + *entry->second.label;
		// Sets the kind in one direction: a column already probed as categorical stays so when the
		// SPSS record says otherwise.
		if (entry->second.categorical) column.kind = VariableKind::Categorical;
		column.spss = entry->second;
	}
	return {};
}

} // namespace murvanto::data::sav
