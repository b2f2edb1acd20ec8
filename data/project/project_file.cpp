/*
 * Turns a project between its text, a value tree and the ProjectFile record, and moves whole texts
 * to and from disk. One codec table serves both directions: project_from_json parses strictly,
 * decodes through it and then checks the save time, while project_to_value checks the time and the
 * signature before encoding through it. Reading and writing files know nothing of the fields, so
 * callers chain them with the conversions. Nothing here compares a project with a dataset or tests
 * its format version number; a decoded project is only well formed.
 */
#include "data/project/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <set>

#include "common/atomic_file.hpp"
#include "common/json/depth.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/sources/source_file.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

// Parses project text, refusing a key given twice in a record while letting
// the free-form members (columnTypes, view, enrichments) keep their last value.
Result<Json> parse_project_text(std::string_view text) {
	return parse_json_strict(text, {"columnTypes", "view", "enrichments"});
}

const json::Codec<ProjectFile>& project_codec() {
	using namespace json;
	// Built on first use and shared by later calls. A missing `required` key fails the decoding; a
	// missing `defaulted` one keeps the initial value from ProjectFile, so a document with just
	// the first four keys reads with a null view and a save time of 0.
	static const auto record =
	    Record<ProjectFile>("struct ProjectFile", {.allow_array = false})
	        .required("formatVersion", &ProjectFile::format_version, u32())
	        .required("datasetId", &ProjectFile::dataset_id, text())
	        .required("source", &ProjectFile::source, signature_codec())
	        .required("columns", &ProjectFile::columns, list_of(codec_of<Column>()))
	        .defaulted("view", &ProjectFile::view, any())
	        .defaulted("enrichments", &ProjectFile::enrichments, any())
	        .defaulted("savedAtNs", &ProjectFile::saved_at_ns, nanoseconds_codec())
	        .defaulted("columnTypes", &ProjectFile::column_types, map_of(codec_of<VariableKind>()))
	        .defaulted("typeRevision", &ProjectFile::type_revision, u64())
	        .defaulted("derivedColumns", &ProjectFile::derived_columns, list_of(codec_of<DerivedDefinition>()))
	        .defaulted("resultColumns", &ProjectFile::result_columns, list_of(codec_of<Column>()));
	static const auto codec = record.codec();
	return codec;
}

} // namespace

std::string project_too_deep_message(const fs::path& path) {
	return "Project file " + utf8_lossy(path.native()) + " is nested more than " + std::to_string(kMaxJsonDepth) +
	       " levels deep";
}

OrderedJson to_value(const ProjectSave& save) {
	using namespace json;
	static const auto record = Record<ProjectSave>("struct ProjectSave")
	                               .required("path", &ProjectSave::path, text())
	                               .required("besideSource", &ProjectSave::beside_source, flag())
	                               .omittable("warning", &ProjectSave::warning, text());
	return record.write(save);
}

Result<ProjectFile> project_from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_project_text(text));
	MV_ASSIGN_OR_RETURN(ProjectFile project, decode_value(value, project_codec()));
	// The next save writes a later time than this one; a time with no later
	// 64-bit value would make every save fail, so it is refused here instead.
	if (project.saved_at_ns >= std::numeric_limits<std::uint64_t>::max()) {
		// The largest time accepted is 2^64 - 2, whose successor is still a 64-bit value.
		return fail(Error::json("savedAtNs is at the end of its range"));
	}
	return project;
}

Result<Json> project_to_value(const ProjectFile& project) {
	// The field holds 128 bits but goes out as a 64-bit number. 2^64 and above stop here, because
	// the encoder below has no way to report an error.
	if (project.saved_at_ns > std::numeric_limits<std::uint64_t>::max()) return fail(Error::json("number out of range"));
	// The signature refuses what it cannot write first.
	MV_RETURN_IF_ERROR(signature_to_value(project.source));
	return Json(project_codec().write(project));
}

Status write_json_atomic(const fs::path& path, const Json& value) {
	std::string text;
	// The text is complete before the file is touched, so a value that cannot be serialized comes
	// back as a Json error and leaves the former file as it was.
	try {
		text = to_pretty_json(value);
	} catch (const std::exception& e) {
		return fail(Error::json(e.what()));
	}
	text += "\n";
	return write_file_atomic(path, text);
}

void append_derived_definition(std::string& out, const DerivedDefinition& definition) {
	append_compact_json(out, to_value(definition));
}

std::string derived_definitions_text(const std::vector<DerivedDefinition>& definitions) {
	std::string out = "[";
	for (size_t i = 0; i < definitions.size(); ++i) {
		if (i) out += ",";
		append_derived_definition(out, definitions[i]);
	}
	out += "]";
	return out;
}

Result<std::string> read_project_text(const fs::path& path) {
	// Only a regular file is read: a FIFO would wait for a writer for ever.
	MV_ASSIGN_OR_RETURN(SourceFile file, SourceFile::open(path));
	// The duplicate is closed before each return below and leaves the descriptor held by `file`
	// open.
	const int fd = ::dup(file.descriptor());
	if (fd < 0) return fail(Error::from_errno(errno));
	std::string text;
	char buffer[65536];
	while (true) {
		ssize_t got = ::read(fd, buffer, sizeof buffer);
		if (got < 0) {
			if (errno == EINTR) continue;
			// Taken before close, which may overwrite errno.
			const int err = errno;
			::close(fd);
			return fail(Error::from_errno(err));
		}
		if (got == 0) break;
		text.append(buffer, static_cast<size_t>(got));
	}
	::close(fd);
	return text;
}

// Hashing turns the sheet name into 64 hex characters, so a slash or a very long name in it can
// neither lead to another folder nor stretch the file name. Without a sheet, "data.csv" gives
// "data.csv.murvanto.json".
fs::path beside_source_project_path(const fs::path& source, const std::optional<std::string>& sheet) {
	std::string name = source.filename().native();
	if (sheet) name += ".sheet-" + sha256_hex(*sheet);
	name += ".murvanto.json";
	return source.parent_path() / name;
}

} // namespace murvanto::data
