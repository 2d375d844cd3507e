// Level locks and edit access within one process: locking, editing, writing back, and what is
// reported on the way.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "bridge/AdminWrapper.h"
#include "bridge/ZetClassificationBridgeC.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/AtomicFile.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/AtomicFileInjection.h"
#include "tests/native/EditSupport.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::classification::WriteAccess;
using zet::test::AssertCollector;
using zet::test::contentOf;
using zet::test::documentMake;
using zet::test::FullDisk;
using zet::test::pairsOf;

namespace fs = std::filesystem;

// The messages of the records, in order.
std::vector<std::string> messagesOf(const AssertCollector& collector)
{
    // The strings are copies, so the list stays usable after the collector has gone. Record order
    // is kept because several tests compare the whole list and so check count, text and order at
    // once.
    std::vector<std::string> messages;
    for (const auto& record : collector.records()) {
        messages.emplace_back(record->message());
    }
    return messages;
}

// The test framework builds a new object for each test, so every test starts with its own folders,
// administrator and empty cache. Nothing a test locks or writes is carried into the next one.
class WriteAccessTest : public testing::Test {
protected:
    zet::test::EditFixture m_fixture;
    // Hands out the same administrator on every call. A test that calls writeAccessGet twice
    // therefore gets two edit accesses over one shared cache, and m_reads counts the reads of
    // both.
    zet::test::CountingAdmin& admin() { return m_fixture.admin(); }
};

// A level is locked per edit access, not per administrator. The second boLock on the same object
// answers false although the level is held, so a false result alone does not mean that the level
// is unlocked; boIsLocked tells the two apart.
TEST_F(WriteAccessTest, LockTakesEachLevelOnceAndHoldsItUntilTheEnd)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def"));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def"));
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        EXPECT_FALSE(access.boIsLocked(iUser));
        EXPECT_TRUE(access.boLock(iUser));
        EXPECT_FALSE(access.boLock(iUser));
        EXPECT_TRUE(access.boIsLocked(iUser));
        EXPECT_TRUE(access.boLock(iProject));

        // This second edit access comes from the same administrator and is refused all the same.
        // Sharing a cache gives no share in a lock, and a refused try leaves boIsLocked false for
        // the one that asked.
        WriteAccess other = admin().writeAccessGet("Doors");
        EXPECT_FALSE(other.boLock(iUser));
        EXPECT_FALSE(other.boIsLocked(iUser));
        EXPECT_FALSE(other.boLock(iProject));
    }
    // Both edit accesses of the block have ended here. No call releases a lock explicitly: the
    // destructor does, which is why the tests put an edit access in a block whenever they look at
    // what follows its end.
    WriteAccess later = admin().writeAccessGet("Doors");
    EXPECT_TRUE(later.boLock(iUser));
    EXPECT_TRUE(later.boLock(iProject));
}

// Locking the sys level is the one case here where a record in the sink goes together with
// success: the caller gets true and holds the lock, while the sink gets one assert record.
TEST_F(WriteAccessTest, LockingSysIsReportedAndStillTried)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def"));
    AssertCollector collector;
    WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_TRUE(access.boLock(iSys));
    const auto records = collector.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->message(), "Not allowed to edit on sys");
    // The name is compared as literal text, with the words class and enum and the space between
    // the closing brackets. Any change to how the name is spelled, even without a change in
    // behaviour, fails here.
    EXPECT_EQ(records[0]->function(),
              "zet::cache::CacheWriteAccess<class zet::classification::CacheLevels<enum zet::cache::Level> >::boLock");
    EXPECT_EQ(zet::test::stem(records[0]->fileName()), "CacheWriteAccess");
    EXPECT_EQ(records[0]->type(), zet::assert::Type::eAssert);
}

TEST_F(WriteAccessTest, AnEditAccessThatLockedNothingTouchesNoFile)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    // Time and pairs are compared after the block has closed, so the check covers the refused
    // edit, the explicit boSave and the write that the destructor could make.
    const auto before = fs::last_write_time(file);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        EXPECT_FALSE(access.boAddMapping("b", "2", iProject));
        // Saving with no level locked has nothing to write, and that counts as success. The
        // refused edit before it does not turn the save into a failure.
        EXPECT_TRUE(access.boSave());
    }
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "1")));
}

TEST_F(WriteAccessTest, MovingCarriesTheLocksAndTheAdministrator)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def"));
    // The source lives on the heap so that it can be destroyed while the object moved from it
    // lives on. With two plain locals the later one would end first, and the source's destructor
    // would never run while the moved lock is still in use.
    auto pSource = std::make_unique<WriteAccess>(admin().writeAccessGet("Doors"));
    ASSERT_TRUE(pSource->boLock(iProject));
    WriteAccess moved(std::move(*pSource));
    // Asking the moved-from object is deliberate: it must answer that it holds nothing, because
    // its destructor would otherwise release or write a level that now belongs to the other
    // object.
    EXPECT_FALSE(pSource->boIsLocked(iProject));
    EXPECT_TRUE(moved.boIsLocked(iProject));
    pSource.reset();
    // The temporary edit access tries for the same level and ends with the statement. Its failure
    // shows that the lock outlived the source's destruction.
    EXPECT_FALSE(admin().writeAccessGet("Doors").boLock(iProject)) << "the moved-from end released the lock";
    EXPECT_TRUE(moved.boAddMapping("a", "1", iProject));
    EXPECT_TRUE(moved.boSave());
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "1")));
}

