// Files in the shapes real programs and offices export, written here by hand
// from the formats' descriptions: statistics offices' titles and footnotes,
// indicator databases, R's write.csv and write.table, spreadsheets saved as
// CSV, bank statements, instrument logs, variant-call-like meta lines, and
// the small files that once lost a header, a row or a line without a word.
// Each is opened as a user opens it and must give what it was written as
// (written_truth.hpp): the header's line and values, every row, the lines
// the notice names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/sources/csv/tests/written_truth.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::Cells;
using testing::TempDir;
using testing::WrittenTruth;

// A name the reader makes: only required to be there.
const std::optional<std::string> kMade = std::nullopt;

// One file to write and what opening it must give. The tests fill this as plain braces, so the
// order of the fields here is the order each case is written in: label, bytes, truth.
struct ShapeCase {
	// Used in the failure text alone. The file on disk is named by its index, so a label may hold
	// characters that a path could not, and two equal labels would make the report unclear but no
	// files would collide.
	const char* label;
	// A literal turned into a std::string ends at its first NUL, so a case holding one would need
	// an explicit length. A hex escape in a literal also takes in the hex digits that follow it:
	// the byte order mark can stand right before "Sales", but before "Date" it would swallow the D
	// and the a.
	std::string bytes;
	WrittenTruth truth;
};

// Each file of a group opens as written; every file is tried, and the ones
// that open otherwise are listed together.
void expect_written(const std::vector<ShapeCase>& cases) {
	TempDir dir;
	// Gathers the text of the cases that differ. It is reported after the loop, so one bad shape
	// does not hide the ones behind it.
	std::string failures;
	for (std::size_t i = 0; i < cases.size(); ++i) {
		const ShapeCase& c = cases[i];
		// The index keeps the cases apart in the shared directory: case 0 has shape0.csv and
		// storage0, case 1 has shape1.csv and storage1, so no case opens onto what an earlier one
		// stored.
		const auto file = dir / ("shape" + std::to_string(i) + ".csv");
		testing::write_file(file, c.bytes);
		const auto opened = testing::open_cells(file, dir / ("storage" + std::to_string(i)));
		const testing::Difference difference = testing::written_differs(c.truth, opened);
		// No kinds of difference means the file opened as written; this list alone decides, and
		// the account is read only for a case that failed.
		if (difference.kinds.empty()) continue;
		std::string kinds;
		// The separator is chosen before the kind is appended, while the text is still empty on
		// the first pass, so two kinds a and b give "a, b" with no comma in front.
		for (const auto& kind : difference.kinds) kinds += (kinds.empty() ? "" : ", ") + kind;
		// The label is made a std::string first because two character pointers cannot be added.
		// The bytes go through escaped so that the report shows the input next to the account of
		// what differed.
		failures += std::string(c.label) + ": " + kinds + "\n  bytes: \"" + testing::escaped(c.bytes) + "\"\n" +
		            difference.account;
	}
	// A non-fatal failure, raised once for the whole group. It carries this line's number and not
	// the test's, so the labels in the text are what lead back to a case.
	if (!failures.empty()) ADD_FAILURE() << failures;
}

