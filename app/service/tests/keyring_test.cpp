// The provider-key commands against a real Secret Service. Each suite runs in
// the environment its ctest entry prepares (tests/with-keyring.sh): an
// unlocked keyring, one that gets locked, one never unlocked, or no bus.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/service/keychain.hpp"
#include "app/frame/startup.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

using testing::call;
using testing::text_of;

// Runs save, has, check and remove of a provider key through a front door and compares the exact
// text of each answer: "null" for success, "true" or "false" for has, "error: " and a message
// otherwise. Four aliases of one fixture give the suites their names, so a test filter can choose
// the suite that fits the prepared keyring. The keyring outlives each fixture, so the unlocked
// tests remove what they store, or a later test would find it. This schema lets one test write an
// item past the commands, under the same service and account attributes, with bytes that are no
// text.
const SecretSchema kSchema = {
    "com.orbisfield.murvanto.providers",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class Keys : public ::testing::Test {
protected:
	void SetUp() override {
		service_ = std::make_shared<AppService>(std::filesystem::temp_directory_path() / "mv-keyring-test");
		door_ = make_front_door(service_, nullptr);
	}
	// Flattens an outcome to text, so that a reply and an error are compared in the same way and a
	// wrong message fails like a wrong value.
	std::string run(const std::string& command, Json args) { return text_of(call(*door_, command, std::move(args))); }

	std::shared_ptr<AppService> service_;
	// Declared after the service, so it is destroyed first.
	std::unique_ptr<FrontDoor> door_;
};

using KeyringUnlocked = Keys;
using KeyringLocked = Keys;
using KeyringNeverUnlocked = Keys;
using KeyringNoBus = Keys;

TEST_F(KeyringUnlocked, SaveHasCheckRemove) {
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "false");
	// The blanks around the key are a space, a tab, a newline and U+00A0, which is two bytes in
	// UTF-8. Trimming only ASCII blanks would leave those two bytes at the end and fail the reads
	// below.
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", " \t AIza-key-1\u00a0\n"}}), "null");
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "true");
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "gemini"}}), "null");
	// What a provider call reads has no blanks.
	Keychain keychain;
	enrichment::CredentialStore& credentials = keychain;
	// Read once through the interface and once through a new Keychain object: both must give the
	// trimmed text.
	EXPECT_EQ(*credentials.key("gemini"), "AIza-key-1");
	EXPECT_EQ(*Keychain().read_key("gemini"), "AIza-key-1");
	// Only blanks: refused, and the stored key stays.
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "   "}}), "error: La clave está vacía");
	EXPECT_EQ(*Keychain().read_key("gemini"), "AIza-key-1");
	// Saving again replaces the key.
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "AIza-key-2"}}), "null");
	EXPECT_EQ(*Keychain().read_key("gemini"), "AIza-key-2");
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "true");
	// Keys of the two providers are apart.
	EXPECT_EQ(run("has_provider_key", {{"provider", "brisq"}}), "false");
	// For a missing key, has answers a plain "false", while check answers an error that names the
	// provider.
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "brisq"}}),
	          "error: Introduce tu clave de brisq en la aplicación");
	EXPECT_EQ(run("remove_provider_key", {{"provider", "gemini"}}), "null");
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "false");
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "gemini"}}),
	          "error: Introduce tu clave de gemini en la aplicación");
	// Removing a key that is not there is fine.
	EXPECT_EQ(run("remove_provider_key", {{"provider", "gemini"}}), "null");
	// Provider names are matched by case, and an unknown one is an error even for has, not
	// "false".
	EXPECT_EQ(run("has_provider_key", {{"provider", "Gemini"}}), "error: Proveedor no compatible");
}

TEST_F(KeyringUnlocked, AKeyThatIsNotTextIsRefused) {
	GError* error = nullptr;
	// The bytes 0xFF and 0xFE never occur in valid UTF-8. The length is given because the value is
	// binary, not a terminated string.
	SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
	// The attributes must match those the commands look up, or check would report a missing key
	// instead of a bad one. The last nullptr ends the attribute list.
	ASSERT_TRUE(secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "bad", value, nullptr, &error,
	                                              "service", "com.orbisfield.murvanto.providers", "account", "brisq",
	                                              nullptr));
	// The store call does not take over the value, so the reference made above is dropped here.
	secret_value_unref(value);
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "brisq"}}),
	          "error: La clave del llavero del sistema no es válida");
	// Removal works on a value that cannot be read, and leaves no brisq key for the other unlocked
	// tests.
	EXPECT_EQ(run("remove_provider_key", {{"provider", "brisq"}}), "null");
}

