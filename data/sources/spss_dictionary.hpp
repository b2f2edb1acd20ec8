#pragma once
// A first look at an SPSS system file's dictionary for what ReadStat leaves
// out: the declared character encoding (ReadStat knows only some code-page
// numbers) and the missing values of strings longer than eight bytes, whose
// record ReadStat refuses. The reader renumbers that record so ReadStat skips it, and
// adds its values itself.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::sav {

struct DictionaryExtras {
	std::optional<std::string> encoding;                              // iconv name, as declared
	std::map<std::string, std::vector<std::string>> long_string_missing; // upper-case short name -> values
	std::map<std::string, std::string> long_names;                    // upper-case short name -> name
	std::vector<std::pair<std::uint64_t, std::uint64_t>> hidden;      // [begin, end) of records ReadStat refuses
	std::optional<std::uint64_t> data_start;                          // file offset of the first case
};

// Reads the dictionary records; a file it cannot follow gives empty extras,
// leaving the refusal to ReadStat.
DictionaryExtras scan_dictionary(const std::filesystem::path& path);

} // namespace murvanto::data::sav
