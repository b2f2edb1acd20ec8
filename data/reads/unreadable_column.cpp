#include "data/reads/unreadable_column.hpp"

#include <string>

#include "common/text.hpp"

namespace murvanto::data {
namespace {

// A Parquet source is read in place, so its columns are decoded at every
// read; every other source was copied into the dataset when it was opened.
bool reads_parquet_in_place(const DatasetInfo& info) {
	const std::string path = ascii_lower(info.source_path);
	return path.ends_with(".parquet") || path.starts_with("http://") || path.starts_with("https://");
}

} // namespace

Error unreadable_column(const DatasetInfo& info, const Column& column, const Error& cause, bool in_table) {
	std::string text = "The column \"" + column.name + "\" cannot be read: ";
	if (reads_parquet_in_place(info)) {
		text += "its data in the file is damaged or stored in a form this program cannot decode";
	} else {
		text += cause.text();
	}
	if (in_table) text += "; hide it in \"Columnas\" to see the other columns";
	return Error(cause.kind, std::move(text));
}

bool was_interrupted(const Error& error) { return error.text().find("Interrupted") != std::string::npos; }

} // namespace murvanto::data
