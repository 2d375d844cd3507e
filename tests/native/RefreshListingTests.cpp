// Refresh on demand, listing what the level folders hold, the flags, and creation that never
// replaces.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "external/ZetString/ZetString.h"
#include "external/ZetUtilities/FileDetails.h"
#include "tests/native/AtomicFileInjection.h"
#include "tests/native/LevelFilesSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::IdSet;
using zet::classification::Mapping;
using zet::test::LevelFolders;
using zet::test::mappingMake;

// The real administrator, recording which levels it reads.
class ReadRecordingAdmin : public zet::classification::Admin {
public:
    // Records the level before the read is tried, so a read that fails is counted as well.
    bool boReadLevel(std::istream& stream, const Level& level, zet::classification::ClassificationCache& cache) override
    {
        m_reads.push_back(level);
        return Admin::boReadLevel(stream, level, cache);
    }
    // Hands over the reads and empties the record, so each check sees only what was read since the
    // previous call.
    std::vector<Level> takeReads() { return std::exchange(m_reads, {}); }

private:
    std::vector<Level> m_reads;
};

// A null pointer, meaning no set for the source, becomes an empty set, so callers cannot tell
// absent from empty here. The copy also stays valid across a later refresh.
std::set<std::string> classifiedOf(zet::classification::Admin& admin, const std::string& sId, const std::string& sSource)
{
    const IdSet* pIds = admin.pClassifiedIdsGet(sId, sSource);
    return pIds == nullptr ? std::set<std::string>() : std::set<std::string>(pIds->begin(), pIds->end());
}

// Each level has a source of its own, so the answers show which level's document is in use as well
// as which was read.
TEST(Refresh, ReadsOnlyTheLevelsWhoseFilesChanged)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("Doors", {{"D-1", {"Sys"}}}));
    folders.write(iUser, mappingMake("Doors", {{"D-2", {"User"}}}));
    folders.write(iProject, mappingMake("Doors", {{"D-3", {"Project"}}}));
    ReadRecordingAdmin admin;
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-2"), std::set<std::string>{"User"});
    // The first query loads all three levels, starting with the project and ending with the system
    // level.
    EXPECT_EQ(admin.takeReads(), (std::vector<Level>{iProject, iUser, iSys}));

    EXPECT_FALSE(admin.boRefresh("Doors"));
    EXPECT_TRUE(admin.takeReads().empty());

    // Another editor saves the user level: queries go on answering from the cache until asked.
    folders.write(iUser, mappingMake("Doors", {{"D-2", {"Changed"}}}));
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-2"), std::set<std::string>{"User"});
    EXPECT_TRUE(admin.takeReads().empty());
    EXPECT_TRUE(admin.boRefresh("Doors"));
    // Only the changed level is read again. D-3 still answers below, so the documents of the other
    // levels are kept and merged anew.
    EXPECT_EQ(admin.takeReads(), std::vector<Level>{iUser});
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-2"), std::set<std::string>{"Changed"});
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-3"), std::set<std::string>{"Project"});

    // The refresh before this one took note of the new file, so the same change is not reported
    // twice.
    EXPECT_FALSE(admin.boRefresh("Doors"));
    EXPECT_TRUE(admin.takeReads().empty());
}

TEST(Refresh, AFileThatAppearsAtANewLevelIsReadAndDecides)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("Doors", {{"D-1", {"Sys"}}}));
    ReadRecordingAdmin admin;
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"Sys"});
    // Drops the reads of the first load, so that the check after the refresh sees that refresh
    // alone.
    admin.takeReads();

    folders.write(iProject, mappingMake("Doors", {{"D-1", {"Project"}}}));
    EXPECT_TRUE(admin.boRefresh("Doors"));
    EXPECT_EQ(admin.takeReads(), std::vector<Level>{iProject});
    // Both levels map D-1, and the project's set replaces the system's; a union would have held
    // "Sys" as well.
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"Project"});
}