// Notes come in two widths here: one bare field, or text padded with delimiters to the width of
// the table. Either way they belong in named and the header is the line below them. A header of
// years must stay a header although its names are numbers, with a title above it or with none.
TEST(CsvExportShapes, StatisticsOfficesTitlesAndFootnotes) {
	expect_written({
	    {"eurostat_title_source_blank_over_years",
	     "Unemployment rate\nSource: Eurostat\n\ngeo,2019,2020,2021\nAT,4.5,5.4,6.2\nBE,5.4,5.8,6.3\n",
	     {.header_line = 4,
	      .names = {"geo", "2019", "2020", "2021"},
	      .rows = {{"AT", "4.5", "5.4", "6.2"}, {"BE", "5.4", "5.8", "6.3"}},
	      .named = {1, 2},
	      .may = {3}}},
	    {"gdp_title_over_a_header_of_years",
	     "GDP by year\nCountry,2019,2020\nFrance,1.5,1.7\nSpain,2.0,2.1\n",
	     {.header_line = 2,
	      .names = {"Country", "2019", "2020"},
	      .rows = {{"France", "1.5", "1.7"}, {"Spain", "2.0", "2.1"}},
	      .named = {1}}},
	    {"years_header_alone",
	     "geo,2019,2020\nAT,4.5,5.4\nBE,5.4,5.8\n",
	     {.header_line = 1, .names = {"geo", "2019", "2020"}, .rows = {{"AT", "4.5", "5.4"}, {"BE", "5.4", "5.8"}}, .named = {}}},
	    {"office_title_rows_as_wide_as_the_table_and_footnotes",
	     "\"Table 1. Population by region, 2023\",,,\n\"Thousands of persons\",,,\nRegion,Men,Women,Total\n"
	     "North,120,130,250\nSouth,200,210,410\n\"Source: National Statistics Office\",,,\n\"(1) Provisional figures\",,,\n",
	     {.header_line = 3,
	      .names = {"Region", "Men", "Women", "Total"},
	      .rows = {{"North", "120", "130", "250"}, {"South", "200", "210", "410"}},
	      .named = {1, 2},
	      .footers = {{6, {"Source: National Statistics Office", {}, {}, {}}}, {7, {"(1) Provisional figures", {}, {}, {}}}}}},
	    {"semicolon_survey_titles_blank_and_source",
	     "Encuesta de Población Activa;;;\nTasa de paro por comunidad (%);;;\n\nComunidad;2022T1;2022T2;2022T3\n"
	     "Andalucía;18.7;18.9;19.1\nAragón;9.1;8.8;8.4\nMadrid;10.2;10.4;10.6\n\nFuente: INE\n",
	     {.header_line = 4,
	      .names = {"Comunidad", "2022T1", "2022T2", "2022T3"},
	      .rows = {{"Andalucía", "18.7", "18.9", "19.1"}, {"Aragón", "9.1", "8.8", "8.4"}, {"Madrid", "10.2", "10.4", "10.6"}},
	      .named = {1, 2},
	      .may = {3, 8},
	      .footers = {{9, {"Fuente: INE", {}, {}, {}}}}}},
	    {"three_one_field_notes_over_a_header_and_one_row",
	     "Population register\nExtract of 2024\nUnits: persons\nid,name,count\n1,a,5\n",
	     {.header_line = 4, .names = {"id", "name", "count"}, .rows = {{"1", "a", "5"}}, .named = {1, 2, 3}}},
	    {"five_notes_holding_commas_over_a_semicolon_table",
	     "Report, 2024\nRegion: North, South\nUnits: thousands, rounded\nSource: office, 2024\nNotes: see below, page 2\n"
	     "id;region;value;date\n1;North;2.5;2024-01-01\n2;South;3.5;2024-02-01\n3;East;4.5;2024-03-01\n",
	     {.header_line = 6,
	      .names = {"id", "region", "value", "date"},
	      .rows = {{"1", "North", "2.5", "2024-01-01"}, {"2", "South", "3.5", "2024-02-01"}, {"3", "East", "4.5", "2024-03-01"}},
	      .named = {1, 2, 3, 4, 5}}},
	    {"labour_series_key_value_notes_over_months",
	     "Labor Force Statistics\nSeries Id:,LNS14000000\nSeasonally Adjusted\nSeries title:,(Seas) Unemployment Rate\n\n"
	     "Year,Jan,Feb,Mar\n2021,6.4,6.2,6.1\n2022,4.1,3.8,3.6\n",
	     {.header_line = 6,
	      .names = {"Year", "Jan", "Feb", "Mar"},
	      .rows = {{"2021", "6.4", "6.2", "6.1"}, {"2022", "4.1", "3.8", "3.6"}},
	      .named = {1, 2, 3, 4},
	      .may = {5}}},
	});
}

