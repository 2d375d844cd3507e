// Edit access against another editor that works inside one window of this one: a save during the
// read that issued the edit access, an editor trying to get into a file being created, a second
// creator, a look at the file that fails once. Each window is opened by a test hook, so each race
// is run exactly, not hoped for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "bridge/AdminWrapper.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/AtomicFileInjection.h"
#include "tests/native/EditSupport.h"

namespace {

using testing::ElementsAre;
using testing::Pair;
using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::classification::WriteAccess;
using zet::test::documentMake;
using zet::test::once;
using zet::test::pairsOf;

class WriteAccessRaceTest : public testing::Test {
protected:
    zet::test::Pairs onDisk(zet::cache::Level level) const
    {
        const auto mapping = m_fixture.fileRead(level, "Doors");
        return mapping ? pairsOf(*mapping) : zet::test::Pairs{{"no", "document"}};
    }
    // Another editor, with an administrator of its own, adds `sSource` at the level and saves.
    bool boTheirSave(zet::cache::Level level, const std::string& sSource)
    {
        WriteAccess theirs = m_other.writeAccessGet("Doors");
        return theirs.boLock(level) && theirs.boAddMapping(sSource, "1", level) && theirs.boSave();
    }

    zet::test::EditFixture m_fixture;
    zet::test::CountingAdmin m_other;
};

// The other editor commits while the refresh of writeAccessGet reads the file. The stamp is what
// the bytes read came from, so the lock sees that the file is another one now and reads it.
TEST_F(WriteAccessRaceTest, ASaveDuringTheReadThatIssuedTheEditAccessIsKept)
{
    m_fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"base", "1"}}));
    bool boTheirs = false;
    std::optional<WriteAccess> access;
    {
        zet::test::AfterRead hook(once([&] { boTheirs = boTheirSave(iProject, "theirs"); }));
        access.emplace(m_fixture.admin().writeAccessGet("Doors"));
    }
    ASSERT_TRUE(boTheirs);
    zet::utilities::FileIdentity now;
    ASSERT_EQ(zet::utilities::identityAt(m_fixture.file(iProject, "Doors"), now), zet::utilities::FileError::eNone);
    EXPECT_TRUE(m_fixture.admin().stampGet("Doors", iProject).boDiffers(now))
        << "the stamp describes the other editor's file, not the bytes read";
    ASSERT_TRUE(access->boLock(iProject));
    EXPECT_TRUE(access->boAddMapping("ours", "1", iProject));
    EXPECT_TRUE(access->boSave());
    EXPECT_THAT(onDisk(iProject), ElementsAre(Pair("base", "1"), Pair("ours", "1"), Pair("theirs", "1")));
}

// A level file that this edit access creates is locked before it carries its name: the other
// editor, arriving right after the name is taken, finds it held, and gets in only after this
// editor is done.
TEST_F(WriteAccessRaceTest, NoEditorGetsIntoALevelFileWhileItsCreatorIsWorking)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}}));
    bool boTheirs = true;
    {
        WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
        {
            zet::test::AfterRename hook(once([&] { boTheirs = boTheirSave(iUser, "early"); }));
            ASSERT_TRUE(access.boLock(iUser));
        }
        EXPECT_FALSE(boTheirs) << "another editor got into the file being created";
        EXPECT_TRUE(access.boAddMapping("ours", "1", iUser));
        EXPECT_TRUE(access.boSave());
    }
    EXPECT_TRUE(boTheirSave(iUser, "theirs"));
    EXPECT_THAT(onDisk(iUser), ElementsAre(Pair("ours", "1"), Pair("theirs", "1")));
}