TEST(Refresh, AnUnreadableChangeKeepsTheLevelAndIsTriedAgain)
{
    LevelFolders folders;
    const auto file = folders.write(iUser, mappingMake("Doors", {{"D-1", {"User"}}}));
    ReadRecordingAdmin admin;
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"User"});
    admin.takeReads();

    // The temporary stream closes at the end of this statement, so the text is on its way to the
    // file before the next line sets the time; a later flush could overwrite that time.
    std::ofstream(file, std::ios::trunc) << "<half";
    // Two hours on top of the time just written puts it far from the one the administrator noted,
    // however coarse the file system's clock is.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::hours(2));
    // False although the file changed, because nothing new could be taken over; the old document
    // goes on answering.
    EXPECT_FALSE(admin.boRefresh("Doors"));
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"User"});
    EXPECT_FALSE(admin.boRefresh("Doors"));
    // Two reads for two refreshes: a failed read is not noted as done, so the level is tried again
    // each time it is asked.
    EXPECT_EQ(admin.takeReads(), (std::vector<Level>{iUser, iUser}));
}

TEST(Refresh, AllRefreshesEveryRegisteredClassificationAndNoOther)
{
    LevelFolders folders;
    folders.write(iUser, mappingMake("Doors", {{"D-1", {"A"}}}));
    folders.write(iUser, mappingMake("Walls", {{"W-1", {"A"}}}));
    ReadRecordingAdmin admin;
    // Asking for a classification registers it. Roofs, written further down, is never asked for.
    EXPECT_TRUE(admin.boHasClassification("Doors"));
    EXPECT_TRUE(admin.boHasClassification("Walls"));
    admin.takeReads();
    EXPECT_FALSE(admin.boRefreshAll());

    folders.write(iUser, mappingMake("Walls", {{"W-1", {"B"}}}));
    folders.write(iProject, mappingMake("Roofs", {{"R-1", {"A"}}}));
    EXPECT_TRUE(admin.boRefreshAll());
    // A single read at the user level: Doors is unchanged there, and reading Roofs would have
    // added the project level.
    EXPECT_EQ(admin.takeReads(), std::vector<Level>{iUser});
    EXPECT_EQ(classifiedOf(admin, "Walls", "W-1"), std::set<std::string>{"B"});
    EXPECT_FALSE(admin.boRefreshAll());
    EXPECT_TRUE(admin.takeReads().empty());
}

TEST(Listing, OnlyRegularXmlFilesWithPlainNamesAreClassifications)
{
    LevelFolders folders;
    folders.write(iSys, mappingMake("Doors", {}));
    folders.write(iProject, mappingMake("Doors", {}));
    folders.write(iUser, mappingMake("A.B", {}));
    // Symbolic links need a privilege on Windows, and Wine makes none; a device name opens a
    // device there: this is a test of POSIX folders.
    std::error_code symlinks;
    // A trial link whose target need not exist. The error_code overload reports failure instead of
    // throwing, which lets the test skip.
    std::filesystem::create_symlink(folders.root() / "probe", folders.root() / "probe-link", symlinks);
    if (symlinks) GTEST_SKIP() << "this system makes no symbolic links here: " << symlinks.message();
    // Listing reads no document: an unreadable file still names a classification.
    std::ofstream(folders.folder(iUser) / "Broken.xml") << "not a document";
    std::ofstream(folders.folder(iUser) / "notes.txt") << "x";
    // Without its extension this name leaves an empty id.
    std::ofstream(folders.folder(iUser) / ".xml") << "x";
    // A Windows device name is refused on other systems too, so that the same ids hold everywhere.
    std::ofstream(folders.folder(iUser) / "CON.xml") << "x";
    // The extension is matched by case, so this file adds no classification and no user level for
    // Doors.
    std::ofstream(folders.folder(iUser) / "Doors.XML") << "x";
    std::ofstream(folders.folder(iUser) / ".Doors.xml.tmp-1a2b") << "x";
    std::filesystem::create_directories(folders.folder(iProject) / "Folder.xml");
    // A link to a regular file counts like the file itself, under the link's own name; the
    // dangling one below has no file behind it and is left out.
    std::filesystem::create_symlink(folders.file(iUser, "A.B"), folders.folder(iProject) / "Linked.xml");
    std::filesystem::create_symlink(folders.root() / "nowhere", folders.folder(iProject) / "Dangling.xml");

    zet::classification::Admin admin;
    // Doors lies at two levels and is listed once.
    EXPECT_EQ(admin.allClassificationIdsGet(), (IdSet{"A.B", "Broken", "Doors", "Linked"}));
    EXPECT_EQ(admin.allFileLevelsGet("Doors"), (std::set<Level>{iSys, iProject}));
    EXPECT_EQ(admin.allFileLevelsGet("Linked"), std::set<Level>{iProject});
    EXPECT_TRUE(admin.allFileLevelsGet("Folder").empty());
    EXPECT_TRUE(admin.allFileLevelsGet("../user/Classification/A.B").empty());
}