// A level without a file gets one from the topmost document the cache holds, here the system one.
// The identifying and descriptive fields are copied, while layout type, filter and mappings start
// empty.
TEST_F(WriteAccessTest, LockingALevelWithoutFileCopiesTheTopFieldsIntoANewEmptyFile)
{
    zet::classification::Mapping system = documentMake("Doors", "def", {{"a", "1"}});
    // Set by hand so that the comparison with the expected document also covers this flag, which
    // must be carried over and not be reset like the three fields cleared below.
    system.m_boMultipleClassification = true;
    m_fixture.vFileWrite(iSys, system);
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_FALSE(fs::exists(m_fixture.file(iUser, "Doors")));
    // Taken after writeAccessGet has done its own reading. The comparison at the end therefore
    // covers the lock that creates the file and also the refresh of the second writeAccessGet that
    // follows.
    const int readsBefore = admin().m_reads;

    ASSERT_TRUE(access.boLock(iUser));
    const std::optional<zet::classification::Mapping> created = m_fixture.fileRead(iUser, "Doors");
    ASSERT_TRUE(created.has_value());
    // Built from the system document by clearing three fields, so that every other field of the
    // mapping is compared too. The same value is expected twice: in the file on disk and in the
    // cache's entry for the user level.
    zet::classification::Mapping expected = system;
    expected.m_sLayoutType.clear();
    expected.m_sClassificationFilter.clear();
    expected.m_sourceToClassified.clear();
    EXPECT_EQ(*created, expected);
    const auto& levels = zet::bridge::classification::AdminWrapper(admin()).cacheGet("Doors").levels();
    ASSERT_TRUE(levels.contains(iUser));
    EXPECT_EQ(levels.at(iUser), expected);
    EXPECT_FALSE(admin().writeAccessGet("Doors").boLock(iUser)) << "the new file is locked";
    EXPECT_EQ(admin().m_reads, readsBefore) << "the file it wrote itself is not read back";
    // A level with no entry for a source id lets the lower level answer, so "a" still gives "1".
    // That differs from a level that lists the source with an empty set, which hides the lower
    // one.
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1") << "the empty level hides nothing";
}

TEST_F(WriteAccessTest, LockingALevelWhoseFileExistsWritesNothing)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    const std::string before = contentOf(file);
    // Content alone would miss a rewrite with the same bytes, so the time is compared too. The
    // edit access is still alive at both checks, which limits them to what boLock itself does.
    const auto time = fs::last_write_time(file);
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(fs::last_write_time(file), time);
}

TEST_F(WriteAccessTest, NothingToCopyFromIsReportedAndNothingIsCreated)
{
    // Must exist before writeAccessGet, because the first of the two expected records is made
    // there, for an id that no level knows. The second comes from boLock, which finds no document
    // to take the fields from.
    AssertCollector collector;
    WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_FALSE(access.boLock(iProject));
    EXPECT_FALSE(fs::exists(m_fixture.file(iProject, "Doors")));
    EXPECT_THAT(messagesOf(collector),
                ElementsAre("There is no classification with given id", "No cached definition in lower level"));
    EXPECT_EQ(collector.records()[1]->function(), "zet::classification::WriteAccess::vCreateFileIfNotAtLevel");
}

// Edits go into the shared cache at once, so queries of the same administrator see them before any
// save. No boSave is called here: the file is written by the destructor at the end of the block.
TEST_F(WriteAccessTest, EditsAreSeenAtOnceAndWrittenOnlyAtTheEnd)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}, {"b", "sys"}}));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"c", "1"}, {"c", "2"}, {"d", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    const std::string before = contentOf(file);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        // The project level had no entry for "a", so the cache now holds {project} there, and this
        // set replaces the system level's {sys} in the answers instead of joining it.
        EXPECT_TRUE(access.boAddMapping("a", "project", iProject));
        // Setting differs from adding: c had {1, 2} and ends with {3} alone, where boAddMapping
        // would have left {1, 2, 3}.
        EXPECT_TRUE(access.boSetMapping("c", "3", iProject));
        access.vMappingRemove("d", "1", iProject);
        // No pair has this classified id. Such a removal changes nothing and needs no check by the
        // caller.
        access.vMappedToClassifiedRemove("nothing", iProject);

        EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "project");
        EXPECT_TRUE(admin().boMappingExists("Doors", "c", "3"));
        EXPECT_FALSE(admin().boMappingExists("Doors", "c", "1"));
        // Removing the last pair of "d" drops the source itself, so the query gives a null
        // pointer. A source hidden with boHideSource gives a pointer to an empty set instead, and
        // callers must handle both.
        EXPECT_EQ(admin().pClassifiedIdsGet("Doors", "d"), nullptr);
        EXPECT_EQ(contentOf(file), before) << "nothing is written before the end";
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "project"), Pair("c", "3")));
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iSys, "Doors")), ElementsAre(Pair("a", "sys"), Pair("b", "sys")));
}

// The two removals work from opposite ends of a pair. Removing classified id 2 takes (a, 2) and
// (b, 2), removing source id c takes (c, 3), and of the four pairs only (a, 1) is left.
TEST_F(WriteAccessTest, RemovalsByEitherSideAtALockedLevel)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}, {"a", "2"}, {"b", "2"}, {"c", "3"}}));
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    access.vMappedToClassifiedRemove("2", iProject);
    access.vMappedToSourceRemove("c", iProject);
    EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("a", "1")));
}

// A level that lists a source id with no classified id hides the lower levels' sets for it; the
// file keeps the empty set, and a later pair at that level ends the hiding.
TEST_F(WriteAccessTest, HidingASourceListsItWithAnEmptySetThatHidesTheLevelsBelow)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}, {"b", "sys"}}));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"c", "1"}, {"c", "2"}}));
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boHideSource("a", iProject)) << "a set of a lower level";
        EXPECT_TRUE(access.boHideSource("c", iProject)) << "a set of its own";
        EXPECT_TRUE(access.boHideSource("new", iProject)) << "a source id no level lists";
        // The pointer must be checked before it is followed, hence the assertion that stops the
        // test. A non-null pointer to an empty set is how a hidden source is told from one that no
        // level lists.
        ASSERT_NE(admin().pClassifiedIdsGet("Doors", "a"), nullptr);
        EXPECT_TRUE(admin().pClassifiedIdsGet("Doors", "a")->empty());
        EXPECT_FALSE(admin().boMappingExists("Doors", "a", "sys"));
        EXPECT_TRUE(admin().pClassifiedIdsGet("Doors", "c")->empty());
        // Only pairs are listed, so the three sources with empty sets do not appear at all. The
        // system's (a, sys) is hidden, and (b, sys) shows through because the project level says
        // nothing about b.
        EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("b", "sys")));
    }
    // The block has ended, so this is what went through the file and back. If the format dropped a
    // source without classified ids, the hiding would last only as long as the cache.
    const auto written = m_fixture.fileRead(iProject, "Doors");
    ASSERT_TRUE(written);
    EXPECT_THAT(written->m_sourceToClassified,
                ElementsAre(Pair("a", IsEmpty()), Pair("c", IsEmpty()), Pair("new", IsEmpty())));

    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    // The set for "a" at the project level grows from empty to {project}. It still stands in front
    // of the system level's set, so (a, sys) does not come back together with the new pair.
    ASSERT_TRUE(access.boAddMapping("a", "project", iProject));
    EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("a", "project"), Pair("b", "sys")));
}

