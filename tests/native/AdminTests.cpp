/*
 * Runs the administrator against real files in three level folders (system, user, project) and
 * checks its answers together with how often it touches a file. The Admin tests go through the
 * public queries of the real class, whose first query for an id loads its levels and whose later
 * ones answer from memory. The Loading tests drive the generic base class through explicit
 * refreshes and resets, and watch the order of reads, the rebuilds and the recorded file stamps.
 * Both count reads in an override of boReadLevel, so a count covers files that were opened and
 * handed over as a stream, whether or not they parsed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Libraries/CacheAdmin/CacheAdminBase.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "tests/native/AllocationCounter.h"
#include "tests/native/LevelFilesSupport.h"
#include "tests/native/TestSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdPairs;
using zet::classification::IdSet;
using zet::classification::Mapping;
using zet::test::LevelFolders;
using zet::test::mappingMake;
using zet::utilities::FileStamp;

// Counts the level reads of the real administrator.
class CountingAdmin : public zet::classification::Admin {
public:
    bool boReadLevel(std::istream& stream, const Level& level, zet::classification::ClassificationCache& cache) override
    {
        // Counted before the real read, so a file that fails to parse counts as well. The counter
        // is atomic because the concurrency test loads from several threads.
        m_reads.fetch_add(1);
        return Admin::boReadLevel(stream, level, cache);
    }
    // cacheGet expects its caller to hold the administrator's mutex.
    const zet::classification::ClassificationCache& lockedCacheGet(std::string_view sId)
    {
        // The lock ends with the return, while the reference lives on in the caller. The tests
        // that use it run on one thread.
        const zet::cache::ExclusiveLock lock = sharedState().sharedLockGet();
        return cacheGet(sId);
    }
    bool boRegistered(std::string_view sId)
    {
        // Asks pCacheFind rather than a query, since a query may itself load and register the id
        // and so change what is being tested.
        const zet::cache::ExclusiveLock lock = sharedState().sharedLockGet();
        return pCacheFind(sId) != nullptr;
    }
    std::atomic<int> m_reads{0};
};

// The generic loading over a cache that counts its rebuilds, with every read recorded in order.
class CountingCache : public zet::classification::CacheLevels<Level> {
public:
    // Counts the calls and leaves the work to the base. Without the base call the merged view
    // would not follow the levels that were set.
    void vRebuild() override
    {
        ++m_rebuilds;
        CacheLevels::vRebuild();
    }
    int m_rebuilds = 0;
};

// The folders are given to the constructor instead of coming from the directory service, and the
// protected steps of the loading are opened to the tests one by one, so that a test decides when a
// refresh or a reset happens.
class LoadingAdmin : public zet::cache::CacheAdminBase<CountingCache> {
public:
    explicit LoadingAdmin(const LevelFolders& folders)
    {
        for (const Level level : {iSys, iUser, iProject}) {
            vPathSet(folders.folder(level), level);
        }
    }
    std::filesystem::path fileExtension() const override { return "xml"; }
    std::string sSubfolder() const override { return "Classification"; }
    bool boReadLevel(std::istream& stream, const Level& level, CountingCache& cache) override
    {
        // Recorded before parsing, so that a failed read shows up too; the test of the unreadable
        // file depends on it.
        m_reads.push_back(level);
        Mapping mapping;
        // On failure the cache is left as it was: no level is set, and the refresh is told so by
        // the false. The tests expect the stamp to stay at kNever then, which makes the next
        // refresh try again.
        if (!zet::classification::XmlDocument(mapping).boRead(stream)) {
            return false;
        }
        // A first load sets three levels this way and the tests expect one rebuild in all, so
        // setting a level here must not rebuild by itself.
        cache.vLevelSet(level, std::move(mapping), false);
        return true;
    }

    void vRefreshNow(std::string_view sId)
    {
        // The refresh runs under the administrator's mutex, which is taken here because the tests
        // call from outside.
        std::lock_guard lock(m_mutex);
        vRefresh(sId);
    }
    void vResetNow(Level level, std::string_view sId)
    {
        std::lock_guard lock(m_mutex);
        vLevelReset(level, sId);
    }
    // This and stamps() take no mutex, as the Loading tests use a single thread.
    CountingCache* pCache(std::string_view sId) { return pCacheFind(sId); }
    const Stamps& stamps(std::string_view sId) { return fileStampsGet(sId); }
    // The reads since the last call.
    std::vector<Level> reads() { return std::exchange(m_reads, {}); }

private:
    // A vector rather than a count, because the order of the levels is part of what is tested.
    std::vector<Level> m_reads;
};

// Tells two kinds of nothing apart: std::nullopt expects no set at all (a null pointer), while an
// empty IdSet expects a set that exists and has no ids.
void vExpectSet(const IdSet* pSet, const std::optional<IdSet>& expected, const std::string& what)
{
    // A failed ASSERT leaves this helper, not the calling test. It also guards the dereference
    // below: past it, a set that is present has an expected value to compare with.
    ASSERT_EQ(pSet != nullptr, expected.has_value()) << what;
    if (pSet != nullptr) {
        EXPECT_EQ(*pSet, *expected) << what;
    }
}

// The documents of the classification "Doors": every level overrides a part of the one below.
struct ThreeLevels {
    // An upper level replaces the whole set of a source id and does not add to it. Merged, the
    // documents give S1 {C9}, S2 {C5}, S3 {}, S4 {C4}, S5 {C2} and S6 {C2, C9}; the expectations
    // of several tests rest on these values.
    explicit ThreeLevels(LevelFolders& folders)
    {
        Mapping system = mappingMake("Doors", {{"S1", {"C1", "C2"}}, {"S2", {"C2"}}, {"S3", {"C3"}}, {"S4", {"C4"}}}, "sysDef");
        // Layout type and classification root are set at the system level alone, so that a test
        // can see whether they show through the project document, which leaves them empty.
        system.m_sLayoutType = "sysLayout";
        system.m_sClassificationRoot = "sysRoot";
        folders.write(iSys, system);
        // S3 is listed with an empty set, which is not the same as leaving it out: listed, it
        // hides the system's C3.
        folders.write(iUser, mappingMake("Doors", {{"S2", {"C5"}}, {"S3", {}}, {"S5", {"C2"}}}, "userDef"));
        Mapping project = mappingMake("Doors", {{"S1", {"C9"}}, {"S6", {"C2", "C9"}}}, "projectDef");
        project.m_sClassDefinitionId = "projectClassDef";
        project.m_sSourceRoot = "projectRoot";
        folders.write(iProject, project);
    }
};

TEST(Admin, FirstQueryLoadsEveryLevelAndAnswersFromTheMerge)
{
    LevelFolders folders;
    ThreeLevels files(folders);
    CountingAdmin admin;

    vExpectSet(admin.pClassifiedIdsGet("Doors", "S1"), IdSet{"C9"}, "project overrides system");
    // One query on one source id has read all three levels, because an answer needs the merge of
    // them all.
    EXPECT_EQ(admin.m_reads, 3);
    vExpectSet(admin.pClassifiedIdsGet("Doors", "S2"), IdSet{"C5"}, "user overrides system");
    vExpectSet(admin.pClassifiedIdsGet("Doors", "S3"), IdSet{}, "an empty user set hides the system set");
    vExpectSet(admin.pClassifiedIdsGet("Doors", "S4"), IdSet{"C4"}, "system only");
    vExpectSet(admin.pClassifiedIdsGet("Doors", "S7"), std::nullopt, "not mapped");
    // The system maps S1 and S2 to C2, but both are overridden above. What remains is S5 from the
    // user level and S6 from the project level.
    vExpectSet(admin.pSourceIdsGet("Doors", "C2"), IdSet{"S5", "S6"}, "inverse over levels");
    vExpectSet(admin.pSourceIdsGet("Doors", "C1"), std::nullopt, "overridden away");
    vExpectSet(admin.pSourceIdsGet("Doors", "C3"), std::nullopt, "hidden by the empty set");
    vExpectSet(admin.pSourceIdsGet("Doors", "C9"), IdSet{"S1", "S6"}, "inverse within a level");
    EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S4"), "C4");
    // The single-id query returns an empty string for an empty set, so it cannot tell S3 from an
    // id that is not mapped; pClassifiedIdsGet can.
    EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S3"), "");
    EXPECT_EQ(admin.sSourceIdGet("Doors", "C5"), "S2");
    // Six pairs from six sources: S3 has an empty set and gives none, S6 has two ids and gives
    // two. They come sorted by source id, then by classified id.
    EXPECT_EQ(admin.mappingPairsGet("Doors"),
              (IdPairs{{"S1", "C9"}, {"S2", "C5"}, {"S4", "C4"}, {"S5", "C2"}, {"S6", "C2"}, {"S6", "C9"}}));

    // Descriptive fields are the project document's, empty ones included.
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "projectDef");
    EXPECT_EQ(admin.sClassifiedDefinitionGet("Doors"), "projectClassDef");
    EXPECT_EQ(admin.sSourceRoot("Doors"), "projectRoot");
    // The system's "sysRoot" does not fill the gap: these fields are taken from one document as a
    // whole and not merged field by field.
    EXPECT_EQ(admin.sClassifiedRoot("Doors"), "");
    EXPECT_EQ(admin.sLayoutType("Doors"), "");

    EXPECT_TRUE(admin.boMappingExists("Doors", "S6", "C9"));
    EXPECT_FALSE(admin.boMappingExists("Doors", "S1", "C1")) << "mapped only at an overridden level";
    // Ids are compared with regard to case.
    EXPECT_FALSE(admin.boMappingExists("Doors", "S1", "c9"));
    EXPECT_FALSE(admin.boMappingExists("Doors", "S7", "C9"));
    EXPECT_TRUE(admin.boHasClassification("Doors"));
    EXPECT_EQ(admin.m_reads, 3) << "a registered classification is not read again";

    // Made only now, so that it collects the records of the two queries below. S6 has two
    // classified ids and C2 has two sources; each query answers with the first in order and
    // reports once.
    const zet::test::AssertCollector collector;
    EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S6"), "C2");
    EXPECT_EQ(admin.sSourceIdGet("Doors", "C2"), "S5");
    EXPECT_EQ(collector.records().size(), 2U) << "several ids are reported by the merged view";
}

TEST(Admin, LookupsOfARegisteredClassificationAllocateNothing)
{
    // Without a working counter both readings would agree whatever the code did, and the test
    // would pass without having shown anything.
    if (!zet::test::kCountsAllocations) {
        GTEST_SKIP() << "the sanitizer runtime owns operator new";
    }
    // Ids beyond the short-string buffer, so that building a std::string from one would allocate.
    const std::string sId = "ClassificationWithALongName";
    const std::string sSource = "SourceIdLongerThanTheBuffer";
    const std::string sClassified = "ClassifiedIdLongerThanTheBuffer";
    LevelFolders folders;
    folders.write(iUser, mappingMake(sId, {{sSource, {sClassified}}}));
    CountingAdmin admin;
    // Loads the classification before the counting starts, since loading has to allocate.
    ASSERT_TRUE(admin.boHasClassification(sId));
    // The first lookup of a classified id makes its set of source ids, and the first of a source id
    // with one classified id makes its set, once each; from then on nothing allocates.
    ASSERT_NE(admin.pSourceIdsGet(sId, sClassified), nullptr);
    ASSERT_NE(admin.pClassifiedIdsGet(sId, sSource), nullptr);
    bool boAll = true;
    // Read after the warm-up calls. The loop gathers its result in a bool instead of using test
    // macros, so that nothing but the lookups can move the count.
    const std::size_t before = zet::test::allocationCount();
    for (int round = 0; round < 100; ++round) {
        // boAll stands last in the chain, so an earlier failure does not cut the lookups of later
        // rounds short. The unmapped id is included because a miss must not allocate either.
        boAll = admin.boHasClassification(sId) && admin.pClassifiedIdsGet(sId, sSource) != nullptr &&
                admin.pSourceIdsGet(sId, sClassified) != nullptr && admin.boMappingExists(sId, sSource, sClassified) &&
                admin.pClassifiedIdsGet(sId, "UnmappedSourceIdLongerThanTheBuffer") == nullptr && boAll;
    }
    // Read before the expectations, whose own allocations would otherwise be counted.
    const std::size_t after = zet::test::allocationCount();
    EXPECT_TRUE(boAll);
    EXPECT_EQ(after, before);
}

TEST(Admin, UnknownIdStaysUnregisteredAndIsLookedForAgain)
{
    LevelFolders folders;
    CountingAdmin admin;
    EXPECT_FALSE(admin.boHasClassification("Doors"));
    EXPECT_EQ(admin.pClassifiedIdsGet("Doors", "S1"), nullptr);
    EXPECT_EQ(admin.pSourceIdsGet("Doors", "C1"), nullptr);
    EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S1"), "");
    EXPECT_EQ(admin.sSourceIdGet("Doors", "C1"), "");
    EXPECT_TRUE(admin.mappingPairsGet("Doors").empty());
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "");
    EXPECT_FALSE(admin.boMappingExists("Doors", "S1", "C1"));
    // None of the queries above may leave an empty entry behind, or the file written next would go
    // unnoticed.
    EXPECT_FALSE(admin.boRegistered("Doors"));

    folders.write(iUser, mappingMake("Doors", {{"S1", {"C1"}}}, "userDef"));
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "userDef");
    EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S1"), "C1");
    // One read in all: just the user file exists, and the queries made before it was there opened
    // nothing.
    EXPECT_EQ(admin.m_reads, 1);
}

TEST(Admin, RegisteredClassificationKeepsItsAnswersAndTouchesNoFile)
{
    LevelFolders folders;
    ThreeLevels files(folders);
    CountingAdmin admin;
    // The address is kept, not a copy. Later checks compare it to show that the set was neither
    // rebuilt nor moved.
    const IdSet* pS1 = admin.pClassifiedIdsGet("Doors", "S1");
    const IdPairs pairs = admin.mappingPairsGet("Doors");

    folders.write(iProject, mappingMake("Doors", {{"S1", {"New"}}}, "newDef"));
    EXPECT_EQ(admin.pClassifiedIdsGet("Doors", "S1"), pS1);
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "projectDef");

    // With the folders gone, a query that went back to the disk would be noticed.
    std::filesystem::remove_all(folders.root());
    EXPECT_TRUE(admin.boHasClassification("Doors"));
    EXPECT_EQ(admin.pClassifiedIdsGet("Doors", "S1"), pS1);
    // Reads through the pointer from the first query, which must stay valid as long as the
    // classification is registered.
    EXPECT_EQ(*pS1, IdSet{"C9"});
    EXPECT_EQ(admin.mappingPairsGet("Doors"), pairs);
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "projectDef");
    EXPECT_EQ(admin.m_reads, 3);
}

TEST(Admin, UnreadableOnlyFileRegistersTheId)
{
    LevelFolders folders;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the administrator looks.
    std::ofstream(folders.file(iUser, "Broken")) << "<not a classification";
    std::filesystem::create_directory(folders.file(iProject, "Folder"));
    // Opening a pipe for reading waits until somebody opens it for writing. As nobody does, the
    // test would hang if the administrator opened it instead of checking the kind of file first.
    ASSERT_EQ(::mkfifo(folders.file(iSys, "Pipe").c_str(), 0600), 0);
    CountingAdmin admin;
    for (const char* sId : {"Broken", "Folder", "Pipe"}) {
        // A file name that exists is enough to register the id, even if nothing could be loaded
        // from it. An id without any entry on disk stays unregistered.
        EXPECT_TRUE(admin.boHasClassification(sId)) << sId;
        EXPECT_EQ(admin.sSourceDefinitionGet(sId), "") << sId;
        EXPECT_EQ(admin.pClassifiedIdsGet(sId, "S1"), nullptr) << sId;
        EXPECT_TRUE(admin.mappingPairsGet(sId).empty()) << sId;
        EXPECT_TRUE(admin.lockedCacheGet(sId).levels().empty()) << sId;
    }
    // That is the one named "Broken"; the folder and the pipe are turned away before boReadLevel.
    EXPECT_EQ(admin.m_reads, 1) << "only the regular file is opened";
}

TEST(Admin, IdThatIsNoPlainFileNameFindsNothing)
{
    LevelFolders folders;
    const Mapping valid = mappingMake("Valid", {{"S1", {"C1"}}});
    // A valid document wherever an id below would name its file if it were joined blindly.
    std::filesystem::create_directories(folders.folder(iProject) / "a");
    // Each name is an id from the list below with ".xml" appended: ".." gives "...xml" and the
    // empty id gives ".xml". The files must exist, or finding nothing would prove nothing about
    // the id check.
    for (const std::string sName : {"...xml", "a/b.xml", "a\\b.xml", "C:x.xml", ".xml", "CON.xml", "con.xml"}) {
        folders.vWrite(folders.folder(iProject) / sName, valid);
    }
    // The target of "../x", one folder above the project's.
    folders.vWrite(folders.folder(iProject).parent_path() / "x.xml", valid);

    CountingAdmin admin;
    // A backslash and a colon are ordinary characters in POSIX file names, and CON is a device
    // name on Windows. They are refused all the same, in either case of letters.
    for (const std::string_view sId : {"..", "../x", "a/b", "a\\b", "C:x", "", "CON", "con"}) {
        EXPECT_FALSE(admin.boHasClassification(sId)) << sId;
        EXPECT_EQ(admin.pClassifiedIdsGet(sId, "S1"), nullptr) << sId;
        EXPECT_EQ(admin.sClassifiedIdGet(sId, "S1"), "") << sId;
        EXPECT_FALSE(admin.boRegistered(sId)) << sId;
    }
    // The ids are rejected before any file is opened, not after a document turned out to be
    // unsuitable.
    EXPECT_EQ(admin.m_reads, 0);
}

TEST(Admin, CacheGetRegistersAnEmptyCache)
{
    LevelFolders folders;
    CountingAdmin admin;
    // Unlike the queries, cacheGet has to return a reference, so it registers the id even when no
    // level has a file.
    const auto& cache = admin.lockedCacheGet("Nothing");
    EXPECT_TRUE(cache.levels().empty());
    EXPECT_EQ(cache.pClassifiedIdsGet("S1"), nullptr);
    // True now although there is no file: the answer tells whether the id is registered, not
    // whether it has content.
    EXPECT_TRUE(admin.boHasClassification("Nothing"));
    EXPECT_EQ(&admin.lockedCacheGet("Nothing"), &cache);
}

TEST(Admin, FoldersComeFromTheDirectoryService)
{
    zet::test::TempDir dir;
    struct Case {
        std::filesystem::path system, user, project;
        std::filesystem::path sysFolder, userFolder, projectFolder;
    };
    // The system folder has "Resources" in between, the other two do not. With empty base paths
    // the results stay relative and gain no leading separator.
    const Case cases[] = {
        {dir.path() / "S", dir.path() / "U", dir.path() / "P", dir.path() / "S/Resources/Classification",
         dir.path() / "U/Classification", dir.path() / "P/Classification"},
        {"", "", "", "Resources/Classification", "Classification", "Classification"},
    };
    for (const Case& c : cases) {
        // The instance is shared by the whole process, so it is set before the administrator is
        // built and cleared after the loop, to keep these folders out of later tests.
        zet::Directories::setInstance(std::make_unique<zet::FixedDirectories>(
            c.system, std::vector<std::filesystem::path>{c.user}, c.project));
        const zet::classification::Admin admin;
        EXPECT_EQ(admin.path(iSys), c.sysFolder);
        EXPECT_EQ(admin.path(iUser), c.userFolder);
        EXPECT_EQ(admin.path(iProject), c.projectFolder);
    }
    zet::Directories::setInstance(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "building an administrator creates nothing";
}

TEST(Admin, ConcurrentQueriesAndFirstLoadsAllAnswerRight)
{
    LevelFolders folders;
    constexpr int kClassifications = 24;
    constexpr int kSources = 30;
    const auto sourceOf = [](int index) { return "S" + std::to_string(index); };
    // Source j of classification i maps to "i-j" at the system level; the project level overrides
    // every third source with two ids, which all come back in the inverse.
    const auto expectedOf = [](int classification, int source) {
        // For classification 2, source 3 gives {"P2-3", "Q"} and source 4 gives {"2-4"}. "P..."
        // sorts before "Q", so begin() is the id of this source alone and rbegin() the one shared
        // by all the overridden sources.
        const std::string sBase = std::to_string(classification) + "-" + std::to_string(source);
        return source % 3 == 0 ? IdSet{"P" + sBase, "Q"} : IdSet{sBase};
    };
    for (int classification = 0; classification < kClassifications; ++classification) {
        Mapping system;
        system.m_sId = "K" + std::to_string(classification);
        // Copied while it holds nothing but the id, so the project document gets its own mappings
        // and none of the system's.
        Mapping project = system;
        for (int source = 0; source < kSources; ++source) {
            // Written for every third source as well, though the project overrides it there. If
            // the merge added sets together, these would have three ids instead of two.
            system.m_sourceToClassified[sourceOf(source)] = {std::to_string(classification) + "-" + std::to_string(source)};
            if (source % 3 == 0) {
                project.m_sourceToClassified[sourceOf(source)] = expectedOf(classification, source);
            }
        }
        folders.write(iSys, system);
        folders.write(iProject, project);
    }

    // Nothing is loaded beforehand, so the first queries of the threads compete to load the same
    // classifications.
    CountingAdmin admin;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (unsigned seed = 0; seed < 8; ++seed) {
        threads.emplace_back([&, seed] {
            // A fixed seed for each thread makes its sequence of queries repeatable; how the
            // threads interleave is not.
            std::mt19937 random(seed);
            for (int round = 0; round < 400; ++round) {
                const int classification = static_cast<int>(random() % kClassifications);
                const int source = static_cast<int>(random() % kSources);
                const std::string sId = "K" + std::to_string(classification);
                const IdSet expected = expectedOf(classification, source);
                bool boRight = true;
                switch (random() % 5) {
                case 0: {
                    const IdSet* pSet = admin.pClassifiedIdsGet(sId, sourceOf(source));
                    boRight = pSet != nullptr && *pSet == expected;
                    break;
                }
                case 1: {
                    // For every third source this asks for "Q", which sources 0, 3, ... 27 share:
                    // (30 + 2) / 3 = 10 of them. For another source the id is its own and has one
                    // source.
                    const IdSet* pSources = admin.pSourceIdsGet(sId, *expected.rbegin());
                    boRight = pSources != nullptr && pSources->count(sourceOf(source)) == 1 &&
                              pSources->size() == (source % 3 == 0 ? (kSources + 2) / 3 : 1U);
                    break;
                }
                case 2:
                    boRight = admin.sClassifiedIdGet(sId, sourceOf(source)) == *expected.begin();
                    break;
                case 3:
                    // The second half looks for an id without a file while other threads load, and
                    // must not register it.
                    boRight = admin.boHasClassification(sId) && !admin.boHasClassification("Missing" + sId);
                    break;
                default:
                    // One pair for each of the 30 sources and one more for each of the 10 with two
                    // ids: 40.
                    boRight = admin.mappingPairsGet(sId).size() == kSources + (kSources + 2) / 3;
                    break;
                }
                if (!boRight) {
                    failures.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    // Two files for each of 24 classifications, 48 reads. A load done twice by competing threads
    // would raise the number, and a classification that no thread drew would lower it.
    EXPECT_EQ(admin.m_reads, 2 * kClassifications) << "each classification was loaded once";
}

TEST(Loading, FirstRefreshReadsProjectUserSystemAndRebuildsOnce)
{
    LevelFolders folders;
    ThreeLevels files(folders);
    LoadingAdmin admin(folders);
    admin.vRefreshNow("Doors");
    // The overriding level is read first. reads() also empties the record, so each later check
    // sees just what came after it.
    EXPECT_EQ(admin.reads(), (std::vector<Level>{iProject, iUser, iSys}));
    ASSERT_NE(admin.pCache("Doors"), nullptr);
    EXPECT_EQ(admin.pCache("Doors")->m_rebuilds, 1);
    EXPECT_EQ(admin.pCache("Doors")->levels().size(), 3U);
    EXPECT_EQ(admin.pCache("Doors")->sId(), "Doors");

    admin.vRefreshNow("Doors");
    EXPECT_TRUE(admin.reads().empty());
    EXPECT_EQ(admin.pCache("Doors")->m_rebuilds, 1) << "nothing changed, nothing rebuilt";

    // A level made newer is read again alone and replaces its document.
    folders.write(iUser, mappingMake("Doors", {{"S2", {"C7"}}}));
    admin.vRefreshNow("Doors");
    // Project and system keep their documents in the cache; the single rebuild merges them with
    // the new one.
    EXPECT_EQ(admin.reads(), std::vector<Level>{iUser});
    EXPECT_EQ(admin.pCache("Doors")->m_rebuilds, 2);
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S2"), IdSet{"C7"}, "the new user document");
    // The new user document does not list S3, so the system's set shows through again.
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S3"), IdSet{"C3"}, "its old empty set is gone");

    // A file deleted after it was read leaves its document in the cache.
    std::filesystem::remove(folders.file(iUser, "Doors"));
    admin.vRefreshNow("Doors");
    EXPECT_TRUE(admin.reads().empty());
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S2"), IdSet{"C7"}, "kept after deletion");
}

TEST(Loading, StampDecidesOnRereading)
{
    struct Case {
        const char* name;
        std::chrono::seconds shift;
        bool boReread;
    };
    // A rewrite is another file (another inode), whatever its time says.
    const Case cases[] = {{"same time", std::chrono::seconds(0), true},
                          {"one later", std::chrono::seconds(1), true},
                          {"one earlier", std::chrono::seconds(-1), true}};
    // Each case has its own folders and administrator, so no stamp is carried over from the case
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LevelFolders folders;
        const std::filesystem::path file = folders.write(iUser, mappingMake("Doors", {{"S1", {"Old"}}}));
        const std::filesystem::file_time_type time = std::filesystem::last_write_time(file);
        LoadingAdmin admin(folders);
        admin.vRefreshNow("Doors");
        ASSERT_EQ(admin.reads().size(), 1U);
        EXPECT_EQ(admin.stamps("Doors")[iUser].m_lastWriteTime, time);

        folders.write(iUser, mappingMake("Doors", {{"S1", {"New"}}}));
        // Set after the rewrite, which would otherwise leave the current time. The file is thus
        // exactly as old as before, or a second newer or older, whatever the clock says.
        std::filesystem::last_write_time(file, time + c.shift);
        admin.vRefreshNow("Doors");
        EXPECT_EQ(admin.reads().size(), c.boReread ? 1U : 0U);
        vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S1"), IdSet{c.boReread ? "New" : "Old"}, "S1");
    }
}

TEST(Loading, UnreadableFileIsTriedAgainAtEveryRefresh)
{
    LevelFolders folders;
    std::ofstream(folders.file(iSys, "Doors")) << "<not a classification";
    LoadingAdmin admin(folders);
    admin.vRefreshNow("Doors");
    EXPECT_EQ(admin.reads(), std::vector<Level>{iSys});
    ASSERT_NE(admin.pCache("Doors"), nullptr) << "registered before the read failed";
    EXPECT_TRUE(admin.pCache("Doors")->levels().empty());
    // No level was set, so there was nothing to merge.
    EXPECT_EQ(admin.pCache("Doors")->m_rebuilds, 0);
    // A failed read does not record the file's time. That is what makes the next refresh read an
    // unchanged file again.
    EXPECT_EQ(admin.stamps("Doors")[iSys].m_lastWriteTime, FileStamp::kNever);

    admin.vRefreshNow("Doors");
    EXPECT_EQ(admin.reads(), std::vector<Level>{iSys}) << "the same unchanged file again";

    const std::filesystem::file_time_type time = std::filesystem::last_write_time(folders.file(iSys, "Doors"));
    folders.write(iSys, mappingMake("Doors", {{"S1", {"C1"}}}));
    // The valid file gets the time of the broken one, so a newer time cannot be the reason for
    // reading it.
    std::filesystem::last_write_time(folders.file(iSys, "Doors"), time);
    admin.vRefreshNow("Doors");
    EXPECT_EQ(admin.reads(), std::vector<Level>{iSys});
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S1"), IdSet{"C1"}, "read once it is valid");
}

TEST(Loading, LevelResetsDropTheLevelAndMakeItReadAgain)
{
    LevelFolders folders;
    ThreeLevels doors(folders);
    folders.write(iProject, mappingMake("Windows", {{"S1", {"W1"}}}));
    folders.write(iSys, mappingMake("Windows", {{"S1", {"W0"}}}));
    LoadingAdmin admin(folders);
    admin.vRefreshNow("Doors");
    admin.vRefreshNow("Windows");
    // Drops the records of the first loads, so that the checks below see the reads after each
    // reset.
    admin.reads();

    admin.vResetNow(iProject, "Doors");
    // The system's set is back without a refresh in between, so the reset itself has rebuilt the
    // merged view.
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S1"), IdSet{"C1", "C2"}, "project gone at once");
    EXPECT_EQ(admin.stamps("Doors")[iProject].m_lastWriteTime, FileStamp::kNever);
    EXPECT_EQ(admin.stamps("Doors").filePath(iProject), folders.file(iProject, "Doors")) << "the path stays";
    admin.vRefreshNow("Doors");
    // The reset put only the project's stamp back to kNever, so the user and system files are not
    // read again.
    EXPECT_EQ(admin.reads(), std::vector<Level>{iProject});
    vExpectSet(admin.pCache("Doors")->pClassifiedIdsGet("S1"), IdSet{"C9"}, "project read again");

    admin.vResetProjectLevel("Unknown");
    ASSERT_NE(admin.pCache("Unknown"), nullptr) << "a reset registers an unknown id";
    EXPECT_EQ(admin.pCache("Unknown")->m_rebuilds, 0);

    const int doorsRebuilds = admin.pCache("Doors")->m_rebuilds;
    // It is the folder already in use, and still the project level is dropped from every
    // registered classification.
    admin.vLevelFolderSet(iProject, zet::str::utf8FromPath(folders.folder(iProject)));
    for (const char* sId : {"Doors", "Windows", "Unknown"}) {
        EXPECT_EQ(admin.pCache(sId)->levels().count(iProject), 0U) << sId;
        EXPECT_EQ(admin.stamps(sId)[iProject].m_lastWriteTime, FileStamp::kNever) << sId;
    }
    // One rebuild for the one level that Doors lost.
    EXPECT_EQ(admin.pCache("Doors")->m_rebuilds, doorsRebuilds + 1);
    vExpectSet(admin.pCache("Windows")->pClassifiedIdsGet("S1"), IdSet{"W0"}, "Windows without project");
    admin.vRefreshNow("Doors");
    admin.vRefreshNow("Windows");
    // One project read for each of the two refreshed classifications; their other levels were
    // kept.
    EXPECT_EQ(admin.reads(), (std::vector<Level>{iProject, iProject}));
}

TEST(Loading, FileNameIsTheIdFollowedByTheExtension)
{
    LevelFolders folders;
    folders.write(iUser, mappingMake("A.B", {{"S1", {"C1"}}}));
    LoadingAdmin admin(folders);
    admin.vRefreshNow("A.B");
    // The extension is appended. Replacing what follows the last dot would turn "A.B" into
    // "A.xml".
    EXPECT_EQ(admin.stamps("A.B").filePath(iUser), folders.folder(iUser) / "A.B.xml");
    EXPECT_EQ(admin.reads(), std::vector<Level>{iUser});
    EXPECT_EQ(admin.stamps("A.B").filePath(iSys), folders.folder(iSys) / "A.B.xml") << "recorded where absent too";
}

} // namespace
