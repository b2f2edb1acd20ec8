#include "data/remote/engine_reads.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::remote {
namespace {

// "PAR1" opens every Parquet file; its first column chunk follows.
constexpr std::uint64_t kParquetMagicBytes = 4;

class EngineReads final : public ByteRangeSource, public std::enable_shared_from_this<EngineReads> {
public:
	EngineReads(RemoteSource source, const EngineHttpSettings& settings)
	    : source_(std::move(source)), retries_(settings.retries), read_ahead_(settings.read_ahead),
	      kept_(settings.kept) {}

	const std::string& url() const override { return source_.identity.resolved_url; }
	std::uint64_t size() const override { return source_.size; }
	const std::string& version_tag() const override { return source_.identity.etag; }

	Result<std::string> read(std::uint64_t first, std::uint64_t last) const override {
		auto bytes = source_.read_block(first, last);
		// A changed file stays changed: only other failures are tried again.
		for (int attempt = 0; attempt < retries_ && !bytes && bytes.error().kind != ErrorKind::SourceChanged;
		     ++attempt) {
			bytes = source_.read_block(first, last);
		}
		return bytes;
	}

	std::unique_ptr<ByteRangeReader> open_reader() const override;

	std::uint64_t read_ahead() const { return read_ahead_; }
	std::uint64_t kept() const { return kept_; }

private:
	RemoteSource source_;
	int retries_;
	std::uint64_t read_ahead_;
	std::uint64_t kept_;
};

// One file handle's reads: served from the blocks fetched before when they
// hold the bytes, otherwise fetched. A handle that walks forward (a read
// that starts within the window after the previous one ended) gets a short
// read fetched as the whole window, so the column chunks that follow arrive
// in that one request; so does a read right after the leading magic or one
// at the file's end. Other first reads of a handle are fetched as asked,
// since many handles read one chunk and close. Every fetch is one checked
// request through the source, so a merged request meets the same checks and
// fails with the same sentences as a read of its own.
class ReadAheadReader final : public ByteRangeReader {
public:
	explicit ReadAheadReader(std::shared_ptr<const EngineReads> source) : source_(std::move(source)) {}

	Status read(std::uint64_t first, std::uint64_t last, char* out) override {
		const std::uint64_t size = source_->size();
		if (last < first || last >= size) return fail("Bloque remoto incompleto o de tamaño inesperado.");
		// A handle normally stays on one thread; the lock is for the engine
		// threads that share one.
		std::lock_guard lock(mutex_);
		const std::uint64_t window = source_->read_ahead();
		const bool walking = previous_last_ && first > *previous_last_ && first - *previous_last_ <= window;
		previous_last_ = last;
		std::uint64_t pos = first;
		while (pos <= last) {
			if (const Block* block = holding(pos)) {
				const std::uint64_t upto = std::min(block->last(), last);
				std::memcpy(out + (pos - first), block->bytes.data() + (pos - block->first), upto - pos + 1);
				pos = upto + 1;
				continue;
			}
			// The engine reads a file's last bytes and then the footer before
			// them: a read at the end takes the window that ends there. A read
			// right after the leading magic starts a scan of the first row
			// group, as the first page of every table does.
			const bool at_end = last == size - 1;
			const bool at_start = first == kParquetMagicBytes;
			if (last - pos + 1 >= window || !(walking || pos > first || at_end || at_start)) {
				// Fetched as asked; a long read is left to the engine to keep.
				MV_ASSIGN_OR_RETURN(std::string bytes, source_->read(pos, last));
				std::memcpy(out + (pos - first), bytes.data(), bytes.size());
				return {};
			}
			const std::uint64_t block_last = std::min(size - 1, pos + window - 1);
			const std::uint64_t block_first =
			    at_end ? std::min(pos, block_last + 1 >= window ? block_last + 1 - window : 0) : pos;
			MV_ASSIGN_OR_RETURN(std::string bytes, source_->read(block_first, block_last));
			keep(Block{block_first, std::move(bytes)});
		}
		return {};
	}

private:
	struct Block {
		std::uint64_t first = 0;
		std::string bytes;
		std::uint64_t last() const { return first + bytes.size() - 1; }
	};

	const Block* holding(std::uint64_t pos) const {
		for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
			if (it->first <= pos && pos <= it->last()) return &*it;
		}
		return nullptr;
	}

	// Newest last; the oldest go once the blocks pass the handle's bound,
	// the newest is always kept, since the read in progress copies from it.
	void keep(Block block) {
		kept_bytes_ += block.bytes.size();
		blocks_.push_back(std::move(block));
		while (blocks_.size() > 1 && kept_bytes_ > source_->kept()) {
			kept_bytes_ -= blocks_.front().bytes.size();
			blocks_.pop_front();
		}
	}

	std::shared_ptr<const EngineReads> source_;
	std::mutex mutex_;
	std::deque<Block> blocks_;
	std::uint64_t kept_bytes_ = 0;
	std::optional<std::uint64_t> previous_last_;
};

std::unique_ptr<ByteRangeReader> EngineReads::open_reader() const {
	return std::make_unique<ReadAheadReader>(shared_from_this());
}

} // namespace

Result<std::shared_ptr<const ByteRangeSource>> engine_reads(const RemoteSource& source,
                                                           const EngineHttpSettings& settings) {
	http::ClientOptions options = source.client->options();
	options.overall_timeout = settings.timeout;
	auto client = http::Client::create(options);
	if (!client) return fail(std::string(kQueryFailed));
	RemoteSource own{source.identity, std::move(*client), source.size};
	return std::shared_ptr<const ByteRangeSource>(std::make_shared<EngineReads>(std::move(own), settings));
}

Result<bool> load_httpfs(db::Connection& connection, const std::filesystem::path& extension_path) {
	MV_ASSIGN_OR_RETURN(db::QueryResult built_in,
	                    connection.query("SELECT EXISTS(SELECT 1 FROM duckdb_extensions() WHERE extension_name='httpfs' "
	                                     "AND install_mode='STATICALLY_LINKED')"));
	if (built_in.scalar().as_bool().value_or(false)) {
		MV_RETURN_IF_ERROR(connection.execute("LOAD httpfs"));
		return true;
	}
	char* resolved = ::realpath(extension_path.c_str(), nullptr);
	if (!resolved) {
		if (errno == ENOENT || errno == ENOTDIR) return false;
		return fail(Error::from_errno(errno));
	}
	const std::string canonical(resolved);
	std::free(resolved);
	MV_RETURN_IF_ERROR(connection.execute("LOAD " + plots::quote_literal(utf8_lossy(canonical))));
	return true;
}

} // namespace murvanto::data::remote
