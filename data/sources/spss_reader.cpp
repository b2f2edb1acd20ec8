/*
 * Reads an SPSS system file through ReadStat and delivers it to a CaseSink as one dictionary
 * followed by the cases. read_file first scans the dictionary for what ReadStat misses, then has
 * ReadStat read through its own I/O handlers, which lay a few replaced bytes over the file's
 * contents without changing the file. The callbacks share one Context: variables and value labels
 * gather there, the first value triggers the dictionary call, and each full row goes to the sink.
 * An error from the sink is kept in the Context, because a callback can hand ReadStat no more than
 * an abort code.
 */
#include "data/sources/spss_reader.hpp"

#include <readstat.h>

#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "common/text.hpp"
#include "data/sources/spss_dictionary.hpp"

namespace murvanto::data::sav {
namespace {

// SPSS counts time in seconds from 1582-10-14 00:00:00.
constexpr double kEpochOffsetSeconds = 12219379200.0;

// The type follows from the letters that open the print format, in any case: DATETIME20 gives
// DATETIME and so Timestamp, F8.2 gives F, which is not in the table, and so Float64.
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

// A null string from ReadStat becomes an empty text, since a std::string must not be built from a
// null pointer.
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

// Lives on read_file's stack for the length of the parse and reaches each callback as its data
// pointer.
struct Context {
	CaseSink* sink = nullptr;
	std::vector<Variable> variables;
	// The name of the label set each variable uses, empty for none; announce looks it up in
	// label_sets.
	std::vector<std::string> label_set_of; // per variable
	std::map<std::string, std::vector<ValueLabel>> label_sets;
	// Filled by read_file before parsing starts, because on_variable already looks in it.
	std::map<std::string, std::vector<std::string>> extra_missing; // lower-case name -> texts
	std::vector<CaseValue> row;
	std::vector<std::string> texts; // backing store of the row's texts
	bool announced = false;
	std::optional<Error> failure;
	std::string reader_message;

