// Real words of Western European languages, from the word lists of the
// system's dictionaries, written into small CSV files once in the Windows
// code page and once in the Mac's: every Windows file opens with the letters
// python reads in it, and the Mac files are refused but for those whose
// every byte the Windows reading places as well as the Mac one.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <set>

#include "data/reads/page.hpp"
#include "data/sources/csv/text_encoding.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The share of the Mac files refused, in percent, at least: of files of
// words and names alone, and of files of prose with its quotes, dashes and
// amounts; of files of 2 to 9 rows, and of files of one row, which hold
// fewer letters to tell the code pages by. The README states the same
// figures.
constexpr int kWordsRefusedPercent = 97;
constexpr int kProseRefusedPercent = 99;
constexpr int kOneRowWordsRefusedPercent = 80;
constexpr int kOneRowProseRefusedPercent = 92;

// What the Mac files that open may hold: letters whose bytes the Windows
// code page reads as signs or letters that stand where they stand as well
// (í ’ anywhere; ó — and ñ – but before a word's last consonant; ï •; ë ‘
// inside a word; ö š, ú œ, û ž; á ‡ at a word's end; ä Š, å Œ, é Ž and the
// capitals Ö … and Ñ „ at its start; · á; à ˆ between hyphens, face-à-main;
// ø ¿ starting a word), and the Mac's own signs where
// the Windows reading gives a capital that may stand there (’ Õ in O’Neill,
// ‘ Ô in O‘Neal,
// – Ð, — Ñ and € Û beside digits or capitals, ™ ª after a word, … É after a
// capital, the no-break space Ê).
const std::set<std::string> kUntold = {"í", "ó", "ñ", "ï", "ë", "ö", "ú", "û", "á", "ä", "å", "é", "Ö", "Ñ",
                                       "·", "à", "ø", "’", "‘", "–", "—", "€", "™", "…", "\u00a0"};

// Writes `files_per_list` files for each word list in both code pages and a
// reference: for each file its list, whether it is prose, its rows as the
// Windows code page reads them, and the letters and signs beyond ASCII it
// holds. Each file has `fewest_rows` to `most_rows` rows.
std::string generator_script(const fs::path& folder, int seed, int files_per_list, int fewest_rows, int most_rows) {
	return R"(import json, os, random, sys
folder, seed, per_list = )" + testing::py_path(folder) + ", " + std::to_string(seed) + ", " +
	       std::to_string(files_per_list) + R"(
