/*
 * Checks EntryIds against IdSet in two ways: random edits on one thread, mirrored step by step in
 * a plain IdSet, and eight threads that read shared entries at once. Both tests rest on the
 * address that set() returns, which has to stay the same through later edits and be the same for
 * every reader.
 */
#include "external/ZetClassification/EntryIds.h"

#include <gtest/gtest.h>

#include <barrier>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zet::classification {
namespace {

// Walks the ids instead of calling set(), so that a comparison does not itself make the set. The
// random test needs this to keep the making at its chosen step, the thread test to walk entries
// whose set may not exist yet.
IdSet setOf(const EntryIds& ids)
{
    return {ids.begin(), ids.end()};
}

// Random edits against an IdSet that takes the same ones. The set is asked for at a random step:
// from then on it is the same object, and it shows every later edit, assignments included.
TEST(EntryIds, EditsAgreeWithAnIdSetAndAMadeSetFollowsThem)
{
    // The seed is fixed and pick takes a plain remainder, so the round and step of a failure come
    // back on the next run.
    std::mt19937 random(20261226);
    const auto pick = [&](unsigned count) { return static_cast<unsigned>(random() % count); };
    // The last value needs its explicit length: without it the string would end at the zero byte
    // and be just "C".
    const std::vector<std::string> values{"", "C1", "C2", "C3", std::string(40, 'L'), std::string("C\0", 2)};
    for (int round = 0; round < 200; ++round) {
        EntryIds ids;
        IdSet reference;
        const IdSet* pMade = nullptr;
        const int makeAt = static_cast<int>(pick(30));
        for (int step = 0; step < 30; ++step) {
            // The set is made before this step's edit, so that edit is the first it must follow.
            // With makeAt 0 it is made from empty ids.
            if (step == makeAt) {
                pMade = &ids.set();
            }
            const std::string& value = values[pick(static_cast<unsigned>(values.size()))];
            switch (pick(6)) {
            case 0:
            case 1:
                EXPECT_EQ(ids.emplace(value), reference.emplace(value).second) << value;
                break;
            case 2:
                EXPECT_EQ(ids.erase(value), reference.erase(value)) << value;
                break;
            case 3:
                // Clears in one of four such steps; the others edit nothing and only repeat the
                // checks below.
                if (pick(4) == 0) {
                    ids.clear();
                    reference.clear();
                }
                break;
            case 4: {
                // The source dies at the end of this block while pMade is still compared
                // afterwards, so the assignment has to change the ids behind the existing set, not
                // swap in another one.
                const EntryIds other{value};
                ids = other;
                reference = {value};
                break;
            }
            default: {
                EntryIds other;
                IdSet otherReference;
                // Draws zero to two ids, possibly the same one twice, so the moved value can be
                // empty or hold fewer ids than were drawn.
                for (unsigned count = pick(3); count > 0; --count) {
                    const std::string& each = values[pick(static_cast<unsigned>(values.size()))];
                    other.emplace(each);
                    otherReference.insert(each);
                }
                ids = std::move(other);
                reference = std::move(otherReference);
                break;
            }
            }
            ASSERT_EQ(setOf(ids), reference) << "round " << round << " step " << step;
            EXPECT_EQ(ids.size(), reference.size());
            EXPECT_EQ(ids.empty(), reference.empty());
            // Absent values are asked for as well, so a false hit shows up as much as a missed id.
            for (const std::string& each : values) {
                EXPECT_EQ(ids.contains(each), reference.contains(each)) << each;
                const auto found = ids.find(each);
                EXPECT_EQ(found != ids.end(), reference.contains(each)) << each;
                if (found != ids.end()) {
                    EXPECT_EQ(*found, each);
                }
            }
            EXPECT_EQ(ids, reference);
            EXPECT_EQ(EntryIds(ids), ids) << "a copy holds the same ids";
            // Before makeAt, set() must not be called here, since the call would make the set too
            // early.
            if (pMade != nullptr) {
                ASSERT_EQ(&ids.set(), pMade) << "round " << round << " step " << step;
                EXPECT_EQ(*pMade, reference);
            }
        }
    }
}

// Readers on several threads ask for the sets of the same fresh entries at once: each entry makes
// one set, every reader gets that one, and walks beside the making see the one id.
TEST(EntryIds, ReadersThatMakeTheSameSetAtOnceAllGetOne)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 4000;
    std::vector<EntryIds> entries;
    entries.reserve(kEntries);
    for (int index = 0; index < kEntries; ++index) {
        entries.emplace_back(EntryIds{"C" + std::to_string(index) + std::string(20, 'x')});
    }
    // Each thread writes only its own row of seen and its own element of wrong, so neither needs a
    // lock; the main thread reads them after the joins.
    std::vector<std::vector<const IdSet*>> seen(kThreads, std::vector<const IdSet*>(kEntries));
    std::vector<int> wrong(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            // Holds every thread until all eight have arrived, so the first ones started cannot
            // finish their entries alone.
            start.arrive_and_wait();
            for (int index = 0; index < kEntries; ++index) {
                // Half the threads walk first, so walks meet the making of the set.
                const int at = thread % 2 == 0 ? index : kEntries - 1 - index;
                // Even threads go up from entry 0 and odd ones down from 3999. Threads of the same
                // direction compete for the same entries, and the two directions cross near the
                // middle.
                const EntryIds& ids = entries[static_cast<std::size_t>(at)];
                const std::string expected = "C" + std::to_string(at) + std::string(20, 'x');
                // The walk and the lookup come before this thread's own call of set(), so another
                // thread may be making the set meanwhile.
                if (setOf(ids) != IdSet{expected} || !ids.contains(expected)) {
                    ++wrong[static_cast<std::size_t>(thread)];
                }
                seen[static_cast<std::size_t>(thread)][static_cast<std::size_t>(at)] = &ids.set();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(wrong[static_cast<std::size_t>(thread)], 0) << thread;
        // Compares addresses, not contents: equal rows mean that every thread got the same object
        // for each entry.
        EXPECT_EQ(seen[static_cast<std::size_t>(thread)], seen[0]) << thread;
    }
    // With the rows equal, the first one stands for all when the contents of the sets are checked.
    for (int index = 0; index < kEntries; ++index) {
        EXPECT_EQ(*seen[0][static_cast<std::size_t>(index)], setOf(entries[static_cast<std::size_t>(index)]));
    }
}

} // namespace
} // namespace zet::classification
