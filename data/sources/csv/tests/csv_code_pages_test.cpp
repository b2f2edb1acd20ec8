// CSV files in an 8-bit code page: the Windows code page of Western Europe
// opens with its letters, the Mac's (whose letters sit at 0x80-0x9F where the
// Windows one has quotes, dashes and a few capitals) is refused rather than
// shown with wrong letters.
#include <gtest/gtest.h>

#include <random>

#include "data/reads/page.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(CsvCodePages, TheMacCodePageIsRefusedAndTheWindowsOneOpens) {
	struct Case {
		const char* label;
		std::string bytes;
		// Empty: refused with the not-UTF-8 sentence. Otherwise the text
		// cells of the first row.
		std::vector<Json> first_row;
	};
	const Case cases[] = {
	    // The Mac's ë, é and å read as ‘, Ž and Œ: Chlo‘ Sevigny, Lauren VŽlez, Alexander SkarsgŒrd.
	    {"names in the Mac's code page",
	     "Performer,Score\nChlo\x91 Sevigny,1.4\nLauren V\x8elez,0.0\nAlexander Skarsg\x8crd,2.0\n", {}},
	    // é after a small letter, á as the dagger ‡ inside a word.
	    {"Spanish in the Mac's code page", "name,city\nJos\x8e,M\x87laga\nAna,C\x87" "diz\n", {}},
	    // ü as a capital Ÿ inside words, ö as š.
	    {"German in the Mac's code page", "name;stadt\nJ\x9frgen;K\x9aln\nM\x9fller;M\x9fnchen\n", {}},
	    // ã as ‹ between letters.
	    {"Portuguese in the Mac's code page", "cidade;estado\nS\x8bo Paulo;Guimar\x8b" "es\n", {}},
	    // É as the florin sign before a word, é as Ž at the end of one.
	    {"French in the Mac's code page", "nom;lieu\n\x83" "cole;caf\x8e\n", {}},
	    // ô as the trade mark inside a word, í as an apostrophe.
	    {"a trade mark inside a word", "a;b\nr\x99le;Mar\x92" "a\n", {}},

	    {"smart quotes", "id;texto\r\n1;\x93Hola\x94, dijo \x91" "ella\x92\r\n",
	     {"\u201cHola\u201d, dijo \u2018ella\u2019"}},
	    {"an apostrophe inside words", "id;text\n1;the women\x92s team\n2;l\x92\xe9t\xe9\n", {"the women\u2019s team"}},
	    {"oe joined, at the start of a word and inside one", "id;texte\n1;\x9cuvre du c\x9cur\n",
	     {"\u0153uvre du c\u0153ur"}},
	    {"the capital OE at the start of a word and among capitals", "id;texte\n1;\x8cuvre C\x8cUR\n",
	     {"\u0152uvre C\u0152UR"}},
	    {"no-break spaces", "id;texte\n1;12\xa0" "000\xa0\x80 \xab\xa0oui\xa0\xbb\n",
	     {"12\u00a0000\u00a0\u20ac \u00ab\u00a0oui\u00a0\u00bb"}},
	    {"an a with grave inside a word", "id;texte\n1;d\xe9j\xe0-vu l\xe0-bas\n", {"d\u00e9j\u00e0-vu l\u00e0-bas"}},
	    {"em and en dashes between spaces", "id;texte\n1;oui \x97 non \x96 peut-\xeatre\n",
	     {"oui \u2014 non \u2013 peut-\u00eatre"}},
	    {"an ellipsis after a word", "id;texte\n1;attendez\x85 et voil\xe0\n", {"attendez\u2026 et voil\u00e0"}},
	    {"the euro before and after digits", "id;precio\n1;\x80" "12 o 12\x80 o 12 \x80\n",
	     {"\u20ac12 o 12\u20ac o 12 \u20ac"}},
	    // German quotes close with the sign that opens English ones.
	    {"German quotes", "id;text\n1;\x84Wort\x93 und \x82so\x91\n", {"\u201eWort\u201c und \u201aso\u2018"}},
	    {"letters of Central European names", "id;name\n1;\x8akoda Ko\x9aice \x8ei\x9e" "ek\n",
	     {"\u0160koda Ko\u0161ice \u017di\u017eek"}},
	    {"a trade mark after a word", "id;name\n1;Acme\x99 Corp\n", {"Acme\u2122 Corp"}},
	    // A dash closed up to words is a style; the Mac's ñ and ó read the
	    // same, so a file whose only such bytes are these is read this way.
	    {"only a closed dash", "id;text\n1;he said\x97" "and left\n", {"he said\u2014and left"}},
	    {"a closed dash and an apostrophe inside words", "id;text\n1;don\x92t\x97" "and left\n",
	     {"don\u2019t\u2014and left"}},
	    // A dash closed up to words beside others between spaces: a style.
	    {"a closed dash among spaced signs", "id;text\n1;he said\x97" "and left \x96 twice\n",
	     {"he said\u2014and left \u2013 twice"}},
	    // One slip (an opening quote for an apostrophe) among many well placed signs.
	    {"one misplaced sign among many",
	     "id;text\n1;\x93one\x94 \x93two\x94 \x93three\x94 \x93" "four\x94 \x93" "five\x94\n2;don\x91t\n",
	     {"\u201cone\u201d \u201ctwo\u201d \u201cthree\u201d \u201c" "four\u201d \u201c" "five\u201d"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto opened = testing::open_sample(dir / "data.csv", dir / "storage");
		if (c.first_row.empty()) {
			ASSERT_FALSE(opened) << testing::read_file(dir / "data.csv");
			EXPECT_EQ(opened.error().text(), kNotUtf8);
			continue;
		}
		ASSERT_TRUE(opened) << opened.error().text();
		ASSERT_FALSE(opened->cells.empty());
		const std::vector<Json> text(opened->cells.front().begin() + 1, opened->cells.front().end());
		EXPECT_EQ(text, c.first_row);
	}
}

// Whichever step finds the bytes that are not text, the open says so in the
// program's own language, as its other sentences (the page shows them in
// English where asked).
TEST(CsvCodePages, TextThatIsNotUtf8IsRefusedInTheProgramsLanguage) {
	const std::pair<const char*, std::string> cases[] = {
	    {"the Mac's code page", "name,city\nJos\x8e,M\x87laga\n"},
	    {"a byte the Windows code page has no letter for", "id,name\n1,a\x81" "b\n"},
	    {"a UTF-16 file with an unpaired surrogate", std::string("\xff\xfe" "a\0,\0b\0\n\0" "1\0,\0\x00\xd8\n\0", 18)},
	};
	for (const auto& [label, bytes] : cases) {
		SCOPED_TRACE(label);
		TempDir dir;
		write_file(dir / "data.csv", bytes);
		auto opened = testing::open_sample(dir / "data.csv", dir / "storage");
		ASSERT_FALSE(opened);
		EXPECT_EQ(opened.error().text(), "El archivo no es texto UTF-8; guárdalo como UTF-8 y vuelve a abrirlo");
	}
}

// Bytes whose Windows reading is a sign between letters, told from the Mac's
// letters by both readings: a sign that joins letters as the okina or a
// bullet does (Hawai‘i, red•green) opens, a sign that closes a word with
// no quote open before it (Chlo‘) or a capital inside a small word
// (SkarsgŒrd) is a Mac letter.
TEST(CsvCodePages, SignsBetweenLettersAreJudgedByBothReadings) {
	struct Case {
		const char* label;
		std::string bytes;
		// Empty: refused with the not-UTF-8 sentence. Otherwise the first row.
		std::vector<Json> first_row;
	};
	const Case cases[] = {
	    {"the okina written as an opening quote", "a,b\r\nHawai\x91i,Honolulu\r\n", {"Hawai\u2018i", "Honolulu"}},
	    {"the okina after a capital", "island,county\r\nO\x91" "ahu,Honolulu\r\n", {"O\u2018ahu", "Honolulu"}},
	    {"an opening quote for an apostrophe before a capital", "name,team\r\nShaquille O\x91Neal,Lakers\r\n",
	     {"Shaquille O\u2018Neal", "Lakers"}},
	    {"a trade mark closed up to the next word", "product,maker\r\nAcme\x99Pro,Acme\r\n", {"Acme\u2122Pro", "Acme"}},
	    {"a bullet between words", "colours,note\r\nred\x95green,two\r\n", {"red\u2022green", "two"}},
	    {"quotes closed up to the next word", "answer,who\r\n\x93Yes\x94said,Ann\r\n", {"\u201cYes\u201dsaid", "Ann"}},
	    // Irish writes h, n or t before a capital vowel.
	    {"an Irish prefix before a capital", "ainm,tir\r\nna h\xc9ireann,i n\xc9irinn\r\n",
	     {"na h\u00c9ireann", "i n\u00c9irinn"}},
	    // Three accented letters in a row in a word of plain ones, and one
	    // before a closed dash: letters of this code page, not another script.
	    {"three accented letters in a word", "palabra,lengua\r\n\xf1\xe1\xf1" "ara,gallego\r\n",
	     {"\u00f1\u00e1\u00f1" "ara", "gallego"}},
	    {"an accented letter before a closed dash", "texto,lengua\r\narruc\xe7\xe1\x97zel\xe1vamos,pt\r\n",
	     {"arruc\u00e7\u00e1\u2014zel\u00e1vamos", "pt"}},
	    {"a closed dash before a word of one vowel", "text,n\r\nit was\x97" "a mistake,one\r\n",
	     {"it was\u2014a mistake", "one"}},
	    // The Mac's ë, å and é: an opening quote closing a word, a capital
	    // after a small letter, a capital before one inside a word.
	    {"the Mac's e with diaeresis ending a word", "performer,role\r\nChlo\x91 Sevigny,lead\r\n", {}},
	    {"the Mac's a with ring inside a word", "performer,role\r\nAlexander Skarsg\x8crd,lead\r\n", {}},
	    {"the Mac's e with acute inside a word", "performer,role\r\nLauren V\x8elez,lead\r\n", {}},
	    // The Mac's ó before the last letter of a word reads as a closed dash.
	    {"the Mac's o with acute before a last consonant", "ciudad,pais\r\nAsunci\x97n,Paraguay\r\n", {}},
	    // The Mac's own quotes and apostrophe read as capitals after small letters.
	    {"the Mac's apostrophe", "text,n\r\nit\xd5s the Smiths\xd5 house,one\r\n", {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto opened = testing::open_sample(dir / "data.csv", dir / "storage");
		if (c.first_row.empty()) {
			EXPECT_FALSE(opened) << "opened";
			if (!opened) {
				EXPECT_EQ(opened.error().text(), kNotUtf8);
			}
		} else if (!opened) {
			ADD_FAILURE() << opened.error().text();
		} else {
			ASSERT_FALSE(opened->cells.empty());
			EXPECT_EQ(opened->cells.front(), c.first_row);
		}
	}
}

// Words and signs of four languages, each written in the Windows code page.
struct Language {
	std::vector<std::string> words;
	std::string open_quote, close_quote;
};

const Language kLanguages[] = {
    {{"caf\xe9", "\xe9t\xe9", "c\x9cur", "\x9cuvre", "l\x92" "ann\xe9" "e", "d\x92" "abord", "fran\xe7" "ais", "na\xefve",
      "o\xf9", "\xe0", "l\xe0-bas", "p\xe8re", "for\xeat", "No\xebl", "\xc9" "cole", "s\x9cur", "qu\x92il", "maison",
      "r\xe9sum\xe9", "\xe7" "a", "\x8cuvre", "C\x8cUR"},
     "\xab\xa0", "\xa0\xbb"},
    {{"Espa\xf1" "a", "ma\xf1" "ana", "informaci\xf3n", "M\xe1laga", "C\xe1" "diz", "pa\xeds", "\xe1rbol", "pingu\xfcino",
      "\xbfqu\xe9", "\xa1" "s\xed", "Le\xf3n", "a\xf1o", "ni\xf1o", "tambi\xe9n", "calle", "\xdaltimo"},
     "\xab", "\xbb"},
    {{"Gr\xf6\xdf" "e", "M\xfcnchen", "K\xf6ln", "\xfc" "ber", "Stra\xdf" "e", "\xc4pfel", "sch\xf6n", "M\xe4" "dchen",
      "\xd6sterreich", "\xdc" "bung", "hei\xdf", "Haus", "w\xe4hrend", "f\xfcr"},
     "\x84", "\x93"},
    {{"women\x92s", "don\x92t", "it\x92s", "caf\xe9", "na\xefve", "r\xe9sum\xe9", "house", "street", "the", "Smith\x92s",
      "weren\x92t", "market", "price"},
     "\x93", "\x94"},
};

// A field of words with the signs around them a writer in that language
// puts: quotes, dashes and ellipses between spaces (a dash closed up to
// words too), amounts in euros,
// no-break spaces; never the delimiter, a comma (which the sniffer may take
// for it) or an ASCII quote.
std::string generated_field(std::mt19937& rng, const Language& language) {
	auto word = [&] { return language.words[rng() % language.words.size()]; };
	std::string out = word();
	const int length = 1 + static_cast<int>(rng() % 7);
	for (int i = 0; i < length; ++i) {
		switch (rng() % 11) {
		case 0: out += " " + language.open_quote + word() + language.close_quote; break;
		case 1: out += " \x97 " + word(); break;
		case 2: out += " \x96 " + word(); break;
		case 3: out += "\x85 " + word(); break;
		case 4: out += " " + std::to_string(rng() % 1000) + (rng() % 2 ? "\xa0\x80" : "\x80"); break;
		case 5: out += " \x80" + std::to_string(rng() % 100); break;
		case 6: out += " \x91" + word() + "\x92"; break;
		case 7: out += "\x97" + word(); break;
		default: out += " " + word(); break;
		}
	}
	return out;
}

// Every row of an opened file, its cells as JSON.
Result<std::vector<std::vector<Json>>> all_rows(const fs::path& source, const fs::path& storage) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(source.string(), std::nullopt, storage));
	PageRequest request;
	request.dataset_id = store->info().id;
	for (const auto& column : store->info().columns) request.columns.push_back(column.id);
	request.limit = 10000;
	MV_ASSIGN_OR_RETURN(Page page, store->query_page(request));
	std::vector<std::vector<Json>> rows;
	for (const auto& row : page.rows) {
		std::vector<Json> cells;
		for (const auto& id : request.columns) cells.push_back(row.values.at(id));
		rows.push_back(std::move(cells));
	}
	return rows;
}

// Values made of letters beyond ASCII alone, as a file lists the letters a
// Nordic language or German adds to the Latin alphabet: the Windows code
// page's where they are all of one such alphabet (the Mac reads æøå as Ê¯Â,
// no text), and refused where, as the words of the Cyrillic and Greek code
// pages read here, they mix the letters of several, or are accented vowels.
TEST(CsvCodePages, ALanguagesOwnLettersAloneOpen) {
	struct Case {
		const char* label;
		std::string bytes;
		// Empty: refused with the not-UTF-8 sentence. Otherwise every row.
		std::vector<std::vector<Json>> rows;
	};
	const Case cases[] = {
	    {"Danish letters below a row of numbers", "a,b,c\n1,2,3\n4,5,\xe6\xf8\xe5\n", {{1, 2, "3"}, {4, 5, "\u00e6\u00f8\u00e5"}}},
	    {"Danish letters alone", "id,c\n1,\xe6\xf8\xe5\n", {{1, "\u00e6\u00f8\u00e5"}}},
	    {"Danish capitals", "id,c\n1,\xc6\xd8\xc5\n2,\xc6\xf8\xe5\n", {{1, "\u00c6\u00d8\u00c5"}, {2, "\u00c6\u00f8\u00e5"}}},
	    {"Swedish letters in a name and in values", "id;bokst\xe4ver\n1;\xe5\xe4\xf6\n2;\xc5\xc4\xd6\n",
	     {{1, "\u00e5\u00e4\u00f6"}, {2, "\u00c5\u00c4\u00d6"}}},
	    {"German letters", "id,z\n1,\xe4\xf6\xfc\xdf\n", {{1, "\u00e4\u00f6\u00fc\u00df"}}},
	    {"Icelandic letters", "id,stafir\n1,\xd0\xde\xc6\xd6\n", {{1, "\u00d0\u00de\u00c6\u00d6"}}},
	    // Letters of two alphabets (Danish ø, German ü), or a capital after
	    // a small letter, are no language's list.
	    {"letters of two alphabets", "id,c\n1,\xf8\xfc\xe5\n", {}},
	    {"a capital after a small letter", "id,c\n1,\xe6\xd8\xe5\n", {}},
	    // Accented vowels alone are what Greek reads as here (και as êáé).
	    {"accented vowels alone", "id,c\n1,\xe1\xe9\xed\xf3\xfa\n", {}},
	    {"a Greek word alone", "id,c\n1,\xea\xe1\xe9\n", {}},
	    // Russian in the Cyrillic code page: как дела, она и он, Москва, Санкт-Петербург.
	    {"Russian words", "id,c\n1,\xea\xe0\xea \xe4\xe5\xeb\xe0\n", {}},
	    {"short Russian words", "id,c\n1,\xee\xed\xe0 \xe8 \xee\xed\n", {}},
	    {"Russian cities", "id,a,b\n1,\xcc\xee\xf1\xea\xe2\xe0,\xd1\xe0\xed\xea\xf2-\xcf\xe5\xf2\xe5\xf0\xe1\xf3\xf0\xe3\n", {}},
	    // Greek in its code page: και στην Αθήνα, Θεσσαλονίκη.
	    {"Greek words", "id,c\n1,\xea\xe1\xe9 \xf3\xf4\xe7\xed \xc1\xe8\xde\xed\xe1\n", {}},
	    {"a Greek city", "id,c\n1,\xc8\xe5\xf3\xf3\xe1\xeb\xef\xed\xdf\xea\xe7\n", {}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto rows = all_rows(dir / "data.csv", dir / "storage");
		if (c.rows.empty()) {
			EXPECT_FALSE(rows) << "opened";
			if (!rows) {
				EXPECT_EQ(rows.error().text(), kNotUtf8);
			}
		} else if (!rows) {
			ADD_FAILURE() << rows.error().text();
		} else {
			EXPECT_EQ(*rows, c.rows);
		}
	}
}

TEST(CsvCodePages, GeneratedWindowsTextOpensWithTheLettersPythonReads) {
	std::mt19937 rng(58);
	TempDir dir;
	constexpr int kFiles = 80;
	for (int file = 0; file < kFiles; ++file) {
		const Language& language = kLanguages[file % std::size(kLanguages)];
		std::string bytes = "id;texto;nota\r\n";
		const int rows = 2 + static_cast<int>(rng() % 30);
		for (int row = 0; row < rows; ++row) {
			bytes += std::to_string(row) + ";" + generated_field(rng, language) + ";" + generated_field(rng, language) +
			         (file % 2 ? "\r\n" : "\n");
		}
		write_file(dir / ("f" + std::to_string(file) + ".csv"), bytes);
	}
	// Python's own decoding of the code page is the reference.
	const fs::path reference = dir / "reference.json";
	std::string log;
	ASSERT_TRUE(testing::run_python("import json\n"
	                                "folder = " + testing::py_path(dir.path()) + "\n"
	                                "out = []\n"
	                                "for i in range(" + std::to_string(kFiles) + "):\n"
	                                "    text = open(f'{folder}/f{i}.csv', 'rb').read().decode('cp1252')\n"
	                                "    lines = text.replace('\\r\\n', '\\n').split('\\n')[1:-1]\n"
	                                "    out.append([[int(f[0]), f[1], f[2]] for f in (l.split(';') for l in lines)])\n"
	                                "json.dump(out, open(" + testing::py_path(reference) + ", 'w'))\n",
	                                &log))
	    << log;
	auto expected = parse_json_strict(testing::read_file(reference));
	ASSERT_TRUE(expected) << expected.error().text();
	for (int file = 0; file < kFiles; ++file) {
		SCOPED_TRACE("file " + std::to_string(file));
		const fs::path path = dir / ("f" + std::to_string(file) + ".csv");
		auto rows = all_rows(path, dir / ("storage" + std::to_string(file)));
		ASSERT_TRUE(rows) << rows.error().text() << "\n" << testing::read_file(path);
		std::vector<std::vector<Json>> want;
		for (const auto& row : (*expected)[file]) want.emplace_back(row.begin(), row.end());
		EXPECT_EQ(*rows, want);
	}
}

} // namespace
} // namespace murvanto::data
