// Creating a classification: the file written, the cache and stamps it leaves, what is reported.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "tests/native/EditSupport.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::WriteAccess;
using zet::test::AssertCollector;
using zet::test::documentMake;
using zet::test::pairsOf;

namespace fs = std::filesystem;

// Fixes the class definition, both roots and the flags, so that a test varies only the id, the
// source definition and the level. GoogleTest builds a new object for each test, so each one
// starts with its own EditFixture.
class CreateClassificationTest : public testing::Test {
protected:
    bool boCreate(const std::string& sId, const std::string& sSourceDefinition, Level level)
    {
        // The true ends up as m_boMultipleSource in the written document, which the first test
        // checks.
        return admin().boCreateClassification(sId, sSourceDefinition, "classDef", "sourceRoot", "classRoot", true,
                                              false, level);
    }
    zet::test::CountingAdmin& admin() { return m_fixture.admin(); }

    zet::test::EditFixture m_fixture;
};

TEST_F(CreateClassificationTest, ANewClassificationIsWrittenRegisteredAndEmpty)
{
    // With the user folder gone, creation has to make the folder itself before it can write the
    // file.
    fs::remove_all(m_fixture.root() / "user");
    AssertCollector collector;
    ASSERT_TRUE(boCreate("Doors", "sourceDef", iUser));
    EXPECT_THAT(collector.records(), IsEmpty());

    const auto written = m_fixture.fileRead(iUser, "Doors");
    ASSERT_TRUE(written.has_value());
    // The whole document is compared, so each field not set here must come back from the file with
    // its default value, and the list of mappings must be empty.
    zet::classification::Mapping expected;
    expected.m_sId = "Doors";
    expected.m_sSourceDefinitionId = "sourceDef";
    expected.m_sClassDefinitionId = "classDef";
    expected.m_sSourceRoot = "sourceRoot";
    expected.m_sClassificationRoot = "classRoot";
    expected.m_boMultipleSource = true;
    EXPECT_EQ(*written, expected);

    EXPECT_TRUE(admin().boHasClassification("Doors"));
    EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "sourceDef");
    EXPECT_EQ(admin().sClassifiedRoot("Doors"), "classRoot");
    // The classification is known but maps nothing, and an unmapped id gives null rather than an
    // empty set.
    EXPECT_EQ(admin().pClassifiedIdsGet("Doors", "anything"), nullptr);
}

TEST_F(CreateClassificationTest, CreatingAtSysIsReportedAndStillWritten)
{
    AssertCollector collector;
    EXPECT_TRUE(boCreate("Doors", "sourceDef", iSys));
    const auto records = collector.records();
    // Exactly one record: writing at sys is reported, but there was no file before, so no message
    // about an existing classification joins it. The report does not turn the result into false.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->message(), "You are not supposed to do changes at sys level.");
    EXPECT_EQ(records[0]->function(), "zet::classification::Admin::boCreateClassification");
    EXPECT_EQ(zet::test::stem(records[0]->fileName()), "ZetClassificationAdmin");
    EXPECT_TRUE(m_fixture.fileRead(iSys, "Doors").has_value());
}

TEST_F(CreateClassificationTest, CreatingOverAnExistingFileIsReportedAndReplacesIt)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "old", {{"a", "1"}}));
    // This query loads the old document into the cache first, so the checks after creation show
    // that the cached copy is replaced along with the file.
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1");
    AssertCollector collector;
    EXPECT_TRUE(boCreate("Doors", "new", iUser));
    const auto records = collector.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->message(), "Classification already exists.");
    EXPECT_EQ(records[0]->function(), "zet::classification::Admin::boCreateClassification");
    EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "new");
    EXPECT_EQ(admin().pClassifiedIdsGet("Doors", "a"), nullptr);
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), IsEmpty());
}

