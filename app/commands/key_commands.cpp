// The provider-key commands of the settings dialog and the file-permission
// command of the open dialog. None of them looks a session up.
#include "app/frame/commands.hpp"
#include "app/service/file_access.hpp"
#include "app/service/keychain.hpp"

namespace murvanto::app::commands {

void has_provider_key(Call call) {
	auto provider = call.text("provider");
	if (!provider) return call.fail_with(provider.error());
	call.run_body([provider = std::move(*provider)] { return Keychain().has(provider); },
	              [](bool present) { return OrderedJson(present); });
}

void save_provider_key(Call call) {
	auto provider = call.text("provider");
	if (!provider) return call.fail_with(provider.error());
	auto key = call.text("key");
	if (!key) return call.fail_with(key.error());
	call.run_status_body(
	    [provider = std::move(*provider), key = std::move(*key)] { return Keychain().save(provider, key); });
}

void remove_provider_key(Call call) {
	auto provider = call.text("provider");
	if (!provider) return call.fail_with(provider.error());
	call.run_status_body([provider = std::move(*provider)] { return Keychain().remove(provider); });
}

void check_provider_key_access(Call call) {
	auto provider = call.text("provider");
	if (!provider) return call.fail_with(provider.error());
	call.run_status_body([provider = std::move(*provider)]() -> Status {
		// The key is read to prove access and dropped at once.
		MV_RETURN_IF_ERROR(Keychain().read_key(provider));
		return {};
	});
}

void remember_source_access(Call call) {
	auto path = call.text("path");
	if (!path) return call.fail_with(path.error());
	call.run_status_body([service = call.service(), path = std::move(*path)] {
		return app::remember_source_access(service->file_access(), path);
	});
}

} // namespace murvanto::app::commands