fewest_rows, most_rows = )" + std::to_string(fewest_rows) + ", " + std::to_string(most_rows) + R"(
# (word list, its encoding, the quotes its writers use)
LISTS = [('american-english', 'utf-8', 'en'), ('british-english', 'utf-8', 'en'), ('french', 'utf-8', 'fr'),
         ('ngerman', 'utf-8', 'de'), ('spanish', 'utf-8', 'es'), ('catalan', 'utf-8', 'es'),
         ('galician-minimos', 'utf-8', 'es'), ('portuguese', 'utf-8', 'pt'), ('brazilian', 'utf-8', 'pt'),
         ('italian', 'utf-8', 'it'), ('dutch', 'utf-8', 'nl'), ('swedish', 'latin-1', 'sv'),
         ('danish', 'utf-8', 'da'), ('bokmaal', 'latin-1', 'da'), ('faroese', 'utf-8', 'da'),
         ('irish', 'utf-8', 'en')]
QUOTES = {'en': [('\u201c', '\u201d'), ('\u2018', '\u2019')],
          'fr': [('\u00ab\u00a0', '\u00a0\u00bb'), ('\u201c', '\u201d')],
          'de': [('\u201e', '\u201c'), ('\u201a', '\u2018'), ('\u00bb', '\u00ab')],
          'es': [('\u00ab', '\u00bb'), ('\u201c', '\u201d')], 'pt': [('\u201c', '\u201d'), ('\u00ab', '\u00bb')],
          'it': [('\u00ab', '\u00bb'), ('\u201c', '\u201d')], 'nl': [('\u201c', '\u201d'), ('\u2018', '\u2019')],
          'sv': [('\u201d', '\u201d'), ('\u00bb', '\u00bb')], 'da': [('\u00bb', '\u00ab'), ('\u201e', '\u201c')]}
# Names as data writes them: the Hawaiian okina as an opening quote, the
# apostrophe of Irish and Italian names.
NAMES = ['Hawai\u2018i', 'O\u2018ahu', 'Shaquille O\u2018Neal', 'Moloka\u2018i', 'Ka\u2018ena Point', 'Kaua\u2018i',
         'Conan O\u2019Brien', 'D\u2019Angelo', 'L\u2019Or\u00e9al', 'Eugene O\u2019Neill', 'Chlo\u00eb Grace',
         'Fran\u00e7ois', 'Bj\u00f6rk', 'S\u00e3o Paulo', 'M\u00e1laga', 'Ren\u00e9e']
missing = [name for name, _, _ in LISTS if not os.path.exists('/usr/share/dict/' + name)]
if missing:
    sys.exit('word lists missing (scripts/debian-packages.txt installs them): ' + ' '.join(missing))

def both(text):
    try:
        text.encode('cp1252'); text.encode('mac_roman')
        return True
    except UnicodeEncodeError:
        return False

rng = random.Random(seed)
def pick(words):
    while True:
        word = rng.choice(words).replace("'", '\u2019')
        if both(word) and not any(c in word for c in ';,"'):
            return word

def words_field(words):
    out = [pick(words) for _ in range(rng.randrange(1, 4))]
    if rng.randrange(4) == 0:
        out.append(rng.choice(NAMES))
    return ' '.join(out)

def prose_field(words, quotes):
    out = [pick(words)]
    for _ in range(rng.randrange(1, 7)):
        word = pick(words)
        last = out[-1]
        joinable = len(last) > 1 and last[-1].isalpha()
        kind = rng.randrange(13)
        if kind == 0:
            opening, closing = rng.choice(quotes)
            out.append(opening + word + closing)
        elif kind == 1:
            out.append(rng.choice(['\u2013 ', '\u2014 ']) + word)
        elif kind == 2 and joinable and len(word) > 1:
            out[-1] += '\u2014' + word
        elif kind == 3 and joinable:
            out[-1] += '\u2026'
            out.append(word)
        elif kind == 4:
            out.append(str(rng.randrange(1000)) + rng.choice(['\u00a0\u20ac', ' \u20ac', '\u20ac']))
        elif kind == 5:
            out.append('\u20ac' + str(rng.randrange(100)))
        elif kind == 6:
            out.append(rng.choice(NAMES))
        elif kind == 7 and joinable:
            out[-1] += '\u2122'
        elif kind == 8:
            out.append(str(rng.randrange(1900, 2000)) + '\u2013' + str(rng.randrange(2000, 2030)))
        else:
            out.append(word)
    return ' '.join(out)

reference = []
for name, encoding, style in LISTS:
    with open('/usr/share/dict/' + name, encoding=encoding) as f:
        words = [w for w in f.read().split('\n') if w]
    for k in range(per_list):
        prose = k % 2 == 1
        while True:
            rows = []
            for row in range(rng.randrange(fewest_rows, most_rows + 1)):
                text = prose_field(words, QUOTES[style]) if prose else words_field(words)
                rows.append([row, pick(words), text])
            body = 'id;name;text\r\n' + ''.join(f'{r[0]};{r[1]};{r[2]}\r\n' for r in rows)
            if any(ord(c) > 127 for c in body):
                break
        i = len(reference)
        windows = body.encode('cp1252')
        assert windows.decode('cp1252') == body
        open(f'{folder}/w{i}.csv', 'wb').write(windows)
        open(f'{folder}/m{i}.csv', 'wb').write(body.encode('mac_roman'))
        open(f'{folder}/u{i}.csv', 'wb').write(body.encode('utf-8'))
        reference.append({'list': name, 'prose': prose, 'rows': rows,
                          'chars': sorted(set(c for c in body if ord(c) > 127))})
json.dump(reference, open(folder + '/reference.json', 'w'))
)";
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

constexpr int kLists = 16;
constexpr int kFilesPerList = 40;

// The Mac files refused, of words and of prose.
struct Refused {
	int words = 0;
	int prose = 0;
};

