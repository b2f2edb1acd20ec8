#include "data/remote/engine_reads.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/text.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::remote {
namespace {

class EngineReads final : public ByteRangeSource {
public:
	EngineReads(RemoteSource source, int retries) : source_(std::move(source)), retries_(retries) {}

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

private:
	RemoteSource source_;
	int retries_;
};

} // namespace

Result<std::shared_ptr<const ByteRangeSource>> engine_reads(const RemoteSource& source,
                                                           const EngineHttpSettings& settings) {
	http::ClientOptions options = source.client->options();
	options.overall_timeout = settings.timeout;
	auto client = http::Client::create(options);
	if (!client) return fail(std::string(kQueryFailed));
	RemoteSource own{source.identity, std::move(*client), source.size};
	return std::shared_ptr<const ByteRangeSource>(std::make_shared<EngineReads>(std::move(own), settings.retries));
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