// An editor holds the level's file: creation takes the lock first and, finding it held, replaces
// nothing and says so. The editor's save then lands on its own file, and no second editor gets in.
TEST_F(CreateClassificationTest, CreatingOverAFileAnEditorHoldsIsRefusedAndReplacesNothing)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "old", {{"a", "1"}}));
    // A second administrator plays the other editor, so the lock is held outside the one that
    // tries to create.
    zet::test::CountingAdmin editor;
    {
        // The access lives only in this block, so the edit is over by the time the last creation
        // runs.
        WriteAccess access = editor.writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iUser));
        // The new pair stays in the editor's memory until it saves, which is why the file still
        // shows only a -> 1 further down.
        EXPECT_TRUE(access.boAddMapping("b", "2", iUser));
        {
            AssertCollector collector;
            EXPECT_FALSE(boCreate("Doors", "new", iUser));
            std::vector<std::string> messages;
            for (const auto& record : collector.records()) messages.emplace_back(record->message());
            // Order matters: the existing file is reported first, and only then the refusal
            // because of the lock.
            EXPECT_THAT(messages, ElementsAre("Classification already exists.",
                                              "Classification is being edited at this level; it was not replaced."));
        }
        EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "old");
        EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("a", "1")));
        EXPECT_FALSE(admin().writeAccessGet("Doors").boLock(iUser)) << "the editor's lock still excludes";
        EXPECT_TRUE(access.boSave());
    }
    // The saved file holds a from the old document and b from the edit, so the refused creation
    // cost the editor nothing.
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iUser, "Doors")), ElementsAre(Pair("a", "1"), Pair("b", "2")));
    EXPECT_TRUE(boCreate("Doors", "new", iUser)) << "once the edit has ended, creation replaces the file";
    EXPECT_EQ(m_fixture.fileRead(iUser, "Doors")->m_sSourceDefinitionId, "new");
}

// The same administrator's editor holds the level, and a program outside renamed another file over
// the locked one, or removed it: no lock says so, but the level's document is still the editor's.
TEST_F(CreateClassificationTest, CreatingAtALevelThatAnEditAccessOfTheAdministratorHoldsIsRefused)
{
    for (const bool boRemoved : {false, true}) {
        SCOPED_TRACE(boRemoved ? "removed" : "renamed over");
        // Each pass needs its own fixture, because it leaves the level's file removed or replaced.
        // This local one is used instead of m_fixture.
        zet::test::EditFixture fixture;
        zet::test::CountingAdmin& admin = fixture.admin();
        fixture.vFileWrite(iUser, documentMake("Doors", "old", {{"a", "1"}}));
        WriteAccess access = admin.writeAccessGet("Doors");
        ASSERT_TRUE(access.boLock(iUser));
        ASSERT_TRUE(access.boAddMapping("b", "2", iUser));
        const fs::path file = fixture.file(iUser, "Doors");
        const fs::path outside = fixture.root() / "outside.xml";
        std::error_code error;
        if (boRemoved) {
            fs::remove(file, error);
        } else {
            // The copy gives a different file with the same contents. After the rename the path
            // leads to that file, while the editor's lock stays with the one it opened.
            fs::copy_file(file, outside);
            fs::rename(outside, file, error);
        }
        // The skip returns from the whole test, so a refusal in the first pass leaves out the
        // second as well.
        if (error) {
            // Wine lets no other program remove or replace a file that is open.
            GTEST_SKIP() << "this system refuses to change a file an editor holds: " << error.message();
        }
        // Both ways of creating must refuse. In the removed pass the path is vacant, so a check
        // for an existing file would stop neither of them; the administrator has to know about its
        // own open edit.
        for (const bool boReplace : {true, false}) {
            EXPECT_FALSE(boReplace ? admin.boCreateClassification("Doors", "new", "c", "s", "r", false, false, iUser)
                                   : admin.boCreateClassificationNew("Doors", "new", "c", "s", "r", false, false, iUser));
        }
        EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "old");
        // The pair b -> 2 was never saved, so this answer can only come from the edit's document,
        // which the refused calls left in place.
        EXPECT_EQ(admin.sClassifiedIdGet("Doors", "b"), "2");
    }
}

