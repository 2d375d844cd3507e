/*
 * These tests pin down how ids become cache file names, how a cache stacks one document per level,
 * and how stamps tell whether a level file has changed. The groups build on each other: a plain id
 * is joined to the folder of its level, the file there gets a stamp, and a loaded document lands
 * in its level slot. Each test makes its own objects, and those that touch the disk work in a
 * temporary folder, so no state passes from one test to the next. The small subclasses count
 * rebuild calls or supply the overrides that the folder code needs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>

#include "Source/Core/Utilities/Cache/CacheFilesWithLevels.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "external/ZetClassification/Mapping.h"
#include "tests/native/TestSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::Mapping;
using zet::utilities::FileStamp;
using namespace std::string_view_literals;

// An id is refused when it is empty, is a dot name, holds a separator, wildcard, quote or control
// character, is a Windows device name, or is not valid UTF-8. The same answers are expected on
// every platform, so a cache folder can move between systems.
TEST(PlainFileName, DecidesWhichIdsHaveAFile)
{
    struct Case {
        std::string_view sName;
        bool boPlain;
    };
    // Device names count without regard to case and only as the part before the first dot:
    // "Con.txt" and "aux.x.y" are refused, while "x.CON" passes. The port number must be one digit
    // from 1 up, so "COM1" is refused but "COM0" and "COM10" pass. The row with an embedded NUL
    // needs the sv suffix: from a bare literal the view would end at the NUL and test just "a",
    // which is plain.
    const Case cases[] = {
        {"Doors", true},
        {"A.B", true},
        {"a..b", true},
        {".hidden", true},
        {"x.CON", true},
        {"CONX", true},
        {"COM0", true},
        {"COM10", true},
        {"LPT", true},
        {"\xc3\x84pfel \xe2\x82\xac \xf0\x9f\x98\x80", true}, // multi-byte UTF-8 up to four bytes
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"C:x", false},
        {"a*b", false},
        {"a?", false},
        {"a\"b", false},
        {"a<b", false},
        {"a>b", false},
        {"a|b", false},
        {"a\tb", false},
        {"a\x1f", false},
        {"a\0b"sv, false},
        {"CON", false},
        {"con", false},
        {"Con.txt", false},
        {"NUL", false},
        {"aux.x.y", false},
        {"PRN", false},
        {"COM1", false},
        {"lpt9", false},
        {"\xff", false},             // no UTF-8 lead byte
        {"\xc0\x80", false},         // overlong zero
        {"\xe0\x80\xaf", false},     // overlong slash
        {"\xed\xa0\x80", false},     // surrogate
        {"\xf4\x90\x80\x80", false}, // above U+10FFFF
        {"\xe2\x82", false},         // truncated
        {"a\x80", false},            // stray continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zet::utilities::boIsPlainFileName(c.sName), c.boPlain) << '"' << c.sName << '"';
    }
}

// Counts vRebuild so that the tests see when the hook runs.
class CountingLevels : public zet::utilities::CacheLevels<Level, Mapping> {
public:
    // The base class behaviour is replaced by the count, so the tests here see when a rebuild is
    // requested, not what it produces.
    void vRebuild() override { ++m_rebuilds; }
    int m_rebuilds = 0;
};

Mapping mappingWithId(std::string sId)
{
    Mapping mapping;
    mapping.m_sId = std::move(sId);
    return mapping;
}

// The levels are set in the order sys, project, user, so the last one stored is not the highest.
// That separates "highest level held" from "latest stored": the top stays at project until that
// level is removed, then falls to user.
TEST(GenericCacheLevels, TopMappingIsTheHighestLevelHeld)
{
    CountingLevels cache;
    // With no level held there is no top mapping, so callers must expect null.
    EXPECT_EQ(cache.getFirst(), nullptr);
    cache.vLevelSet(iSys, mappingWithId("sys"), false);
    EXPECT_EQ(cache.getFirst()->m_sId, "sys");
    cache.vLevelSet(iProject, mappingWithId("project"), false);
    cache.vLevelSet(iUser, mappingWithId("user"), false);
    EXPECT_EQ(cache.getFirst()->m_sId, "project");
    cache.vLevelRemove(iProject);
    EXPECT_EQ(cache.getFirst()->m_sId, "user");
    // The id follows the last document stored, not the top one.
    EXPECT_EQ(cache.sId(), "user");
    EXPECT_EQ(cache.m_rebuilds, 0);
}

TEST(GenericCacheLevels, LevelSetReplacesInPlaceAndRebuildsOnRequest)
{
    CountingLevels cache;
    const Mapping first = mappingWithId("first");
    cache.vLevelSet(iUser, first, false);
    EXPECT_EQ(cache.m_rebuilds, 0);
    // This pointer is kept across the later sets. Reading through it is valid only because a
    // level's document is overwritten in the same object.
    const Mapping* pStored = cache.getFirst();
    ASSERT_NE(pStored, &first);
    EXPECT_EQ(*pStored, first);

    Mapping second = mappingWithId("second");
    // The extra entry gives the second document something the first lacks. When the first is set
    // again, a merge would leave "S" behind, whereas a replacement empties the map.
    second.m_sourceToClassified["S"].insert("C");
    cache.vLevelSet(iUser, std::move(second), true);
    EXPECT_EQ(cache.m_rebuilds, 1);
    EXPECT_EQ(cache.getFirst(), pStored);
    EXPECT_EQ(pStored->m_sId, "second");
    EXPECT_EQ(pStored->m_sourceToClassified.size(), 1U);
    EXPECT_EQ(cache.sId(), "second");

    cache.vLevelSet(iUser, first, true);
    EXPECT_EQ(cache.m_rebuilds, 2);
    EXPECT_TRUE(pStored->m_sourceToClassified.empty()) << "the whole document is replaced, not merged";
}

zet::utilities::FileIdentity identityOf(const std::filesystem::path& path)
{
    zet::utilities::FileIdentity identity;
    zet::utilities::identityAt(path, identity);
    return identity;
}

TEST(FileStamps, EveryAccessInsertsANeverReadStamp)
{
    // The object is const, yet asking for a path still inserts an entry for that level, as the
    // count below shows. Looking up a level is therefore not a pure read.
    const zet::utilities::FileStampLevels<Level> stamps;
    EXPECT_TRUE(stamps.filePath(iProject).empty());
    ASSERT_EQ(stamps.stamps().count(iProject), 1U);
    EXPECT_EQ(stamps.stamps().at(iProject).m_lastWriteTime, FileStamp::kNever);
    EXPECT_TRUE(stamps[iUser].boDiffers(zet::utilities::FileIdentity{})) << "a never-read stamp matches nothing";
}

TEST(FileStamps, AMissingFileGivesAResetStampAndAFileFoundLaterDiffers)
{
    zet::test::TempDir dir;
    zet::utilities::FileStampLevels<Level> stamps;
    // The path has to be in the stamp before the update, which takes no path of its own and looks
    // at the file named there.
    stamps[iUser].m_filePath = dir.path() / "missing.xml";
    stamps.vStampUpdate(iUser);
    EXPECT_EQ(stamps[iUser].m_lastWriteTime, FileStamp::kNever);
    EXPECT_EQ(zet::utilities::lastWriteTimeGet(stamps.filePath(iUser)), FileStamp::kNever);
    EXPECT_EQ(zet::utilities::lastWriteTimeGet({}), FileStamp::kNever);

    std::ofstream(stamps.filePath(iUser)) << "x";
    EXPECT_TRUE(stamps[iUser].boDiffers(identityOf(stamps.filePath(iUser))));
    stamps.vStampUpdate(iUser);
    EXPECT_FALSE(stamps[iUser].boDiffers(identityOf(stamps.filePath(iUser))));
    EXPECT_EQ(stamps[iUser].m_lastWriteTime, zet::utilities::lastWriteTimeGet(stamps.filePath(iUser)));
    EXPECT_TRUE(stamps[iUser].boContentDecides()) << "its bytes were not read: only the content could prove it";
    // The update recorded the file's identity but no content hash, so even the hash of the true
    // bytes does not match.
    EXPECT_FALSE(stamps[iUser].boContentEquals(zet::utilities::contentHash("x")));

    stamps[iUser].vReset();
    EXPECT_EQ(stamps.filePath(iUser), dir.path() / "missing.xml") << "a reset keeps the path";
    // The file has not changed since the last update, but a reset stamp matches nothing, so the
    // next check treats it as different.
    EXPECT_TRUE(stamps[iUser].boDiffers(identityOf(stamps.filePath(iUser))));
}

// Folders without an administrator around them.
class Folders : public zet::utilities::CacheFilesAtLevels<zet::classification::CacheLevels<Level>, Level> {
public:
    std::filesystem::path fileExtension() const override { return "xml"; }
    // The tests here use only the path and folder functions, so no level is ever read and this
    // just satisfies the interface.
    bool boReadLevel(std::istream&, const Level&, zet::classification::CacheLevels<Level>&) override { return false; }
};

TEST(LevelFolders, LevelWithoutFolderGivesEmptyPathAndOneReport)
{
    Folders folders;
    folders.vPathSet("/s", iSys);
    {
        // The collector lives only in this block, so the lines after it run with assertions
        // disabled again.
        const zet::test::AssertCollector collector;
        EXPECT_EQ(folders.path(iSys), "/s");
        EXPECT_TRUE(folders.path(iUser).empty());
        EXPECT_TRUE(folders.filePathAt(iUser, "Doors").empty());
        const auto records = collector.records();
        // The level with a folder reports nothing. The two lookups at the user level report once
        // each, the second through the path lookup that the file name is built on.
        ASSERT_EQ(records.size(), 2U);
        EXPECT_EQ(records[0]->type(), zet::assert::Type::eAssert);
        EXPECT_EQ(records[0]->message(), "No path found at given level");
        EXPECT_EQ(records[0]->function(), "zet::utilities::CacheFilesAtLevels<class "
                                          "zet::classification::CacheLevels<enum zet::cache::Level>,enum "
                                          "zet::cache::Level>::path");
        EXPECT_EQ(zet::test::stem(records[0]->fileName()), "CacheFilesWithLevels");
    }
    EXPECT_FALSE(zet::assert::Assert::isEnabled());
    // The answer is the same empty path when nobody collects the report, so callers can rely on it
    // either way.
    EXPECT_TRUE(folders.path(iProject).empty());
}

TEST(LevelFolders, CreatesMissingChainOnlyAndReportsFailure)
{
    zet::test::TempDir dir;
    Folders folders;
    folders.vPathSet(dir.path() / "a" / "b" / "Classification", iProject);
    std::ofstream(dir.path() / "file") << "x";
    folders.vPathSet(dir.path() / "file", iUser);
    // A folder cannot be made beneath a regular file, which makes this a failure that does not
    // depend on permissions.
    folders.vPathSet(dir.path() / "file" / "below", iSys);

    const zet::test::AssertCollector collector;
    folders.vCreateFolderIfNotAtLevel(iProject);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "Classification"));
    // The second call finds the folder already there and must be silent, so creation can be
    // requested repeatedly.
    folders.vCreateFolderIfNotAtLevel(iProject);
    folders.vCreateFolderIfNotAtLevel(iUser);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "file")) << "whatever is at the path stays";
    EXPECT_TRUE(collector.records().empty());

    folders.vCreateFolderIfNotAtLevel(iSys);
    const auto records = collector.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0]->message(), "Didn't manage to create folder");
    EXPECT_EQ(records[0]->function(), "zet::utilities::CacheFilesAtLevels<class "
                                      "zet::classification::CacheLevels<enum zet::cache::Level>,enum "
                                      "zet::cache::Level>::vCreateFolderIfNotAtLevel");
    EXPECT_EQ(zet::test::stem(records[0]->fileName()), "CacheFilesWithLevels");
}

TEST(LevelFolders, LoadingAndCreationFormsNameTheSameFile)
{
    zet::test::TempDir dir;
    Folders folders;
    folders.vPathSet(dir.path() / "project", iProject);
    // The trailing slash is added as text to cover a folder configured that way. Both ways of
    // building the file name must still reach the same file.
    folders.vPathSet(zet::str::pathFromUtf8(zet::str::utf8FromPath(dir.path() / "user") + "/"), iUser);
    for (const Level level : {iProject, iUser}) {
        std::filesystem::create_directories(folders.path(level));
        // "x.y" checks that the extension is appended to the id: replacing the part after the dot
        // would give "x.xml" instead of "x.y.xml".
        for (const std::string sId : {"x.y", "Doors", "\xc3\x84pfel"}) {
            const std::filesystem::path loading = folders.filePathAt(level, sId);
            const std::filesystem::path creation = folders.filePathJoinedAt(level, sId);
            // The id's UTF-8 is the file name on every system (UTF-16 on Windows).
            EXPECT_EQ(loading.filename(), zet::str::pathFromUtf8(sId + ".xml"));
            EXPECT_EQ(creation.filename(), zet::str::pathFromUtf8(sId + ".xml"));
            // The file is written through one path and then compared through the other. It must
            // exist first, because equivalent and canonical both fail on a missing file.
            std::ofstream(creation) << "x";
            EXPECT_TRUE(std::filesystem::equivalent(loading, creation)) << loading << " vs " << creation;
            EXPECT_EQ(std::filesystem::canonical(loading).parent_path(), std::filesystem::canonical(folders.path(level)));
        }
    }
    // The joined form is checked as exact text too, since the comparison of files above would
    // accept another spelling of the same path.
    EXPECT_EQ(zet::str::utf8FromPath(folders.filePathJoinedAt(iProject, "x.y")),
              zet::str::utf8FromPath(dir.path() / "project") + "/x.y.xml");
    // Ids that are not plain get an empty path from both functions, so "../x" cannot lead out of
    // the level's folder.
    for (const std::string_view sId : {""sv, ".."sv, "../x"sv, "a/b"sv, "CON"sv}) {
        EXPECT_TRUE(folders.filePathAt(iProject, sId).empty()) << sId;
        EXPECT_TRUE(folders.filePathJoinedAt(iProject, sId).empty()) << sId;
    }
    // A level whose folder is an empty path names no file: not one in the current directory, nor
    // one at the root.
    folders.vPathSet({}, iSys);
    EXPECT_TRUE(folders.filePathAt(iSys, "Doors").empty());
    EXPECT_TRUE(folders.filePathJoinedAt(iSys, "Doors").empty());
}

} // namespace
