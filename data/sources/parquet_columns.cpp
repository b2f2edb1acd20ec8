#include "data/sources/parquet_columns.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "data/db/remote_files.hpp"
#include "data/remote/byte_range_source.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/meta.hpp"
#include "data/sources/parquet_footer.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

constexpr const char* kPastRangeTable = "mv_parquet_emptied";
// Set in mv_meta once the values past the engine's range were looked for.
constexpr const char* kPastRangeCheckedKey = "int96_past_range_checked";

// The engine's text of the bytes: refused, as for any text column of the
// file, when they are not UTF-8.
std::string as_text(const std::string& id) { return "decode(" + quote_identifier(id) + ")"; }

} // namespace

namespace {

// The names the engine gives the top-level columns of `relation`, in file
// order: a name that repeats another but for case comes with a suffix.
Result<std::vector<std::string>> engine_names(db::Connection& conn, const std::string& relation) {
	MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE SELECT * FROM " + relation));
	std::vector<std::string> names;
	for (const auto& row : described.rows) names.push_back(row.empty() ? std::string() : row[0].as_text().value_or(""));
	return names;
}

} // namespace

Result<std::set<std::string>> parquet_text_columns(db::Connection& conn, std::string_view file) {
	MV_ASSIGN_OR_RETURN(db::QueryResult schema,
	                    conn.query("SELECT name, type, COALESCE(num_children, 0), converted_type, logical_type FROM "
	                               "parquet_schema(" + quote_literal(file) + ")"));
	std::vector<std::size_t> positions;
	// The schema lists its elements depth first, the root first; the
	// remaining children of each open group tell the top level apart.
	std::vector<std::uint64_t> open;
	std::size_t top = 0;
	for (std::size_t at = 0; at < schema.rows.size(); ++at) {
		const auto& row = schema.rows[at];
		if (row.size() < 5) return fail(Error::database("parquet_schema returned too few columns"));
		const std::uint64_t children = row[2].as_uint64().value_or(0);
		if (at == 0) {
			open.push_back(children);
			continue;
		}
		while (!open.empty() && open.back() == 0) open.pop_back();
		if (open.empty()) break;
		const bool top_level = open.size() == 1;
		--open.back();
		if (children > 0) open.push_back(children);
		if (!top_level) continue;
		const auto type = row[1].as_text();
		const auto converted = row[3].as_text();
		const auto logical = row[4].as_text();
		if (type == std::optional<std::string>("BYTE_ARRAY") && !converted && logical && logical->starts_with("StringType")) {
			positions.push_back(top);
		}
		++top;
	}
	std::set<std::string> out;
	if (positions.empty()) return out;
	// By position, under the engine's names: a name that repeats another but
	// for case would otherwise name the other column.
	MV_ASSIGN_OR_RETURN(const std::vector<std::string> names,
	                    engine_names(conn, "read_parquet(" + quote_literal(file) + ")"));
	for (std::size_t position : positions) {
		if (position < names.size()) out.insert(names[position]);
	}
	return out;
}

std::string parquet_probe_relation(std::string_view file, const std::set<std::string>& text_columns) {
	const std::string relation = "read_parquet(" + quote_literal(file) + ")";
	if (text_columns.empty()) return relation;
	std::string replaced;
	for (const auto& id : text_columns) {
		if (!replaced.empty()) replaced += ", ";
		replaced += as_text(id) + " AS " + quote_identifier(id);
	}
	return "(SELECT * REPLACE (" + replaced + ") FROM " + relation + ")";
}

namespace {

std::string parquet_column_expression(const Column& column, const std::set<std::string>& text_columns,
                                      const std::set<std::string>& emptied) {
	const std::string q = quote_identifier(column.id);
	if (emptied.contains(column.id)) {
		return "CASE WHEN file_row_number IN (SELECT rid FROM " + std::string(kPastRangeTable) + " WHERE col = " +
		       quote_literal(column.id) + ") THEN NULL ELSE " + q + " END AS " + q;
	}
	// A dataset imported before its bytes were read as text keeps them as
	// bytes: its stored columns say BLOB.
	if (column.data_type == "VARCHAR" && text_columns.contains(column.id)) return as_text(column.id) + " AS " + q;
	return q;
}

} // namespace

