// Random edits through an edit access while eight threads query the same classification through
// the administrator: after every edit the view equals one built afresh over the same documents,
// and every answer a reader got is the view after some edit that was done while it asked (run
// under ThreadSanitizer too).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Resource/Classification/ClassificationCacheMerged.h"
#include "bridge/AdminWrapper.h"
#include "tests/native/EditSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdMap;
using zet::classification::IdPairs;
using zet::classification::IdSet;
using Merged = zet::classification::CacheMerged<Level>;

// An upper bound: the edit loop ends early once a check has failed. A full run leaves kSteps + 1
// views, the one before any edit included.
constexpr int kSteps = 1500;
constexpr int kReaders = 8;
// A reader past this count goes on querying but drops its answers, so the load on the
// administrator lasts as long as the edits while memory and the final check stay bounded, at 8 *
// 20000 = 160000 answers.
constexpr std::size_t kRecordsPerReader = 20000;

// What one reader asked and got, between the last edit done before it asked (`from`) and the
// last one done once it had its answer (`to`): the view it read was the one after edit `from`
// up to `to` + 1.
struct Answer {
    // Readers draw a kind by casting a number from 0 to 3, so the enumerators must stay numbered
    // without gaps, and a fifth one needs the modulus in the reader loop changed too.
    enum class Kind { eClassifiedIds, eSourceIds, eClassifiedId, ePairs };
    Kind kind;
    // An index into the source ids for eClassifiedIds and eClassifiedId, into the classified ids
    // for eSourceIds; ePairs leaves it 0 and ignores it.
    std::size_t key;
    int from;
    int to;
    // Stays nullopt when the visitor was not called, which the check keeps apart from a visit with
    // an empty set.
    std::optional<IdSet> ids;
    std::string id;
    IdPairs pairs;
};

// The view's set of every source id it holds, an empty one included.
IdMap forwardOf(const Merged& view, const std::vector<std::string>& sourceIds)
{
    IdMap forward;
    for (const std::string& sSource : sourceIds) {
        if (const IdSet* pIds = view.pClassifiedIdsGet(sSource)) {
            // Copied, because the view changes with later edits while the snapshots are compared
            // only after the last one. A source with no set gets no entry, so absent and empty
            // remain distinct.
            forward[sSource] = *pIds;
        }
    }
    return forward;
}

// Turns the forward map round by a full scan, without using the view's own source-id sets. With S1
// to {C1, C2} and S2 to {C2}, C2 gives {S1, S2}; C3 gives nullopt, since an id without sources has
// no set rather than an empty one.
std::optional<IdSet> sourcesOf(const IdMap& forward, const std::string& sClassified)
{
    IdSet sources;
    for (const auto& [sSource, classified] : forward) {
        if (classified.count(sClassified) != 0) {
            sources.insert(sSource);
        }
    }
    return sources.empty() ? std::nullopt : std::optional<IdSet>(sources);
}

// Works out from one recorded forward map what the query should have answered and compares. The
// forward map is enough for all four kinds, so only that is kept per edit.
bool boAnswerOfView(const Answer& answer, const IdMap& forward, const std::vector<std::string>& sourceIds,
                    const std::vector<std::string>& classifiedIds)
{
    switch (answer.kind) {
    case Answer::Kind::eClassifiedIds: {
        const auto found = forward.find(sourceIds[answer.key]);
        // A nullopt answer does not equal an empty set here: a source that is present with no
        // classified ids must have been visited.
        return found == forward.end() ? !answer.ids.has_value() : answer.ids == found->second;
    }
    case Answer::Kind::eSourceIds:
        return answer.ids == sourcesOf(forward, classifiedIds[answer.key]);
    case Answer::Kind::eClassifiedId: {
        const auto found = forward.find(sourceIds[answer.key]);
        // This query cannot tell an unknown source from one with an empty set: both answer the
        // empty string. Otherwise the first id of the set is expected.
        return answer.id == (found == forward.end() || found->second.empty() ? "" : *found->second.begin());
    }
    case Answer::Kind::ePairs:
        break;
    }
    IdPairs pairs;
    // A source with an empty set adds no pair, so it leaves no trace in this kind of answer.
    for (const auto& [sSource, classified] : forward) {
        for (const std::string& sClassified : classified) {
            pairs.emplace(sSource, sClassified);
        }
    }
    return answer.pairs == pairs;
}

