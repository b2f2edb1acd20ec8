#include "data/sources/spss_reader.hpp"

#include <readstat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace murvanto::data::sav {
namespace {

// SPSS counts time in seconds from 1582-10-14 00:00:00.
constexpr double kEpochOffsetSeconds = 12219379200.0;

FieldType field_type(const readstat_variable_t* variable) {
	if (readstat_variable_get_type_class(variable) == READSTAT_TYPE_CLASS_STRING) return FieldType::Text;
	const char* format = readstat_variable_get_format(variable);
	std::string letters;
	for (const char* p = format != nullptr ? format : ""; *p != '\0' && std::isalpha(static_cast<unsigned char>(*p)); ++p) {
		letters += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
	}
	static const std::map<std::string, FieldType> kByFormat = {
	    {"DATE", FieldType::Date},         {"ADATE", FieldType::Date},      {"JDATE", FieldType::Date},
	    {"MOYR", FieldType::Date},         {"QYR", FieldType::Date},        {"WKYR", FieldType::Date},
	    {"EDATE", FieldType::Date},        {"SDATE", FieldType::Date},      {"DATETIME", FieldType::Timestamp},
	    {"YMDHMS", FieldType::Timestamp},  {"TIME", FieldType::Duration},   {"DTIME", FieldType::Duration},
	    {"MTIME", FieldType::Duration}};
	auto found = kByFormat.find(letters);
	return found == kByFormat.end() ? FieldType::Float64 : found->second;
}

SpssValue to_value(readstat_value_t value) {
	SpssValue out;
	if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
		out.is_text = true;
		const char* text = readstat_string_value(value);
		out.text = text != nullptr ? text : "";
	} else {
		out.number = readstat_double_value(value);
	}
	return out;
}

Measure measure_of(const readstat_variable_t* variable) {
	switch (readstat_variable_get_measure(variable)) {
	case READSTAT_MEASURE_NOMINAL: return Measure::Nominal;
	case READSTAT_MEASURE_ORDINAL: return Measure::Ordinal;
	case READSTAT_MEASURE_SCALE: return Measure::Scale;
	default: return Measure::Unknown;
	}
}

struct Context {
	CaseSink* sink = nullptr;
	std::vector<Variable> variables;
	std::vector<std::string> label_set_of; // per variable
	std::map<std::string, std::vector<ValueLabel>> label_sets;
	std::vector<CaseValue> row;
	std::vector<std::string> texts; // backing store of the row's texts
	bool announced = false;
	std::optional<Error> failure;
	std::string reader_message;

	bool announce() {
		if (announced) return true;
		announced = true;
		for (std::size_t i = 0; i < variables.size(); ++i) {
			auto set = label_sets.find(label_set_of[i]);
			if (!label_set_of[i].empty() && set != label_sets.end()) variables[i].value_labels = set->second;
		}
		row.assign(variables.size(), CaseValue{});
		texts.assign(variables.size(), std::string());
		auto done = sink->dictionary(variables);
		if (!done) failure = done.error();
		return done.has_value();
	}
};

int on_variable(int index, readstat_variable_t* variable, const char* val_labels, void* data) {
	auto* ctx = static_cast<Context*>(data);
	if (index < 0) return READSTAT_HANDLER_ABORT;
	const auto at = static_cast<std::size_t>(index);
	if (ctx->variables.size() <= at) {
		ctx->variables.resize(at + 1);
		ctx->label_set_of.resize(at + 1);
	}
	Variable& out = ctx->variables[at];
	out.name = readstat_variable_get_name(variable);
	out.type = field_type(variable);
	const char* label = readstat_variable_get_label(variable);
	out.label = label != nullptr ? label : "";
	out.measure = measure_of(variable);
	for (int i = 0; i < readstat_variable_get_missing_ranges_count(variable); ++i) {
		SpssValue low = to_value(readstat_variable_get_missing_range_lo(variable, i));
		SpssValue high = to_value(readstat_variable_get_missing_range_hi(variable, i));
		const bool single = low.is_text ? low.text == high.text : low.number == high.number;
		out.missing_values.push_back(MissingValue{std::move(low), single ? std::nullopt : std::optional(std::move(high))});
	}
	ctx->label_set_of[at] = val_labels != nullptr ? val_labels : "";
	return READSTAT_HANDLER_OK;
}