// The share is measured on many files through the step of the open that
// rewrites a file that is not UTF-8 (a millisecond each), and the first file
// of each word list goes through the whole open as well, Windows and Mac,
// to the same answer.
Refused check_series(int seed, int fewest_rows, int most_rows) {
	TempDir dir;
	std::string log;
	Refused refused;
	EXPECT_TRUE(testing::run_python(generator_script(dir.path(), seed, kFilesPerList, fewest_rows, most_rows), &log))
	    << log;
	auto reference = parse_json_strict(testing::read_file(dir / "reference.json"));
	EXPECT_TRUE(reference) << reference.error().text();
	if (!reference) return refused;
	EXPECT_EQ(reference->size(), static_cast<std::size_t>(kLists * kFilesPerList));

	for (std::size_t i = 0; i < reference->size(); ++i) {
		const Json& file = (*reference)[i];
		const std::string label = file["list"].get<std::string>() + (file["prose"].get<bool>() ? " prose" : " words");
		SCOPED_TRACE(label + ", file " + std::to_string(i));
		const std::string n = std::to_string(i);
		const fs::path windows = dir / ("w" + n + ".csv");
		const fs::path mac = dir / ("m" + n + ".csv");

		// The Windows file: its UTF-8 copy holds the letters python reads.
		auto copy = rewrite_as_utf8(windows.string(), dir / "copies");
		if (!copy) {
			ADD_FAILURE() << "refused: " << copy.error().text() << "\n" << testing::read_file(windows);
		} else {
			EXPECT_EQ(testing::read_file(copy->engine_path()), testing::read_file(dir / ("u" + n + ".csv")));
		}
		auto mac_copy = rewrite_as_utf8(mac.string(), dir / "copies");
		if (!mac_copy) {
			EXPECT_EQ(mac_copy.error().text(), kNotUtf8);
			++(file["prose"].get<bool>() ? refused.prose : refused.words);
		} else {
			// Read with wrong letters: only where the rule cannot tell.
			for (const auto& c : file["chars"]) {
				EXPECT_TRUE(kUntold.contains(c.get<std::string>()))
				    << "the Mac file opens though it holds " << c.get<std::string>() << "\n"
				    << testing::read_file(dir / ("u" + n + ".csv"));
			}
		}

		// Through the whole open: a file of words from one list, of prose
		// from the next.
		if (i % kFilesPerList != (i / kFilesPerList) % 2) continue;
		auto rows = all_rows(windows, dir / ("ws" + n));
		if (!rows) {
			ADD_FAILURE() << "refused: " << rows.error().text() << "\n" << testing::read_file(windows);
		} else {
			std::vector<std::vector<Json>> want;
			for (const auto& row : file["rows"]) want.emplace_back(row.begin(), row.end());
			EXPECT_EQ(*rows, want);
		}
		auto opened = DataStore::open(mac.string(), std::nullopt, dir / ("ms" + n));
		EXPECT_EQ(opened.has_value(), mac_copy.has_value());
		if (!opened) {
			EXPECT_EQ(opened.error().text(), kNotUtf8);
		}
	}
	const int of_kind = kLists * kFilesPerList / 2;
	std::cout << refused.words + refused.prose << " of " << 2 * of_kind << " Mac files refused: " << refused.words
	          << " of " << of_kind << " of words, " << refused.prose << " of " << of_kind << " of prose\n";
	return refused;
}

constexpr int kOfKind = kLists * kFilesPerList / 2;

TEST(CsvCodePages, RealWordsOpenInTheWindowsCodePageAndTheMacOnesAreRefused) {
	const Refused refused = check_series(2026, 2, 9);
	EXPECT_GE(refused.words * 100, kWordsRefusedPercent * kOfKind);
	EXPECT_GE(refused.prose * 100, kProseRefusedPercent * kOfKind);
}

// A file of one row holds fewer letters that only one of the readings
// places: more of the Mac ones open with wrong letters.
TEST(CsvCodePages, OneRowOfRealWordsIsToldByFewerLetters) {
	const Refused refused = check_series(2027, 1, 1);
	EXPECT_GE(refused.words * 100, kOneRowWordsRefusedPercent * kOfKind);
	EXPECT_GE(refused.prose * 100, kOneRowProseRefusedPercent * kOfKind);
}

} // namespace
} // namespace murvanto::data