std::string parquet_base_view(std::string_view file, std::string_view row_id_column, const std::vector<Column>& columns,
                              const std::set<std::string>& text_columns, const std::set<std::string>& emptied) {
	std::string sql = "CREATE TEMP VIEW mv_base AS SELECT file_row_number AS " + quote_identifier(row_id_column);
	for (const auto& column : columns) sql += ", " + parquet_column_expression(column, text_columns, emptied);
	return sql + " FROM read_parquet(" + quote_literal(file) + ", file_row_number=true)";
}

namespace {

// A local file read by pread, for the scan below.
class LocalFile final : public remote::ByteRangeSource, public std::enable_shared_from_this<LocalFile> {
public:
	LocalFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
	~LocalFile() override { ::close(fd_); }
	const std::string& url() const override { return url_; }
	std::uint64_t size() const override { return size_; }
	const std::string& version_tag() const override { return url_; }
	Result<std::string> read(std::uint64_t first, std::uint64_t last) const override {
		if (last < first || last >= size_) return fail(Error::msg("read past the end of the file"));
		std::string out(static_cast<std::size_t>(last - first + 1), '\0');
		std::size_t filled = 0;
		while (filled < out.size()) {
			const ssize_t got = ::pread(fd_, out.data() + filled, out.size() - filled, static_cast<off_t>(first + filled));
			if (got <= 0) return fail(Error::from_errno(got < 0 ? errno : EIO));
			filled += static_cast<std::size_t>(got);
		}
		return out;
	}
	// Local reads cost no round trip: each engine read is served as asked.
	std::unique_ptr<remote::ByteRangeReader> open_reader() const override {
		class Direct final : public remote::ByteRangeReader {
		public:
			explicit Direct(std::shared_ptr<const LocalFile> file) : file_(std::move(file)) {}
			Status read(std::uint64_t first, std::uint64_t last, char* out) override {
				MV_ASSIGN_OR_RETURN(std::string bytes, file_->read(first, last));
				std::memcpy(out, bytes.data(), bytes.size());
				return {};
			}

		private:
			std::shared_ptr<const LocalFile> file_;
		};
		return std::make_unique<Direct>(shared_from_this());
	}

private:
	int fd_;
	std::uint64_t size_;
	std::string url_ = "murvanto-local://int96.parquet";
};

// A file (local, or remote under its pin) with its footer replaced, served
// to a scratch database under a name of its own: the bytes before the
// footer come from the file, the new footer from memory.
class AssembledFile final : public remote::ByteRangeSource, public std::enable_shared_from_this<AssembledFile> {
public:
	AssembledFile(std::shared_ptr<const remote::ByteRangeSource> file, std::uint64_t kept, std::string tail,
	              std::string url)
	    : file_(std::move(file)), kept_(kept), tail_(std::move(tail)), size_(kept + tail_.size()), url_(std::move(url)) {}
	const std::string& url() const override { return url_; }
	std::uint64_t size() const override { return size_; }
	const std::string& version_tag() const override { return url_; }
	Result<std::string> read(std::uint64_t first, std::uint64_t last) const override {
		std::string out(static_cast<std::size_t>(last - first + 1), '\0');
		MV_RETURN_IF_ERROR(fill(first, last, out.data(), [&](std::uint64_t a, std::uint64_t b, char* into) -> Status {
			MV_ASSIGN_OR_RETURN(std::string bytes, file_->read(a, b));
			std::memcpy(into, bytes.data(), bytes.size());
			return {};
		}));
		return out;
	}
	// Each engine handle reads the file's part through a reader of its own,
	// so a remote file's reads are merged as the dataset's own are.
	std::unique_ptr<remote::ByteRangeReader> open_reader() const override {
		class Assembled final : public remote::ByteRangeReader {
		public:
			explicit Assembled(std::shared_ptr<const AssembledFile> file)
			    : file_(std::move(file)), inner_(file_->file_->open_reader()) {}
			Status read(std::uint64_t first, std::uint64_t last, char* out) override {
				return file_->fill(first, last, out, [&](std::uint64_t a, std::uint64_t b, char* into) {
					return inner_->read(a, b, into);
				});
			}

		private:
			std::shared_ptr<const AssembledFile> file_;
			std::unique_ptr<remote::ByteRangeReader> inner_;
		};
		return std::make_unique<Assembled>(shared_from_this());
	}

private:
	template <class ReadKept>
	Status fill(std::uint64_t first, std::uint64_t last, char* out, ReadKept read_kept) const {
		if (last < first || last >= size_) return fail(Error::msg("read past the end of the file"));
		if (first < kept_) MV_RETURN_IF_ERROR(read_kept(first, std::min(last, kept_ - 1), out));
		if (last >= kept_) {
			const std::uint64_t from = std::max(first, kept_);
			std::memcpy(out + (from - first), tail_.data() + (from - kept_), static_cast<std::size_t>(last - from + 1));
		}
		return {};
	}

