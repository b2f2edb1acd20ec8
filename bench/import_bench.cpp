// Opening a workbook sheet and an SPSS file, next to python3-openpyxl's
// read-only mode reading the same sheet and pspp-convert turning the same
// .sav into CSV. Each side runs in its own child process, timed from fork to
// exit, with that child's peak resident memory. The SPSS import runs at two
// sizes to show its memory does not grow with the file.
// Fixtures are generated once under $TMPDIR/murvanto-import-bench.
// Run by hand on a quiet machine: build/bench/murvanto_import_bench [xlsx_rows] [sav_rows]
// or build/bench/murvanto_import_bench hostile (workbooks built to exhaust memory).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "data/store/store.hpp"

namespace fs = std::filesystem;
namespace data = murvanto::data;

namespace {

struct Run {
	double seconds = 0;
	double cpu_seconds = 0; // user + system, steadier than wall time on a busy machine
	double peak_mb = 0;
	bool ok = false;
};

Run in_child(const std::function<int()>& body) {
	const auto start = std::chrono::steady_clock::now();
	const pid_t pid = ::fork();
	if (pid == 0) std::_Exit(body());
	int status = 0;
	struct rusage usage {};
	::wait4(pid, &status, 0, &usage);
	Run run;
	run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
	run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
	                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
	run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	return run;
}

Run command(const std::string& line) {
	return in_child([&] { return ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr)) == 0 ? 0 : 127; });
}

Run open_store(const fs::path& source, const std::optional<std::string>& sheet, const fs::path& storage) {
	fs::remove_all(storage);
	return in_child([&] {
		auto store = data::DataStore::open(source.string(), sheet, storage);
		if (!store) {
			std::fprintf(stderr, "%s: %s\n", source.c_str(), store.error().text().c_str());
			return 1;
		}
		return 0;
	});
}

void write_text(const fs::path& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary);
	out << text;
}