int on_value_label(const char* val_labels, readstat_value_t value, const char* label, void* data) {
	auto* ctx = static_cast<Context*>(data);
	ctx->label_sets[val_labels != nullptr ? val_labels : ""].push_back(ValueLabel{to_value(value), label != nullptr ? label : ""});
	return READSTAT_HANDLER_OK;
}

int on_value(int, readstat_variable_t* variable, readstat_value_t value, void* data) {
	auto* ctx = static_cast<Context*>(data);
	if (!ctx->announce()) return READSTAT_HANDLER_ABORT;
	const int index = readstat_variable_get_index(variable);
	if (index < 0 || static_cast<std::size_t>(index) >= ctx->row.size()) return READSTAT_HANDLER_ABORT;
	const auto at = static_cast<std::size_t>(index);
	CaseValue& cell = ctx->row[at];
	cell = CaseValue{};
	if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
		const char* text = readstat_string_value(value);
		ctx->texts[at].assign(text != nullptr ? text : "");
		cell.kind = CaseValue::Kind::Text;
		cell.text = ctx->texts[at];
	} else if (!readstat_value_is_system_missing(value)) {
		const double seconds = readstat_double_value(value);
		switch (ctx->variables[at].type) {
		case FieldType::Date:
			if (std::isfinite(seconds)) {
				const double days = std::floor((seconds - kEpochOffsetSeconds) / 86400.0);
				if (days < -2147483648.0 || days > 2147483647.0) {
					ctx->failure = spss_error("Date outside supported range");
					return READSTAT_HANDLER_ABORT;
				}
				cell.kind = CaseValue::Kind::Integer;
				cell.integer = static_cast<std::int64_t>(days);
			}
			break;
		case FieldType::Timestamp:
		case FieldType::Duration:
			if (std::isfinite(seconds)) {
				const double offset = ctx->variables[at].type == FieldType::Timestamp ? kEpochOffsetSeconds : 0.0;
				const double micros = std::round((seconds - offset) * 1e6);
				if (!(std::fabs(micros) < 9.2e18)) {
					ctx->failure = spss_error("Timestamp outside supported range");
					return READSTAT_HANDLER_ABORT;
				}
				cell.kind = CaseValue::Kind::Integer;
				cell.integer = static_cast<std::int64_t>(micros);
			}
			break;
		default:
			cell.kind = CaseValue::Kind::Number;
			cell.number = seconds;
		}
	}
	if (at + 1 == ctx->row.size()) {
		auto done = ctx->sink->next_case(ctx->row);
		if (!done) {
			ctx->failure = done.error();
			return READSTAT_HANDLER_ABORT;
		}
	}
	return READSTAT_HANDLER_OK;
}

void on_error(const char* message, void* data) {
	auto* ctx = static_cast<Context*>(data);
	if (message != nullptr && ctx->reader_message.empty()) {
		ctx->reader_message = message;
		while (!ctx->reader_message.empty() && std::isspace(static_cast<unsigned char>(ctx->reader_message.back()))) {
			ctx->reader_message.pop_back();
		}
	}
}

} // namespace

std::string_view to_string(FieldType type) {
	switch (type) {
	case FieldType::Float64: return "Float64";
	case FieldType::Text: return "Utf8";
	case FieldType::Date: return "Date32";
	case FieldType::Timestamp: return "Timestamp(Microsecond, None)";
	case FieldType::Duration: return "Duration(Microsecond)";
	}
	return "unknown";
}

Status read_file(const std::filesystem::path& path, CaseSink& sink) {
	const std::string text = path.string();
	if (text.find('\0') != std::string::npos) return fail(Error::io("file name holds a NUL byte"));
	// Opening it ourselves first gives the operating system's own sentence.
	const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	::close(fd);

	Context ctx;
	ctx.sink = &sink;
	readstat_parser_t* parser = readstat_parser_init();
	if (parser == nullptr) return fail(spss_error("out of memory"));
	readstat_set_variable_handler(parser, &on_variable);
	readstat_set_value_label_handler(parser, &on_value_label);
	readstat_set_value_handler(parser, &on_value);
	readstat_set_error_handler(parser, &on_error);
	const readstat_error_t status = readstat_parse_sav(parser, text.c_str(), &ctx);
	readstat_parser_free(parser);
	if (ctx.failure) return fail(*ctx.failure);
	if (status != READSTAT_OK) {
		std::string message = ctx.reader_message.empty() ? readstat_error_message(status) : ctx.reader_message;
		return fail(spss_error(message));
	}
	if (!ctx.announce()) return fail(*ctx.failure);
	return {};
}

} // namespace murvanto::data::sav
