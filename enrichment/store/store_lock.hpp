#pragma once
// The engine's store lock: the job-store connection behind a lock that
// remembers a holder which unwound mid-update. The store then counts as broken
// for the rest of the engine's life, so callers report it as unavailable
// instead of reading torn state. Beside it, a second connection to the same
// file for reads asked while a long write holds the lock: in WAL mode it
// reads the last commit while the writer's transaction is open.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kStoreUnavailable = "El almacén de trabajos no está disponible";

// Turns at the store, given in the order they were asked for: a run's
// thread that lets the lock go and asks again at once (between a tick's
// steps, between answers) goes behind whoever was already waiting, so a
// poll waits for one hold, never for a run's whole streak of them.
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

	// The same for a read that may be answered elsewhere: nothing when a long
	// write holds the store, whether already when asked or once it begins
	// while this turn waits behind it (the turn is then given up).
	std::optional<Turn> take_unless_long() {
		std::unique_lock lock(mutex_);
		if (long_) return std::nullopt;
		const uint64_t mine = asked_++;
		changed_.wait(lock, [&] { return serving_ == mine || long_; });
		if (serving_ == mine) return Turn(this);
		given_up_.insert(mine);
		return std::nullopt;
	}

	// Said by the holder of the current turn: until `end_long`, reads go
	// elsewhere, those already waiting included.
	void begin_long() {
		{
			std::lock_guard lock(mutex_);
			long_ = true;
		}
		changed_.notify_all();
	}
	void end_long() {
		std::lock_guard lock(mutex_);
		long_ = false;
	}

private:
	void next() {
		{
			std::lock_guard lock(mutex_);
			++serving_;
			while (given_up_.erase(serving_) > 0) ++serving_;
		}
		changed_.notify_all();
	}

	std::mutex mutex_;
	std::condition_variable changed_;
	uint64_t asked_ = 0;
	uint64_t serving_ = 0;
	bool long_ = false;
	// Turns whose reads went elsewhere; passed over when their time comes.
	std::set<uint64_t> given_up_;
};

class StoreLock {
	using Inner = Guarded<std::unique_ptr<sqlite::Connection>>;

public:
	class Guard {
	public:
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

	// A read of the store: the lock held, or, while a long write holds it,
	// the last commit through the reading connection.
	class Read {
	public:
		sqlite::Connection& connection() const { return guard_ ? guard_->connection() : reader_->connection(); }
		// The read answers from the last commit beside a long write instead
		// of holding the lock.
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

	// While it lives, reads asked for (and those waiting) answer from the
	// last commit instead of waiting for the lock. Made by the lock's holder,
	// ended before it lets the lock go.
	class LongWrite {
	public:
		LongWrite(const LongWrite&) = delete;
		LongWrite& operator=(const LongWrite&) = delete;
		~LongWrite() { turns_->end_long(); }

	private:
		friend class StoreLock;
		explicit LongWrite(StoreTurns* turns) : turns_(turns) { turns_->begin_long(); }
		StoreTurns* turns_;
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

	// For a command that only reads: the lock, or beside a long write the
	// last commit (never the long write's own uncommitted rows).
	Result<Read> read() {
		if (!reader_) {
			MV_ASSIGN_OR_RETURN(Guard guard, lock());
			return Read(std::move(guard));
		}
		std::optional<StoreTurns::Turn> turn = turns_.take_unless_long();
		if (turn) {
			auto guard = inner_.lock();
			if (!guard) return fail(kStoreUnavailable);
			return Read(Guard(std::move(*turn), std::move(*guard)));
		}
		MV_ASSIGN_OR_RETURN(ReaderHold reader, hold_reader());
		return Read(std::move(reader));
	}

	// Called with the lock held, before the write begins.
	std::unique_ptr<LongWrite> long_write(const Guard&) { return std::unique_ptr<LongWrite>(new LongWrite(&turns_)); }

	// The reading connection's data version now, or nothing without one. With
	// the lock held and no transaction open, every later read beside a long
	// write that finds the same version reads the commit the holder sees.
	std::optional<int64_t> reader_version(const Guard&) {
		if (!reader_) return std::nullopt;
		auto reader = hold_reader();
		if (!reader) return std::nullopt;
		const int64_t version = reader->connection().data_version();
		if (version < 0) return std::nullopt;
		return version;
	}

	bool is_poisoned() const { return inner_.is_poisoned(); }

private:
	// Only while the lock is held (by the long write, or by the caller): a
	// holder that breaks the store does so after, and the next lock says it.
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
