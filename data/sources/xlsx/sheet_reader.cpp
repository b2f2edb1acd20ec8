#include "data/sources/xlsx/sheet_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "common/text.hpp"
#include "data/sources/xlsx/errors.hpp"
#include "data/sources/xlsx/memory_budget.hpp"
#include "data/sources/xlsx/sax.hpp"

namespace murvanto::data::xlsx {
namespace {

constexpr std::uint32_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;
constexpr Namespace kMain = Namespace::Spreadsheet;

Error damaged(const std::string& what) { return spreadsheet_error("the sheet is damaged (" + what + ")"); }

Status stream_part(ZipArchive& archive, const std::string& part, SaxHandler& handler) {
	SaxParser parser(handler);
	Status parsed;
	Status read = archive.read(part, [&](std::string_view piece) {
		parsed = parser.feed(piece, false);
		return parsed.has_value();
	});
	if (!parsed) return parsed;
	if (!read) return read;
	return parser.feed({}, true);
}

// The code unit of "_xHHHH_" at `at`, if that is what stands there.
std::optional<char32_t> escape_at(std::string_view text, std::size_t at) {
	if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return std::nullopt;
	std::uint32_t unit = 0;
	auto [end, ec] = std::from_chars(text.data() + at + 2, text.data() + at + 6, unit, 16);
	if (ec != std::errc() || end != text.data() + at + 6) return std::nullopt;
	return static_cast<char32_t>(unit);
}

} // namespace

std::string decode_escapes(std::string text) {
	if (text.find("_x") == std::string::npos) return text;
	std::string out;
	out.reserve(text.size());
	std::size_t at = 0;
	while (at < text.size()) {
		const auto unit = escape_at(text, at);
		if (!unit) {
			out += text[at++];
			continue;
		}
		char32_t code = *unit;
		std::size_t used = 7;
		if (code >= 0xD800 && code <= 0xDBFF) {
			const auto low = escape_at(text, at + 7);
			if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
				code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
				used = 14;
			}
		}
		// A lone surrogate or NUL names no character a text may hold: kept as written.
		if (code == 0 || (code >= 0xD800 && code <= 0xDFFF)) {
			out.append(text, at, 7);
			at += 7;
			continue;
		}
		append_utf8(out, code);
		at += used;
	}
	return out;
}

namespace {

// Stores a copy of the text read into `buffer` (which keeps its block for
// the next text), decoded, counting the copy before it is made.
bool store_text(std::vector<std::string>& texts, const std::string& buffer, MemoryBudget& budget) {
	if (!reserve_within(texts, texts.size() + 1, budget)) return false;
	const std::uint64_t copy = buffer.size() > 15 ? buffer.size() + 1 : 0;
	if (!budget.take(copy)) return false;
	std::string text = decode_escapes(std::string(buffer));
	budget.give(copy);
	// Decoding never lengthens a text, so this always fits where the copy did.
	if (!budget.take(heap_bytes(text))) return false;
	texts.push_back(std::move(text));
	return true;
}

class SharedStringsHandler : public SaxHandler {
public:
	explicit SharedStringsHandler(MemoryBudget& budget) : budget_(budget) {}
	~SharedStringsHandler() override { budget_.give(heap_bytes(current_)); }
	std::vector<std::string> strings;
	const Error* failure() const override { return error_ ? &*error_ : nullptr; }
	void start(const XmlName& name, const Attributes&) override {
		if (name.is(kMain, "si")) {
			current_.clear();
		} else if (name.is(kMain, "rPh")) {
			++phonetic_;
		} else if (name.is(kMain, "t") && phonetic_ == 0) {
			in_text_ = true;
		}
	}
	void end(const XmlName& name) override {
		if (name.is(kMain, "si")) {
			if (!store_text(strings, current_, budget_)) refuse();
		} else if (name.is(kMain, "rPh")) {
			--phonetic_;
		} else if (name.is(kMain, "t")) {
			in_text_ = false;
		}
	}
	void text(std::string_view piece) override {
		if (!in_text_ || error_) return;
		if (!reserve_within(current_, current_.size() + piece.size(), budget_)) return refuse();
		current_.append(piece);
	}

private:
	void refuse() {
		if (!error_) error_ = budget_.refusal();
	}
	MemoryBudget& budget_;
	std::optional<Error> error_;
	std::string current_;
	int phonetic_ = 0;
	bool in_text_ = false;
};

// "B12" -> column 1, row 11 (both from 0); the row part may be absent.
bool parse_reference(const char* ref, std::uint32_t& column, std::optional<std::uint32_t>& row) {
	std::uint64_t col = 0;
	const char* p = ref;
	while (*p >= 'A' && *p <= 'Z') {
		col = col * 26 + static_cast<std::uint64_t>(*p - 'A' + 1);
		if (col > kMaxColumns) return false;
		++p;
	}
	if (col == 0) return false;
	column = static_cast<std::uint32_t>(col - 1);
	if (*p == '\0') return true;
	std::uint32_t r = 0;
	auto [end, ec] = std::from_chars(p, p + std::strlen(p), r);
	if (ec != std::errc() || *end != '\0' || r == 0 || r > kMaxRows) return false;
	row = r - 1;
	return true;
}

} // namespace