// Each edit at a level this edit access has not locked: one record with the edit's own name,
// and neither the cache nor the file changes.
TEST_F(WriteAccessTest, EditsAtAnUnlockedLevelAreReportedAndChangeNothing)
{
    // Pairs an edit with the function name its record must carry. The three removals return
    // nothing, so their lambdas add a false of their own, and one EXPECT_FALSE can serve all six
    // cases.
    struct Case {
        const char* function;
        std::function<bool(WriteAccess&)> edit;
    };
    const Case cases[] = {
        {"zet::classification::WriteAccess::boAddMapping",
         [](WriteAccess& access) { return access.boAddMapping("a", "2", iProject); }},
        {"zet::classification::WriteAccess::boSetMapping",
         [](WriteAccess& access) { return access.boSetMapping("a", "2", iProject); }},
        {"zet::classification::WriteAccess::boHideSource",
         [](WriteAccess& access) { return access.boHideSource("a", iProject); }},
        {"zet::classification::WriteAccess::vMappingRemove",
         [](WriteAccess& access) { access.vMappingRemove("a", "1", iProject); return false; }},
        {"zet::classification::WriteAccess::vMappedToSourceRemove",
         [](WriteAccess& access) { access.vMappedToSourceRemove("a", iProject); return false; }},
        {"zet::classification::WriteAccess::vMappedToClassifiedRemove",
         [](WriteAccess& access) { access.vMappedToClassifiedRemove("1", iProject); return false; }},
    };
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    const std::string before = contentOf(m_fixture.file(iProject, "Doors"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        {
            WriteAccess access = admin().writeAccessGet("Doors");
            // The first pass creates the user file from the project document, and later passes
            // find it there. Its mappings are empty and hide nothing, so (a, 1) stays the only
            // visible pair in every pass.
            ASSERT_TRUE(access.boLock(iUser)) << "another level is locked, not this one";
            // Created after the lock, so that the one record counted can only come from the edit
            // and not from issuing the edit access or from locking.
            AssertCollector collector;
            EXPECT_FALSE(c.edit(access));
            const auto records = collector.records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]->message(), "File isn't locked");
            EXPECT_EQ(records[0]->function(), c.function);
            EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ClassificationWriteAccess");
            EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("a", "1")));
        }
        // Compared after the block, so the write at the destructor is covered: a refused edit must
        // not mark the project level as changed.
        EXPECT_EQ(contentOf(m_fixture.file(iProject, "Doors")), before);
    }
    // No collector is active here, so no one listens for records. The refusal has to come from the
    // check itself and not from the reporting.
    WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_FALSE(access.boAddMapping("a", "2", iProject)) << "refused with the sink off too";
}

// The level was dropped from the cache while locked (its folder set anew): a removal there has
// nothing to remove from, and nothing is written over the file.
TEST_F(WriteAccessTest, ALockedLevelTheCacheDoesNotHoldIsNeitherEditedNorWritten)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "1"}}));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"p", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    const std::string before = contentOf(file);
    const auto time = fs::last_write_time(file);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        // The folder is set to the path it already had. The file and its lock stay as they are;
        // only the cached document of the project level goes, which leaves a locked level with
        // nothing in memory.
        admin().vLevelFolderSet(iProject, zet::str::utf8FromPath(m_fixture.folder(iProject)));
        AssertCollector collector;
        // The level is locked, so the edit access passes the call on, and the record comes from
        // the cache levels one layer below. That is why its text and function differ from those
        // for an unlocked level.
        access.vMappingRemove("p", "1", iProject);
        const auto records = collector.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->message(), "No cache to remove mapping from");
        EXPECT_EQ(records[0]->function(),
                  "zet::classification::CacheLevels<enum zet::cache::Level>::vMappingRemove");
        // A locked level without a cached document is skipped and the save succeeds. Writing it
        // would have to replace the file with a document that the cache does not have.
        EXPECT_TRUE(access.boSave());
    }
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(fs::last_write_time(file), time);
}