// A trailing comma means different things by where it stands. When the header ends in one too, it
// makes a column: seven written names give eight, the last one made by the reader, and each row
// ends in an empty cell. When only a row ends in one, as under "Flag Codes", it is just that row's
// empty last value.
TEST(CsvExportShapes, IndicatorDatabases) {
	expect_written({
	    {"indicator_export_two_notes_blank_lines_and_a_trailing_delimiter",
	     "\"Data Source\",\"World Development Indicators\",\n\n\"Last Updated Date\",\"2023-12-18\",\n\n"
	     "\"Country Name\",\"Country Code\",\"Indicator Name\",\"Indicator Code\",\"1960\",\"1961\",\"1962\",\n"
	     "\"Aruba\",\"ABW\",\"GDP (current US$)\",\"NY.GDP.MKTP.CD\",\"\",\"\",\"\",\n"
	     "\"Africa Eastern and Southern\",\"AFE\",\"GDP (current US$)\",\"NY.GDP.MKTP.CD\",\"21125015452.5\",\"21616228139.5\",\"23506278900.5\",\n"
	     "\"Korea, Rep.\",\"KOR\",\"GDP (current US$)\",\"NY.GDP.MKTP.CD\",\"3958190758.5\",\"2417558299.5\",\"2813963297.5\",\n",
	     {.header_line = 5,
	      .names = {"Country Name", "Country Code", "Indicator Name", "Indicator Code", "1960", "1961", "1962", kMade},
	      .rows = {{"Aruba", "ABW", "GDP (current US$)", "NY.GDP.MKTP.CD", {}, {}, {}, {}},
	               {"Africa Eastern and Southern", "AFE", "GDP (current US$)", "NY.GDP.MKTP.CD", "21125015452.5",
	                "21616228139.5", "23506278900.5", {}},
	               {"Korea, Rep.", "KOR", "GDP (current US$)", "NY.GDP.MKTP.CD", "3958190758.5", "2417558299.5",
	                "2813963297.5", {}}},
	      .named = {1, 3},
	      .may = {2, 4}}},
	    {"indicator_table_with_a_quoted_footer",
	     "Country,Subject,Units,2020,2021\nSpain,GDP,Percent,-11.3,5.5\nItaly,GDP,Percent,-9.1,8.3\n"
	     "\"International Monetary Fund, World Economic Outlook Database, October 2023\"\n",
	     {.header_line = 1,
	      .names = {"Country", "Subject", "Units", "2020", "2021"},
	      .rows = {{"Spain", "GDP", "Percent", "-11.3", "5.5"}, {"Italy", "GDP", "Percent", "-9.1", "8.3"}},
	      .named = {},
	      .footers = {{4, {"International Monetary Fund, World Economic Outlook Database, October 2023", {}, {}, {}, {}}}}}},
	    {"indicator_long_format_every_value_quoted",
	     "\"LOCATION\",\"INDICATOR\",\"TIME\",\"Value\",\"Flag Codes\"\n\"AUS\",\"GDP\",\"2019\",1234.5,\n"
	     "\"AUT\",\"GDP\",\"2019\",456.5,\"P\"\n",
	     {.header_line = 1,
	      .names = {"LOCATION", "INDICATOR", "TIME", "Value", "Flag Codes"},
	      .rows = {{"AUS", "GDP", "2019", "1234.5", {}}, {"AUT", "GDP", "2019", "456.5", "P"}},
	      .named = {}}},
	});
}

// Row names leave the first column without a written name. The header shows this as an empty first
// field, quoted or not, or by being one field shorter than the rows: two names over three values
// become a made name, then class, then origin. The written names must move one place to the right
// and not sit over the row names.
TEST(CsvExportShapes, RExports) {
	// A first row of four NA under three names is still a row, and its cells stay the text NA. The
	// export without row names is the counterpart: two names over two values, so no column is
	// added.
	expect_written({
	    {"write_csv_empty_first_name_over_row_names",
	     "\"\",\"mpg\",\"cyl\"\n\"Mazda RX4\",21,6\n\"Mazda RX4 Wag\",21,6\n\"Datsun 710\",22.8,4\n",
	     {.header_line = 1,
	      .names = {kMade, "mpg", "cyl"},
	      .rows = {{"Mazda RX4", "21", "6"}, {"Mazda RX4 Wag", "21", "6"}, {"Datsun 710", "22.8", "4"}},
	      .named = {}}},
	    {"write_table_sep_comma_header_one_field_short",
	     "\"class\",\"origin\"\n\"Mazda RX4\",\"mid\",\"Japan\"\n\"Hornet 4 Drive\",\"mid\",\"USA\"\n\"Valiant\",\"full\",\"USA\"\n",
	     {.header_line = 1,
	      .names = {kMade, "class", "origin"},
	      .rows = {{"Mazda RX4", "mid", "Japan"}, {"Hornet 4 Drive", "mid", "USA"}, {"Valiant", "full", "USA"}},
	      .named = {}}},
	    {"na_first_row_under_a_header_of_row_names",
	     "nombre,edad,ciudad\nNA,NA,NA,NA\nr1,Ana,31,Madrid\nr2,Luis,45,Sevilla\nr3,Eva,22,Bilbao\n",
	     {.header_line = 1,
	      .names = {kMade, "nombre", "edad", "ciudad"},
	      .rows = {{"NA", "NA", "NA", "NA"}, {"r1", "Ana", "31", "Madrid"}, {"r2", "Luis", "45", "Sevilla"},
	               {"r3", "Eva", "22", "Bilbao"}},
	      .named = {}}},
	    {"write_csv_without_row_names",
	     "\"x\",\"y\"\n1,\"a\"\n2,\"b\"\nNA,\"c\"\n",
	     {.header_line = 1, .names = {"x", "y"}, .rows = {{"1", "a"}, {"2", "b"}, {"NA", "c"}}, .named = {}}},
	    {"index_column_of_a_data_frame_library",
	     ",a,b\n0,1.5,x\n1,2.5,y\n2,3.5,z\n",
	     {.header_line = 1,
	      .names = {kMade, "a", "b"},
	      .rows = {{"0", "1.5", "x"}, {"1", "2.5", "y"}, {"2", "3.5", "z"}},
	      .named = {}}},
	});
}