// Builds a Range while the sheet streams by: cells of one row are kept
// contiguous, gaps within a row filled with empty cells.
class SheetBuilder : public SaxHandler {
public:
	SheetBuilder(std::vector<std::string> shared, const std::vector<bool>& date_styles, bool date1904,
	             MemoryBudget& budget)
	    : shared_count_(shared.size()), date_styles_(date_styles), budget_(budget) {
		range_.texts_ = std::move(shared);
		range_.date1904_ = date1904;
	}
	~SheetBuilder() override { budget_.give(heap_bytes(value_)); }

	const Error* failure() const override { return error_ ? &*error_ : nullptr; }

	void start(const XmlName& name, const Attributes& attributes) override {
		if (name.is(kMain, "sheetData")) {
			in_data_ = true;
		} else if (!in_data_) {
			return;
		} else if (name.is(kMain, "row")) {
			const char* r = attributes.get("r");
			if (r != nullptr) {
				std::uint32_t value = 0;
				auto [end, ec] = std::from_chars(r, r + std::strlen(r), value);
				if (ec != std::errc() || value == 0 || value > kMaxRows) return set_error(damaged("row number"));
				row_ = value - 1;
			} else {
				row_ = started_ ? row_ + 1 : 0;
			}
			started_ = true;
			column_ = std::numeric_limits<std::uint32_t>::max();
			open_row_ = std::numeric_limits<std::uint32_t>::max();
		} else if (name.is(kMain, "c")) {
			start_cell(attributes);
		} else if (name.is(kMain, "v") && in_cell_) {
			in_value_ = true;
			has_value_ = true;
		} else if (name.is(kMain, "is") && in_cell_) {
			in_inline_ = true;
			has_value_ = true;
		} else if (name.is(kMain, "rPh") && in_inline_) {
			++phonetic_;
		} else if (name.is(kMain, "t") && in_inline_ && phonetic_ == 0) {
			in_value_ = true;
		}
	}

	void end(const XmlName& name) override {
		if (!in_data_) return;
		if (name.is(kMain, "sheetData")) {
			in_data_ = false;
		} else if (name.is(kMain, "c") && in_cell_) {
			finish_cell();
		} else if (name.is(kMain, "v") || name.is(kMain, "t")) {
			in_value_ = false;
		} else if (name.is(kMain, "is")) {
			in_inline_ = false;
		} else if (name.is(kMain, "rPh") && in_inline_) {
			--phonetic_;
		}
	}

	void text(std::string_view piece) override {
		if (!in_value_ || error_) return;
		if (!reserve_within(value_, value_.size() + piece.size(), budget_)) return set_error(budget_.refusal());
		value_.append(piece);
	}

	Result<Range> finish() {
		auto& spans = range_.spans_;
		const auto by_row = [](const auto& a, const auto& b) { return a.row < b.row; };
		if (!std::is_sorted(spans.begin(), spans.end(), by_row)) {
			// The sort's scratch block, counted while it lives.
			const std::uint64_t scratch = spans.size() * sizeof(Range::RowSpan);
			if (!budget_.take(scratch)) return fail(budget_.refusal());
			std::stable_sort(spans.begin(), spans.end(), by_row);
			budget_.give(scratch);
		}
		const auto same_row = [](const auto& a, const auto& b) { return a.row == b.row; };
		if (std::adjacent_find(spans.begin(), spans.end(), same_row) != spans.end() && !merge_repeated_rows()) {
			return fail(budget_.refusal());
		}
		if (spans.empty()) return std::move(range_);
		range_.first_row_ = spans.front().row;
		range_.height_ = spans.back().row - range_.first_row_ + 1;
		range_.first_col_ = min_col_;
		range_.width_ = max_col_ - min_col_ + 1;
		// The used range is staged as a full rectangle of cells however few
		// the sheet stored (A1 and Z1000000 make 26 million): a rectangle
		// past the budget is refused here, before any of it is staged.
		const std::uint64_t dense = static_cast<std::uint64_t>(range_.height_) * range_.width_ * sizeof(Cell);
		const std::uint64_t stored = range_.cells_.capacity() * sizeof(Cell);
		if (dense > stored) {
			if (!budget_.take(dense - stored)) return fail(budget_.refusal());
			budget_.give(dense - stored);
		}
		if (!reserve_within(range_.span_of_, range_.height_, budget_)) return fail(budget_.refusal());
		range_.span_of_.assign(range_.height_, 0);
		for (std::size_t i = 0; i < range_.spans_.size(); ++i) {
			range_.span_of_[range_.spans_[i].row - range_.first_row_] = static_cast<std::uint32_t>(i + 1);
		}
		return std::move(range_);
	}

private:
	void set_error(Error e) {
		if (!error_) error_ = std::move(e);
	}