// A level file that changed on disk since the cache read it (or was never read) and cannot be
// read now, e.g. another editor's newer format: whatever the edit access would write there is
// older than it, so it is not kept locked, and the file stays as it is.
TEST_F(WriteAccessTest, ALevelFileThatChangedAndCannotBeReadIsNotLocked)
{
    struct Case {
        const char* id;
        std::string content;
        bool boReadBefore; // the cache held the level's earlier document
    };
    // The three contents fail to read for different reasons: a well-formed document with another
    // format version, text cut off in the middle of a tag, and text that is no XML at all. The
    // first two follow an earlier good read, the last one does not.
    const Case cases[] = {
        {"LaterFormat", "<?xml version=\"1.0\"?>\n<classification formatVersion=\"2\" id=\"LaterFormat\"/>\n", true},
        {"Damaged", "<?xml version=\"1.0\"?>\n<classification formatV", true},
        {"NeverRead", "not a classification", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_fixture.vFileWrite(iUser, documentMake(c.id, "def", {{"u", "1"}}));
        const fs::path file = m_fixture.file(iProject, c.id);
        if (c.boReadBefore) {
            m_fixture.vFileWrite(iProject, documentMake(c.id, "def", {{"p", "1"}}));
            // The query is what loads the level into the cache. Without it the first two cases
            // would be like the third, and the refusal would not be tried against an older
            // document that could be written by mistake.
            ASSERT_EQ(admin().sClassifiedIdGet(c.id, "p"), "1");
        }
        // Through the crash-safe writer, so that the file's time is later than any stamp.
        ASSERT_TRUE(zet::utilities::boReplaceFile(file, c.content));
        {
            WriteAccess access = admin().writeAccessGet(c.id);
            // Installed after writeAccessGet, so only what boLock reports is counted. The lock is
            // what compares the file on disk with the document in the cache and refuses.
            AssertCollector collector;
            EXPECT_FALSE(access.boLock(iProject));
            const auto records = collector.records();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]->message(), "Locked file changed on disk and cannot be read; it is not locked");
            EXPECT_EQ(records[0]->function(), "zet::classification::WriteAccess::boLevelLocked");
            EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ClassificationWriteAccess");
            EXPECT_FALSE(access.boIsLocked(iProject));
            // Tries the lock directly on the file, past the edit access. It succeeds only if
            // boLock gave up the lock it had to take before it could look at the file.
            EXPECT_NE(zet::utilities::FileLock::tryLock(file, false, zet::utilities::FileLock::eReadWrite), nullptr)
                << "the lock was released again";
            EXPECT_FALSE(access.boAddMapping("p", "2", iProject));
            // The refusal belongs to one level. The same edit access can go on to lock, edit and
            // save another one, and the later boSave has no trace of the refused level.
            EXPECT_TRUE(access.boLock(iUser)) << "the other levels are not affected";
            EXPECT_TRUE(access.boSave());
        }
        EXPECT_EQ(contentOf(file), c.content);
    }
}

// An edit goes to disk once: a locked level is written when it was edited since its last
// successful write, by boSave or by the end, and an unchanged one is on disk already.
TEST_F(WriteAccessTest, OnlyLevelsEditedSinceTheirLastWriteAreWritten)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"u", "1"}}));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"p", "1"}}));
    const fs::path userFile = m_fixture.file(iUser, "Doors");
    const fs::path projectFile = m_fixture.file(iProject, "Doors");
    // Every write renames a new file in: an inode that stays is a file not written.
    const auto inodeOf = [](const fs::path& file) {
        zet::utilities::FileIdentity identity;
        zet::utilities::identityAt(file, identity);
        return identity.m_inode;
    };
    const auto userInode = inodeOf(userFile);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iUser));
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("p", "2", iProject));
        const auto beforeSave = inodeOf(projectFile);
        EXPECT_TRUE(access.boSave());
        const auto saved = inodeOf(projectFile);
        EXPECT_NE(saved, beforeSave);
        // The first save cleared the mark that the project level was edited, so this one finds
        // nothing to do. The inode read before and after it must be equal.
        EXPECT_TRUE(access.boSave()) << "nothing to write is no failure";
        EXPECT_EQ(inodeOf(projectFile), saved);

        // Marks the level as edited once more after a successful save. The block then ends without
        // another boSave, so the destructor has to write the pair (p, 3).
        EXPECT_TRUE(access.boAddMapping("p", "3", iProject));
    }
    EXPECT_EQ(inodeOf(userFile), userInode) << "the unchanged level is not written";
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")),
                ElementsAre(Pair("p", "1"), Pair("p", "2"), Pair("p", "3")))
        << "an edit after the save is written by the end";
    const auto ended = inodeOf(projectFile);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("p", "4", iProject));
        EXPECT_TRUE(access.boSave());
    }
    EXPECT_NE(inodeOf(projectFile), ended);
    const auto savedOnce = inodeOf(projectFile);
    admin().writeAccessGet("Doors");
    EXPECT_EQ(inodeOf(projectFile), savedOnce) << "the end after a save writes nothing more";
    // All earlier edit accesses have ended, some after a save and some after an unsaved edit.
    // Whichever way they ended, both levels can be locked again.
    WriteAccess later = admin().writeAccessGet("Doors");
    EXPECT_TRUE(later.boLock(iUser));
    EXPECT_TRUE(later.boLock(iProject));
}

// An exception while one locked level is written (no memory, say) keeps neither the other levels
// from being written nor the failed level's stamp from telling the truth: its file still holds the
// old document, which the next refresh after the end reads again.
TEST_F(WriteAccessTest, AnExceptionWhileOneLevelIsWrittenLeavesTheOthersWritten)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"u", "1"}}));
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"p", "1"}}));
    // Each call makes a new hook with a flag of its own. The hook throws at the first rename and
    // lets later ones through, so exactly one of the two levels fails per hook.
    const auto throwOnce = [] {
        return [boThrown = false]() mutable {
            if (!std::exchange(boThrown, true)) throw std::bad_alloc();
        };
    };
    // Held in an optional so that reset can end the edit access while the second hook is still
    // installed, which makes the failing write happen inside the destructor.
    std::optional<WriteAccess> access(admin().writeAccessGet("Doors"));
    ASSERT_TRUE(access->boLock(iUser));
    ASSERT_TRUE(access->boLock(iProject));
    EXPECT_TRUE(access->boAddMapping("u", "2", iUser));
    EXPECT_TRUE(access->boAddMapping("p", "2", iProject));
    {
        zet::test::BeforeRename hook(throwOnce());
        AssertCollector collector;
        // The user level is written first and meets the exception. The project level is still
        // written, then the exception goes on to the caller, and the sink gets one record for the
        // one level that failed.
        EXPECT_THROW(access->boSave(), std::bad_alloc);
        EXPECT_THAT(messagesOf(collector), ElementsAre("Didn't manage to write locked file"));
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("u", "1")));
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("p", "1"), Pair("p", "2")));
    // The user level still counts as edited because its write did not succeed, so repeating boSave
    // is enough. The caller does not have to make the edit again.
    EXPECT_TRUE(access->boSave()) << "the failed level is saved by the next try";
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("u", "1"), Pair("u", "2")));

    EXPECT_TRUE(access->boAddMapping("u", "3", iUser));
    EXPECT_TRUE(access->boAddMapping("p", "3", iProject));
    {
        zet::test::BeforeRename hook(throwOnce());
        AssertCollector collector;
        // An exception that left a destructor would end the program. It must be caught inside, so
        // the record in the sink is the only sign of the failure here.
        access.reset();
        EXPECT_THAT(messagesOf(collector), ElementsAre("Didn't manage to write locked file"));
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("u", "1"), Pair("u", "2")));
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")),
                ElementsAre(Pair("p", "1"), Pair("p", "2"), Pair("p", "3")));
    // Issuing an edit access refreshes the cache. The user level's cleared stamp makes it read the
    // file again, which holds {1, 2} for u, so the edit that added 3 is gone from memory. The
    // project file was written and keeps its 3.
    admin().writeAccessGet("Doors");
    EXPECT_FALSE(admin().boMappingExists("Doors", "u", "3")) << "what the user file holds, not the lost edit";
    EXPECT_TRUE(admin().boMappingExists("Doors", "p", "3"));
}

