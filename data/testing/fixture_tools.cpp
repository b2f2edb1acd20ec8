#include "data/testing/fixture_tools.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace murvanto::data::testing {
namespace {

bool run_with_file(const std::string& command_prefix, std::string_view text, const char* suffix, std::string* log) {
	char name[] = "/tmp/murvanto-fixture-XXXXXX";
	const int fd = ::mkstemp(name);
	if (fd < 0) return false;
	::close(fd);
	const std::string script = std::string(name) + suffix;
	std::rename(name, script.c_str());
	{
		std::ofstream out(script, std::ios::binary);
		out << text;
	}
	const std::string command = command_prefix + " '" + script + "' 2>&1";
	FILE* pipe = ::popen(command.c_str(), "r");
	std::string output;
	if (pipe != nullptr) {
		std::array<char, 4096> buffer{};
		std::size_t got;
		while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
	}
	const int status = pipe != nullptr ? ::pclose(pipe) : -1;
	std::remove(script.c_str());
	if (log != nullptr) *log = output;
	return status == 0;
}

} // namespace

bool run_python(std::string_view script, std::string* log) { // The Debian interpreter, where python3-openpyxl is installed.
	return run_with_file("/usr/bin/python3", script, ".py", log); }

bool run_pspp(std::string_view syntax, std::string* log) {
	return run_with_file("pspp -b -O format=txt -o /dev/null", syntax, ".sps", log);
}

bool write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members,
               std::string* log) {
	// Members travel as hex so that no byte of theirs can end the literal.
	static const char* kDigits = "0123456789abcdef";
	std::string script = "import zipfile\nz = zipfile.ZipFile(" + py_path(path) + ", 'w', zipfile.ZIP_DEFLATED)\n";
	for (const auto& [name, bytes] : members) {
		std::string hex;
		for (unsigned char c : name + std::string(1, '\0') + bytes) {
			hex += kDigits[c >> 4];
			hex += kDigits[c & 15];
		}
		script += "n, b = bytes.fromhex('" + hex + "').split(b'\\0', 1)\nz.writestr(n.decode('utf-8'), b)\n";
	}
	script += "z.close()\n";
	return run_python(script, log);
}

std::string py_path(const std::filesystem::path& path) {
	std::string out = "r'''";
	out += path.string();
	out += "'''";
	return out;
}

} // namespace murvanto::data::testing