	// Some writers put each cell in a row element of its own, or write a
	// row again further down; a spreadsheet program shows every cell of
	// them at its reference. So the spans of one row (sorted stably, in the
	// order they were written) become one, each cell at its column and a
	// cell written twice with the value written last. The merged cells are
	// appended; the spans' old blocks stay unused until the range goes.
	// False past the budget.
	bool merge_repeated_rows() {
		auto& spans = range_.spans_;
		auto& cells = range_.cells_;
		std::size_t kept = 0;
		for (std::size_t first = 0; first < spans.size();) {
			std::size_t last = first + 1;
			std::uint32_t from = spans[first].first_col;
			std::uint32_t to = from + spans[first].count;
			for (; last < spans.size() && spans[last].row == spans[first].row; ++last) {
				from = std::min(from, spans[last].first_col);
				to = std::max(to, spans[last].first_col + spans[last].count);
			}
			Range::RowSpan merged = spans[first];
			if (last - first > 1) {
				const std::size_t offset = cells.size();
				if (!reserve_within(cells, offset + (to - from), budget_)) return false;
				cells.resize(offset + (to - from));
				for (std::size_t k = first; k < last; ++k) {
					const Range::RowSpan& span = spans[k];
					for (std::uint32_t i = 0; i < span.count; ++i) {
						const Cell cell = cells[span.offset + i];
						// Gaps a span filled within itself write nothing.
						if (cell.kind != CellKind::Empty) cells[offset + (span.first_col - from) + i] = cell;
					}
				}
				merged = Range::RowSpan{spans[first].row, from, offset, to - from};
			}
			spans[kept++] = merged;
			first = last;
		}
		spans.resize(kept);
		return true;
	}

	void start_cell(const Attributes& attributes) {
		in_cell_ = true;
		has_value_ = false;
		value_.clear();
		type_ = 'n';
		style_ = 0;
		std::optional<std::uint32_t> row;
		std::uint32_t column = column_ == std::numeric_limits<std::uint32_t>::max() ? 0 : column_ + 1;
		if (const char* ref = attributes.get("r")) {
			if (!parse_reference(ref, column, row)) return set_error(damaged(std::string("cell reference ") + ref));
		}
		if (const char* kind = attributes.get("t")) {
			const std::string_view t(kind);
			type_ = t == "s" ? 's' : t == "str" ? 'f' : t == "inlineStr" ? 'i' : t == "b" ? 'b' : t == "e" ? 'e' : t == "d" ? 'd' : 'n';
		}
		if (const char* style = attributes.get("s")) style_ = static_cast<std::uint32_t>(std::strtoul(style, nullptr, 10));
		if (!started_) {
			started_ = true;
			row_ = 0;
		}
		if (row && *row != row_) row_ = *row; // a cell may name a row its element did not
		if (column >= kMaxColumns) return set_error(damaged("column past the last one"));
		column_ = column;
	}

	// The cell's value text, stored in the range's pool; nullopt past the budget.
	std::optional<std::uint32_t> add_text() {
		if (!store_text(range_.texts_, value_, budget_)) {
			set_error(budget_.refusal());
			return std::nullopt;
		}
		return static_cast<std::uint32_t>(range_.texts_.size() - 1);
	}