// After its own save the level's stamp is the file's time: a refresh reads nothing, and a save by
// someone else afterwards is read.
TEST_F(WriteAccessTest, OwnSavesAreNotReadBackButLaterOnesAre)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_TRUE(access.boAddMapping("b", "2", iProject));
        EXPECT_TRUE(access.boSave());
    }
    // Counted after the end of the edit access. A stamp left at the time before the save would
    // make the next refresh take the own save for someone else's and read it, giving one read
    // more.
    const int reads = admin().m_reads;
    admin().writeAccessGet("Doors");
    EXPECT_EQ(admin().m_reads, reads);

    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"c", "3"}}));
    admin().writeAccessGet("Doors");
    // Exactly one more read: only the project level has a file, and it is read once. The pairs
    // that were in the cache, (a, 1) and (b, 2), are replaced by the file's (c, 3) and not merged
    // with it.
    EXPECT_EQ(admin().m_reads, reads + 1);
    EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("c", "3")));
}

TEST_F(WriteAccessTest, AFailedSaveIsReportedKeepsTheOldFileTheEditsAndTheLocks)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    const std::string before = contentOf(file);
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    EXPECT_TRUE(access.boAddMapping("b", "2", iProject));
    {
        // The disk is full only inside this block. The same edit access saves again after it, so
        // the failure and the recovery are tried on one lock and one set of edits.
        FullDisk full;
        AssertCollector collector;
        EXPECT_FALSE(access.boSave());
        const auto records = collector.records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->message(), "Didn't manage to write locked file");
        EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ClassificationWriteAccess");
    }
    EXPECT_EQ(contentOf(file), before);
    EXPECT_EQ(access.lastSaveFailure(), zet::utilities::FileLock::CommitFailure::eWriteFailed);
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "b"), "2") << "the edits are still there to be saved";
    EXPECT_TRUE(access.boIsLocked(iProject));
    // This call does two things: writeAccessGet refreshes the cache, and boLock then fails because
    // the level is held. The file has not changed since it was read, so the refresh has no reason
    // to replace the cached document and its unsaved edit.
    EXPECT_FALSE(admin().writeAccessGet("Doors").boLock(iProject));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "b"), "2") << "a refresh meanwhile does not drop them";

    // The failed save left the level marked as edited, so this call writes (b, 2) without a new
    // edit. Had the mark been cleared before the write succeeded, the save would report success
    // and write nothing.
    EXPECT_TRUE(access.boSave());
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "1"), Pair("b", "2")));
    EXPECT_FALSE(admin().writeAccessGet("Doors").boLock(iProject)) << "a save keeps the lock";
}

// A checkout renames its version over a file that an editor holds with an unsaved edit: the save
// fails whole and says why, the checkout's file stays, and the edit stays in memory. A program
// that only touches the file changes nothing a save could lose: the edit is saved.
TEST_F(WriteAccessTest, ASaveOverAFileThatAProgramWithoutTheLockReplacedFailsWholeAndSaysWhy)
{
    using zet::utilities::FileLock;
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    const fs::path file = m_fixture.file(iProject, "Doors");
    WriteAccess access = admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iProject));
    EXPECT_TRUE(access.boAddMapping("b", "2", iProject));

    // Five seconds ahead, so the new time differs from the old one even on a file system that
    // stores coarse times. The file itself, its inode and content, stays the same, and the save
    // goes by that.
    fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(access.boSave()) << "a touch is no change";
    EXPECT_EQ(access.lastSaveFailure(), FileLock::CommitFailure::eNone);

    EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
    const fs::path checkout = m_fixture.folder(iProject) / "checkout";
    // The stream is a temporary and closes at the end of the statement, so the bytes are on file
    // before the rename. The copy has the same content as the level file: what the save must
    // notice is that another file has the name, not that the text differs.
    std::ofstream(checkout, std::ios::binary) << contentOf(file);
    fs::rename(checkout, file);
    const std::string theirs = contentOf(file);
    {
        AssertCollector collector;
        EXPECT_FALSE(access.boSave());
    }
    EXPECT_EQ(access.lastSaveFailure(), FileLock::CommitFailure::eChangedOutside);
    EXPECT_EQ(contentOf(file), theirs);
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "c"), "3") << "the edit stays in memory";
    {
        AssertCollector collector;
        // The first refusal does not adopt the new file as the one that is locked. Otherwise a
        // second try would overwrite the checkout's version, and simply repeating the call would
        // undo the protection.
        EXPECT_FALSE(access.boSave()) << "and is refused again";
    }
    EXPECT_EQ(contentOf(file), theirs);
}

// The end cannot report a failure to its owner: the sink gets it, and the level's stamp is
// cleared, so that the cache does not go on showing edits that are on no disk.
TEST_F(WriteAccessTest, AFailedWriteAtTheEndIsReportedAndTheDiskIsReadAgain)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    {
        // Both helpers are declared outside the inner block, so they are still active when the
        // edit access ends. Inside it, declared after the edit access, they would be gone before
        // its destructor writes.
        FullDisk full;
        AssertCollector collector;
        {
            WriteAccess access = admin().writeAccessGet("Doors");
            ASSERT_TRUE(access.boLock(iProject));
            EXPECT_TRUE(access.boAddMapping("b", "2", iProject));
        }
        EXPECT_THAT(messagesOf(collector), ElementsAre("Didn't manage to write locked file"));
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "1")));
    // The refresh reads the level file because the failed write cleared the stamp. With the old
    // stamp the unchanged file would look as if it had been read already, and (b, 2) would stay
    // visible.
    admin().writeAccessGet("Doors");
    EXPECT_THAT(admin().mappingPairsGet("Doors"), ElementsAre(Pair("a", "1")));
}