TEST_F(KeyringUnlocked, ConcurrentCallsShareTheKeyring) {
	EXPECT_EQ(run("save_provider_key", {{"provider", "brisq"}, {"key", "b-key"}}), "null");
	std::vector<std::thread> threads;
	std::atomic<int> good{0};
	for (int i = 0; i < 8; ++i) {
		threads.emplace_back([&] {
			// Threads only count successes; the comparison waits until all of them are joined.
			if (run("check_provider_key_access", {{"provider", "brisq"}}) == "null") ++good;
		});
	}
	for (auto& t : threads) t.join();
	EXPECT_EQ(good.load(), 8);
	EXPECT_EQ(run("remove_provider_key", {{"provider", "brisq"}}), "null");
}

TEST_F(KeyringLocked, ALockedKeyringAsksForAuthorisation) {
	// The key has to be stored before the lock, or check would answer that it is missing and show
	// nothing about locking.
	ASSERT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "AIza-locked"}}), "null");
	GError* error = nullptr;
	SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
	ASSERT_TRUE(secrets) << error->message;
	SecretCollection* collection =
	    secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
	ASSERT_TRUE(collection) << error->message;
	// The list only borrows the collection: g_list_free drops the list nodes, and the collection
	// keeps its reference until the unref at the end.
	GList* objects = g_list_append(nullptr, collection);
	// The call returns how many objects were locked, or -1 on failure, so 0 passes too.
	ASSERT_GE(secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error), 0);
	g_list_free(objects);

	// No prompt can be shown here, so the key stays out of reach.
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "gemini"}}),
	          "error: No se autorizó el acceso a la clave en el llavero del sistema. Autorízalo en el sistema y "
	          "vuelve a intentarlo.");
	// An item's attributes can be searched while its secret is locked, so has still finds the key
	// that check cannot read.
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "true");
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "other"}}),
	          "error: No se pudo guardar la clave en el llavero del sistema");
	// The locked item cannot be removed, and that is not hidden.
	EXPECT_EQ(run("remove_provider_key", {{"provider", "gemini"}}),
	          "error: No se pudo eliminar la clave del llavero del sistema");
	g_object_unref(collection);
	g_object_unref(secrets);
}

TEST_F(KeyringNeverUnlocked, NothingCanBeStoredAndNothingIsFound) {
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "AIza"}}),
	          "error: No se pudo guardar la clave en el llavero del sistema");
	// Unlike in the locked suite, no item exists here, so has answers "false" and remove succeeds
	// with nothing to do; only the save fails.
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "false");
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "gemini"}}),
	          "error: Introduce tu clave de gemini en la aplicación");
	EXPECT_EQ(run("remove_provider_key", {{"provider", "gemini"}}), "null");
}

TEST_F(KeyringNoBus, EveryOperationSaysTheKeyringIsOutOfReach) {
	// Without a bus, has must not answer "false": a keyring that cannot be asked is different from
	// a key that is absent.
	EXPECT_EQ(run("has_provider_key", {{"provider", "gemini"}}), "error: No se pudo consultar el llavero del sistema");
	EXPECT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "AIza"}}),
	          "error: No se pudo guardar la clave en el llavero del sistema");
	EXPECT_EQ(run("remove_provider_key", {{"provider", "gemini"}}),
	          "error: No se pudo eliminar la clave del llavero del sistema");
	EXPECT_EQ(run("check_provider_key_access", {{"provider", "gemini"}}),
	          "error: No se pudo leer la clave del llavero del sistema.");
	// No file fallback anywhere: nothing was written under HOME.
	const char* home = std::getenv("HOME");
	// Stops here because building a path from a null pointer is undefined.
	ASSERT_NE(home, nullptr);
	for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
		// GLib may make empty cache folders; no file may hold anything.
		if (!entry.is_directory()) ADD_FAILURE() << "unexpected file " << entry.path();
	}
}

} // namespace
} // namespace murvanto::app
