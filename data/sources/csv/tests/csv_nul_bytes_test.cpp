// NUL bytes in a CSV file. A value keeps them as the file holds them; a
// column name cannot (the engine reads a statement only up to its first NUL,
// and every statement of the dataset names its columns), so a header that
// holds one is refused with a sentence naming its line, never with the
// engine's complaint about the statement it was cut into.
#include <gtest/gtest.h>

#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::TempDir;
using testing::write_file;

using namespace std::string_literals;

std::string refusal(int line) {
	return "La línea " + std::to_string(line) +
	       " del archivo, la cabecera, contiene un carácter nulo (el byte 0), que un nombre de columna no puede "
	       "llevar; quítalo y vuelve a abrir el archivo";
}

TEST(CsvNulBytes, AHeaderHoldingANulIsRefusedByItsLine) {
	struct Case {
		const char* label;
		std::string bytes;
		int line;
	};
	const Case cases[] = {
	    {"NULs around a name", "a,\0b\0,c\n1,2,3\n"s, 1},
	    {"a NUL at the end of the last name", "a,b,c\0\n1,2,3\n"s, 1},
	    {"a NUL inside a quoted name", "\"a\0\",b\n1,2\n"s, 1},
	    {"a NUL in a name of a semicolon file", "x;y\0z\r\n1;2\r\n"s, 1},
	    {"blank lines above the header", "\n\nx,\0y\n1,2\n"s, 3},
	    {"a title above the header", "Report of the year\nname,\0city,n\nann,oslo,1\nbo,rome,2\n"s, 2},
	    {"a header shorter than its rows", "a,\0b\n1,2,3\n4,5,6\n"s, 1},
	    {"many rows below", "id,n\0\n"s + [] {
		     std::string rows;
		     for (int i = 0; i < 5000; ++i) rows += std::to_string(i) + "," + std::to_string(i * 2) + "\n";
		     return rows;
	     }(),
	     1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto opened = testing::open_sample(dir / "data.csv", dir / "storage");
		ASSERT_FALSE(opened) << "opened";
		EXPECT_EQ(opened.error().text(), refusal(c.line));
	}
}

TEST(CsvNulBytes, ValuesKeepTheirNuls) {
	struct Case {
		const char* label;
		std::string bytes;
		testing::ExpectedSample expected;
	};
	const Case cases[] = {
	    {"NULs around a value", "a,b,c\n1,\0x\0,3\n"s, {{"a", "b", "c"}, {"BIGINT", "VARCHAR", "BIGINT"}, 1, {{1, "\0x\0"s, 3}}}},
	    {"a value of one NUL among text", "a,b\n1,\0\n2,y\n"s, {{"a", "b"}, {"BIGINT", "VARCHAR"}, 2, {{1, "\0"s}, {2, "y"}}}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		testing::expect_opens(dir / "data.csv", dir / "storage", c.expected);
	}
}

} // namespace
} // namespace murvanto::data