// Another editor saves between the refresh that issued this edit access and its lock: the lock
// reads that save before any edit, so that the end does not write a stale document over it.
TEST_F(WriteAccessTest, LockingReadsWhatAnotherEditorSavedSinceTheRefresh)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    WriteAccess access = admin().writeAccessGet("Doors");
    {
        // A second administrator has its own cache, as another process would. The edit access on
        // it ends first, since it is declared later, and that end writes the file and frees the
        // lock before the outer edit access tries for it.
        zet::test::CountingAdmin other;
        WriteAccess theirs = other.writeAccessGet("Doors");
        ASSERT_TRUE(theirs.boLock(iProject));
        EXPECT_TRUE(theirs.boAddMapping("theirs", "1", iProject));
    }
    // The lock compares the file with the stamp from the refresh, finds another file and reads it.
    // The cache then holds (a, 1) and (theirs, 1), and the edit that follows makes three pairs.
    ASSERT_TRUE(access.boLock(iProject));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "theirs"), "1") << "seen before any edit";
    EXPECT_TRUE(access.boAddMapping("ours", "1", iProject));
    EXPECT_TRUE(access.boSave());
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")),
                ElementsAre(Pair("a", "1"), Pair("ours", "1"), Pair("theirs", "1")));
}

// Both edit accesses find the user level without a file; the other one creates it first and
// locks, edits and saves it before this one's creation is done. That file is not replaced: this
// edit access locks it, with the other's save in it.
TEST_F(WriteAccessTest, ALevelFileAnotherEditorCreatedMeanwhileIsLockedNotReplaced)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}}));
    zet::test::CountingAdmin other;
    WriteAccess access = admin().writeAccessGet("Doors");
    bool boTheirsRan = false;
    {
        zet::test::BeforeRename hook([&] {
            // Creating and saving the file inside the hook also rename, and each of those renames
            // calls the hook again. The flag is set before that work starts, so the nested calls
            // return at once instead of recursing.
            if (std::exchange(boTheirsRan, true)) {
                return;
            }
            WriteAccess theirs = other.writeAccessGet("Doors");
            ASSERT_TRUE(theirs.boLock(iUser));
            EXPECT_TRUE(theirs.boAddMapping("theirs", "1", iUser));
            EXPECT_TRUE(theirs.boSave());
        });
        // The other edit access ends with the hook and has let go of the file, so this lock
        // succeeds. If it still held the file, the lock would be refused. The creation in progress
        // must give way to the file that now has the name.
        ASSERT_TRUE(access.boLock(iUser));
    }
    ASSERT_TRUE(boTheirsRan);
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "theirs"), "1") << "seen before any edit";
    EXPECT_TRUE(access.boAddMapping("ours", "1", iUser));
    EXPECT_TRUE(access.boSave());
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("ours", "1"), Pair("theirs", "1")));
}

// A socket at the level file's path exists but cannot be opened: it counts as the level's file,
// so locking neither replaces it nor succeeds.
TEST_F(WriteAccessTest, AnExistingFileThatCannotBeOpenedIsNotReplaced)
{
    // Gives the lock a document from which it could create the project file. Without one the lock
    // would fail for want of a source, and the test would pass without ever looking at the socket.
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "1"}}));
    // Binding creates the socket's entry in the file system, but not the folders above it.
    fs::create_directories(m_fixture.folder(iProject));
    const fs::path file = m_fixture.file(iProject, "Doors");
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(descriptor, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the path needs a zero after it. The address was cleared when it was
    // declared and the copy adds no terminator, so the byte after the last one copied serves as
    // the end. A very long temporary path stops the test here.
    ASSERT_LT(file.native().size(), sizeof address.sun_path);
    file.native().copy(address.sun_path, file.native().size());
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_FALSE(access.boLock(iProject));
    EXPECT_TRUE(fs::is_socket(file));
    ::close(descriptor);
}

TEST_F(WriteAccessTest, AnIdThatIsNoPlainFileNameCannotBeLocked)
{
    // The refusal comes with the lock, not with writeAccessGet, which hands out an edit access for
    // such an id too. The last check makes sure that the step upwards was not followed to create a
    // file.
    WriteAccess access = admin().writeAccessGet("../Doors");
    EXPECT_FALSE(access.boLock(iProject));
    EXPECT_FALSE(access.boLock(iUser));
    EXPECT_FALSE(fs::exists(m_fixture.root() / "project" / "Doors.xml"));
}

TEST_F(WriteAccessTest, WriteAccessForAnUnknownIdIsReportedRegistersItAndMakesTheFolders)
{
    // Removed first, so that finding the two folders later shows that writeAccessGet made them and
    // not the fixture.
    fs::remove_all(m_fixture.root() / "user");
    fs::remove_all(m_fixture.root() / "project");
    AssertCollector collector;
    // An unknown id is reported, yet the caller still gets an edit access and the id counts as
    // known from then on. Issuing one is therefore not a pure query.
    WriteAccess access = admin().writeAccessGet("Doors");
    const auto records = collector.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->message(), "There is no classification with given id");
    EXPECT_EQ(records[0]->function(), "zet::classification::Admin::writeAccessGet");
    EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ZetClassificationAdmin");
    EXPECT_TRUE(fs::is_directory(m_fixture.folder(iUser)));
    EXPECT_TRUE(fs::is_directory(m_fixture.folder(iProject)));
    EXPECT_TRUE(admin().boHasClassification("Doors"));
}

// Queries load a classification once and do not look at the file again, so the second query still
// says "1" although the file says "2". Issuing an edit access is what compares the stamps and
// reads the change.
TEST_F(WriteAccessTest, WriteAccessReadsAFileThatChangedSinceTheQueriesLoadedIt)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "1"}}));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1");
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"a", "2"}}));
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1");
    // The temporary ends with this statement. It locked nothing and so writes nothing; it is used
    // for its refresh alone.
    admin().writeAccessGet("Doors");
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "2");
}

