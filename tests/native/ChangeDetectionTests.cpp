// Whether a level file is read again, case by case on real files: it is whenever the file at the
// path may not be the version read (another device or inode, size, last-write or status-change
// time), and where those cannot tell two versions apart the content decides, at a refresh as at
// the lock; but never while an edit access holds the level. Run on the temporary folder's file system and on an ext4 with one-second timestamps,
// where saves within one second carry equal times.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "external/ZetClassificationXml/XmlDocument.h"
#include "tests/native/EditSupport.h"

namespace {

namespace fs = std::filesystem;
using zet::cache::iUser;
using zet::classification::Mapping;
using zet::classification::WriteAccess;

// Where the folders of a run go: the temporary folder, or a one-second ext4 mounted for the run.
class Place {
public:
    virtual ~Place() = default;
    virtual fs::path base() const = 0;
};

class TemporaryFolder : public Place {
public:
    fs::path base() const override { return fs::temp_directory_path(); }
};

// Mounted by scripts/coarse-ext4, which exits 77 where this machine cannot.
class CoarseExt4 : public Place {
public:
    CoarseExt4() : m_mount(fs::temp_directory_path() / ("zet-coarse-ext4-" + std::to_string(::getpid())))
    {
        const std::string command = "'" ZET_SOURCE_DIR "/scripts/coarse-ext4' mount '" + m_mount.string() + "' 64M";
        const int status = std::system(command.c_str());
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~CoarseExt4() override
    {
        if (m_code == 0) {
            const std::string command = "'" ZET_SOURCE_DIR "/scripts/coarse-ext4' umount '" + m_mount.string() + "'";
            static_cast<void>(std::system(command.c_str()));
        }
        std::error_code ignored;
        fs::remove(m_mount, ignored);
    }
    fs::path base() const override { return m_mount; }
    // 0 mounted, 77 this machine cannot, anything else a failure.
    int code() const noexcept { return m_code; }

private:
    fs::path m_mount;
    int m_code = -1;
};

std::string serialised(Mapping mapping)
{
    std::ostringstream text;
    EXPECT_TRUE(zet::classification::XmlDocument(mapping).boWrite(text));
    return text.str();
}

Mapping version(const std::string& sClassified)
{
    return zet::test::documentMake("Doors", "def", {{"S", sClassified}});
}

void vTimesSet(const fs::path& path, const timespec& modified)
{
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec modifiedOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
}

std::string contentOf(const fs::path& path)
{
    std::string bytes;
    zet::utilities::FileIdentity ignored;
    EXPECT_EQ(zet::utilities::fileRead(path, bytes, ignored), zet::utilities::FileError::eNone) << path;
    return bytes;
}

void vWriteInPlace(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A new file (a new inode) with `content`, renamed over the path.
void vRenameOver(const fs::path& path, const std::string& content)
{
    const fs::path other = path.parent_path() / "other.xml";
    vWriteInPlace(other, content);
    fs::rename(other, path);
}

struct Case {
    const char* name;
    // Changes the level file (read before as "old") as a user or another program would.
    std::function<void(const fs::path&)> change;
    // Whether the refresh of the next edit access reads it again.
    bool boReread;
    // What the level holds for S once the file is locked.
    const char* locked;
};

void vRunCases(const fs::path& base)
{
    const std::string oldContent = serialised(version("old"));
    const std::string newContent = serialised(version("new"));
    ASSERT_EQ(oldContent.size(), newContent.size()) << "the fixture needs two versions of one size";
    const timespec past{std::time(nullptr) - 3600, 0};
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, false, "old"},
        {"rewritten in place with the same time and another size",
         [&](const fs::path& file) {
             const timespec time = modifiedOf(file);
             vWriteInPlace(file, serialised(version("newer")));
             vTimesSet(file, time);
         },
         true, "newer"},
        {"the same time and size but another inode",
         [&](const fs::path& file) {
             const timespec time = modifiedOf(file);
             vRenameOver(file, newContent);
             vTimesSet(file, time);
         },
         true, "new"},
        {"replaced by an older file (a restored backup)",
         [&](const fs::path& file) {
             vRenameOver(file, newContent);
             vTimesSet(file, past);
         },
         true, "new"},
        {"replaced by a newer one", [&](const fs::path& file) { vRenameOver(file, newContent); }, true, "new"},
        {"touched", [](const fs::path& file) { vTimesSet(file, timespec{std::time(nullptr) + 5, 0}); }, true, "old"},
        {"renamed over by a file of its own time",
         [&](const fs::path& file) {
             const fs::path other = file.parent_path() / "renamed.xml";
             vWriteInPlace(other, newContent);
             vTimesSet(other, modifiedOf(file));
             fs::rename(other, file);
         },
         true, "new"},
        // The inode given again to a file of the same size written within the same tick: the
        // times cannot tell (on a one-second file system they are equal), the content does.
        {"deleted and written again at once with the same size",
         [&](const fs::path& file) {
             const timespec time = modifiedOf(file);
             fs::remove(file);
             vWriteInPlace(file, newContent);
             vTimesSet(file, time);
         },
         true, "new"},
        {"deleted", [](const fs::path& file) { fs::remove(file); }, false, "old"},
    };
    // A plain refresh (the host's or the watcher's) and the one of the next edit access, which then
    // locks the file, tell alike.
    for (const bool boByEditAccess : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (boByEditAccess ? ", then locked" : ", refreshed"));
            zet::test::LevelFolders folders(base);
            const fs::path file = folders.file(iUser, "Doors");
            vWriteInPlace(file, oldContent);
            zet::test::CountingAdmin admin;
            ASSERT_EQ(admin.sClassifiedIdGet("Doors", "S"), "old");
            const int reads = admin.m_reads;