	std::shared_ptr<const remote::ByteRangeSource> file_;
	std::uint64_t kept_;
	std::string tail_;
	std::uint64_t size_;
	std::string url_;
};

std::uint64_t little_endian(std::string_view bytes) {
	std::uint64_t out = 0;
	for (std::size_t i = bytes.size(); i-- > 0;) out = (out << 8) | static_cast<unsigned char>(bytes[i]);
	return out;
}

// The engine turns the Julian day and the nanoseconds of an INT96 into
// microseconds since 1970 in 64 bits, the day read unsigned; past the range
// of that count the result wraps around. Its infinities are not dates either.
bool past_range(std::string_view stored) {
	const auto nanoseconds = static_cast<std::int64_t>(little_endian(stored.substr(0, 8)));
	const auto julian_day = static_cast<std::int64_t>(little_endian(stored.substr(8, 4)));
	const __int128 micros = static_cast<__int128>(julian_day - 2440588) * 86400000000 + nanoseconds / 1000;
	return micros >= INT64_MAX || micros <= -static_cast<__int128>(INT64_MAX);
}

std::string unhex(std::string_view hex) {
	std::string out;
	for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
		out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
	}
	return out;
}

Result<std::shared_ptr<const LocalFile>> local_file(const std::string& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	const off_t size = ::lseek(fd, 0, SEEK_END);
	if (size < 0) {
		const int error = errno;
		::close(fd);
		return fail(Error::from_errno(error));
	}
	return std::make_shared<const LocalFile>(fd, static_cast<std::uint64_t>(size));
}

struct Footer {
	std::string bytes;      // the thrift FileMetaData
	std::uint64_t start = 0; // where it begins in the file
};

// The footer of `file`, taken from `known_tail` when that holds it (the
// file's last bytes from its footer on). nullopt for a file that does not end
// as a plain Parquet file does: an encrypted footer ("PARE") or a damaged one
// is the engine's to refuse.
Result<std::optional<Footer>> read_footer(const remote::ByteRangeSource& file, std::string_view known_tail) {
	const std::uint64_t size = file.size();
	if (size < 12) return std::optional<Footer>();
	std::string end;
	if (known_tail.size() >= 8) {
		end = std::string(known_tail.substr(known_tail.size() - 8));
	} else {
		MV_ASSIGN_OR_RETURN(end, file.read(size - 8, size - 1));
	}
	if (end.substr(4) != "PAR1") return std::optional<Footer>();
	const std::uint64_t footer_size = little_endian(std::string_view(end).substr(0, 4));
	if (footer_size + 12 > size) return std::optional<Footer>();
	Footer out;
	out.start = size - 8 - footer_size;
	if (known_tail.size() >= footer_size + 8) {
		out.bytes = std::string(known_tail.substr(known_tail.size() - 8 - footer_size, footer_size));
	} else if (footer_size > 0) {
		MV_ASSIGN_OR_RETURN(out.bytes, file.read(out.start, size - 9));
	}
	return std::optional<Footer>(std::move(out));
}

// A footer as the file's last bytes: the footer, its length, the magic.
std::string as_tail(std::string footer) {
	const std::uint64_t length = footer.size();
	for (int i = 0; i < 4; ++i) footer += static_cast<char>((length >> (8 * i)) & 0xFF);
	return footer + "PAR1";
}

// The footer as the engine is to read it: with the scales the format leaves
// unsaid written in.
std::string with_decimal_scales(std::string footer) {
	auto mended = parquet_footer::decimal_scales_written(footer);
	return mended && *mended ? std::move(**mended) : footer;
}

} // namespace