void make_workbook(const fs::path& path, long rows) {
	if (fs::exists(path)) return;
	// Written as raw parts: openpyxl would take minutes to write this many cells.
	const fs::path script = path.parent_path() / "make_xlsx.py";
	write_text(script, R"(import sys, zipfile
path, rows = sys.argv[1], int(sys.argv[2])
ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
words = ['alpha%d' % i for i in range(500)]
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>')
z.writestr('_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel)
z.writestr('xl/workbook.xml', '<?xml version="1.0"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel))
z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="%s/styles" Target="styles.xml"/></Relationships>' % (rel, rel, rel))
z.writestr('xl/styles.xml', '<?xml version="1.0"?><styleSheet xmlns="%s"><numFmts count="0"/><fonts count="1"><font/></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="14" applyNumberFormat="1"/></cellXfs></styleSheet>' % ns)
z.writestr('xl/sharedStrings.xml', '<?xml version="1.0"?><sst xmlns="%s">' % ns + ''.join('<si><t>%s</t></si>' % w for w in words) + '<si><t>c</t></si></sst>')
letters = [chr(65 + i) for i in range(20)]
with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as out:
    out.write(('<?xml version="1.0"?><worksheet xmlns="%s"><sheetData>' % ns).encode())
    out.write(('<row r="1">' + ''.join('<c r="%s1" t="inlineStr"><is><t>col%d</t></is></c>' % (l, i) for i, l in enumerate(letters)) + '</row>').encode())
    for r in range(2, rows + 2):
        cells = []
        for i, l in enumerate(letters):
            if i % 4 == 0:
                cells.append('<c r="%s%d" t="s"><v>%d</v></c>' % (l, r, (r * 7 + i) % 500))
            elif i % 4 == 1:
                cells.append('<c r="%s%d" s="1"><v>%d</v></c>' % (l, r, 40000 + (r + i) % 9000))
            else:
                cells.append('<c r="%s%d"><v>%s</v></c>' % (l, r, (r * 31 + i) % 100000 / 8))
        out.write(('<row r="%d">' % r + ''.join(cells) + '</row>').encode())
    out.write(b'</sheetData></worksheet>')
z.close()
)");
	std::system(("/usr/bin/python3 '" + script.string() + "' '" + path.string() + "' " + std::to_string(rows)).c_str());
}

void make_sav(const fs::path& path, long rows) {
	if (fs::exists(path)) return;
	std::string syntax = "INPUT PROGRAM.\nNUMERIC v1 TO v15.\nSTRING s1 TO s3 (A12).\nNUMERIC d1 d2 (DATE11).\n"
	                     "LOOP #i = 1 TO " + std::to_string(rows) + ".\n";
	for (int i = 1; i <= 15; ++i) syntax += "COMPUTE v" + std::to_string(i) + " = MOD(#i * " + std::to_string(i * 7 + 1) + ", 1000) / 4.\n";
	for (int i = 1; i <= 3; ++i) syntax += "COMPUTE s" + std::to_string(i) + " = CONCAT('k', LTRIM(STRING(MOD(#i, " + std::to_string(i * 50) + "), F5))).\n";
	syntax += "COMPUTE d1 = DATE.DMY(1, 1, 2000) + MOD(#i, 5000) * 86400.\nCOMPUTE d2 = DATE.DMY(1, 1, 1990) + MOD(#i, 9000) * 86400.\n"
	          "END CASE.\nEND LOOP.\nEND FILE.\nEND INPUT PROGRAM.\n"
	          "VALUE LABELS v1 0 'zero' 1 'one'.\nVARIABLE LABELS v2 'Second value'.\n"
	          "SAVE OUTFILE='" + path.string() + "'.\n";
	const fs::path script = path.parent_path() / (path.stem().string() + ".sps");
	write_text(script, syntax);
	std::system(("pspp -b -o /dev/null -O format=txt '" + script.string() + "' > /dev/null").c_str());
}

// Workbooks built to exhaust a reader's memory, written streaming (the
// parts inflate to gigabytes, the files stay small): one shared string of
// 1.5 GB, shared strings of 1.9 GB in all (under the 2 GiB cap on one part,
// so the budget is what stops them), and a sheet of 1.9 GB of cells.
void make_hostile_workbook(const fs::path& path, const std::string& kind) {
	if (fs::exists(path)) return;
	const fs::path script = path.parent_path() / "make_hostile_xlsx.py";
	write_text(script, R"(import sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
z = zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1)
z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel)
z.writestr('xl/workbook.xml', '<workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (ns, rel))
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.xml"/></Relationships>' % (rel, rel))
piece = 1 << 20
with z.open('xl/sharedStrings.xml', 'w', force_zip64=True) as out:
    out.write(('<sst xmlns="%s"><si><t>a</t></si>' % ns).encode())
    if kind == 'one-string':
        out.write(b'<si><t>')
        block = b'x' * piece
        for _ in range(1500):
            out.write(block)
        out.write(b'</t></si>')
    elif kind == 'many-strings':
        block = ''.join('<si><t>shared text number %012d</t></si>' % i for i in range(20000)).encode()
        for _ in range((1900 << 20) // len(block) + 1):
            out.write(block)
    out.write(b'</sst>')
with z.open('xl/worksheets/sheet1.xml', 'w', force_zip64=True) as out:
    out.write(('<worksheet xmlns="%s"><sheetData><row><c t="s"><v>0</v></c><c t="s"><v>0</v></c></row>' % ns).encode())
    if kind == 'big-sheet':
        block = ''.join('<row><c><v>%d</v></c><c><v>%d.5</v></c></row>' % (i, i) for i in range(100000)).encode()
        for _ in range((1900 << 20) // len(block) + 1):
            out.write(block)
    out.write(b'</sheetData></worksheet>')
z.close()
)");
	std::system(("/usr/bin/python3 '" + script.string() + "' '" + path.string() + "' " + kind).c_str());
}

void row(const char* what, const Run& run) {
	std::printf("| %-44s | %8.2f s | %8.2f s | %8.1f MB |%s\n", what, run.seconds, run.cpu_seconds, run.peak_mb,
	            run.ok ? "" : " FAILED");
}

} // namespace

// Each hostile workbook is refused within the reader's memory budget; the
// peak is the child's whole resident memory.
int hostile(const fs::path& dir) {
	std::printf("| %-44s | %10s | %10s | %11s |\n", "hostile workbook (refused)", "wall time", "CPU time", "peak memory");
	std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(),
	            std::string(13, '-').c_str());
	for (const std::string kind : {"one-string", "many-strings", "big-sheet"}) {
		const fs::path book = dir / ("hostile-" + kind + ".xlsx");
		make_hostile_workbook(book, kind);
		Run run = open_store(book, std::string("Data"), dir / ("storage-" + kind));
		run.ok = !run.ok; // the refusal is the expected outcome
		row(("Murvanto open, " + kind).c_str(), run);
	}
	return 0;
}

int main(int argc, char** argv) {
	if (argc > 1 && std::string(argv[1]) == "hostile") {
		const fs::path dir = fs::temp_directory_path() / "murvanto-import-bench";
		fs::create_directories(dir);
		return hostile(dir);
	}
	const long xlsx_rows = argc > 1 ? std::atol(argv[1]) : 200000;
	const long sav_rows = argc > 2 ? std::atol(argv[2]) : 1000000;
	const fs::path dir = fs::temp_directory_path() / "murvanto-import-bench";
	fs::create_directories(dir);
	const fs::path book = dir / ("sheet-" + std::to_string(xlsx_rows) + ".xlsx");
	const fs::path sav = dir / ("cases-" + std::to_string(sav_rows) + ".sav");
	const fs::path quarter = dir / ("cases-" + std::to_string(sav_rows / 4) + ".sav");
	make_workbook(book, xlsx_rows);
	make_sav(sav, sav_rows);
	make_sav(quarter, sav_rows / 4);

	const fs::path reader = dir / "openpyxl_read.py";
	write_text(reader, "import sys, openpyxl\nwb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
	                   "n = 0\nfor r in wb['Data'].iter_rows(values_only=True):\n    n += 1\nprint(n)\n");

	std::printf("| %-44s | %10s | %10s | %11s |\n", "what", "wall time", "CPU time", "peak memory");
	std::printf("|%s|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(12, '-').c_str(), std::string(12, '-').c_str(),
	            std::string(13, '-').c_str());
	const std::string rows_text = std::to_string(xlsx_rows) + " x 20 sheet";
	row(("Murvanto open, " + rows_text).c_str(), open_store(book, std::string("Data"), dir / "storage-xlsx"));
	row(("openpyxl read-only, " + rows_text).c_str(),
	    command("/usr/bin/python3 '" + reader.string() + "' '" + book.string() + "' > /dev/null"));
	const std::string sav_text = std::to_string(sav_rows) + " x 20 .sav";
	row(("Murvanto open, " + sav_text).c_str(), open_store(sav, std::nullopt, dir / "storage-sav"));
	row(("pspp-convert to CSV, " + sav_text).c_str(),
	    command("pspp-convert '" + sav.string() + "' '" + (dir / "out.csv").string() + "'"));
	row(("Murvanto open, " + std::to_string(sav_rows / 4) + " x 20 .sav").c_str(),
	    open_store(quarter, std::nullopt, dir / "storage-sav-quarter"));
	return 0;
}
