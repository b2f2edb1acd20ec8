#pragma once
// The engine's store lock: the job-store connection behind a lock that
// remembers a holder which unwound mid-update. The store then counts as broken
// for the rest of the engine's life, so callers report it as unavailable
// instead of reading torn state. Beside it, a second connection to the same
// file for every command that only reads: in WAL mode it reads the last
// commit while a holder of the lock writes, its transaction open or not.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kStoreUnavailable = "El almacén de trabajos no está disponible";

// Turns at the store, given in the order they were asked for: a run's
// thread that lets the lock go and asks again at once (between a tick's
// steps, between answers) goes behind whoever was already waiting, so a
// writer waits for one hold, never for a run's whole streak of them.
class StoreTurns {
public:
	class Turn {
	public:
		explicit Turn(StoreTurns* turns) : turns_(turns) {}
		Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
		Turn& operator=(Turn&& other) noexcept {
			if (this != &other) {
				end();
				turns_ = std::exchange(other.turns_, nullptr);
			}
			return *this;
		}
		Turn(const Turn&) = delete;
		Turn& operator=(const Turn&) = delete;
		~Turn() { end(); }

	private:
		void end() {
			if (turns_) std::exchange(turns_, nullptr)->next();
		}
		StoreTurns* turns_;
	};

	// Waits until every turn asked for before this one has ended.
	Turn take() {
		std::unique_lock lock(mutex_);
		const uint64_t mine = asked_++;
		changed_.wait(lock, [&] { return serving_ == mine; });
		return Turn(this);
	}

	// A turn only when none is held or waited for now.
	std::optional<Turn> try_take() {
		std::lock_guard lock(mutex_);
		if (serving_ != asked_) return std::nullopt;
		++asked_;
		return Turn(this);
	}

private:
	void next() {
		{
			std::lock_guard lock(mutex_);
			++serving_;
		}
		changed_.notify_all();
	}

	std::mutex mutex_;
	std::condition_variable changed_;
	uint64_t asked_ = 0;
	uint64_t serving_ = 0;
};

class StoreLock {
	using Inner = Guarded<std::unique_ptr<sqlite::Connection>>;

public:
	class Guard {
	public:
		Guard(Guard&& other) noexcept : turn_(std::move(other.turn_)), inner_(std::move(other.inner_)) {}
		Guard& operator=(Guard&&) = delete;
		Guard(const Guard&) = delete;
		Guard& operator=(const Guard&) = delete;
		~Guard() = default;
		sqlite::Connection& operator*() const { return **inner_; }
		sqlite::Connection* operator->() const { return inner_->get(); }
		sqlite::Connection& connection() const { return **inner_; }
		// Marks the store as broken after a failure that did not throw.
		void poison() { inner_.poison(); }

	private:
		friend class StoreLock;
		Guard(StoreTurns::Turn turn, Inner::Guard inner) : turn_(std::move(turn)), inner_(std::move(inner)) {}
		// Ends after the connection is let go, as the last member.
		StoreTurns::Turn turn_;
		Inner::Guard inner_;
	};

	// One read's hold of the reading connection, inside a read transaction
	// so that each of its statements sees the same commit.
	class ReaderHold {
	public:
		ReaderHold(ReaderHold&& other) noexcept
		    : lock_(std::move(other.lock_)), connection_(std::exchange(other.connection_, nullptr)) {}
		ReaderHold& operator=(ReaderHold&&) = delete;
		ReaderHold(const ReaderHold&) = delete;
		~ReaderHold() {
			if (connection_) (void)connection_->execute_batch("COMMIT");
		}
		sqlite::Connection& connection() const { return *connection_; }

	private:
		friend class StoreLock;
		ReaderHold(std::unique_lock<std::mutex> lock, sqlite::Connection* connection)
		    : lock_(std::move(lock)), connection_(connection) {}
		std::unique_lock<std::mutex> lock_;
		sqlite::Connection* connection_;
	};

	// A read of the store: through the reading connection, the last commit,
	// whoever holds the lock and whatever it writes meanwhile; the lock
	// itself only where there is no reading connection.
	class Read {
	public:
		sqlite::Connection& connection() const { return guard_ ? guard_->connection() : reader_->connection(); }
		// The read answers from the last commit without holding the lock.
		bool beside() const { return !guard_.has_value(); }
		// The lock, when the read holds it.
		std::optional<Guard>& guard() { return guard_; }

	private:
		friend class StoreLock;
		explicit Read(Guard guard) : guard_(std::move(guard)) {}
		explicit Read(ReaderHold reader) : reader_(std::move(reader)) {}
		std::optional<Guard> guard_;
		std::optional<ReaderHold> reader_;
	};

	// `reader` may be null: every read then waits for the lock.
	explicit StoreLock(std::unique_ptr<sqlite::Connection> connection,
	                   std::unique_ptr<sqlite::Connection> reader = nullptr)
	    : inner_(std::in_place, std::move(connection)), reader_(std::move(reader)) {}
	StoreLock(const StoreLock&) = delete;
	StoreLock& operator=(const StoreLock&) = delete;

	// Waits for the lock; "El almacén de trabajos no está disponible" when a
	// former holder broke the store.
	Result<Guard> lock() {
		StoreTurns::Turn turn = turns_.take();
		auto guard = inner_.lock();
		if (!guard) return fail(kStoreUnavailable);
		return Guard(std::move(turn), std::move(*guard));
	}

	// The lock only when no one holds it or waits for it now; nothing
	// otherwise, or when a former holder broke the store.
	std::optional<Guard> try_lock() {
		std::optional<StoreTurns::Turn> turn = turns_.try_take();
		if (!turn) return std::nullopt;
		auto guard = inner_.lock();
		if (!guard) return std::nullopt;
		return Guard(std::move(*turn), std::move(*guard));
	}

	// For a command that only reads: the last commit through the reading
	// connection (never a holder's uncommitted rows), without waiting for
	// the lock, so that a run's writes and a start's resets never hold it;
	// the lock where there is no reading connection.
	Result<Read> read() {
		if (!reader_) {
			MV_ASSIGN_OR_RETURN(Guard guard, lock());
			return Read(std::move(guard));
		}
		if (inner_.is_poisoned_now()) return fail(kStoreUnavailable);
		MV_ASSIGN_OR_RETURN(ReaderHold reader, hold_reader());
		return Read(std::move(reader));
	}

	bool is_poisoned() const { return inner_.is_poisoned(); }

	// Without waiting for a holder: true once one broke the store and let it go.
	bool is_poisoned_now() const { return inner_.is_poisoned_now(); }

private:
	// A read transaction of the reading connection, one reader at a time.
	Result<ReaderHold> hold_reader() {
		std::unique_lock lock(reader_mutex_);
		MV_RETURN_IF_ERROR(reader_->execute_batch("BEGIN"));
		return ReaderHold(std::move(lock), reader_.get());
	}

	StoreTurns turns_;
	Inner inner_;
	std::mutex reader_mutex_;
	std::unique_ptr<sqlite::Connection> reader_;
};

} // namespace murvanto::enrichment