	// Hands the dictionary to the sink once, at the first value or, for a file without cases, at
	// the end of read_file. Waiting that long lets the label sets arrive in any order relative to
	// the variables. Later calls return true even if the first one failed, so read_file checks
	// failure before it calls this again.
	bool announce() {
		if (announced) return true;
		announced = true;
		for (std::size_t i = 0; i < variables.size(); ++i) {
			auto set = label_sets.find(label_set_of[i]);
			// Variables may share a label set, so each gets its own copy. The test for an empty
			// name keeps labels filed under no name away from variables that have none.
			if (!label_set_of[i].empty() && set != label_sets.end()) variables[i].value_labels = set->second;
		}
		row.assign(variables.size(), CaseValue{});
		// Sized once and not resized afterwards, so the texts that the row's cells refer to stay
		// in place.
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
	// Entries are placed by ReadStat's index, and both vectors grow together so that they stay
	// parallel.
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
		// ReadStat reports a single missing value as a range with equal ends: 9 to 9 is stored as
		// just 9, while 97 to 99 keeps its high end.
		const bool single = low.is_text ? low.text == high.text : low.number == high.number;
		out.missing_values.push_back(MissingValue{std::move(low), single ? std::nullopt : std::optional(std::move(high))});
	}
	// Adds the values from the long-string record, which ReadStat does not deliver. The key is
	// lower-cased just as read_file builds it.
	auto extra = ctx->extra_missing.find(ascii_lower(out.name));
	if (extra != ctx->extra_missing.end() && out.type == FieldType::Text) {
		for (const auto& value : extra->second) out.missing_values.push_back(MissingValue{SpssValue{true, 0, value}, std::nullopt});
	}
	ctx->label_set_of[at] = val_labels != nullptr ? val_labels : "";
	return READSTAT_HANDLER_OK;
}

// Collects labels under their set's name in the order they arrive; announce joins them to the
// variables.
int on_value_label(const char* val_labels, readstat_value_t value, const char* label, void* data) {
	auto* ctx = static_cast<Context*>(data);
	ctx->label_sets[val_labels != nullptr ? val_labels : ""].push_back(ValueLabel{to_value(value), label != nullptr ? label : ""});
	return READSTAT_HANDLER_OK;
}

// Converts one cell and passes the row on when the last column arrives, which relies on ReadStat
// delivering a case's cells in column order. Values declared missing by the user go through as
// ordinary data, as only the system-missing value is tested for here.
int on_value(int, readstat_variable_t* variable, readstat_value_t value, void* data) {
	auto* ctx = static_cast<Context*>(data);
	if (!ctx->announce()) return READSTAT_HANDLER_ABORT;
	const int index = readstat_variable_get_index(variable);
	if (index < 0 || static_cast<std::size_t>(index) >= ctx->row.size()) return READSTAT_HANDLER_ABORT;
	const auto at = static_cast<std::size_t>(index);
	CaseValue& cell = ctx->row[at];
	// The row is reused, so the cell is reset first; a system-missing value then simply keeps the
	// default kind and nothing of the previous case remains.
	cell = CaseValue{};
	if (readstat_value_type_class(value) == READSTAT_TYPE_CLASS_STRING) {
		const char* text = readstat_string_value(value);
		ctx->texts[at].assign(text != nullptr ? text : "");
		cell.kind = CaseValue::Kind::Text;
		cell.text = ctx->texts[at];
	} else if (readstat_value_is_system_missing(value)) {
		// ReadStat folds a stored NaN into the system-missing value; the
		// stored number it keeps tells the two apart (system-missing is the
		// lowest double). NaN where a date belongs is counted as emptied.
		const FieldType type = ctx->variables[at].type;
		const bool time = type == FieldType::Date || type == FieldType::Timestamp || type == FieldType::Duration;
		if (time && std::isnan(value.v.double_value)) cell.kind = CaseValue::Kind::NotANumber;
	} else {
		const double seconds = readstat_double_value(value);
		switch (ctx->variables[at].type) {
		case FieldType::Date:
			// An infinity is past every calendar; NaN is no time at all. Both
			// are left empty and counted, as other dates past the calendar are.
			if (std::isnan(seconds)) {
				cell.kind = CaseValue::Kind::NotANumber;
			} else if (!std::isfinite(seconds)) {
				cell.kind = CaseValue::Kind::OutOfRange;
			} else {
				// Rounds down so that times before 1970 land on the right day: 12219379200 seconds
				// give day 0, one second less gives day -1, which is 1969-12-31.
				const double days = std::floor((seconds - kEpochOffsetSeconds) / 86400.0);
				// Tested while still a double, since converting an out-of-range double to an
				// integer is undefined. The range is that of a 32-bit day count; the narrower
				// limit of years 1 to 9999 is the sink's.
				if (days < -2147483648.0 || days > 2147483647.0) {
					cell.kind = CaseValue::Kind::OutOfRange;
					break;
				}
				cell.kind = CaseValue::Kind::Integer;
				cell.integer = static_cast<std::int64_t>(days);
			}
			break;
		case FieldType::Timestamp:
		case FieldType::Duration:
			if (std::isnan(seconds)) {
				cell.kind = CaseValue::Kind::NotANumber;
			} else if (!std::isfinite(seconds)) {
				cell.kind = CaseValue::Kind::OutOfRange;
			} else {
				// A timestamp is moved to the 1970 epoch, while a duration has no epoch: 90
				// seconds stay 90000000 microseconds.
				const double offset = ctx->variables[at].type == FieldType::Timestamp ? kEpochOffsetSeconds : 0.0;
				const double micros = std::round((seconds - offset) * 1e6);
				// The limit lies just under the largest 64-bit integer, about 9.223e18, so the
				// conversion below cannot overflow.
				if (!(std::fabs(micros) < 9.2e18)) {
					cell.kind = CaseValue::Kind::OutOfRange;
					break;
				}
				cell.kind = CaseValue::Kind::Integer;
				cell.integer = static_cast<std::int64_t>(micros);
			}
			break;
		default:
			cell.kind = CaseValue::Kind::Number;
			// Infinities pass through here unchanged; what becomes of them is left to the sink.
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

// The file as ReadStat sees it: the subtype of each record it would refuse
// is renumbered to one it skips. Renumbering (rather than cutting the record
// out) keeps every offset, which compressed files point at.
struct Patch {
	std::uint64_t at = 0; // file offset of the 4 bytes replaced
	std::array<unsigned char, 4> bytes{};
};

// The state behind ReadStat's I/O handlers. The position is kept here because pread leaves the
// descriptor's own offset alone; read_file opens and closes the descriptor.
struct PatchedFile {
	int fd = -1;
	std::vector<Patch> patches;
	std::uint64_t file_size = 0;
	std::uint64_t position = 0;
};

// Written as bytes, the same for both byte orders: the number is 127 in a little-endian file and
// 2130706432 in a big-endian one.
constexpr std::array<unsigned char, 4> kSkippedSubtype = {0x7F, 0, 0, 0}; // a subtype ReadStat does not know

// The header's case count is -1 when the writer did not know it, and a
// damaged header may hold any other negative count. ReadStat reads every
// case of a compressed file whose count is -1, but no case at all of an
// uncompressed one, nor of any file with another negative count. So a
// negative count becomes -1 in a compressed file and, in an uncompressed one
// (fixed-size cases after the dictionary), the number of cases the file
// holds: the dataset gets the cases that are there.
std::optional<Patch> case_count_patch(int fd, const DictionaryExtras& extras, std::uint64_t file_size) {
	constexpr std::size_t kLayoutAt = 64, kCaseSizeAt = 68, kCompressionAt = 72, kCasesAt = 80;
	unsigned char header[kCasesAt + 4];
	// A file shorter than these 84 bytes gets no patch, and ReadStat decides what to say about it.
	if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return std::nullopt;
	if (std::memcmp(header, "$FL2", 4) != 0 && std::memcmp(header, "$FL3", 4) != 0) return std::nullopt;
	// The layout code (2 or 3) tells the byte order of every number.
	const auto word = [&](std::size_t at, bool little) {
		const unsigned char* p = header + at;
		// The highest byte is made unsigned before the shift, since as an int it could be shifted
		// into the sign bit.
		const std::uint32_t u = little ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
		                               : (p[3] | p[2] << 8 | p[1] << 16 | static_cast<std::uint32_t>(p[0]) << 24);
		return static_cast<std::int32_t>(u);
	};
	const std::int32_t layout = word(kLayoutAt, true);
	const bool little = layout == 2 || layout == 3;
	if (!little && word(kLayoutAt, false) != 2 && word(kLayoutAt, false) != 3) return std::nullopt;
	const std::int32_t cases = word(kCasesAt, little);
	if (cases >= 0) return std::nullopt;
	if (word(kCompressionAt, little) != 0) {
		if (cases == -1) return std::nullopt;
		// All bytes are FF, so -1 reads the same in either byte order.
		return Patch{kCasesAt, {0xFF, 0xFF, 0xFF, 0xFF}};
	}
	const std::int32_t case_size = word(kCaseSizeAt, little); // in 8-byte units
	if (case_size <= 0 || !extras.data_start || *extras.data_start > file_size) return std::nullopt;
	// Division drops an incomplete last case. With 10410 bytes, data from offset 400 and a case
	// size of 5 units (40 bytes), 10010 / 40 gives 250 cases.
	const std::uint64_t held = (file_size - *extras.data_start) / (static_cast<std::uint64_t>(case_size) * 8);
	// The header field is a signed 32-bit number, so a larger count is capped at its maximum and
	// cannot turn negative again.
	const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(held, 0x7FFFFFFF));
	Patch patch{kCasesAt, {}};
	for (int i = 0; i < 4; ++i) {
		const auto byte = static_cast<unsigned char>(count >> (8 * i));
		// Written in the file's own order: 250 becomes FA 00 00 00 in a little-endian file and 00
		// 00 00 FA in a big-endian one.
		patch.bytes[static_cast<std::size_t>(little ? i : 3 - i)] = byte;
	}
	return patch;
}

// Opening and closing do nothing, as read_file already holds the descriptor and closes it itself
// after the parse.
int io_open(const char*, void*) { return 0; }
int io_close(void*) { return 0; }

// Moves the stored position without touching the descriptor. A target before the start is refused;
// one past the end is accepted, and the next read then finds no data.
readstat_off_t io_seek(readstat_off_t offset, readstat_io_flags_t whence, void* io) {
	auto* file = static_cast<PatchedFile*>(io);
	std::int64_t base = whence == READSTAT_SEEK_SET ? 0
	                    : whence == READSTAT_SEEK_CUR ? static_cast<std::int64_t>(file->position)
	                                                  : static_cast<std::int64_t>(file->file_size);
	const std::int64_t target = base + offset;
	if (target < 0) return -1;
	file->position = static_cast<std::uint64_t>(target);
	return static_cast<readstat_off_t>(target);
}

// Reads at the stored position and then lays the patches over the buffer. Each patch byte is
// tested on its own because a read may end inside a patch: with one at 80, a read of bytes 0 to 81
// gets its first two bytes and the next read the other two.
ssize_t io_read(void* buffer, size_t bytes, void* io) {
	auto* file = static_cast<PatchedFile*>(io);
	const ssize_t got = ::pread(file->fd, buffer, bytes, static_cast<off_t>(file->position));
	if (got <= 0) return got;
	const std::uint64_t begin = file->position;
	const std::uint64_t end = begin + static_cast<std::uint64_t>(got);
	for (const Patch& patch : file->patches) {
		for (std::uint64_t i = 0; i < patch.bytes.size(); ++i) {
			const std::uint64_t at = patch.at + i;
			if (at >= begin && at < end) static_cast<unsigned char*>(buffer)[at - begin] = patch.bytes[i];
		}
	}
	file->position = end;
	return got;
}

readstat_error_t io_update(long, readstat_progress_handler, void*, void*) { return READSTAT_OK; }

// Text of the file's encoding in UTF-8 (as it is when that fails).
std::string to_utf8(const std::string& text, const std::optional<std::string>& encoding) {
	// Text that is already valid UTF-8 is kept even if another encoding is declared, so it is not
	// converted twice.
	if (!encoding || is_valid_utf8(text)) return utf8_lossy(text);
	iconv_t cd = iconv_open("UTF-8", encoding->c_str());
	if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(text);
	// UTF-8 needs at most four bytes per character, so four per input byte leave room enough; the
	// unused rest is cut off after the conversion.
	std::string out(text.size() * 4 + 4, '\0');
	char* in_ptr = const_cast<char*>(text.data());
	std::size_t in_left = text.size();
	char* out_ptr = out.data();
	std::size_t out_left = out.size();
	const std::size_t status = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
	iconv_close(cd);
	if (status == static_cast<std::size_t>(-1)) return utf8_lossy(text);
	out.resize(out.size() - out_left);
	return out;
}

// Keeps the first message, since later ones often just follow from it, and strips trailing white
// space because the text goes into an error sentence.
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

// The order matters: the scan supplies the patches, the extra missing values and the encoding, and
// all of them must be in place before the parse starts.
Status read_file(const std::filesystem::path& path, CaseSink& sink) {
	const std::string text = path.string();
	// c_str() would end at the NUL, and a different, shorter path would be opened.
	if (text.find('\0') != std::string::npos) return fail(Error::io("file name contained an unexpected NUL byte"));
	const DictionaryExtras extras = scan_dictionary(path);
	PatchedFile file;
	file.fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
	if (file.fd < 0) return fail(Error::from_errno(errno));
	struct stat info {};
	if (::fstat(file.fd, &info) != 0) {
		// Saved first, because close may change errno.
		const int err = errno;
		::close(file.fd);
		return fail(Error::from_errno(err));
	}
	file.file_size = static_cast<std::uint64_t>(info.st_size);
	// The hidden range starts at the record's type number, and the subtype to replace follows four
	// bytes later.
	for (const auto& [begin, end] : extras.hidden) file.patches.push_back(Patch{begin + 4, kSkippedSubtype});
	if (auto count = case_count_patch(file.fd, extras, file.file_size)) file.patches.push_back(*count);

	Context ctx;
	ctx.sink = &sink;
	// The scan knows variables by short name but on_variable sees the long one, so the key is
	// translated where a long name exists. The values are converted to UTF-8 here because they do
	// not pass through ReadStat's own conversion.
	for (const auto& [short_name, values] : extras.long_string_missing) {
		auto long_name = extras.long_names.find(short_name);
		auto& target = ctx.extra_missing[ascii_lower(long_name != extras.long_names.end() ? long_name->second : short_name)];
		for (const auto& value : values) target.push_back(to_utf8(value, extras.encoding));
	}
	readstat_parser_t* parser = readstat_parser_init();
	if (parser == nullptr) {
		::close(file.fd);
		return fail(spss_error("out of memory"));
	}
	readstat_set_open_handler(parser, &io_open);
	readstat_set_close_handler(parser, &io_close);
	readstat_set_seek_handler(parser, &io_seek);
	readstat_set_read_handler(parser, &io_read);
	readstat_set_update_handler(parser, &io_update);
	readstat_set_io_ctx(parser, &file);
	// The declared encoding by name: ReadStat's own table of code-page
	// numbers lacks some (ISO-8859-1 is 819, for one).
	if (extras.encoding && !extras.encoding->empty()) {
		// Tries the name first: an encoding iconv does not know is not passed on, and ReadStat
		// then goes by what it finds in the file.
		iconv_t probe = iconv_open("UTF-8", extras.encoding->c_str());
		if (probe != reinterpret_cast<iconv_t>(-1)) {
			iconv_close(probe);
			readstat_set_file_character_encoding(parser, extras.encoding->c_str());
		}
	}
	readstat_set_variable_handler(parser, &on_variable);
	readstat_set_value_label_handler(parser, &on_value_label);
	readstat_set_value_handler(parser, &on_value);
	readstat_set_error_handler(parser, &on_error);
	// The path is a formality here, as io_open ignores it and all reading goes through the
	// PatchedFile.
	const readstat_error_t status = readstat_parse_sav(parser, text.c_str(), &ctx);
	readstat_parser_free(parser);
	::close(file.fd);
	// Comes before the status check: when the sink stopped the parse, ReadStat reports just an
	// abort, while this holds the real reason.
	if (ctx.failure) return fail(*ctx.failure);
	if (status != READSTAT_OK) {
		std::string message = ctx.reader_message.empty() ? readstat_error_message(status) : ctx.reader_message;
		return fail(spss_error(message));
	}
	// Without cases on_value does not run, so the sink gets the dictionary here and can still
	// create its table.
	if (!ctx.announce()) return fail(*ctx.failure);
	return {};
}

} // namespace murvanto::data::sav
