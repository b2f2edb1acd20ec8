#include "common/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace murvanto {

struct Sha256::State {
	EVP_MD_CTX* ctx = nullptr;
	~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
	state_->ctx = EVP_MD_CTX_new();
	// Only fails when OpenSSL cannot allocate; nothing sensible can continue.
	if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
		throw std::bad_alloc();
	}
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) { update(data.data(), data.size()); }

void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

std::string Sha256::hex_digest() {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	EVP_DigestFinal_ex(state_->ctx, digest, &length);
	static constexpr char kHex[] = "0123456789abcdef";
	std::string out;
	out.reserve(length * 2);
	for (unsigned int i = 0; i < length; ++i) {
		out.push_back(kHex[digest[i] >> 4]);
		out.push_back(kHex[digest[i] & 0x0f]);
	}
	return out;
}

std::string sha256_hex(std::string_view data) {
	Sha256 hash;
	hash.update(data);
	return hash.hex_digest();
}

} // namespace murvanto