TEST(CsvExportShapes, SpreadsheetsSavedAsCsv) {
	// In the last case the byte order mark must not end up in the title's line count or values,
	// and no carriage return may stay on a name or on the last cell of a row: the amount is
	// "10.5".
	expect_written({
	    {"title_row_blank_row_and_notes_under_the_rows",
	     "Quarterly report,,,\n,,,\nRegion,Q1,Q2,Q3\nNorth,10,12,15\nSouth,8,9,11\n,,,\nNotes: figures in thousands,,,\n",
	     {.header_line = 3,
	      .names = {"Region", "Q1", "Q2", "Q3"},
	      .rows = {{"North", "10", "12", "15"}, {"South", "8", "9", "11"}},
	      .named = {1},
	      .may = {2},
	      .footers = {{6, {{}, {}, {}, {}}}, {7, {"Notes: figures in thousands", {}, {}, {}}}}}},
	    {"semicolon_title_and_empty_row",
	     "Informe de ventas;;\n;;\nProducto;Unidades;Importe\nA;10;25.5\nB;3;7.5\nC;8;1.5\n",
	     {.header_line = 3,
	      .names = {"Producto", "Unidades", "Importe"},
	      .rows = {{"A", "10", "25.5"}, {"B", "3", "7.5"}, {"C", "8", "1.5"}},
	      .named = {1},
	      .may = {2}}},
	    {"three_title_rows_as_wide_as_the_table",
	     "Company X,,,,\nBudget 2024,,,,\nPrepared by: finance,,,,\nItem,Jan,Feb,Mar,Total\nRent,1000,1000,1000,3000\n"
	     "Power,200,180,190,570\n",
	     {.header_line = 4,
	      .names = {"Item", "Jan", "Feb", "Mar", "Total"},
	      .rows = {{"Rent", "1000", "1000", "1000", "3000"}, {"Power", "200", "180", "190", "570"}},
	      .named = {1, 2, 3}}},
	    {"bom_crlf_title_and_blank_line",
	     "\xEF\xBB\xBFSales 2024\r\n\r\nDate,Region,Amount\r\n2024-01-01,North,10.5\r\n2024-01-02,South,7.5\r\n"
	     "2024-01-03,East,3.5\r\n",
	     {.header_line = 3,
	      .names = {"Date", "Region", "Amount"},
	      .rows = {{"2024-01-01", "North", "10.5"}, {"2024-01-02", "South", "7.5"}, {"2024-01-03", "East", "3.5"}},
	      .named = {1},
	      .may = {2}}},
	});
}