            c.change(file);
            if (!boByEditAccess) {
                EXPECT_EQ(admin.boRefresh("Doors"), c.boReread);
                EXPECT_EQ(admin.m_reads - reads, c.boReread ? 1 : 0);
                EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), c.locked);
                continue;
            }
            std::optional<WriteAccess> access(admin.writeAccessGet("Doors"));
            EXPECT_EQ(admin.m_reads - reads, c.boReread ? 1 : 0);
            if (fs::exists(file)) {
                ASSERT_TRUE(access->boLock(iUser));
            }
            EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), c.locked);
            access.reset();
        }
    }
}

// Another editor saves versions of one size within a second, and a refresh (the watcher's, say)
// read one of them. Each save renames a new file over the old one, whose inode number is freed; on
// a one-second file system the save after next may get the number of the version that refresh
// read, and then its identity repeats that version's in every field. The next refresh must not
// miss it.
void vRunTwoSavesWithinOneSecond(const fs::path& base)
{
    zet::test::LevelFolders folders(base);
    const fs::path file = folders.file(iUser, "Doors");
    vWriteInPlace(file, serialised(version("v00")));
    zet::test::CountingAdmin admin;
    zet::classification::Admin other;
    ASSERT_EQ(admin.sClassifiedIdGet("Doors", "S"), "v00");
    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE(round);
        const auto save = [&](const std::string& sClassified) {
            WriteAccess access = other.writeAccessGet("Doors");
            ASSERT_TRUE(access.boLock(iUser));
            ASSERT_TRUE(access.boSetMapping("S", sClassified, iUser));
            ASSERT_TRUE(access.boSave());
        };
        const std::string first = "a" + std::to_string(10 + round);
        const std::string second = "b" + std::to_string(10 + round);
        save(first);
        EXPECT_TRUE(admin.boRefresh("Doors"));
        EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), first);
        save("m" + std::to_string(10 + round));
        save(second);
        EXPECT_TRUE(admin.boRefresh("Doors"));
        EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), second);
    }
}

