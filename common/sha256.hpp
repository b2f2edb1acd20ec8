#pragma once
// Lower-case hexadecimal SHA-256, one-shot and incremental.
#include <memory>
#include <string>
#include <string_view>

namespace murvanto {

std::string sha256_hex(std::string_view data);

class Sha256 {
public:
	Sha256();
	~Sha256();
	Sha256(const Sha256&) = delete;
	Sha256& operator=(const Sha256&) = delete;

	void update(std::string_view data);
	void update(const void* data, size_t size);
	// Finishes the digest; the object must not be updated afterwards.
	std::string hex_digest();

private:
	struct State;
	std::unique_ptr<State> state_;
};

} // namespace murvanto
