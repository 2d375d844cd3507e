// Ids keep their case on every file system: the file of an id at a level is the folder entry named
// exactly the id and ".xml". Where the file system ignores case (Windows; Wine over Linux folders;
// FAT, SMB or casefolded folders on Linux), a file whose name differs only in case is another id's:
// not found, not locked, not created over nor replaced, and the refusal names it. Where the file
// system keeps case apart, the two ids have two files. Each case asks the folder which it is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "external/ZetUtilities/FileLock.h"
#include "external/ZetUtilities/FileSystem.h"
#include "tests/native/EditSupport.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using zet::cache::iProject;
using zet::cache::iUser;
using zet::cache::Level;
using zet::test::AssertCollector;
using zet::test::documentMake;
using zet::utilities::exactNameAt;
using zet::utilities::FileError;
using zet::utilities::FileLock;

// Whether the folder's file system finds a file by a name in another case.
bool boIgnoresCase(const fs::path& folder)
{
    const fs::path probe = folder / "Probe.case";
    std::ofstream(probe) << "";
    const bool boIgnores = fs::exists(folder / "PROBE.CASE");
    fs::remove(probe);
#ifdef _WIN32
    // So that the cases below are shown where it matters (Wine over Linux folders included).
    EXPECT_TRUE(boIgnores) << folder;
#endif
    return boIgnores;
}

// The names in the folder as the file system keeps them.
std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(zet::str::utf8FromPath(entry.path().filename()));
    }
    return names;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The refusals that name the other file.
std::vector<std::string> otherNameReasons(const AssertCollector& collector)
{
    std::vector<std::string> reasons;
    for (const auto& record : collector.records()) {
        if (record->message().starts_with("Another file answers to this name")) reasons.emplace_back(record->message());
    }
    return reasons;
}

class FolderLookAlways {
public:
    explicit FolderLookAlways(bool boAlways) { zet::utilities::testing::vFolderLookAlways(boAlways); }
    ~FolderLookAlways() { zet::utilities::testing::vFolderLookAlways(false); }
};

TEST(LevelFileCase, ExactNameAtTellsWhetherTheEntryCarriesThePathsName)
{
    zet::test::TempDir dir;
    std::ofstream(dir.path() / "Doors.xml") << "x";
    fs::create_directory(dir.path() / "Folder");
    const bool boIgnores = boIgnoresCase(dir.path());
    struct Case {
        fs::path path;
        FileError expected;
        std::string other;
    };
    const FileError otherCase = boIgnores ? FileError::eOtherName : FileError::eMissing;
    const std::string otherName = boIgnores ? "Doors.xml" : "";
    const std::vector<Case> cases{
        {dir.path() / "Doors.xml", FileError::eNone, ""},
        {dir.path() / "doors.xml", otherCase, otherName},
        {dir.path() / "DOORS.XML", otherCase, otherName},
        {dir.path() / "Windows.xml", FileError::eMissing, ""},
        {dir.path() / "Missing" / "Doors.xml", FileError::eMissing, ""},
        // A folder is an entry too; what it is, is the callers' question.
        {dir.path() / "Folder", FileError::eNone, ""},
        {dir.path() / "folder", otherCase, boIgnores ? "Folder" : ""},
        {fs::path(), FileError::eMissing, ""},
    };
    // Where the file system keeps case apart, the folder is looked into only when a test says so.
    for (const bool boLookAlways : {false, true}) {
        const FolderLookAlways look(boLookAlways);
        for (const Case& test : cases) {
            fs::path other;
            EXPECT_EQ(exactNameAt(test.path, &other), test.expected) << test.path << " looking " << boLookAlways;
            EXPECT_EQ(zet::str::utf8FromPath(other), test.other) << test.path;
            EXPECT_EQ(exactNameAt(test.path), test.expected) << test.path;
        }
    }
}

TEST(LevelFileCase, ALockIsTakenOnlyThroughTheFilesOwnName)
{
    zet::test::TempDir dir;
    std::ofstream(dir.path() / "Doors.xml") << "x";
    const bool boIgnores = boIgnoresCase(dir.path());
    FileLock::Refusal refusal = FileLock::Refusal::eNone;
    EXPECT_EQ(FileLock::tryLock(dir.path() / "doors.xml", false, FileLock::eReadWrite, refusal), nullptr);
    EXPECT_EQ(refusal, boIgnores ? FileLock::Refusal::eOtherName : FileLock::Refusal::eMissing);
    EXPECT_NE(FileLock::tryLock(dir.path() / "Doors.xml", false, FileLock::eReadWrite, refusal), nullptr);
    EXPECT_EQ(refusal, FileLock::Refusal::eNone);
}

