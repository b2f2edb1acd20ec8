#include "data/db/remote_files.hpp"

#include <cstring>

#include "duckdb.hpp"
#include "duckdb/common/file_system.hpp"
#include "duckdb/common/virtual_file_system.hpp"
#include "duckdb/main/database.hpp"

namespace murvanto::data::db {
namespace {

bool is_web_address(const std::string& path) {
	auto starts = [&](const char* prefix) {
		const std::size_t n = std::strlen(prefix);
		if (path.size() < n) return false;
		for (std::size_t i = 0; i < n; ++i) {
			if (std::tolower(static_cast<unsigned char>(path[i])) != prefix[i]) return false;
		}
		return true;
	};
	return starts("http://") || starts("https://");
}

// Each handle reads through its own reader, whose few blocks go with it.
class RemoteHandle final : public duckdb::FileHandle {
public:
	RemoteHandle(duckdb::FileSystem& fs, const std::string& path, duckdb::FileOpenFlags flags,
	             std::unique_ptr<remote::ByteRangeReader> reader)
	    : duckdb::FileHandle(fs, path, flags), reader(std::move(reader)) {}
	void Close() override {}
	std::unique_ptr<remote::ByteRangeReader> reader;
	duckdb::idx_t position = 0;
};

class RemoteFileSystem final : public duckdb::FileSystem {
public:
	// `exact`: serves only the source's own path, whatever its scheme, under a
	// name of its own (several such files may be served in one database).
	RemoteFileSystem(std::shared_ptr<const remote::ByteRangeSource> source, bool exact)
	    : source_(std::move(source)), exact_(exact) {}

	duckdb::unique_ptr<duckdb::FileHandle> OpenFile(const std::string& path, duckdb::FileOpenFlags flags,
	                                                duckdb::optional_ptr<duckdb::FileOpener>) override {
		if (flags.OpenForWriting()) throw duckdb::IOException("Remote files are read-only: %s", path);
		if (path != source_->url()) throw duckdb::IOException("Only the pinned remote file can be read: %s", path);
		return duckdb::make_uniq<RemoteHandle>(*this, path, flags, source_->open_reader());
	}

	void Read(duckdb::FileHandle& handle, void* buffer, int64_t nr_bytes, duckdb::idx_t location) override {
		if (nr_bytes <= 0) return;
		const auto first = static_cast<std::uint64_t>(location);
		const auto last = first + static_cast<std::uint64_t>(nr_bytes) - 1;
		if (last >= source_->size()) throw duckdb::IOException("Read past the end of %s", handle.path);
		auto done = handle.Cast<RemoteHandle>().reader->read(first, last, static_cast<char*>(buffer));
		if (!done) throw duckdb::IOException(done.error().text());
	}

	int64_t Read(duckdb::FileHandle& handle, void* buffer, int64_t nr_bytes) override {
		auto& remote = handle.Cast<RemoteHandle>();
		const std::uint64_t size = source_->size();
		if (remote.position >= size || nr_bytes <= 0) return 0;
		const auto n = static_cast<int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(nr_bytes),
		                                                            size - remote.position));
		Read(handle, buffer, n, remote.position);
		remote.position += static_cast<duckdb::idx_t>(n);
		return n;
	}

	int64_t GetFileSize(duckdb::FileHandle&) override { return static_cast<int64_t>(source_->size()); }
	duckdb::timestamp_t GetLastModifiedTime(duckdb::FileHandle&) override { return duckdb::timestamp_t(0); }
	std::string GetVersionTag(duckdb::FileHandle&) override { return source_->version_tag(); }
	duckdb::FileType GetFileType(duckdb::FileHandle&) override { return duckdb::FileType::FILE_TYPE_REGULAR; }
	bool FileExists(const std::string& filename, duckdb::optional_ptr<duckdb::FileOpener>) override {
		return filename == source_->url();
	}
	void Seek(duckdb::FileHandle& handle, duckdb::idx_t location) override {
		handle.Cast<RemoteHandle>().position = location;
	}
	void Reset(duckdb::FileHandle& handle) override { handle.Cast<RemoteHandle>().position = 0; }
	duckdb::idx_t SeekPosition(duckdb::FileHandle& handle) override { return handle.Cast<RemoteHandle>().position; }
	bool CanSeek() override { return true; }
	bool OnDiskFile(duckdb::FileHandle&) override { return false; }
	bool CanHandleFile(const std::string& path) override {
		return exact_ ? path == source_->url() : is_web_address(path);
	}
	// A URL is never a pattern: the path names exactly one file.
	duckdb::vector<duckdb::OpenFileInfo> Glob(const std::string& path, duckdb::FileOpener*) override {
		duckdb::vector<duckdb::OpenFileInfo> out;
		out.emplace_back(path);
		return out;
	}
	std::string GetName() const override {
		return exact_ ? "MurvantoAssembledFile:" + source_->url() : "MurvantoRemoteFileSystem";
	}

private:
	std::shared_ptr<const remote::ByteRangeSource> source_;
	bool exact_ = false;
};

} // namespace

namespace {

Status register_files(Database& database, std::shared_ptr<const remote::ByteRangeSource> source, bool exact) {
	try {
		auto* engine = static_cast<duckdb::DuckDB*>(database.native());
		engine->instance->GetFileSystem().RegisterSubSystem(
		    duckdb::make_uniq<RemoteFileSystem>(std::move(source), exact));
		return {};
	} catch (const std::exception& e) {
		return fail(Error::database(duckdb::ErrorData(e).RawMessage()));
	}
}

} // namespace

Status register_remote_files(Database& database, std::shared_ptr<const remote::ByteRangeSource> source) {
	return register_files(database, std::move(source), false);
}

Status register_assembled_file(Database& database, std::shared_ptr<const remote::ByteRangeSource> source) {
	return register_files(database, std::move(source), true);
}

} // namespace murvanto::data::db
