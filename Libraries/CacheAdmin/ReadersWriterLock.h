#pragma once
// Writers exclusive, readers shared, for state that is read far more often than it changes and
// whose reads are short (a lookup of tens of nanoseconds). A reader writes only the counter of its
// own slot, one cache line that the threads of other slots never touch, so readers on different
// cores do not slow each other down; a lock whose readers all count in one word (as
// std::shared_mutex does) makes that word travel between the cores on every read.
//
// A writer takes the writers' mutex, raises the flag, and waits until every slot counts no reader;
// a reader that meets the raised flag steps back and waits for the writer behind the same mutex.
// So a writer is never starved by a stream of readers. Neither side may be taken again by a
// thread that holds either (as with std::mutex): a reader waiting behind a writer that waits for
// that very thread would never wake.
//
// Satisfies Lockable (std::lock_guard, std::unique_lock) and SharedLockable (std::shared_lock).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#if defined(__ELF__)
#define ZET_READERS_SLOT_TLS __attribute__((tls_model("initial-exec")))
#else
#define ZET_READERS_SLOT_TLS
#endif

namespace zet::cache {

// How many writers' turns have ended in the whole process. Everything an administrator answers
// changes only inside a writer's turn, so a copy of an answer taken while this count stayed the
// same is still the answer; the managed side keeps such copies and asks again once it moves.
// One count for every lock: writes are rare, and a copy of any of them then asks again.
inline std::atomic<std::int64_t> g_writerTurnsEnded{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free && sizeof(std::atomic<std::int64_t>) == 8,
              "the count is read across the C ABI as a plain 64-bit integer");

// For a change made outside every lock, such as replacing the administrator itself.
inline void vWriterTurnEnd() noexcept
{
    g_writerTurnsEnded.fetch_add(1, std::memory_order_seq_cst);
}

class ReadersWriterLock {
public:
    ReadersWriterLock() = default;
    ReadersWriterLock(const ReadersWriterLock&) = delete;
    ReadersWriterLock& operator=(const ReadersWriterLock&) = delete;

    void lock()
    {
        m_writers.lock();
        // Sequentially consistent with the readers' count-then-look: either the writer sees a
        // reader's count, or that reader sees the flag and steps back.
        m_writer.store(true, std::memory_order_seq_cst);
        for (const Slot& slot : m_slots) {
            while (slot.readers.load(std::memory_order_seq_cst) != 0) {
                std::this_thread::yield();
            }
        }
    }

    void unlock()
    {
        // Before the readers come in again: one that saw the old count takes what it reads now
        // as of that old count, which no later look trusts.
        if (!std::exchange(m_boChangedNothing, false)) {
            vWriterTurnEnd();
        }
        m_writer.store(false, std::memory_order_release);
        m_writers.unlock();
    }

    // Says, while the writer's turn is held, that it changed nothing any reader can see (a look
    // for an id that found nothing to load), so that ending it keeps the count, and what was kept
    // of earlier answers stays good. A host that looks again and again for what is not there would
    // otherwise make every kept answer be asked for anew.
    void vTurnChangesNothing() noexcept { m_boChangedNothing = true; }

    void lock_shared()
    {
        Slot& slot = m_slots[slotIndex()];
        slot.readers.fetch_add(1, std::memory_order_seq_cst);
        if (!m_writer.load(std::memory_order_seq_cst)) {
            return;
        }
        slot.readers.fetch_sub(1, std::memory_order_release);
        // While the mutex is held no writer is in; the next one then waits for this count.
        const std::lock_guard wait(m_writers);
        slot.readers.fetch_add(1, std::memory_order_relaxed);
    }

    void unlock_shared() { m_slots[slotIndex()].readers.fetch_sub(1, std::memory_order_release); }

private:
    static constexpr std::size_t kSlots = 64;
    // Two cache lines: the adjacent one may be fetched with it.
    static constexpr std::size_t kSlotBytes = 128;

    struct alignas(kSlotBytes) Slot {
        std::atomic<std::uint32_t> readers{0};
    };

    // The calling thread's slot, the same for every lock and for the thread's whole life (so
    // that unlock_shared counts down where lock_shared counted up); threads are dealt out in turn.
    // The thread-local is the slot plus one, 0 until the thread's first read: initialized with a
    // constant, it needs no guard. In an ELF shared library it is reached in the initial-exec
    // model, an offset from the thread pointer, instead of a call of __tls_get_addr on every lock
    // and unlock: glibc keeps a surplus of static TLS for libraries opened by dlopen that use it,
    // and these eight bytes are all this library takes of it.
    static std::size_t slotIndex() noexcept
    {
        static std::atomic<std::size_t> s_next{0};
        ZET_READERS_SLOT_TLS static thread_local std::size_t t_slot = 0;
        std::size_t slot = t_slot;
        if (slot == 0) {
            slot = s_next.fetch_add(1, std::memory_order_relaxed) % kSlots + 1;
            t_slot = slot;
        }
        return slot - 1;
    }

    std::array<Slot, kSlots> m_slots{};
    alignas(kSlotBytes) std::atomic<bool> m_writer{false};
    std::mutex m_writers;
    bool m_boChangedNothing = false; // the writer's alone
};

using ExclusiveLock = std::unique_lock<ReadersWriterLock>;
using SharedLock = std::shared_lock<ReadersWriterLock>;

} // namespace zet::cache