// "Doors" at the project level, "doors" at the user level: two classifications.
class LevelFileCaseTest : public testing::Test {
protected:
    LevelFileCaseTest()
    {
        m_fixture.vFileWrite(iProject, documentMake("Doors", "upper", {{"a", "1"}}));
        m_fixture.vFileWrite(iUser, documentMake("doors", "lower", {{"b", "2"}}));
        m_boIgnores = boIgnoresCase(m_fixture.folder(iProject));
        m_original = contentOf(m_fixture.file(iProject, "Doors"));
    }

    // What the project folder holds is Doors.xml as written, and what the case added, if anything.
    void vProjectHolds(const std::set<std::string>& expected)
    {
        EXPECT_EQ(namesIn(m_fixture.folder(iProject)), expected);
        EXPECT_EQ(contentOf(m_fixture.file(iProject, "Doors")), m_original);
    }

    zet::test::CountingAdmin& admin() { return m_fixture.admin(); }

    zet::test::EditFixture m_fixture;
    bool m_boIgnores = false;
    std::string m_original;
};

TEST_F(LevelFileCaseTest, AnIdFindsOnlyTheFileOfItsOwnCaseAndListingKeepsNamesAsOnDisk)
{
    EXPECT_EQ(admin().allClassificationIdsGet(), (zet::classification::IdSet{"Doors", "doors"}));
    EXPECT_EQ(admin().allFileLevelsGet("Doors"), std::set<Level>{iProject});
    EXPECT_EQ(admin().allFileLevelsGet("doors"), std::set<Level>{iUser});
    EXPECT_TRUE(admin().allFileLevelsGet("DOORS").empty());
    EXPECT_FALSE(admin().boHasClassification("DOORS"));
    ASSERT_NE(admin().pClassifiedIdsGet("Doors", "a"), nullptr);
    EXPECT_EQ(admin().pClassifiedIdsGet("Doors", "b"), nullptr);
    // doors has its user file only: Doors.xml, found for doors.xml where case is ignored, is not its.
    EXPECT_EQ(admin().pClassifiedIdsGet("doors", "a"), nullptr);
    ASSERT_NE(admin().pClassifiedIdsGet("doors", "b"), nullptr);
    EXPECT_EQ(admin().sSourceDefinitionGet("doors"), "lower");
    Level level = iUser;
    EXPECT_FALSE(admin().boWinningLevelGet("doors", "a", level));
}

TEST_F(LevelFileCaseTest, CreatingBesideAFileOfAnotherCaseIsRefusedWithItsNameWhereCaseIsIgnored)
{
    const std::vector<std::pair<std::string, bool>> creations{{"doors", false}, {"DOORS", false}, {"doors", true}};
    std::set<std::string> expected{"Doors.xml"};
    for (const auto& [sId, boReplace] : creations) {
        AssertCollector collector;
        const bool boCreated =
            boReplace ? admin().boCreateClassification(sId, "new", "c", "s", "r", false, false, iProject)
                      : admin().boCreateClassificationNew(sId, "new", "c", "s", "r", false, false, iProject);
        if (m_boIgnores) {
            EXPECT_FALSE(boCreated) << sId;
            EXPECT_THAT(otherNameReasons(collector), ElementsAre(HasSubstr("\"Doors.xml\""))) << sId;
        } else {
            // A file of its own, beside the other one.
            EXPECT_TRUE(boCreated) << sId;
            EXPECT_TRUE(otherNameReasons(collector).empty());
            expected.insert(sId + ".xml");
        }
        vProjectHolds(expected);
    }
    EXPECT_EQ(admin().sSourceDefinitionGet("Doors"), "upper");
}

TEST_F(LevelFileCaseTest, LockingWhereAFileOfAnotherCaseIsFoundIsRefusedWithItsName)
{
    {
        zet::classification::WriteAccess access = admin().writeAccessGet("doors");
        AssertCollector collector;
        const bool boLocked = access.boLock(iProject);
        if (m_boIgnores) {
            EXPECT_FALSE(boLocked);
            EXPECT_EQ(access.lastLockRefusal(), FileLock::Refusal::eOtherName);
            EXPECT_THAT(otherNameReasons(collector), ElementsAre(HasSubstr("\"Doors.xml\"")));
        } else {
            EXPECT_TRUE(boLocked);
            EXPECT_TRUE(access.boAddMapping("c", "3", iProject));
        }
    }
    vProjectHolds(m_boIgnores ? std::set<std::string>{"Doors.xml"} : std::set<std::string>{"Doors.xml", "doors.xml"});
    ASSERT_NE(admin().pClassifiedIdsGet("Doors", "a"), nullptr);
    EXPECT_EQ(admin().pClassifiedIdsGet("Doors", "c"), nullptr);
    // The edit of Doors itself is not affected.
    zet::classification::WriteAccess access = admin().writeAccessGet("Doors");
    EXPECT_TRUE(access.boLock(iProject));
    EXPECT_EQ(access.lastLockRefusal(), FileLock::Refusal::eNone);
}

} // namespace
