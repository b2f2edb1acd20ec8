#include "app/service/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "common/text.hpp"

namespace murvanto::app {

namespace {

// Items are matched by their two attributes whatever schema name wrote them.
const SecretSchema kSchema = {
    "com.orbisfield.murvanto.providers",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* kServiceText = "com.orbisfield.murvanto.providers";

constexpr std::string_view kUnsupported = "Proveedor no compatible";
constexpr std::string_view kEmpty = "La clave está vacía";
constexpr std::string_view kHasFailed = "No se pudo consultar el llavero del sistema";
constexpr std::string_view kSaveFailed = "No se pudo guardar la clave en el llavero del sistema";
constexpr std::string_view kRemoveFailed = "No se pudo eliminar la clave del llavero del sistema";
constexpr std::string_view kNotUtf8 = "La clave del llavero del sistema no es válida";
constexpr std::string_view kNotAllowed =
    "No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y vuelve a intentarlo.";
constexpr std::string_view kReadFailed = "No se pudo leer la clave del llavero del sistema.";

struct ErrorFree {
	void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

Status check_provider(std::string_view provider) {
	if (provider == "gemini" || provider == "brisq") return {};
	return fail(std::string(kUnsupported));
}

// Matching items, or the failure. Locked items count: they exist.
Result<guint> count_items(const std::string& provider) {
	GError* raw = nullptr;
	GList* items = secret_password_search_sync(&kSchema, SECRET_SEARCH_ALL, nullptr, &raw, "service", kServiceText,
	                                           "account", provider.c_str(), nullptr);
	ErrorPtr error(raw);
	guint count = g_list_length(items);
	g_list_free_full(items, g_object_unref);
	if (error) return fail(std::string(error->message));
	return count;
}

// A refused or impossible authorisation: the item's collection is locked, or
// the prompt that would unlock it was dismissed or cannot be shown.
bool is_authorisation_failure(const GError* error) {
	if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
	if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CANCELLED;
	if (error->domain == G_DBUS_ERROR) return error->code == G_DBUS_ERROR_ACCESS_DENIED;
	return false;
}

} // namespace

Result<bool> Keychain::has(std::string_view provider) const {
	MV_RETURN_IF_ERROR(check_provider(provider));
	auto count = count_items(std::string(provider));
	if (!count) return fail(std::string(kHasFailed));
	return *count > 0;
}

Status Keychain::save(std::string_view provider, std::string_view key) const {
	MV_RETURN_IF_ERROR(check_provider(provider));
	std::string trimmed(trim_white_space(key));
	if (trimmed.empty()) return fail(std::string(kEmpty));
	std::string account(provider);
	std::string label = "Murvanto: " + account;
	GError* raw = nullptr;
	// The store replaces an item with the same attributes.
	SecretValue* value = secret_value_new(trimmed.data(), static_cast<gssize>(trimmed.size()), "text/plain");
	gboolean ok = secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
	                                                nullptr, &raw, "service", kServiceText, "account",
	                                                account.c_str(), nullptr);
	secret_value_unref(value);
	ErrorPtr error(raw);
	if (!ok || error) return fail(std::string(kSaveFailed));
	return {};
}

Status Keychain::remove(std::string_view provider) const {
	MV_RETURN_IF_ERROR(check_provider(provider));
	std::string account(provider);
	GError* raw = nullptr;
	gboolean removed = secret_password_clear_sync(&kSchema, nullptr, &raw, "service", kServiceText, "account",
	                                              account.c_str(), nullptr);
	ErrorPtr error(raw);
	if (error) return fail(std::string(kRemoveFailed));
	if (removed) return {};
	// Nothing was removed: fine when there was nothing, but a locked item that
	// stays must not be reported as removed.
	auto count = count_items(account);
	if (!count || *count > 0) return fail(std::string(kRemoveFailed));
	return {};
}

Result<std::string> Keychain::read_key(std::string_view provider) const {
	MV_RETURN_IF_ERROR(check_provider(provider));
	std::string account(provider);
	GError* raw = nullptr;
	SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &raw, "service", kServiceText,
	                                                        "account", account.c_str(), nullptr);
	ErrorPtr error(raw);
	if (error) {
		if (value) secret_value_unref(value);
		if (is_authorisation_failure(error.get())) return fail(std::string(kNotAllowed));
		return fail(std::string(kReadFailed));
	}
	if (!value) {
		// A locked item reads as no item: tell the two apart, so a locked
		// keyring is not mistaken for a key never entered.
		auto count = count_items(account);
		if (!count) return fail(std::string(kReadFailed));
		if (*count > 0) return fail(std::string(kNotAllowed));
		return fail("Introduce tu clave de " + account + " en la aplicación");
	}
	gsize length = 0;
	const gchar* bytes = secret_value_get(value, &length);
	std::string text(bytes ? bytes : "", bytes ? length : 0);
	secret_value_unref(value);
	if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
	return text;
}

} // namespace murvanto::app