Result<std::string> parquet_engine_file(db::Database& database, std::shared_ptr<const remote::ByteRangeSource> file,
                                        std::string_view known_tail, const std::string& engine_path,
                                        std::string_view file_name) {
	MV_ASSIGN_OR_RETURN(const std::optional<Footer> footer, read_footer(*file, known_tail));
	if (!footer) return engine_path;
	// A footer that is not thrift is the engine's to refuse, in its sentence.
	auto negative = parquet_footer::declares_negative_rows(footer->bytes);
	if (!negative) return engine_path;
	if (*negative) return fail(parquet_metadata_damaged(file_name));
	MV_ASSIGN_OR_RETURN(const std::optional<parquet_footer::WideDecimal> wide,
	                    parquet_footer::decimal_wider_than_engine(footer->bytes));
	if (wide) return fail(parquet_decimal_too_wide(file_name, wide->column, wide->precision));
	MV_ASSIGN_OR_RETURN(std::optional<std::string> mended, parquet_footer::decimal_scales_written(footer->bytes));
	if (!mended) return engine_path;
	// Each served file is a file system of its own in the database, named by its path.
	static std::atomic<std::uint64_t> served{0};
	const std::string url = "murvanto-mended://" + std::to_string(served.fetch_add(1)) + "/source.parquet";
	auto assembled =
	    std::make_shared<const AssembledFile>(std::move(file), footer->start, as_tail(std::move(*mended)), url);
	MV_RETURN_IF_ERROR(db::register_assembled_file(database, assembled));
	return url;
}

Result<std::string> parquet_engine_file(db::Database& database, const std::string& engine_path,
                                        std::string_view file_name) {
	MV_ASSIGN_OR_RETURN(auto file, local_file(engine_path));
	return parquet_engine_file(database, std::move(file), {}, engine_path, file_name);
}

Result<std::vector<ValuesPastRange>> int96_past_range(const std::string& file) {
	MV_ASSIGN_OR_RETURN(auto local, local_file(file));
	return int96_past_range(std::move(local));
}

Result<std::vector<ValuesPastRange>> int96_past_range(std::shared_ptr<const remote::ByteRangeSource> file,
                                                     std::string_view known_tail) {
	std::vector<ValuesPastRange> out;
	MV_ASSIGN_OR_RETURN(const std::optional<Footer> footer, read_footer(*file, known_tail));
	if (!footer) return out;
	auto rewritten = parquet_footer::int96_as_bytes(with_decimal_scales(footer->bytes));
	if (!rewritten || !*rewritten) return out;
	auto assembled = std::make_shared<const AssembledFile>(std::move(file), footer->start,
	                                                       as_tail(std::move((*rewritten)->footer)),
	                                                       "murvanto-assembled://int96.parquet");

	// A scratch database of its own reads the stored bytes; only days near
	// the end of the range come back to be checked exactly.
	db::Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.enable_external_access = true;
	MV_ASSIGN_OR_RETURN(auto scratch, db::Database::open("", config));
	MV_RETURN_IF_ERROR(db::register_assembled_file(*scratch, assembled));
	MV_ASSIGN_OR_RETURN(auto conn, scratch->connect());
	const std::string relation = "read_parquet(" + quote_literal(assembled->url()) + ", file_row_number=true)";
	MV_ASSIGN_OR_RETURN(const std::vector<std::string> names,
	                    engine_names(*conn, "read_parquet(" + quote_literal(assembled->url()) + ")"));
	for (std::size_t position : (*rewritten)->positions) {
		if (position >= names.size()) continue;
		const std::string& column = names[position];
		const std::string h = "hex(" + quote_identifier(column) + ")";
		// Days from 109,085,000 on: the last day that fits, less what the
		// nanoseconds field (a signed 64-bit count) can add.
		const std::string day = "('0x' || substr(" + h + ",23,2) || substr(" + h + ",21,2) || substr(" + h +
		                        ",19,2) || substr(" + h + ",17,2))::UBIGINT";
		auto found = conn->query("SELECT file_row_number, " + h + " FROM " + relation + " WHERE " + day +
		                         " >= 109085000 ORDER BY 1");
		// A column whose pages cannot be read fails its every read in the
		// dataset as well, where the column is named.
		if (!found) continue;
		ValuesPastRange past{column, {}};
		for (const auto& row : found->rows) {
			const auto rid = row.size() == 2 ? row[0].as_uint64() : std::nullopt;
			const auto stored = row.size() == 2 ? row[1].as_text() : std::nullopt;
			if (!rid || !stored || stored->size() != 24) return fail(Error::database("INT96 scan returned no value"));
			if (past_range(unhex(*stored))) past.rows.push_back(*rid);
		}
		if (!past.rows.empty()) out.push_back(std::move(past));
	}
	return out;
}