TEST(ParallelReaders, ViewFollowingEditsEqualsAFreshBuildWhileEightThreadsQuery)
{
    zet::test::EditFixture fixture;
    // The fixed seed makes the documents and the edits the same on each run; how the threads
    // interleave still varies.
    std::mt19937 random(20261226);
    // `count` must not be zero, as it is the divisor.
    const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    std::vector<std::string> sourceIds;
    // Thirteen sources and nine classified ids allow only 117 pairs, so 1500 edits keep meeting
    // entries that earlier edits or the files put there.
    for (int index = 0; index < 12; ++index) {
        sourceIds.push_back("S" + std::to_string(index));
    }
    // Seventeen characters are more than libstdc++ and MSVC keep inside the string object, so this
    // id lives on the heap there, unlike the short ones.
    sourceIds.push_back("0123456789abcdefS");
    std::vector<std::string> classifiedIds;
    for (int index = 0; index < 8; ++index) {
        classifiedIds.push_back("C" + std::to_string(index));
    }
    classifiedIds.push_back("0123456789abcdefC");
    for (const Level level : {iSys, iUser, iProject}) {
        zet::test::Pairs pairs;
        // One to ten pairs per level. The draws are independent, so a pair can repeat within a
        // level and across levels.
        for (std::size_t entry = pick(10) + 1; entry > 0; --entry) {
            pairs.emplace_back(sourceIds[pick(sourceIds.size())], classifiedIds[pick(classifiedIds.size())]);
        }
        fixture.vFileWrite(level, zet::test::documentMake("P", "def", pairs));
    }
    zet::classification::Admin& admin = fixture.admin();
    const zet::classification::ClassificationCache& cache =
        zet::bridge::classification::AdminWrapper(admin).cacheGet("P");
    zet::classification::WriteAccess access = admin.writeAccessGet("P");
    // Both levels that the edits choose from are locked first; the system level is never edited
    // and stays as its file gave it.
    ASSERT_TRUE(access.boLock(iUser));
    ASSERT_TRUE(access.boLock(iProject));

    // views[n]: the view after edit n (views[0] before any); `done` is the last edit whose view is
    // recorded.
    std::vector<IdMap> views;
    {
        const auto reading = admin.cacheReadLock();
        views.push_back(forwardOf(cache.merged(), sourceIds));
    }
    std::atomic<int> done{0};
    std::atomic<bool> boEditing{true};
    // One vector per reader, all made before the threads start: each thread touches its own alone
    // and needs no lock, and this thread reads them only after the joins.
    std::vector<std::vector<Answer>> answers(kReaders);
    std::vector<std::thread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        // `reader` is captured by value because the loop goes on changing it; the rest is shared
        // by reference and outlives the joins.
        readers.emplace_back([&, reader] {
            std::mt19937 own(static_cast<unsigned>(reader));
            std::vector<Answer>& mine = answers[static_cast<std::size_t>(reader)];
            while (boEditing) {
                // `done` is read before the query. Read afterwards, it could already count edits
                // later than the view that was answered, and the true view would fall outside the
                // window.
                Answer answer{static_cast<Answer::Kind>(own() % 4), 0, done.load(), 0, std::nullopt, {}, {}};
                switch (answer.kind) {
                case Answer::Kind::eClassifiedIds:
                    answer.key = own() % sourceIds.size();
                    // The ids are copied inside the callback, so the answer does not depend on the
                    // view it was handed once the visit is over.
                    admin.boClassifiedIdsVisit("P", sourceIds[answer.key], [&](const zet::classification::IdsView& ids) { answer.ids = IdSet(ids.begin(), ids.end()); });
                    break;
                case Answer::Kind::eSourceIds:
                    answer.key = own() % classifiedIds.size();
                    admin.boSourceIdsVisit("P", classifiedIds[answer.key], [&](const zet::classification::IdsView& ids) { answer.ids = IdSet(ids.begin(), ids.end()); });
                    break;
                case Answer::Kind::eClassifiedId:
                    answer.key = own() % sourceIds.size();
                    answer.id = admin.sClassifiedIdGet("P", sourceIds[answer.key]);
                    break;
                case Answer::Kind::ePairs:
                    answer.pairs = admin.mappingPairsGet("P");
                    break;
                }
                // Read only once the answer is complete, so that edits finished during the query
                // widen the window.
                answer.to = done.load();
                if (mine.size() < kRecordsPerReader) {
                    mine.push_back(std::move(answer));
                }
            }
        });
    }

    const char* const editNames[] = {"add", "set", "remove pair", "remove source", "remove classified"};
    for (int step = 1; step <= kSteps && !testing::Test::HasFailure(); ++step) {
        const Level level = pick(2) == 0 ? iUser : iProject;
        const std::string& sSource = sourceIds[pick(sourceIds.size())];
        const std::string& sClassified = classifiedIds[pick(classifiedIds.size())];
        // The same number picks the name in `editNames` and the case below, so the two must keep
        // the same order.
        const std::size_t edit = pick(5);
        switch (edit) {
        // Results are ignored: an edit may change nothing, such as removing a pair that is not
        // there, and still gets its own view so that indexes and step numbers agree.
        case 0: access.boAddMapping(sSource, sClassified, level); break;
        case 1: access.boSetMapping(sSource, sClassified, level); break;
        case 2: access.vMappingRemove(sSource, sClassified, level); break;
        case 3: access.vMappedToSourceRemove(sSource, level); break;
        default: access.vMappedToClassifiedRemove(sClassified, level); break;
        }
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << editNames[edit] << " at level " << level << ", "
                                        << sSource << ", " << sClassified);
        {
            const auto reading = admin.cacheReadLock();
            Merged fresh;
            // Built from the level documents alone, with no knowledge of the edits, this is the
            // reference for the view that followed them.
            fresh.vBuildCache(cache.levels());
            EXPECT_EQ(cache.merged().allMappingsGet(), fresh.allMappingsGet());
            for (const std::string& sId : classifiedIds) {
                const IdSet* pFollowed = cache.merged().pSourceIdsGet(sId);
                const IdSet* pFresh = fresh.pSourceIdsGet(sId);
                // Null on one side only is already a difference, and stopping here keeps the
                // comparison below from dereferencing it.
                ASSERT_EQ(pFollowed == nullptr, pFresh == nullptr) << sId;
                if (pFresh != nullptr) {
                    EXPECT_EQ(*pFollowed, *pFresh) << sId;
                }
            }
            views.push_back(forwardOf(fresh, sourceIds));
        }
        // Set after the view is stored, so readers can see an edit's effect shortly before `done`
        // counts it.
        done = step;
    }
    boEditing = false;
    for (std::thread& reader : readers) {
        reader.join();
    }

    std::size_t checked = 0;
    for (const std::vector<Answer>& mine : answers) {
        for (const Answer& answer : mine) {
            // If edit 7 is applied while `done` is still 6, a reader can get view 7 with `from`
            // and `to` both 6, so 6 to 7 is searched. After the last edit, 1500 + 1 is cut back to
            // 1500, the last index of 1501 views.
            const int last = std::min(answer.to + 1, static_cast<int>(views.size()) - 1);
            bool boMatched = false;
            for (int view = answer.from; view <= last && !boMatched; ++view) {
                boMatched = boAnswerOfView(answer, views[static_cast<std::size_t>(view)], sourceIds, classifiedIds);
            }
            EXPECT_TRUE(boMatched) << "an answer of no view between edits " << answer.from << " and " << last
                                   << " (kind " << static_cast<int>(answer.kind) << ", key " << answer.key << ")";
            if (!boMatched) {
                return;
            }
            ++checked;
        }
    }
    // With no recorded answer the loops above would pass without having checked anything.
    EXPECT_GT(checked, 0U);
}