// A program outside changes the file of a level that an edit access holds with an unsaved edit;
// then the host refreshes, or asks for another edit access, and the editor saves. The refresh
// leaves the editor's document alone, and the save either puts the edit into the file or, where
// the path no longer carries the file that was locked or its content is not what the editor read,
// fails and leaves the outsider's file as it is: never true with the edit missing. Once the access
// ends, the next refresh shows what the file holds.
void vRunHeldLevelCases(const fs::path& base)
{
    const std::string oldContent = serialised(version("old"));
    const std::string newContent = serialised(version("new"));
    struct Outsider {
        const char* name;
        std::function<void(const fs::path&)> change;
        // Whether the save may refuse, since the file at the path is not the one read.
        bool boSaveMayFail;
    };
    const Outsider outsiders[] = {
        {"touch", [](const fs::path& file) { vTimesSet(file, timespec{std::time(nullptr) + 5, 0}); }, false},
        {"chmod",
         [](const fs::path& file) {
             fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
         },
         false},
        {"the same bytes rewritten in place", [&](const fs::path& file) { vWriteInPlace(file, oldContent); }, false},
        {"the same bytes renamed over", [&](const fs::path& file) { vRenameOver(file, oldContent); }, true},
        {"a new version renamed over", [&](const fs::path& file) { vRenameOver(file, newContent); }, true},
        {"a new version copied in place", [&](const fs::path& file) { vWriteInPlace(file, newContent); }, true},
    };
    struct Refresh {
        const char* name;
        std::function<void(zet::test::CountingAdmin&)> run;
    };
    const Refresh refreshes[] = {
        {"boRefresh", [](zet::test::CountingAdmin& admin) { EXPECT_FALSE(admin.boRefresh("Doors")); }},
        {"boRefreshAll", [](zet::test::CountingAdmin& admin) { EXPECT_FALSE(admin.boRefreshAll()); }},
        {"another writeAccessGet",
         [](zet::test::CountingAdmin& admin) {
             WriteAccess second = admin.writeAccessGet("Doors");
             EXPECT_FALSE(second.boLock(iUser));
             EXPECT_EQ(second.lastLockRefusal(), zet::utilities::FileLock::Refusal::eHeld);
         }},
    };
    for (const Outsider& outsider : outsiders) {
        for (const Refresh& refresh : refreshes) {
            SCOPED_TRACE(std::string(outsider.name) + ", then " + refresh.name);
            zet::test::LevelFolders folders(base);
            const fs::path file = folders.file(iUser, "Doors");
            vWriteInPlace(file, oldContent);
            zet::test::CountingAdmin admin;
            ASSERT_EQ(admin.sClassifiedIdGet("Doors", "S"), "old");
            std::optional<WriteAccess> access(admin.writeAccessGet("Doors"));
            ASSERT_TRUE(access->boLock(iUser));
            ASSERT_TRUE(access->boSetMapping("S", "mine", iUser));
            const int reads = admin.m_reads;

            outsider.change(file);
            const std::string outside = contentOf(file);
            refresh.run(admin);
            EXPECT_EQ(admin.m_reads, reads) << "the held level was read again";
            EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), "mine");

            const bool boSaved = access->boSave();
            EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), "mine") << "the edit left the memory";
            const auto onDisk = zet::test::levelFileRead(folders, iUser, "Doors");
            ASSERT_TRUE(onDisk.has_value());
            if (boSaved) {
                EXPECT_EQ(zet::test::pairsOf(*onDisk), (zet::test::Pairs{{"S", "mine"}})) << "saved without the edit";
            } else {
                EXPECT_TRUE(outsider.boSaveMayFail) << "the save failed";
                EXPECT_EQ(contentOf(file), outside) << "a failed save changed the outsider's file";
            }
            access.reset();
            admin.boRefresh("Doors");
            const auto atEnd = zet::test::levelFileRead(folders, iUser, "Doors");
            ASSERT_TRUE(atEnd.has_value());
            ASSERT_EQ(zet::test::pairsOf(*atEnd).size(), 1u);
            EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), zet::test::pairsOf(*atEnd)[0].second)
                << "after the end, the refresh does not show what the file holds";
        }
    }
}

TEST(ChangeDetection, ALevelFileIsReadAgainWheneverItMayBeAnotherVersion)
{
    vRunCases(TemporaryFolder().base());
}

TEST(ChangeDetection, TheLastOfTwoQuickSavesIsNeverMissed)
{
    vRunTwoSavesWithinOneSecond(TemporaryFolder().base());
}

TEST(ChangeDetection, NoOutsideChangeTakesAnUnsavedEditOfAHeldLevel)
{
    vRunHeldLevelCases(TemporaryFolder().base());
}

TEST(ChangeDetection, OnOneSecondTimestampsTooEqualTimesNeverHideASave)
{
    const CoarseExt4 place;
    if (place.code() == 77) {
        GTEST_SKIP() << "no ext4 with one-second timestamps can be mounted here (scripts/coarse-ext4 said why)";
    }
    ASSERT_EQ(place.code(), 0) << "scripts/coarse-ext4 failed";
    vRunCases(place.base());
    vRunTwoSavesWithinOneSecond(place.base());
    vRunHeldLevelCases(place.base());
}

} // namespace
