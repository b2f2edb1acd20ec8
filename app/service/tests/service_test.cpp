/*
 * Pins what happens to a Guarded value whose holder throws, and how AppService answers lookups
 * around such failures. The tests throw while a guard is still in scope, so its destructor runs
 * during unwinding, and then try the same lock again. Sessions are put into the service's map by
 * hand, so no dataset has to be opened.
 */
#include "app/service/service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace murvanto::app {
namespace {

std::shared_ptr<Session> make_session() {
	// Only the store is real; the two null arguments are enough because these tests use sessions
	// just for their identity and their store's lock.
	return std::make_shared<Session>(std::make_shared<Session::Store>(), nullptr, nullptr);
}

TEST(Guarded, AHolderThatThrowsPoisonsTheLockForGood) {
	Guarded<int> value;
	{
		auto guard = lock_store(value);
		ASSERT_TRUE(guard);
		**guard = 5;
	}
	try {
		// This guard is released by unwinding, unlike the one above that left its scope normally;
		// that difference is what poisons the value.
		auto guard = value.lock();
		**guard = 6;
		throw std::runtime_error("mid-update");
	} catch (const std::runtime_error&) {
	}
	EXPECT_TRUE(value.is_poisoned());
	// A second try shows that a refused lock does not clear the poison.
	for (int attempt = 0; attempt < 2; ++attempt) {
		auto again = lock_store(value);
		ASSERT_FALSE(again);
		EXPECT_EQ(again.error().message, "Almacén local no disponible");
	}
}

TEST(Guarded, AnExceptionAlreadyInFlightDoesNotPoisonALaterLock) {
	Guarded<int> value;
	struct LocksWhileUnwinding {
		Guarded<int>* value;
		~LocksWhileUnwinding() {
			// Taken and released entirely inside a destructor that runs during
			// unwinding: its holder did not fail.
			auto guard = value->lock();
			**guard = 1;
		}
	};
	try {
		// Built before the throw, so its destructor takes and releases the lock with the exception
		// already in flight.
		LocksWhileUnwinding probe{&value};
		throw std::runtime_error("elsewhere");
	} catch (const std::runtime_error&) {
	}
	EXPECT_FALSE(value.is_poisoned());
}

TEST(AppService, LookupsAndTheirMessages) {
	AppService service(std::filesystem::temp_directory_path() / "mv-service-test");
	auto session = make_session();
	{
		auto map = lock_store(service.sessions());
		ASSERT_TRUE(map);
		(**map)["ds_0123456789abcdef01234567"] = session;
	}
	auto found = service.session("ds_0123456789abcdef01234567");
	ASSERT_TRUE(found);
	EXPECT_EQ(found->get(), session.get());
	// Ids match exactly: upper case, one digit short, empty and a leading space all miss.
	for (const char* id : {"DS_0123456789ABCDEF01234567", "ds_0123456789abcdef0123456", "", " ds_0123456789abcdef01234567"}) {
		auto missing = service.session(id);
		ASSERT_FALSE(missing) << id;
		EXPECT_EQ(missing.error().message, "Abre primero el archivo de datos");
	}
	auto unknown = service.plan_session("run-1");
	ASSERT_FALSE(unknown);
	EXPECT_EQ(unknown.error().message, "Ejecución desconocida; vuelve a abrir el archivo");
	EXPECT_FALSE(service.extension_path().has_value());
}

TEST(AppService, RememberingAPlanTwiceKeepsTheSecondSession) {
	AppService service(std::filesystem::temp_directory_path() / "mv-service-test");
	auto first = make_session();
	auto second = make_session();
	// Watches the first session without owning it; after the move below, the service holds the
	// only strong reference.
	std::weak_ptr<Session> first_weak = first;
	ASSERT_TRUE(service.remember_plan("run-1", std::move(first)));
	ASSERT_TRUE(service.remember_plan("run-1", second));
	EXPECT_TRUE(first_weak.expired()); // the replaced pointer was released
	EXPECT_EQ(service.plan_session("run-1")->get(), second.get());
}

TEST(AppService, APoisonedStoreFailsItsDatasetOnly) {
	AppService service(std::filesystem::temp_directory_path() / "mv-service-test");
	auto broken = make_session();
	auto healthy = make_session();
	{
		auto map = lock_store(service.sessions());
		(**map)["ds_a"] = broken;
		(**map)["ds_b"] = healthy;
	}
	try {
		auto session = *service.session("ds_a");
		auto store = lock_store(*session->store());
		throw std::runtime_error("store call failed mid-way");
	} catch (const std::runtime_error&) {
	}
	auto again = lock_store(*(*service.session("ds_a"))->store());
	ASSERT_FALSE(again);
	EXPECT_EQ(again.error().message, "Almacén local no disponible");
	EXPECT_TRUE(lock_store(*(*service.session("ds_b"))->store()));
}

TEST(AppService, APoisonedMapFailsEveryLookup) {
	AppService service(std::filesystem::temp_directory_path() / "mv-service-test");
	try {
		auto map = service.sessions().lock();
		throw std::runtime_error("open failed while holding the map");
	} catch (const std::runtime_error&) {
	}
	// No ds_x was ever stored, yet the error is the lock's and not the one for an unopened file,
	// so the lock failure is reported first.
	EXPECT_EQ(service.session("ds_x").error().message, "Almacén local no disponible");
	EXPECT_TRUE(service.remember_plan("run-1", make_session())); // the plan map is its own lock
}

} // namespace
} // namespace murvanto::app
