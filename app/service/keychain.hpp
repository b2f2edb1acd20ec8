#pragma once
// The API keys of the AI providers, kept in the system keyring (the Secret
// Service) and nowhere else: one item per provider under the service
// "com.orbisfield.murvanto.providers" with the provider id as account. Keys
// are read afresh for every call; nothing is cached, so the type holds no
// state and any number of threads may use it at once.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "enrichment/engine/interfaces.hpp"

namespace murvanto::app {

class Keychain final : public enrichment::CredentialStore {
public:
	static constexpr std::string_view kService = "com.orbisfield.murvanto.providers";

	// Whether a key is stored; the key itself is not read.
	Result<bool> has(std::string_view provider) const;
	// Stores the key trimmed of white space, replacing an older one.
	Status save(std::string_view provider, std::string_view key) const;
	// Removing a key that is not there is no error.
	Status remove(std::string_view provider) const;
	// The stored key, exactly as stored; a missing key, a refused
	// authorisation or an unreachable keyring is a sentence for the user.
	Result<std::string> read_key(std::string_view provider) const;
	// The engine's way to a key: the same as read_key.
	Result<std::string> key(const std::string& provider) override { return read_key(provider); }
};

} // namespace murvanto::app