// boLock's false has several causes; the caller learns which, natively and through the C ABI. A
// file system that cannot lock (as a network mount without a lock manager answers ENOLCK) is a
// failure of the save, not another editor; a file that is another level's file too names that level.
TEST_F(WriteAccessTest, ALockThatFailedForAnErrorIsToldFromOneHeldByAnotherEditor)
{
    using Refusal = zet::utilities::FileLock::Refusal;
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "1"}}));
    // The process-wide administrator, over this test's folders.
    ASSERT_EQ(zet_admin_release(), ZET_STATUS_OK);
    // Runs however the test returns, also after a failed assertion, so that no later test meets a
    // process-wide administrator set up over the folders of this one.
    const zet::ScopeGuard released([] { EXPECT_EQ(zet_admin_release(), ZET_STATUS_OK); });
    ZetAdminWrapper* wrapper = nullptr;
    ASSERT_EQ(zet_admin_wrapper_new(&wrapper), ZET_STATUS_OK);
    ZetWriteAccess* access = nullptr;
    const std::u16string sDoors = u"Doors";
    ASSERT_EQ(zet_admin_write_access_get(wrapper, sDoors.data(), static_cast<int32_t>(sDoors.size()), &access),
              ZET_STATUS_OK);
    // The lock that answers its refusal at once must answer what the separate query says after it.
    const auto refusalOf = [&](int32_t level, int32_t timeoutMilliseconds = 0) {
        // The start values of the two refusals differ on purpose: if neither call wrote its
        // output, they would compare unequal and the check below would fail.
        int32_t locked = 7;
        int32_t refusal = 7;
        int32_t asked = 8;
        EXPECT_EQ(zet_write_access_lock_with_refusal(access, level, timeoutMilliseconds, &refusal, &locked),
                  ZET_STATUS_OK);
        EXPECT_EQ(zet_write_access_lock_refusal(access, &asked), ZET_STATUS_OK);
        EXPECT_EQ(refusal, asked);
        return std::pair(locked, refusal);
    };
    {
        // This holder belongs to the fixture's administrator, while the C handle belongs to the
        // process-wide one. The two meet only at the file, as two programs would.
        WriteAccess holder = admin().writeAccessGet("Doors");
        EXPECT_EQ(holder.lastLockRefusal(), Refusal::eNone);
        ASSERT_TRUE(holder.boLock(iUser));
        EXPECT_EQ(refusalOf(iUser), std::pair(0, static_cast<int32_t>(Refusal::eHeld)));
        EXPECT_EQ(refusalOf(iUser, 20), std::pair(0, static_cast<int32_t>(Refusal::eHeld))) << "waited for in vain";
    }
    {
        // The guard is set up before the failure is switched on, so the injected error cannot
        // outlast this block. The lock call after it must succeed on the very same handle.
        const zet::ScopeGuard off([] { zet::utilities::testing::vLockFails(0); });
        zet::utilities::testing::vLockFails(ENOLCK);
        EXPECT_EQ(refusalOf(iUser), std::pair(0, static_cast<int32_t>(Refusal::eFailed)));
    }
    EXPECT_EQ(refusalOf(iUser), std::pair(1, static_cast<int32_t>(Refusal::eNone)));
    // A false result with eNone is the one case that is no refusal: this edit access has the level
    // already. Callers that treat every false as a conflict would report one against themselves.
    EXPECT_EQ(refusalOf(iUser), std::pair(0, static_cast<int32_t>(Refusal::eNone))) << "held by itself already";
    // Returns whether a level was found and which one. The level starts at 7, and the first use
    // expects it to be 7 still, so the call must leave that output alone when there is nothing to
    // name.
    const auto sameFileLevel = [&] {
        int32_t level = 7;
        int32_t found = 7;
        EXPECT_EQ(zet_write_access_lock_same_file(access, &level, &found), ZET_STATUS_OK);
        return std::pair(found, level);
    };
    EXPECT_EQ(sameFileLevel(), std::pair(0, 7));
    fs::create_directories(m_fixture.folder(iProject));
    // The user file is locked through the same handle by now. The project's name leads to that
    // same file, so the refusal must be eSameFile with the user level named, and not eHeld.
    fs::create_hard_link(m_fixture.file(iUser, "Doors"), m_fixture.file(iProject, "Doors"));
    EXPECT_EQ(refusalOf(iProject), std::pair(0, static_cast<int32_t>(Refusal::eSameFile)));
    EXPECT_EQ(sameFileLevel(), std::pair(1, static_cast<int32_t>(iUser)));
    zet_write_access_delete(access);
    zet_admin_wrapper_delete(wrapper);

    // A separate fixture with no level file at all. Nothing can be locked and nothing copied,
    // which gives eMissing, the remaining cause among those told apart here.
    zet::test::EditFixture empty;
    WriteAccess nothing = empty.admin().writeAccessGet("Doors");
    EXPECT_FALSE(nothing.boLock(iProject));
    EXPECT_EQ(nothing.lastLockRefusal(), Refusal::eMissing) << "no file, and nothing to make one from";
}