TEST_F(CreateClassificationTest, CreatingAboveASystemFileMakesTheNewLevelTheTop)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "system", {{"a", "1"}}));
    AssertCollector collector;
    EXPECT_TRUE(boCreate("Doors", "project", iProject));
    // The file at sys does not count as existing for the project level, so nothing is reported.
    EXPECT_THAT(collector.records(), IsEmpty());
    // The document's own values come from the topmost level, now project, whereas mappings are
    // merged over the levels: a -> 1 still comes from sys. Creation is given no layout type, so
    // the new top level answers with an empty one.
    EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "project");
    EXPECT_EQ(admin().sLayoutType("Doors"), "");
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1") << "the empty level hides nothing below";
}

// The project folder cannot be made (a file stands where it belongs), so nothing can be written.
TEST_F(CreateClassificationTest, AFailedWriteLeavesTheCacheAsTheRefreshLeftIt)
{
    m_fixture.vFileWrite(iUser, documentMake("Doors", "user", {{"a", "1"}}));
    // The folder must be empty for this to work, as fs::remove does not delete a folder with
    // contents. The stream below then puts a plain file at the same path.
    fs::remove(m_fixture.folder(iProject));
    std::ofstream(m_fixture.folder(iProject)) << "in the way";
    EXPECT_FALSE(boCreate("Doors", "project", iProject));
    // Had the project level been registered despite the failed write, it would be the top and this
    // would answer "project".
    EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "user");
    EXPECT_EQ(admin().sClassifiedIdGet("Doors", "a"), "1");
}

// Every entry below the root, so that a test can see that nothing was written anywhere.
std::vector<fs::path> entriesBelow(const fs::path& root)
{
    // The second, default-constructed iterator is the end of the range. Directory order is
    // unspecified, so the list is sorted to make two listings comparable. Only paths are compared,
    // not file contents.
    std::vector<fs::path> entries{fs::recursive_directory_iterator(root), fs::recursive_directory_iterator()};
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST_F(CreateClassificationTest, AnIdThatIsNoPlainFileNameIsNotCreated)
{
    const std::vector<fs::path> before = entriesBelow(m_fixture.root());
    // CON and x:y are reserved or special on Windows but legal file names on POSIX systems, so
    // there the refusal must come from a check of the id and not from a failed write. The ids with
    // a slash or dots would lead to another folder.
    for (const std::string sId : {"", "..", "a/b", "../Doors", "CON", "x:y"}) {
        SCOPED_TRACE(sId);
        EXPECT_FALSE(boCreate(sId, "def", iProject));
        EXPECT_FALSE(admin().boHasClassification(sId));
    }
    EXPECT_EQ(entriesBelow(m_fixture.root()), before) << "nothing is written anywhere";
}

TEST_F(CreateClassificationTest, WriteAccessRightAfterCreationReadsNothingAndCanEdit)
{
    ASSERT_TRUE(boCreate("Doors", "def", iProject));
    // Later counts are compared with this one rather than with 0, since creation itself may read.
    const int reads = admin().m_reads;
    {
        zet::classification::WriteAccess access = admin().writeAccessGet("Doors");
        EXPECT_EQ(admin().m_reads, reads);
        ASSERT_TRUE(access.boLock(iProject));
        EXPECT_EQ(admin().m_reads, reads) << "locking does not read the file either";
        // Nothing here calls boSave; the pair must be in the file once the access has gone out of
        // scope.
        EXPECT_TRUE(access.boAddMapping("a", "1", iProject));
    }
    EXPECT_THAT(pairsOf(*m_fixture.fileRead(iProject, "Doors")), ElementsAre(Pair("a", "1")));
}

} // namespace