// The lines above the movements may be one field each or pairs split by the table's own delimiter.
// Two pairs of two fields stand over a table of four, so finding the delimiter in a line is not
// enough to make it the header.
TEST(CsvExportShapes, BankStatements) {
	expect_written({
	    {"five_account_lines_over_the_movements",
	     "Account: 12345678\nPeriod: 2024-01\nCurrency: EUR\nOwner: A. B.\nGenerated: 2024-02-01\n"
	     "date,amount,balance,text\n2024-01-02,-12.5,987.5,Coffee shop\n2024-01-05,1500.5,2488.1,Salary\n"
	     "2024-01-09,-40.2,2447.9,Groceries\n",
	     {.header_line = 6,
	      .names = {"date", "amount", "balance", "text"},
	      .rows = {{"2024-01-02", "-12.5", "987.5", "Coffee shop"}, {"2024-01-05", "1500.5", "2488.1", "Salary"},
	               {"2024-01-09", "-40.2", "2447.9", "Groceries"}},
	      .named = {1, 2, 3, 4, 5}}},
	    {"key_value_pairs_with_the_delimiter_and_a_blank_line",
	     "Kontonummer;12345678\nZeitraum;2024-01-01 - 2024-01-31\n\nBuchungstag;Betrag;Saldo;Verwendungszweck\n"
	     "2024-01-02;-12.5;987.5;Kaffee\n2024-01-05;1500.5;2488.1;Gehalt\n",
	     {.header_line = 4,
	      .names = {"Buchungstag", "Betrag", "Saldo", "Verwendungszweck"},
	      .rows = {{"2024-01-02", "-12.5", "987.5", "Kaffee"}, {"2024-01-05", "1500.5", "2488.1", "Gehalt"}},
	      .named = {1, 2},
	      .may = {3}}},
	    {"closing_balance_under_the_movements",
	     "date,amount,balance\n2024-01-02,-12.5,987.5\n2024-01-05,1500.5,2488.1\nClosing balance: 2488.1\n",
	     {.header_line = 1,
	      .names = {"date", "amount", "balance"},
	      .rows = {{"2024-01-02", "-12.5", "987.5"}, {"2024-01-05", "1500.5", "2488.1"}},
	      .named = {},
	      .footers = {{4, {"Closing balance: 2488.1", {}, {}}}}}},
	});
}

TEST(CsvExportShapes, InstrumentLogs) {
	expect_written({
	    {"instrument_lines_and_a_blank_over_the_readings",
	     "Instrument: XRD-200\nSerial: 00451\nOperator: J. Smith\nStart: 2024-03-01 10:00\n\ntime_s,temp_c,pressure_kpa\n"
	     "0,21.5,101.3\n1,21.7,101.2\n2,21.9,101.1\n",
	     {.header_line = 6,
	      .names = {"time_s", "temp_c", "pressure_kpa"},
	      .rows = {{"0", "21.5", "101.3"}, {"1", "21.7", "101.2"}, {"2", "21.9", "101.1"}},
	      .named = {1, 2, 3, 4},
	      .may = {5}}},
	    {"hash_remarks_over_a_tab_separated_log",
	     "# Logger v2.1\n# sample rate: 1 Hz\nt\tch1\tch2\n0.5\t1.2\t3.4\n1.5\t1.3\t3.5\n2.5\t1.1\t3.3\n",
	     {.header_line = 3,
	      .names = {"t", "ch1", "ch2"},
	      .rows = {{"0.5", "1.2", "3.4"}, {"1.5", "1.3", "3.5"}, {"2.5", "1.1", "3.3"}},
	      .named = {1, 2}}},
	    {"remarks_among_the_readings",
	     "time,value\n1,2.5\n# calibration\n2,2.7\n3,2.9\n# end of run\n",
	     {.header_line = 1, .names = {"time", "value"}, .rows = {{"1", "2.5"}, {"2", "2.7"}, {"3", "2.9"}}, .named = {3, 6}}},
	});
}

TEST(CsvExportShapes, VariantCallMetaLines) {
	// Ends in a line break so that the rows can be appended directly. The third meta line holds a
	// comma, which must not be taken for the delimiter of a table separated by tabs.
	const std::string head =
	    "##fileformat=VCFv4.2\n##source=caller\n##contig=<ID=1,length=248956422>\n#CHROM\tPOS\tID\tREF\tALT\n";
	const std::string rows = "1\t10177\trs367896724\tA\tAC\n1\t10352\trs555500075\tT\tTA\n";
	// Both cases share this truth, so the byte order mark and the CRLF line ends must change
	// neither the names, the cells nor the line numbers.
	const WrittenTruth truth{.header_line = 4,
	                         .names = {"#CHROM", "POS", "ID", "REF", "ALT"},
	                         .rows = {{"1", "10177", "rs367896724", "A", "AC"}, {"1", "10352", "rs555500075", "T", "TA"}},
	                         .named = {1, 2, 3}};
	std::string crlf;
	// Turns each line feed into CRLF and copies the other characters as they are. It relies on
	// head and rows holding no carriage return yet; one already there would be doubled. The joined
	// string is a temporary, which the range-for keeps alive until the loop ends.
	for (const char c : "\xEF\xBB\xBF" + head + rows) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
	expect_written({
	    {"meta_lines_over_a_hash_header", head + rows, truth},
	    {"meta_lines_over_a_hash_header_bom_crlf", crlf, truth},
	});
}

