// The file read for its structure (structure.hpp): the records of its head,
// then the remarks among its rows over the whole file, and the copy that
// leaves them out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/file_parts.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/structure.hpp"

namespace murvanto::data::csv {
namespace {

using View = std::string_view;

// The records the structure is decided over, and the bytes they are read
// from at most: enough for every title and remark above a header and the
// rows that type its columns.
constexpr std::size_t kHeadRecords = 2000;
constexpr std::size_t kHeadBytes = 4u << 20;

// A file mapped for reading, unmapped when this goes.
class Mapped {
public:
	static Result<Mapped> open(const std::string& path) {
		const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
		if (fd < 0) return fail(Error::from_errno(errno));
		struct stat st {};
		if (::fstat(fd, &st) != 0) {
			const int error = errno;
			::close(fd);
			return fail(Error::from_errno(error));
		}
		Mapped out;
		out.size_ = static_cast<std::size_t>(st.st_size);
		if (out.size_ > 0) {
			void* at = ::mmap(nullptr, out.size_, PROT_READ, MAP_PRIVATE, fd, 0);
			if (at == MAP_FAILED) {
				const int error = errno;
				::close(fd);
				return fail(Error::from_errno(error));
			}
			out.data_ = static_cast<const char*>(at);
			::madvise(at, out.size_, MADV_SEQUENTIAL);
		}
		::close(fd);
		return out;
	}
	Mapped() = default;
	Mapped(Mapped&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
	Mapped(const Mapped&) = delete;
	Mapped& operator=(const Mapped&) = delete;
	~Mapped() {
		if (data_) ::munmap(const_cast<char*>(data_), size_);
	}
	View bytes() const { return data_ ? View(data_, size_) : View(); }

private:
	const char* data_ = nullptr;
	std::size_t size_ = 0;
};

// The LFs in [from, to): memchr finds each far faster than a count byte by
// byte, lines being long.
std::uint64_t line_feeds(const char* from, const char* to) {
	std::uint64_t out = 0;
	while (from < to) {
		const void* at = std::memchr(from, '\n', static_cast<std::size_t>(to - from));
		if (!at) break;
		++out;
		from = static_cast<const char*>(at) + 1;
	}
	return out;
}

struct Remark {
	std::uint64_t line = 0; // counted from 0
	std::uint64_t begin = 0;
	std::uint64_t end = 0;
};

// The remarks among the rows of a file that quotes nothing and ends its
// lines with LF (or CR LF): each line that begins with "#" is a record, read
// in parts at once. A part takes the lines whose marking "#" lies in it.
std::vector<Remark> remarks_of_plain_lines(View data, const Structure& structure) {
	const std::uint64_t region = structure.rows_begin;
	const std::uint64_t size = data.size();
	const char delimiter = structure.rules.delimiter;
	const std::size_t parts = parts_for(size - region);
	struct Part {
		std::vector<Remark> remarks; // line counted within the part, then made whole
		std::vector<std::int64_t> before; // LF between the part's start and each remark's line
		std::uint64_t newlines = 0;
	};
	std::vector<Part> found(parts);
	read_parts_at_once(parts, [&](std::size_t k) {
		const std::uint64_t from = region + (size - region) * k / parts;
		const std::uint64_t to = k + 1 == parts ? size : region + (size - region) * (k + 1) / parts;
		Part& part = found[k];
		std::uint64_t counted_to = from;
		std::uint64_t at = from;
		while (at < to) {
			const void* hit = std::memchr(data.data() + at, '#', to - at);
			if (!hit) break;
			const std::uint64_t mark = static_cast<const char*>(hit) - data.data();
			at = mark + 1;
			std::uint64_t start = mark;
			while (start > region && (data[start - 1] == ' ' || data[start - 1] == '\t')) --start;
			if (start > region && data[start - 1] != '\n') continue;
			const void* lf = std::memchr(data.data() + mark, '\n', size - mark);
			std::uint64_t end = lf ? static_cast<const char*>(lf) - data.data() : size;
			const std::uint64_t next = lf ? end + 1 : size;
			if (end > start && data[end - 1] == '\r') --end;
			const std::size_t fields =
			    1 + static_cast<std::size_t>(std::count(data.data() + start, data.data() + end, delimiter));
			if (!structure.splits_as_row(fields)) {
				std::int64_t lines = 0;
				if (start >= counted_to) {
					part.newlines += line_feeds(data.data() + counted_to, data.data() + start);
					counted_to = start;
					lines = static_cast<std::int64_t>(part.newlines);
				} else {
					lines = static_cast<std::int64_t>(part.newlines) -
					        static_cast<std::int64_t>(line_feeds(data.data() + start, data.data() + counted_to));
				}
				part.remarks.push_back({0, start, end});
				part.before.push_back(lines);
			}
			at = std::max(at, std::min<std::uint64_t>(next, to));
		}
		if (to > counted_to) part.newlines += line_feeds(data.data() + counted_to, data.data() + to);
	});
	std::vector<Remark> out;
	std::uint64_t lines_before = structure.rows_line;
	for (Part& part : found) {
		for (std::size_t i = 0; i < part.remarks.size(); ++i) {
			part.remarks[i].line = static_cast<std::uint64_t>(static_cast<std::int64_t>(lines_before) + part.before[i]);
			out.push_back(part.remarks[i]);
		}
		lines_before += part.newlines;
	}
	return out;
}

// The remarks among the rows, every record read as python reads it.
std::vector<Remark> remarks_of_records(View data, const Structure& structure) {
	std::vector<Remark> out;
	read_records(data.substr(structure.rows_begin), structure.rows_begin, structure.rows_line, structure.rules, false,
	             [&](const Record& record) {
		             if (structure.remark(record)) {
			             out.push_back({record.line, record.begin, record.end});
		             }
		             return true;
	             });
	return out;
}

// Closes the descriptor it holds.
class Descriptor {
public:
	explicit Descriptor(int fd) : fd_(fd) {}
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;
	~Descriptor() { ::close(fd_); }

private:
	int fd_;
};

Status write_all(int fd, View bytes) {
	while (!bytes.empty()) {
		const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
		if (wrote < 0 && errno == EINTR) continue;
		if (wrote <= 0) return fail(Error::from_errno(wrote < 0 ? errno : EIO));
		bytes.remove_prefix(static_cast<std::size_t>(wrote));
	}
	return {};
}

} // namespace

Result<std::optional<Structure>> read_structure(const std::string& path, const RecordRules& rules,
                                                bool separator_line) {
	MV_ASSIGN_OR_RETURN(const Mapped file, Mapped::open(path));
	const View data = file.bytes();
	const std::size_t bom = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
	std::optional<Structure> structure;
	{
		const TimedStep step("structure (first records)");
		const View head_bytes = data.substr(bom, kHeadBytes);
		std::vector<Record> head;
		const std::size_t stopped = read_records(head_bytes, bom, 0, rules, true, [&](const Record& record) {
			head.push_back(record);
			return head.size() < kHeadRecords;
		});
		// A record the head's bytes cut short is not read.
		if (bom + stopped == bom + head_bytes.size() && head_bytes.size() < data.size() - bom && !head.empty()) {
			head.pop_back();
		}
		// A file that quotes a value elsewhere is read with its quotes,
		// whatever the sniffer's sample showed.
		RecordRules told = rules;
		for (const Record& record : head) told.engine_quotes = told.engine_quotes || (record.quoted && !record.unclosed && !record.marked);
		structure = decide_structure(head, told, separator_line ? 1 : 0);
	}
	if (!structure) return structure;
	const auto bytes = file_bytes(path);
	if (bytes && !bytes->holds('#')) return structure;
	if (structure->rows_begin >= data.size()) return structure;
	const TimedStep step("remark lines scan");
	const bool quote_known = rules.quote == '"' || rules.quote == '\'';
	const bool plain_lines = bytes && quote_known && !bytes->holds(rules.quote) && (bytes->line_end_kinds & kCr) == 0;
	const std::vector<Remark> remarks =
	    plain_lines ? remarks_of_plain_lines(data, *structure) : remarks_of_records(data, *structure);
	for (const Remark& remark : remarks) {
		structure->remark_lines.push_back(remark.line + 1);
		structure->blanked.emplace_back(remark.begin, remark.end);
	}
	return structure;
}

Result<std::uint64_t> count_short_rows(const std::string& path, const Structure& structure) {
	MV_ASSIGN_OR_RETURN(const Mapped file, Mapped::open(path));
	const View data = file.bytes();
	if (structure.rows_begin >= data.size()) return std::uint64_t{0};
	const TimedStep step("short rows count");
	std::uint64_t out = 0;
	read_records(data.substr(structure.rows_begin), structure.rows_begin, structure.rows_line, structure.rules, false,
	             [&](const Record& record) {
		             if (record.count > 0 && record.count < structure.width && !structure.remark(record)) ++out;
		             return true;
	             });
	return out;
}

std::optional<RecordRules> head_rules(const std::string& path, const std::optional<RecordRules>& sniffed) {
	auto file = Mapped::open(path);
	if (!file) return sniffed;
	View data = file->bytes();
	if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
	data = data.substr(0, kHeadBytes);
	// Per delimiter, the records that split into the most common number of
	// fields, weighed by the fields past the first.
	const auto score = [&](const RecordRules& rules) {
		std::map<std::size_t, std::size_t> seen;
		std::size_t records = 0;
		read_records(data, 0, 0, rules, false, [&](const Record& record) {
			if (record.count > 0 && !record.marked) ++seen[record.count];
			return ++records < kHeadRecords;
		});
		// The table's width by this delimiter, weighed by its records and
		// the fields past the first.
		const std::size_t width = table_width(seen);
		return width < 2 ? 0 : seen[width] * (width - 1);
	};
	std::optional<RecordRules> best;
	std::size_t best_score = 0;
	for (const char delimiter : {',', ';', '\t', '|'}) {
		const RecordRules rules{delimiter, sniffed ? sniffed->quote : '"', sniffed ? sniffed->engine_quotes : true};
		if (const std::size_t found = score(rules); found > best_score) {
			best_score = found;
			best = rules;
		}
	}
	if (!sniffed || !best || best->delimiter == sniffed->delimiter) return best ? best : sniffed;
	// The sniffer's delimiter stands unless another splits the head far
	// more alike.
	return best_score * 2 > score(*sniffed) * 3 ? best : sniffed;
}

Result<std::shared_ptr<const ScratchCopy>> blanked_copy(const std::string& path, const Structure& structure) {
	if (structure.blanked.empty()) return std::shared_ptr<const ScratchCopy>();
	const TimedStep step("blanked copy");
	MV_ASSIGN_OR_RETURN(const Mapped file, Mapped::open(path));
	const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0) return fail(Error::from_errno(errno));
	const Descriptor source(in);
	MV_ASSIGN_OR_RETURN(const int fd, scratch_file(scratch_folder()));
	auto copy = std::make_shared<const ScratchCopy>(fd);
	const View data = file.bytes();
	// The bytes between the lines emptied are copied by the kernel where it
	// can, page cache to page cache.
	bool in_kernel = true;
	const auto copy_bytes = [&](std::uint64_t from, std::uint64_t to) -> Status {
		while (in_kernel && from < to) {
			loff_t offset = static_cast<loff_t>(from);
			const ssize_t copied = ::copy_file_range(in, &offset, fd, nullptr, to - from, 0);
			if (copied < 0 && errno == EINTR) continue;
			if (copied <= 0) {
				in_kernel = false;
				break;
			}
			from += static_cast<std::uint64_t>(copied);
		}
		return write_all(fd, data.substr(from, to - from));
	};
	std::uint64_t at = 0;
	for (const auto& [begin, end] : structure.blanked) {
		if (begin < at || end > data.size()) continue;
		MV_RETURN_IF_ERROR(copy_bytes(at, begin));
		// The line ends of what is emptied stay, so that every line keeps its
		// number, each written as the one that ends the range (a remark's
		// quoted CR LF in a file of LF lines would otherwise leave the copy
		// two kinds of line end).
		// (A range that ends with its own line end, the lines above a
		// header, is ended by that one.)
		std::string_view outer = "\n";
		if (end > begin && data[end - 1] == '\n') {
			outer = end - 1 > begin && data[end - 2] == '\r' ? "\r\n" : "\n";
		} else if (end > begin && data[end - 1] == '\r') {
			outer = "\r";
		} else if (end < data.size() && data[end] == '\r') {
			outer = end + 1 < data.size() && data[end + 1] == '\n' ? "\r\n" : "\r";
		}
		std::string ends;
		for (std::uint64_t i = begin; i < end; ++i) {
			if (data[i] == '\n' || (data[i] == '\r' && !(i + 1 < end && data[i + 1] == '\n'))) ends += outer;
		}
		MV_RETURN_IF_ERROR(write_all(fd, ends));
		at = end;
	}
	MV_RETURN_IF_ERROR(copy_bytes(at, data.size()));
	// The copy holds the file's bytes less some: what the file holds, it may.
	if (const auto bytes = file_bytes(path)) note_file_bytes(fd, *bytes);
	return copy;
}

} // namespace murvanto::data::csv