// The fixture creates all three folders, so two are removed again: a missing folder counts as an
// empty one and does not stop the listing of the rest.
TEST(Listing, MissingLevelFoldersHoldNothing)
{
    LevelFolders folders;
    std::filesystem::remove_all(folders.folder(iSys));
    std::filesystem::remove_all(folders.folder(iUser));
    folders.write(iProject, mappingMake("Doors", {}));
    zet::classification::Admin admin;
    EXPECT_EQ(admin.allClassificationIdsGet(), IdSet{"Doors"});
}

TEST(Flags, ComeFromTheTopMappingAlone)
{
    LevelFolders folders;
    Mapping system = mappingMake("Doors", {});
    system.m_boMultipleSource = true;
    system.m_boMultipleClassification = true;
    folders.write(iSys, system);
    zet::classification::Admin admin;
    EXPECT_TRUE(admin.boMultipleSourceGet("Doors"));
    EXPECT_TRUE(admin.boMultipleClassificationGet("Doors"));
    EXPECT_FALSE(admin.boMultipleSourceGet("Unknown"));

    Mapping user = mappingMake("Doors", {});
    user.m_boMultipleClassification = true;
    folders.write(iUser, user);
    // The flags are cached like the rest, so the new user file counts only after this refresh.
    EXPECT_TRUE(admin.boRefresh("Doors"));
    // The system document still says true, but the user document is now the top one and leaves
    // this flag false: flags are neither combined nor inherited.
    EXPECT_FALSE(admin.boMultipleSourceGet("Doors"));
    EXPECT_TRUE(admin.boMultipleClassificationGet("Doors"));
}

TEST(CreateNew, RefusesAnythingAtTheLevelFilesName)
{
    LevelFolders folders;
    const auto file = folders.write(iUser, mappingMake("Doors", {{"D-1", {"Kept"}}}));
    // A directory takes the name just as a file does, so creation at the project level must fail
    // as well.
    std::filesystem::create_directories(folders.folder(iProject) / "Doors.xml");
    zet::classification::Admin admin;
    EXPECT_FALSE(admin.boCreateClassificationNew("Doors", "New", "", "", "", false, false, iUser));
    EXPECT_FALSE(admin.boCreateClassificationNew("Doors", "New", "", "", "", false, false, iProject));
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"Kept"});
    // Read straight from disk, past the administrator's cache, to show that the refused creation
    // left the file as it was.
    Mapping read;
    std::ifstream stream(file, std::ios::binary);
    ASSERT_TRUE(zet::classification::XmlDocument(read).boRead(stream));
    EXPECT_EQ(read.m_sourceToClassified.at("D-1"), (IdSet{"Kept"}));

    // An id with a path separator is no plain file name and is refused, with nothing in its way on
    // disk.
    EXPECT_FALSE(admin.boCreateClassificationNew("a/b", "", "", "", "", false, false, iUser));
    EXPECT_TRUE(admin.boCreateClassificationNew("Walls", "WallCatalogue", "", "", "", true, false, iProject));
    EXPECT_EQ(admin.sSourceDefinitionGet("Walls"), "WallCatalogue");
    EXPECT_TRUE(admin.boMultipleSourceGet("Walls"));
    // The administrator already knows the file it created itself, so it does not see it as a
    // change.
    EXPECT_FALSE(admin.boRefresh("Walls"));
}