// A level file that is a symbolic link into a shared folder stays one: its target gets the edits.
// A link to a file not there yet is created as that file.
TEST_F(WriteAccessTest, ALevelFileThatIsALinkKeepsTheLinkAndEditsItsTarget)
{
    const fs::path shared = m_fixture.root() / "shared";
    fs::create_directories(shared);
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}}));
    fs::create_directories(m_fixture.folder(iUser));
    fs::create_directories(m_fixture.folder(iProject));
    // Both links are made before their targets exist. The user link stays dangling until the lock
    // creates its target; the project's target is put there by hand further down.
    fs::create_symlink(shared / "user.xml", m_fixture.file(iUser, "Doors"));
    fs::create_symlink(shared / "project.xml", m_fixture.file(iProject, "Doors"));
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iUser)) << "the dangling link's target is created";
        EXPECT_TRUE(access.boAddMapping("u", "1", iUser));
        EXPECT_TRUE(access.boSave());
    }
    // Gives the project link a readable target with the one pair (u, 1), so the loop edits a link
    // to an existing file for both levels.
    std::ofstream(shared / "project.xml", std::ios::binary) << contentOf(shared / "user.xml");
    for (const auto level : {iUser, iProject}) {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(level));
        EXPECT_TRUE(access.boAddMapping("edited", "1", level));
        EXPECT_TRUE(access.boSave());
        // Looks at the name itself without following it. A save that renamed its new file over the
        // link would leave a regular file here, while the shared file kept the old content.
        EXPECT_TRUE(fs::is_symlink(m_fixture.file(level, "Doors")));
    }
    // Reads the targets by their own paths instead of through the level folders, so the pairs
    // found prove that the edits reached the shared files.
    const auto sharedPairs = [&](const char* name) {
        std::ifstream stream(shared / name, std::ios::binary);
        zet::classification::Mapping mapping;
        EXPECT_TRUE(zet::classification::XmlDocument(mapping).boRead(stream)) << name;
        return pairsOf(mapping);
    };
    EXPECT_THAT(sharedPairs("user.xml"), ElementsAre(Pair("edited", "1"), Pair("u", "1")));
    EXPECT_THAT(sharedPairs("project.xml"), ElementsAre(Pair("edited", "1"), Pair("u", "1")));
}

} // namespace

namespace {

// Two levels whose paths lead to one file: locking either would make an edit of one an edit of
// both, and a save, which replaces the name, would part them. Neither is locked, and the refusal
// names the other level (through the C ABI too: ALockThatFailedForAnErrorIsToldFromOneHeldByAnotherEditor).
TEST(WriteAccessSameFile, ALevelFileThatIsAnotherLevelsFileIsNotLocked)
{
    using Refusal = zet::utilities::FileLock::Refusal;
    // The link function takes the existing file first and the new name second, like the standard
    // library calls behind it. The boHard flag marks the cases in which the link count can say
    // something about the pair.
    struct Case {
        const char* name;
        zet::cache::Level linked; // the level whose file is made a link to `target`'s
        zet::cache::Level target;
        std::function<void(const fs::path&, const fs::path&)> link;
        bool boHard;
    };
    const auto hard = [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); };
    const auto symbolic = [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); };
    const Case cases[] = {
        {"the project file a hard link to the user file", iProject, iUser, hard, true},
        {"the project file a symbolic link to the user file", iProject, iUser, symbolic, false},
        {"the user file a hard link to the system file", iUser, iSys, hard, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zet::test::EditFixture fixture;
        fixture.vFileWrite(c.target, documentMake("Doors", "def", {{"a", "1"}}));
        // Only the target level has had a file written to it, and making a link does not create
        // the folder it goes into.
        fs::create_directories(fixture.folder(c.linked));
        c.link(fixture.file(c.target, "Doors"), fixture.file(c.linked, "Doors"));
        const std::string before = contentOf(fixture.file(c.target, "Doors"));
        {
            WriteAccess access = fixture.admin().writeAccessGet("Doors");
            // Both directions are tried on one edit access. The first refusal keeps no lock, so
            // the second try must again end in eSameFile with the levels swapped, and not in a
            // lock held by itself.
            for (const auto& [level, other] : {std::pair(c.linked, c.target), std::pair(c.target, c.linked)}) {
                // In the third case the target is the system level. Locking that one adds a record
                // of its own about editing on sys, which would break the check for exactly one
                // message.
                if (level == iSys) {
                    continue;
                }
                SCOPED_TRACE(level);
                AssertCollector collector;
                EXPECT_FALSE(access.boLock(level));
                EXPECT_FALSE(access.boIsLocked(level));
                EXPECT_EQ(access.lastLockRefusal(), Refusal::eSameFile);
                EXPECT_EQ(access.sameFileLevel(), other);
                EXPECT_EQ(messagesOf(collector),
                          std::vector<std::string>{"The level's file is another level's file too; it is not locked"});
            }
        }
        // Both names are read after the edit access has ended. A refused level must not be written
        // at the end either.
        EXPECT_EQ(contentOf(fixture.file(c.target, "Doors")), before);
        EXPECT_EQ(contentOf(fixture.file(c.linked, "Doors")), before);
        // Two names for one file give a count of 2, and a save that renamed over one of them would
        // leave 1. A symbolic link is not counted, so this check would mean nothing for it.
        if (c.boHard) {
            EXPECT_EQ(fs::hard_link_count(fixture.file(c.target, "Doors")), 2u) << "the link was parted";
        }
    }
}

// A level file with another link outside the level folders is saved as every crash-safe writer
// saves: a new file takes its name. The level file gets the edit; the other link keeps the old
// content and is no longer the same file.
TEST_F(WriteAccessTest, AHardLinkedLevelFileIsSavedByReplacingItsName)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "def", {{"a", "1"}}));
    const fs::path file = m_fixture.file(iUser, "Doors");
    const fs::path elsewhere = m_fixture.root() / "elsewhere.xml";
    // The second name lies outside all level folders, so no other level leads to this file. The
    // lock is granted here, unlike for a file that two levels share.
    fs::create_hard_link(file, elsewhere);
    const std::string before = contentOf(file);
    {
        WriteAccess access = admin().writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iUser));
        ASSERT_TRUE(access.boAddMapping("b", "2", iUser));
        EXPECT_TRUE(access.boSave());
    }
    const auto saved = m_fixture.fileRead(iUser, "Doors");
    ASSERT_TRUE(saved.has_value());
    EXPECT_THAT(pairsOf(*saved), ElementsAre(Pair("a", "1"), Pair("b", "2")));
    EXPECT_EQ(contentOf(elsewhere), before);
    // The file had two names before the save. The new file has only the level's name and the old
    // one only the outside name, so both counts are 1. Counts of 2 would mean that the content was
    // written in place, changing both.
    EXPECT_EQ(fs::hard_link_count(file), 1u);
    EXPECT_EQ(fs::hard_link_count(elsewhere), 1u);
}

} // namespace