// The same for a classification's creation over a level that has no file.
TEST_F(WriteAccessRaceTest, NoEditorGetsIntoAClassificationFileBeingCreated)
{
    bool boTheirs = true;
    {
        zet::test::AfterRename hook(once([&] { boTheirs = boTheirSave(iUser, "early"); }));
        ASSERT_TRUE(m_fixture.admin().boCreateClassification("Doors", "def", "cls", "sr", "cr", false, false, iUser));
    }
    EXPECT_FALSE(boTheirs) << "another editor got into the file being created";
    EXPECT_TRUE(boTheirSave(iUser, "theirs"));
    WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
    ASSERT_TRUE(access.boLock(iUser));
    EXPECT_TRUE(access.boAddMapping("ours", "1", iUser));
    EXPECT_TRUE(access.boSave());
    EXPECT_THAT(onDisk(iUser), ElementsAre(Pair("ours", "1"), Pair("theirs", "1")));
}

// Both find the user level without a file. The other creator takes the name first and still
// holds the file when this one's creation fails: this lock fails too, and this administrator keeps
// no empty document of its own at the level (whose empty fields would be the top's answers).
// Once the other is done, the lock reads the other's file.
TEST_F(WriteAccessRaceTest, ACreatorThatLosesTheRaceKeepsNoDocumentOfItsOwn)
{
    m_fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}}));
    WriteAccess access = m_fixture.admin().writeAccessGet("Doors");
    std::optional<WriteAccess> theirs;
    {
        zet::test::BeforeRename hook(once([&] {
            theirs.emplace(m_other.writeAccessGet("Doors"));
            ASSERT_TRUE(theirs->boLock(iUser));
            EXPECT_TRUE(theirs->boAddMapping("theirs", "1", iUser));
            EXPECT_TRUE(theirs->boSave());
        }));
        EXPECT_FALSE(access.boLock(iUser));
    }
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(access.lastLockRefusal(), zet::utilities::FileLock::Refusal::eHeld);
    EXPECT_FALSE(zet::bridge::classification::AdminWrapper(m_fixture.admin()).cacheGet("Doors").boHasLevel(iUser));
    EXPECT_EQ(m_fixture.admin().sLayoutType("Doors"), "layout") << "the system document's, not an empty one";

    theirs.reset();
    ASSERT_TRUE(access.boLock(iUser));
    EXPECT_EQ(m_fixture.admin().sClassifiedIdGet("Doors", "theirs"), "1");
    EXPECT_TRUE(access.boAddMapping("ours", "1", iUser));
    EXPECT_TRUE(access.boSave());
    EXPECT_THAT(onDisk(iUser), ElementsAre(Pair("ours", "1"), Pair("theirs", "1")));
}

// One look at a level file that exists fails (a network file system's transient answer): the
// level's document stays the one read, and the save adds to it.
TEST_F(WriteAccessRaceTest, OneFailedLookAtALevelFileKeepsItsDocument)
{
    for (const int error : {ENOENT, ESTALE, EIO}) {
        SCOPED_TRACE(error);
        zet::test::EditFixture fixture;
        fixture.vFileWrite(iSys, documentMake("Doors", "def", {{"a", "sys"}}));
        fixture.vFileWrite(iProject, documentMake("Doors", "def", {{"p1", "1"}, {"p2", "1"}, {"p3", "1"}}));
        {
            WriteAccess access = fixture.admin().writeAccessGet("Doors");
            zet::utilities::testing::vIdentityFails(1, error);
            ASSERT_TRUE(access.boLock(iProject));
            zet::utilities::testing::vIdentityFails(0, 0);
            EXPECT_TRUE(access.boAddMapping("new", "1", iProject));
            EXPECT_TRUE(access.boSave());
        }
        const auto mapping = fixture.fileRead(iProject, "Doors");
        ASSERT_TRUE(mapping.has_value());
        EXPECT_THAT(pairsOf(*mapping),
                    ElementsAre(Pair("new", "1"), Pair("p1", "1"), Pair("p2", "1"), Pair("p3", "1")));
        EXPECT_EQ(mapping->m_sLayoutType, "layout");
    }
}

} // namespace