// Headers, remarks, row names and footers are mixed here, since each can be mistaken for another.
// "# clean" is a remark to be named, but "#id,val" is a header, as wide as its rows. With row
// names, a header of two fields stands over rows of three, and the source line below fills three
// cells.
TEST(CsvExportShapes, FilesThatLostAHeaderARowOrALine) {
	// One record of six fields spread over three lines of the file. The line breaks inside quotes
	// belong to the values, and the CRLF must not be reduced to a line feed. The last of these
	// lines starts with a hash, yet it is still inside a quoted value and so is no remark; the
	// hashes in "x#y" and "a # b" are plain text too.
	const std::string quoted_breaks = "3|95|x#y|\"l1\r\nl2\"|\"end\n#\"|a # b\n";
	const WrittenTruth breaks{.header_line = 1,
	                          .names = {"c0", "c1", "c2", "c3", "c4", "c5"},
	                          .rows = {{"3", "95", "x#y", "l1\r\nl2", "end\n#", "a # b"}},
	                          .named = {}};
	WrittenTruth breaks_remarked = breaks;
	breaks_remarked.named = {2};
	// In the last case "Eva,22" has two values under three names: the row is kept with an empty
	// third cell and counted in padded, and its line is not among those named.
	expect_written({
	    {"title_and_hash_remark_over_the_header",
	     "Title\n# clean\nid,neighbor_id,name,population\n1,2,a,100\n2,1,b,200\n",
	     {.header_line = 3,
	      .names = {"id", "neighbor_id", "name", "population"},
	      .rows = {{"1", "2", "a", "100"}, {"2", "1", "b", "200"}},
	      .named = {1, 2}}},
	    {"footer_under_row_names",
	     "name,city\n1,Ann,Paris\n2,Bob,Rome\nSource: a survey\n",
	     {.header_line = 1,
	      .names = {kMade, "name", "city"},
	      .rows = {{"1", "Ann", "Paris"}, {"2", "Bob", "Rome"}},
	      .named = {},
	      .footers = {{4, {"Source: a survey", {}, {}}}}}},
	    {"title_over_a_hash_header",
	     "Table 3: sales\n#id,val\n1,2\n3,4\n",
	     {.header_line = 2, .names = {"#id", "val"}, .rows = {{"1", "2"}, {"3", "4"}}, .named = {1}}},
	    {"pipe_header_remark_row_names_and_source",
	     "\"c1\"|\"c2\"\n# remark on the data\n\"39\"|\"15.72\"|\"79.78\"\nSource: office of statistics\n",
	     {.header_line = 1,
	      .names = {kMade, "c1", "c2"},
	      .rows = {{"39", "15.72", "79.78"}},
	      .named = {2},
	      .footers = {{4, {"Source: office of statistics", {}, {}}}}}},
	    {"quoted_crlf_and_hash_values_under_a_remark", "c0|c1|c2|c3|c4|c5\n# r\n" + quoted_breaks, breaks_remarked},
	    {"quoted_crlf_and_hash_values_without_the_remark", "c0|c1|c2|c3|c4|c5\n" + quoted_breaks, breaks},
	    {"short_row_padded",
	     "nombre,edad,ciudad\nAna,31,Madrid\nEva,22\nLuis,45,Sevilla\n",
	     {.header_line = 1,
	      .names = {"nombre", "edad", "ciudad"},
	      .rows = {{"Ana", "31", "Madrid"}, {"Eva", "22", {}}, {"Luis", "45", "Sevilla"}},
	      .named = {},
	      .padded = 1}},
	});
}

} // namespace
} // namespace murvanto::data
