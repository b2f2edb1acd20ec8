/*
 * Opens an XLSX package and reads one sheet's range on demand. The open step rejects compound
 * files, then follows the relationships from the package root to the workbook part and on to the
 * sheets, shared strings and styles, keeping only part names and small tables. Small SAX handlers
 * collect raw attributes, and the open step joins them once each document has been parsed. A later
 * sheet read looks up the stored part name and hands the cell work to the sheet reader, with the
 * date flags and date system found at open.
 */
#include "data/sources/xlsx/workbook_file.hpp"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "data/sources/xlsx/errors.hpp"
#include "data/sources/xlsx/sax.hpp"
#include "data/sources/xlsx/sheet_reader.hpp"

namespace murvanto::data::xlsx {
namespace {


bool ends_with(std::string_view text, std::string_view tail) {
	// The size test comes first because the subtraction is unsigned and would wrap when the tail
	// is longer than the text.
	return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A relationship target resolved against the folder of its source part;
// absolute targets start at the package root.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
	// The base folder must be empty or end in a slash, since the two are simply concatenated;
	// folder_of returns it that way. Base "xl/" with target "../docProps/app.xml" gives the pieces
	// xl, .., docProps, app.xml, and so "docProps/app.xml".
	std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
	                                                               : std::string(base_dir) + std::string(target);
	std::vector<std::string> parts;
	std::size_t start = 0;
	// Start may equal the length after a trailing slash; the last piece is then empty and is
	// dropped. An empty input yields an empty result.
	while (start <= joined.size()) {
		const auto slash = joined.find('/', start);
		const std::string piece = joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
		if (piece == "..") {
			// A ".." above the root is ignored, so the result never climbs out of the package.
			if (!parts.empty()) parts.pop_back();
		} else if (!piece.empty() && piece != ".") {
			parts.push_back(piece);
		}
		if (slash == std::string::npos) break;
		start = slash + 1;
	}
	std::string out;
	for (const auto& piece : parts) {
		if (!out.empty()) out += '/';
		out += piece;
	}
	return out;
}

std::string folder_of(std::string_view part) {
	const auto slash = part.rfind('/');
	return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels"; a part at the root gets "_rels/" with no
// folder before it.
std::string rels_of(std::string_view part) {
	const auto slash = part.rfind('/');
	const std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
	return folder_of(part) + "_rels/" + std::string(name) + ".rels";
}

// An XML Schema boolean: "true" or "1", white space around it allowed.
bool xml_true(const char* value) {
	if (value == nullptr) return false;
	std::string_view text(value);
	const auto first = text.find_first_not_of(" \t\r\n");
	if (first == std::string_view::npos) return false;
	// A non-blank character is known to exist here, so the backward search cannot fail.
	text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
	return text == "1" || text == "true";
}

struct Relationship {
	std::string type;
	std::string target;
	bool external = false;
};

// Gathers the relationships by id. One without an id or target is dropped, a repeated id keeps the
// last one, and a missing type becomes empty text, which matches none of the type suffixes tested
// in open.
class RelsHandler : public SaxHandler {
public:
	std::map<std::string, Relationship> by_id;
	void start(const XmlName& name, const Attributes& attributes) override {
		if (!name.is(Namespace::Package, "Relationship")) return;
		const char* id = attributes.get("Id");
		const char* type = attributes.get("Type");
		const char* target = attributes.get("Target");
		const char* mode = attributes.get("TargetMode");
		if (id == nullptr || target == nullptr) return;
		by_id[id] = Relationship{type != nullptr ? type : "", target, mode != nullptr && std::strcmp(mode, "External") == 0};
	}
	void end(const XmlName&) override {}
};

// A missing relationships part gives an empty map rather than an error, so the caller can decide
// later what its absence means; read_sheet uses this to name the missing link.
Result<std::map<std::string, Relationship>> read_rels(ZipArchive& archive, const std::string& part) {
	if (!archive.contains(part)) return std::map<std::string, Relationship>{};
	MV_ASSIGN_OR_RETURN(std::string document, archive.read_all(part));
	RelsHandler handler;
	MV_RETURN_IF_ERROR(parse_document(document, handler));
	return std::move(handler.by_id);
}

class WorkbookHandler : public SaxHandler {
public:
	struct Sheet {
		std::string name;
		std::string rel_id;
		bool hidden = false;
	};
	std::vector<Sheet> sheets;
	bool date1904 = false;
	void start(const XmlName& name, const Attributes& attributes) override {
		if (name.is(Namespace::Spreadsheet, "workbookPr")) {
			// The workbook's date system holds for every sheet in it.
			date1904 = xml_true(attributes.get("date1904"));
		} else if (name.is(Namespace::Spreadsheet, "sheet")) {
			Sheet sheet;
			const char* sheet_name = attributes.get("name");
			const char* rel_id = attributes.get(Namespace::Relationships, "id");
			const char* state = attributes.get("state");
			if (sheet_name != nullptr) sheet.name = sheet_name;
			if (rel_id != nullptr) sheet.rel_id = rel_id;
			// A missing state means visible; "hidden" and "veryHidden" both count as hidden.
			sheet.hidden = state != nullptr && std::strcmp(state, "visible") != 0;
			sheets.push_back(std::move(sheet));
		}
	}
	void end(const XmlName&) override {}
};

// Collects custom format codes and the format id of each cell style separately; open combines them
// after the parse.
class StylesHandler : public SaxHandler {
public:
	std::map<int, bool> custom_dates; // numFmtId -> shows a date
	std::vector<int> cell_formats;    // cellXfs, in order
	void start(const XmlName& name, const Attributes& attributes) override {
		if (name.is(Namespace::Spreadsheet, "numFmt")) {
			const char* id = attributes.get("numFmtId");
			const char* code = attributes.get("formatCode");
			if (id != nullptr && code != nullptr) custom_dates[std::atoi(id)] = is_date_format(code);
		} else if (name.is(Namespace::Spreadsheet, "cellXfs")) {
			in_cell_xfs_ = true;
		} else if (name.is(Namespace::Spreadsheet, "xf") && in_cell_xfs_) {
			// Other lists in the styles part also hold xf elements, such as cellStyleXfs. Counting
			// those would shift the indexes that cells use, hence the flag. An xf without an id
			// still adds an entry, 0, to keep later indexes in place.
			const char* id = attributes.get("numFmtId");
			cell_formats.push_back(id != nullptr ? std::atoi(id) : 0);
		}
	}
	void end(const XmlName& name) override {
		if (name.is(Namespace::Spreadsheet, "cellXfs")) in_cell_xfs_ = false;
	}

private:
	bool in_cell_xfs_ = false;
};

// An encrypted workbook is an OLE compound file holding the encrypted
// package, not a zip archive; so is a workbook of the older binary format.
Status refuse_compound_file(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	if (!in) return spreadsheet("the workbook cannot be read");
	// The length is given explicitly here and for the stream name below, whose 14 letters take 28
	// bytes with embedded zeros that would otherwise end the string early.
	static const std::string kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
	std::string head(kCompound.size(), '\0');
	in.read(head.data(), static_cast<std::streamsize>(head.size()));
	// A file shorter than the signature leaves zeros in the buffer and so does not match; anything
	// that is not a compound file is left to the zip reader.
	if (head != kCompound) return {};
	// The stream names of a compound file are UTF-16; an encrypted package
	// always has one called EncryptionInfo.
	static const std::string kEncryptionInfo("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
	std::string window;
	std::string piece(1 << 20, '\0');
	while (in) {
		in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
		// The last read is usually short and fails the stream, but its bytes still count, so
		// gcount sets the length.
		window.append(piece.data(), static_cast<std::size_t>(in.gcount()));
		if (window.find(kEncryptionInfo) != std::string::npos) {
			return spreadsheet("the workbook is password-protected; save it without a password and open it again");
		}
		// The tail is carried over so that a name split between two pieces is still found, while
		// memory stays near one piece.
		if (window.size() > kEncryptionInfo.size()) window.erase(0, window.size() - kEncryptionInfo.size());
	}
	return spreadsheet("the file is an older binary workbook, not an XLSX workbook");
}

} // namespace

bool is_builtin_date_format(int id) {
	// 46 is left out because it is the elapsed time [h]:mm:ss, which is_date_format also answers
	// with false.
	return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 || (id >= 50 && id <= 58);
}

// Scans until the first date letter decides. "yyyy-mm-dd" is true at its first character,
// "[Red]0.00" skips the colour and ends false, and "[h]:mm" is false at the bracket before mm is
// seen.
bool is_date_format(std::string_view code) {
	// Only the first section counts (positive numbers); quoted text, escaped
	// characters and bracketed colours or locales are not format letters.
	bool in_quote = false;
	for (std::size_t i = 0; i < code.size(); ++i) {
		const char c = code[i];
		if (in_quote) {
			if (c == '"') in_quote = false;
			continue;
		}
		if (c == '"') {
			in_quote = true;
		} else if (c == '\\' || c == '_' || c == '*') {
			// These three characters take the next one as literal text, padding width or fill, so
			// it is stepped over too.
			++i;
		} else if (c == ';') {
			break;
		} else if (c == '[') {
			const auto close = code.find(']', i);
			if (close == std::string_view::npos) return false;
			const std::string_view inside = code.substr(i + 1, close - i - 1);
			// [h], [mm], [ss]: an elapsed time, a duration rather than a date.
			if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return false;
			i = close;
		} else {
			// The cast to unsigned char is needed because tolower is undefined for negative
			// values, which bytes of UTF-8 text can be.
			const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') return true;
		}
	}
	return false;
}

Result<std::unique_ptr<WorkbookFile>> WorkbookFile::open(const std::string& path, const Limits& limits) {
	MV_RETURN_IF_ERROR(refuse_compound_file(path));
	// The constructor is private, so make_unique cannot be used here.
	std::unique_ptr<WorkbookFile> book(new WorkbookFile());
	book->limits_ = limits;
	MV_ASSIGN_OR_RETURN(book->archive_, ZipArchive::open(path, limits.part_bytes));
	ZipArchive& archive = *book->archive_;

	MV_ASSIGN_OR_RETURN(auto package_rels, read_rels(archive, "_rels/.rels"));
	std::string workbook_part;
	for (const auto& [id, rel] : package_rels) {
		// Matching by suffix accepts both the transitional and the strict type URIs. If several
		// match, the last in id order wins.
		if (ends_with(rel.type, "/officeDocument") && !rel.external) workbook_part = resolve_target("", rel.target);
	}
	if (workbook_part.empty() || !archive.contains(workbook_part)) {
		return spreadsheet("the file is not an XLSX workbook (no workbook part in the package)");
	}

	MV_ASSIGN_OR_RETURN(std::string workbook_xml, archive.read_all(workbook_part));
	WorkbookHandler workbook;
	MV_RETURN_IF_ERROR(parse_document(workbook_xml, workbook));
	book->date1904_ = workbook.date1904;

	book->relationships_.part = rels_of(workbook_part);
	book->relationships_.present = archive.contains(book->relationships_.part);
	MV_ASSIGN_OR_RETURN(auto workbook_rels, read_rels(archive, book->relationships_.part));
	const std::string base = folder_of(workbook_part);
	std::string styles_part;
	for (const auto& [id, rel] : workbook_rels) {
		if (rel.external) continue;
		if (ends_with(rel.type, "/sharedStrings")) book->shared_strings_part_ = resolve_target(base, rel.target);
		if (ends_with(rel.type, "/styles")) styles_part = resolve_target(base, rel.target);
	}
	for (auto& sheet : workbook.sheets) {
		// The part starts empty and stays so when the sheet's link is absent or external. The
		// sheet is still listed, and read_sheet reports the problem if it is asked for.
		SheetEntry entry{std::move(sheet.name), {}, sheet.hidden};
		auto rel = workbook_rels.find(sheet.rel_id);
		if (rel != workbook_rels.end() && !rel->second.external) entry.part = resolve_target(base, rel->second.target);
		book->sheets_.push_back(std::move(entry));
	}

	if (!styles_part.empty() && archive.contains(styles_part)) {
		MV_ASSIGN_OR_RETURN(std::string styles_xml, archive.read_all(styles_part));
		StylesHandler styles;
		MV_RETURN_IF_ERROR(parse_document(styles_xml, styles));
		for (int id : styles.cell_formats) {
			auto custom = styles.custom_dates.find(id);
			// A format defined in the workbook takes precedence over the built-in meaning of the
			// same id. One flag is pushed per cell style, so the position equals the style index.
			book->date_styles_.push_back(custom != styles.custom_dates.end() ? custom->second : is_builtin_date_format(id));
		}
	}
	return book;
}

// Finds the first sheet with the name and checks each link before reading, so the error names the
// exact part at fault.
Result<Range> WorkbookFile::read_sheet(const std::string& name) {
	const SheetEntry* entry = nullptr;
	for (const auto& sheet : sheets_) {
		if (sheet.name == name) {
			entry = &sheet;
			break;
		}
	}
	if (entry == nullptr) return spreadsheet("the workbook has no sheet named " + name);
	// The sheet list comes from the workbook part alone; its parts are found
	// through the relationships, so say which link of that chain is missing.
	if (entry->part.empty() && !relationships_.present) {
		return spreadsheet("the part " + relationships_.part +
		                   ", which tells where the workbook's sheets are, is missing from the workbook's archive, so "
		                   "the sheet " + name + " cannot be found");
	}
	if (entry->part.empty()) {
		return spreadsheet("the part " + relationships_.part + " names no part for the sheet " + name);
	}
	if (!archive_->contains(entry->part)) {
		return spreadsheet("the part " + entry->part + " of the sheet " + name + " is missing from the workbook's archive");
	}
	// Each call starts a fresh budget and reads the shared strings again. They are charged first,
	// so the sheet gets what they leave.
	MemoryBudget budget(limits_.memory_bytes);
	std::vector<std::string> shared;
	if (!shared_strings_part_.empty() && archive_->contains(shared_strings_part_)) {
		MV_ASSIGN_OR_RETURN(shared, read_shared_strings(*archive_, shared_strings_part_, budget));
	}
	return read_sheet_part(*archive_, entry->part, std::move(shared), date_styles_, date1904_, budget);
}

} // namespace murvanto::data::xlsx