// The other creator's file appears after this one looked and before its file takes the name.
TEST(CreateNew, AnotherCreatorInTheWindowWinsAndKeepsItsFile)
{
    LevelFolders folders;
    zet::classification::Admin admin;
    const auto file = folders.file(iProject, "Doors");
    bool boHookRan = false;
    {
        zet::test::BeforeRename hook([&] {
            if (!boHookRan) {
                // Set before the write, because that write may pass through the hook again; the
                // flag then ends the recursion and keeps the other creator to one file.
                boHookRan = true;
                folders.vWrite(file, mappingMake("Doors", {{"D-1", {"Theirs"}}}, "TheirCatalogue"));
            }
        });
        EXPECT_FALSE(admin.boCreateClassificationNew("Doors", "Ours", "", "", "", false, false, iProject));
    }
    // Had the hook not run, the creation would have failed for some other reason and the window
    // would be untested.
    ASSERT_TRUE(boHookRan);
    Mapping read;
    std::ifstream stream(file, std::ios::binary);
    ASSERT_TRUE(zet::classification::XmlDocument(read).boRead(stream));
    EXPECT_EQ(read.m_sSourceDefinitionId, "TheirCatalogue");
    // This administrator never took the lost creation for the level's document.
    EXPECT_TRUE(admin.boRefresh("Doors"));
    EXPECT_EQ(admin.sSourceDefinitionGet("Doors"), "TheirCatalogue");
    EXPECT_EQ(classifiedOf(admin, "Doors", "D-1"), std::set<std::string>{"Theirs"});
}

} // namespace

// A watcher of the level folders learns from a file name alone which classification changed: the
// name of every level file gives back its id, and no other name in the folder gives one, the
// names the writer puts beside a level file included (its temporary files and its guard).
TEST(Listing, AFileNameGivesTheIdOfTheLevelFileItIsAndNoOther)
{
    LevelFolders folders;
    zet::classification::Admin admin;
    // An id of exactly the greatest length must still be given back, so the limit is inclusive.
    const std::string sLong(zet::utilities::kPlainFileNameMaxBytes, 'L');
    for (const std::string& sId : {std::string("Doors"), std::string("A.B"), std::string(".hidden"), sLong}) {
        // The path is worked out from the id and level alone; this test writes no file.
        const std::filesystem::path file = zet::str::pathFromUtf8(admin.sLevelFilePathGet(sId, iUser));
        EXPECT_EQ(admin.sClassificationIdOfFileName(zet::str::utf8FromPath(file.filename())), sId);
        // Both names come from the functions in the writer's own details, so the test follows them
        // if their pattern changes.
        for (const std::filesystem::path& beside :
             {zet::utilities::details::temporaryName(file.filename()), zet::utilities::details::guardPath(file).filename()}) {
            EXPECT_EQ(admin.sClassificationIdOfFileName(zet::str::utf8FromPath(beside)), "") << beside;
        }
    }
    // Near misses: wrong case, text after the extension, a device name, and separators of other
    // systems. In "..xml" the id would be a lone dot. An empty result means no id, which is why
    // ".xml" cannot stand for one.
    for (const char* sName : {"", ".xml", "xml", "Doors", "Doors.XML", "Doors.xml.bak", "notes.txt", "CON.xml",
                              "a\\b.xml", "a:b.xml", "..xml"}) {
        EXPECT_EQ(admin.sClassificationIdOfFileName(sName), "") << sName;
    }
}