Status keep_values_past_range(db::Connection& conn, const std::vector<ValuesPastRange>& found) {
	if (found.empty()) return {};
	MV_RETURN_IF_ERROR(conn.execute("CREATE TABLE IF NOT EXISTS " + std::string(kPastRangeTable) +
	                                " (col VARCHAR NOT NULL, rid UBIGINT NOT NULL)"));
	MV_ASSIGN_OR_RETURN(auto appender, conn.appender(kPastRangeTable));
	std::string notice;
	for (const auto& column : found) {
		for (std::uint64_t rid : column.rows) MV_RETURN_IF_ERROR(appender->append_row({db::Value(column.column), db::Value(rid)}));
		static constexpr store::CountedSentence kPastRange{
		    "{count} valor de la columna {name} es una fecha demasiado lejana en el pasado o en el futuro para leerla y "
		    "se dejó vacío.",
		    "{count} valores de la columna {name} son fechas demasiado lejanas en el pasado o en el futuro para leerlas "
		    "y se dejaron vacíos."};
		if (!notice.empty()) notice += " ";
		notice += store::counted_sentence(kPastRange, column.rows.size(), column.column);
	}
	MV_RETURN_IF_ERROR(appender->flush());
	MV_RETURN_IF_ERROR(appender->close());
	return store::put_meta(conn, store::kImportNoticeKey, notice);
}

Status keep_values_past_range_once(db::Connection& conn,
                                   const std::function<Result<std::vector<ValuesPastRange>>()>& scan) {
	MV_ASSIGN_OR_RETURN(db::QueryResult marked, conn.query("SELECT count(*) FROM mv_meta WHERE key = ?",
	                                                       {db::Value(std::string(kPastRangeCheckedKey))}));
	if (marked.scalar().as_uint64().value_or(0) > 0) return {};
	MV_ASSIGN_OR_RETURN(const std::vector<ValuesPastRange> found, scan());
	MV_RETURN_IF_ERROR(conn.begin());
	auto kept = [&]() -> Status {
		// Whatever an opening stopped before its commit left is gone with
		// its transaction; the table is made afresh all the same.
		MV_RETURN_IF_ERROR(conn.execute("DROP TABLE IF EXISTS " + std::string(kPastRangeTable)));
		MV_RETURN_IF_ERROR(keep_values_past_range(conn, found));
		return store::put_meta(conn, kPastRangeCheckedKey, "1");
	}();
	if (!kept) {
		(void)conn.rollback();
		return kept;
	}
	return conn.commit();
}

Result<std::set<std::string>> columns_with_values_past_range(db::Connection& conn) {
	std::set<std::string> out;
	MV_ASSIGN_OR_RETURN(db::QueryResult kept, conn.query("SELECT count(*) FROM duckdb_tables() WHERE table_name = ?",
	                                                     {db::Value(std::string(kPastRangeTable))}));
	if (kept.scalar().as_uint64().value_or(0) == 0) return out;
	MV_ASSIGN_OR_RETURN(db::QueryResult columns,
	                    conn.query("SELECT DISTINCT col FROM " + std::string(kPastRangeTable)));
	for (const auto& row : columns.rows) out.insert(row.front().as_text().value_or(""));
	return out;
}

Status check_parquet_codecs(db::Connection& conn, std::string_view file, std::string_view file_name) {
	auto listed = conn.query("SELECT DISTINCT compression FROM parquet_metadata(" + quote_literal(file) + ") ORDER BY 1");
	if (!listed) {
		// This is the first read of the footer: a footer the engine refuses
		// is refused here, in the sentence that says what is wrong with it.
		auto plain = file_message(listed.error().text(), file_name);
		if (plain) return fail(Error(listed.error().kind, std::move(*plain)));
		return fail(std::move(listed).error());
	}
	const db::QueryResult& codecs = *listed;
	for (const auto& row : codecs.rows) {
		const std::string codec = row.empty() ? std::string() : row.front().as_text().value_or("");
		if (codec.empty() || codec == "UNCOMPRESSED" || codec == "SNAPPY" || codec == "GZIP" || codec == "BROTLI" ||
		    codec == "LZ4_RAW" || codec == "ZSTD") {
			continue;
		}
		// The format's LZ4 is Hadoop's framing of LZ4 blocks, which the
		// engine does not decode (it reads the newer LZ4_RAW).
		const std::string named = codec == "LZ4" ? "LZ4 in Hadoop's framing" : codec;
		return fail("The file " + std::string(file_name) + " is compressed with " + named +
		            ", which this program cannot read; save it again with another compression (ZSTD or Snappy, "
		            "for example) and open that file");
	}
	return {};
}

} // namespace murvanto::data
