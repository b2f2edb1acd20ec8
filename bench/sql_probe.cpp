#include <cstdio>
#include <fstream>
#include <sstream>
#include "bench/bench_data.hpp"
#include "data/store/store.hpp"
using namespace murvanto::data;
int main(int argc, char** argv) {
	auto csv = murvanto::bench::bench_csv(10000000);
	const char* src = getenv("PROBE_SRC"); auto opened = DataStore::open(src ? std::string(src) : csv->string(), std::nullopt, murvanto::bench::bench_folder() / argv[1]);
	if (!opened) { std::fprintf(stderr, "%s\n", opened.error().text().c_str()); return 1; }
	auto& store = **opened;
	std::ifstream in(argv[2]);
	std::stringstream ss; ss << in.rdbuf();
	std::string all = ss.str();
	std::vector<std::string> stmts;
	for (size_t at = 0;;) { size_t next = all.find("\n----\n", at); stmts.push_back(all.substr(at, next == std::string::npos ? std::string::npos : next - at)); if (next == std::string::npos) break; at = next + 6; }
	int reps = argc > 3 ? atoi(argv[3]) : 3;
	for (int r = 0; r < reps; ++r) {
		for (size_t i = 0; i < stmts.size(); ++i) {
			std::string err;
			double s = murvanto::bench::seconds([&] { auto q = store.connection().query(stmts[i]); if (!q) err = q.error().text(); });
			std::printf("round %d stmt %zu: %8.1f ms %s\n", r, i, s * 1e3, err.substr(0, 200).c_str());
		}
	}
}