	void finish_cell() {
		in_cell_ = false;
		in_value_ = false;
		in_inline_ = false;
		if (!has_value_) return;
		Cell cell;
		switch (type_) {
		case 's': {
			std::uint64_t index = 0;
			auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
			if (ec != std::errc() || index >= shared_count_) return set_error(damaged("shared string index"));
			cell.kind = CellKind::Text;
			cell.text = static_cast<std::uint32_t>(index);
			break;
		}
		case 'f':
			// A formula whose cached result is "" shows as a blank cell.
			if (value_.empty()) return;
			[[fallthrough]];
		case 'i': {
			auto text = add_text();
			if (!text) return;
			cell.kind = CellKind::Text;
			cell.text = *text;
			break;
		}
		case 'b':
			cell.kind = CellKind::Boolean;
			cell.number = (value_ == "1" || value_ == "true") ? 1 : 0;
			break;
		case 'e':
		case 'd': {
			auto text = add_text();
			if (!text) return;
			cell.kind = type_ == 'e' ? CellKind::Error : CellKind::DateIso;
			cell.text = *text;
			break;
		}
		default: {
			if (value_.empty()) return;
			const char* first = value_.data();
			const char* last = first + value_.size();
			while (first < last && *first == ' ') ++first;
			if (first < last && *first == '+') ++first;
			auto [end, ec] = std::from_chars(first, last, cell.number);
			if (ec != std::errc() || end != last) {
				auto text = add_text();
				if (!text) return;
				cell.kind = CellKind::Text;
				cell.text = *text;
			} else {
				const bool date = style_ < date_styles_.size() && date_styles_[style_];
				cell.kind = date ? CellKind::DateSerial : CellKind::Float;
			}
		}
		}
		place(cell);
	}

	void place(const Cell& cell) {
		using Span = Range::RowSpan;
		auto& spans = range_.spans_;
		auto& cells = range_.cells_;
		if (open_row_ != row_) {
			if (!reserve_within(spans, spans.size() + 1, budget_)) return set_error(budget_.refusal());
			spans.push_back(Span{row_, column_, cells.size(), 0});
			open_row_ = row_;
		}
		Span& span = spans.back();
		if (column_ < span.first_col) {
			// Out of order within the row: widen the row to the left.
			const std::uint32_t shift = span.first_col - column_;
			if (!reserve_within(cells, cells.size() + shift, budget_)) return set_error(budget_.refusal());
			cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(span.offset), shift, Cell{});
			span.first_col = column_;
			span.count += shift;
		}
		const std::uint32_t at = column_ - span.first_col;
		if (at >= span.count) {
			const std::size_t grown = cells.size() + (at + 1 - span.count);
			if (!reserve_within(cells, grown, budget_)) return set_error(budget_.refusal());
			cells.resize(grown);
			span.count = at + 1;
		}
		cells[span.offset + at] = cell;
		min_col_ = std::min(min_col_, column_);
		max_col_ = std::max(max_col_, column_);
	}

	std::size_t shared_count_;
	const std::vector<bool>& date_styles_;
	MemoryBudget& budget_;
	Range range_;
	std::optional<Error> error_;
	std::string value_;
	std::uint32_t row_ = 0, column_ = 0, style_ = 0;
	std::uint32_t open_row_ = std::numeric_limits<std::uint32_t>::max();
	std::uint32_t min_col_ = std::numeric_limits<std::uint32_t>::max(), max_col_ = 0;
	int phonetic_ = 0;
	char type_ = 'n';
	bool in_data_ = false, started_ = false, in_cell_ = false, in_value_ = false, in_inline_ = false, has_value_ = false;
};

Error MemoryBudget::refusal() const {
	const std::uint64_t mib = limit_ >> 20;
	const std::string limit = mib > 0 ? std::to_string(mib) + " MiB" : std::to_string(limit_) + " bytes";
	return spreadsheet_error("the sheet and the workbook's shared texts need more than " + limit +
	                         " of memory to read; save the sheet as CSV and open that file instead");
}

Result<std::vector<std::string>> read_shared_strings(ZipArchive& archive, const std::string& part,
                                                     MemoryBudget& budget) {
	SharedStringsHandler handler(budget);
	MV_RETURN_IF_ERROR(stream_part(archive, part, handler));
	return std::move(handler.strings);
}

Result<Range> read_sheet_part(ZipArchive& archive, const std::string& part, std::vector<std::string> shared,
                              const std::vector<bool>& date_styles, bool date1904, MemoryBudget& budget) {
	SheetBuilder builder(std::move(shared), date_styles, date1904, budget);
	MV_RETURN_IF_ERROR(stream_part(archive, part, builder));
	return builder.finish();
}

} // namespace murvanto::data::xlsx