// The source-id sets of a fresh load are made by whichever reader asks first and read by the
// others without a lock: readers that start together on the same ids, in the same order, meet
// at the first making of each set, and all must get the one set, whole.
TEST(ParallelReaders, ReadersMeetingAtTheFirstAskingOfASetAllGetTheSameWholeSet)
{
    constexpr int kClassified = 400;
    constexpr int kSourcesEach = 5;
    zet::test::EditFixture fixture;
    zet::test::Pairs pairs;
    std::vector<std::string> classifiedIds;
    for (int classified = 0; classified < kClassified; ++classified) {
        classifiedIds.push_back("C" + std::to_string(classified));
        for (int source = 0; source < kSourcesEach; ++source) {
            // Numbers do not overlap between classified ids: C3 gets S15 to S19. Each source thus
            // has one classified id, and each set must hold exactly five.
            pairs.emplace_back("S" + std::to_string(classified * kSourcesEach + source), classifiedIds.back());
        }
    }
    fixture.vFileWrite(iUser, zet::test::documentMake("P", "def", pairs));
    zet::classification::Admin& admin = fixture.admin();
    // Asked before any reader exists, and without asking for a source-id set, so the first asking
    // of each is left to the readers.
    ASSERT_TRUE(admin.boHasClassification("P"));

    std::vector<std::vector<const IdSet*>> seen(kReaders, std::vector<const IdSet*>(classifiedIds.size()));
    // A start gate: each reader counts itself in and then spins until the count is 0, so none asks
    // before all eight are running. Yielding lets the others start where cores are few.
    std::atomic<int> waiting{kReaders};
    std::vector<std::thread> readers;
    for (int reader = 0; reader < kReaders; ++reader) {
        readers.emplace_back([&, reader] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                std::this_thread::yield();
            }
            for (std::size_t index = 0; index < classifiedIds.size(); ++index) {
                // The pointer is kept, not a copy of the set, because the check is about identity:
                // two equal sets at different addresses must fail.
                seen[static_cast<std::size_t>(reader)][index] = admin.pSourceIdsGet("P", classifiedIds[index]);
            }
        });
    }
    for (std::thread& thread : readers) {
        thread.join();
    }
    for (std::size_t index = 0; index < classifiedIds.size(); ++index) {
        const IdSet* pFirst = seen[0][index];
        ASSERT_NE(pFirst, nullptr) << classifiedIds[index];
        EXPECT_EQ(pFirst->size(), static_cast<std::size_t>(kSourcesEach)) << classifiedIds[index];
        for (int reader = 1; reader < kReaders; ++reader) {
            EXPECT_EQ(seen[static_cast<std::size_t>(reader)][index], pFirst) << classifiedIds[index];
        }
    }
}

} // namespace
