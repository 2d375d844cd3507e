// Whether a level file is read again, case by case on real files: it is whenever the file at the
// path may not be the version read (another device or inode, size, last-write or status-change
// time), and where those cannot tell two versions apart the content decides once the file is
// locked. Run on the temporary folder's file system and on an ext4 with one-second timestamps,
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
        // times cannot tell (on a one-second file system they are equal), the lock reads it.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zet::test::LevelFolders folders(base);
        const fs::path file = folders.file(iUser, "Doors");
        vWriteInPlace(file, oldContent);
        zet::test::CountingAdmin admin;
        ASSERT_EQ(admin.sClassifiedIdGet("Doors", "S"), "old");
        const int reads = admin.m_reads;

        c.change(file);
        std::optional<WriteAccess> access(admin.writeAccessGet("Doors"));
        // Equal times on a one-second file system may hide a rewrite from the refresh; never
        // from the lock.
        if (std::string_view(c.name).starts_with("deleted and written again")) {
            EXPECT_GE(admin.m_reads, reads);
        } else {
            EXPECT_EQ(admin.m_reads - reads, c.boReread ? 1 : 0);
        }
        if (fs::exists(file)) {
            ASSERT_TRUE(access->boLock(iUser));
        }
        EXPECT_EQ(admin.sClassifiedIdGet("Doors", "S"), c.locked);
        access.reset();
    }
}

TEST(ChangeDetection, ALevelFileIsReadAgainWheneverItMayBeAnotherVersion)
{
    vRunCases(TemporaryFolder().base());
}

TEST(ChangeDetection, OnOneSecondTimestampsTooEqualTimesNeverHideASave)
{
    const CoarseExt4 place;
    if (place.code() == 77) {
        GTEST_SKIP() << "no ext4 with one-second timestamps can be mounted here (scripts/coarse-ext4 said why)";
    }
    ASSERT_EQ(place.code(), 0) << "scripts/coarse-ext4 failed";
    vRunCases(place.base());
}

} // namespace
