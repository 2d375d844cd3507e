/*
 * Checks how the system, user and project levels combine for one source id, where each level's
 * file lies, and which ids may serve as file names. The override cases run twice: once through a
 * cache filled in memory and rebuilt, and once through files that an administrator has to load by
 * itself. The project level wins over the user level and that over the system level, and the
 * winner's set replaces those below it instead of joining them. The file name tests try both sides
 * of the length limit, first on the rule alone and then with a real file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "Source/Core/Utilities/Cache/CacheLevel.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "Source/Resource/Classification/ClassificationCacheLevels.h"
#include "external/ZetString/ZetString.h"
#include "tests/native/LevelFilesSupport.h"

namespace {

using zet::cache::iProject;
using zet::cache::iSys;
using zet::cache::iUser;
using zet::cache::Level;
using zet::classification::Mapping;
using zet::test::LevelFolders;
using zet::test::mappingMake;
using Cache = zet::classification::CacheLevels<Level>;

// No winner means that no level lists "S1"; a level that lists it with an empty set is still a
// winner.
struct OverrideCase {
    const char* sName;
    std::vector<std::pair<Level, Mapping>> levels;
    std::optional<Level> winner;
};

// Which level decides "S1": listed at one, two or three levels, or hidden by a higher level that
// lists it with an empty set.
std::vector<OverrideCase> overrideCases()
{
    const auto with = [](std::initializer_list<std::pair<std::string, std::initializer_list<std::string>>> pairs) {
        return mappingMake("Doors", pairs);
    };
    // In "empty set at the user level, project lists others" the project has only S2, so the
    // user's empty set decides and hides the system's C1. The S10 in "no level lists it" would be
    // found by a lookup that matched prefixes.
    return {
        {"system only", {{iSys, with({{"S1", {"C1"}}})}}, iSys},
        {"user only", {{iUser, with({{"S1", {"C1"}}})}}, iUser},
        {"project only", {{iProject, with({{"S1", {"C1"}}})}}, iProject},
        {"system and user", {{iSys, with({{"S1", {"C1", "C2"}}})}, {iUser, with({{"S1", {"C3"}}})}}, iUser},
        {"system and project, user lists others",
         {{iSys, with({{"S1", {"C1"}}})}, {iUser, with({{"S2", {"C1"}}})}, {iProject, with({{"S1", {"C3"}}})}},
         iProject},
        {"all three",
         {{iSys, with({{"S1", {"C1"}}})}, {iUser, with({{"S1", {"C2"}}})}, {iProject, with({{"S1", {"C3"}}})}},
         iProject},
        {"empty set at the project level", {{iSys, with({{"S1", {"C1"}}})}, {iProject, with({{"S1", {}}})}}, iProject},
        {"empty set at the user level, project lists others",
         {{iSys, with({{"S1", {"C1"}}})}, {iUser, with({{"S1", {}}})}, {iProject, with({{"S2", {"C2"}}})}},
         iUser},
        {"no level lists it", {{iSys, with({{"S2", {"C1"}}})}, {iProject, with({{"S10", {"C1"}}})}}, std::nullopt},
        {"no level at all", {}, std::nullopt},
    };
}

TEST(WinningLevel, IsTheLevelWhoseSetTheMergedViewShows)
{
    for (const OverrideCase& c : overrideCases()) {
        Cache cache;
        for (const auto& [level, mapping] : c.levels) {
            // Passing false leaves the merged view to the single vRebuild after the loop;
            // MatchesTheIdExactly passes true and makes no such call.
            cache.vLevelSet(level, mapping, false);
        }
        cache.vRebuild();

        // Not a level, so that any write to the output shows when nothing is found.
        Level level = static_cast<Level>(-1);
        const bool boListed = cache.boWinningLevelGet("S1", level);
        // Has to stop the test on a disagreement, because *c.winner is read below and must not be
        // empty there.
        ASSERT_EQ(boListed, c.winner.has_value()) << c.sName;
        if (!boListed) {
            EXPECT_EQ(level, static_cast<Level>(-1)) << c.sName << ": untouched when nothing is listed";
            EXPECT_EQ(cache.pClassifiedIdsGet("S1"), nullptr) << c.sName;
            continue;
        }
        EXPECT_EQ(level, *c.winner) << c.sName;
        const auto* pMerged = cache.pClassifiedIdsGet("S1");
        ASSERT_NE(pMerged, nullptr) << c.sName;
        // The winner's set must appear unmerged: in "system and user" the system has C1 and C2 and
        // the user C3, and C3 alone is expected.
        EXPECT_EQ(*pMerged, cache.levels().at(level).m_sourceToClassified.at("S1")) << c.sName;
    }
}

TEST(WinningLevel, MatchesTheIdExactly)
{
    Cache cache;
    cache.vLevelSet(iUser, mappingMake("Doors", {{"S1", {"C1"}}}), true);
    Level level = iSys;
    EXPECT_FALSE(cache.boWinningLevelGet("s1", level));
    EXPECT_FALSE(cache.boWinningLevelGet("S", level));
    // The length of 3 takes in the zero byte, so a comparison that stopped at zeros would wrongly
    // find "S1".
    EXPECT_FALSE(cache.boWinningLevelGet(std::string_view("S1\0", 3), level));
    EXPECT_FALSE(cache.boWinningLevelGet("", level));
    EXPECT_EQ(level, iSys);
}

TEST(WinningLevel, TheAdministratorLoadsOnFirstUse)
{
    for (const OverrideCase& c : overrideCases()) {
        LevelFolders folders;
        for (const auto& [level, mapping] : c.levels) {
            folders.write(level, mapping);
        }
        zet::classification::Admin admin;
        Level level = static_cast<Level>(-1);
        // No load is requested before this first question, so a right answer shows that asking is
        // enough to read the files.
        EXPECT_EQ(admin.boWinningLevelGet("Doors", "S1", level), c.winner.has_value()) << c.sName;
        if (c.winner) {
            EXPECT_EQ(level, *c.winner) << c.sName;
        }
        EXPECT_FALSE(admin.boWinningLevelGet("Windows", "S1", level)) << c.sName << ": unknown classification";
    }
}

TEST(LevelFilePath, NamesTheFileOfEachLevelWithoutRegistering)
{
    LevelFolders folders;
    folders.write(iUser, mappingMake("Doors", {{"S1", {"C1"}}}));
    zet::classification::Admin admin;
    for (const Level level : {iSys, iUser, iProject}) {
        // Compared as paths, not as strings, so that a different separator in the text does not
        // count as a difference.
        EXPECT_EQ(zet::str::pathFromUtf8(admin.sLevelFilePathGet("Doors", level)), folders.file(level, "Doors"));
        EXPECT_EQ(zet::str::pathFromUtf8(admin.sLevelFilePathGet("a.b", level)), folders.file(level, "a.b"));
        // An id that is no plain file name gets an empty string instead of a path that would lead
        // into another folder.
        EXPECT_EQ(admin.sLevelFilePathGet("a/b", level), "");
        EXPECT_EQ(admin.sLevelFilePathGet("", level), "");
    }
    // Asked after the paths of "a.b" were handed out, to show that this did not make it a known
    // classification.
    EXPECT_FALSE(admin.boHasClassification("a.b"));
    // The path recorded by loading is the one handed out.
    EXPECT_TRUE(admin.boHasClassification("Doors"));
    EXPECT_EQ(zet::str::pathFromUtf8(admin.sLevelFilePathGet("Doors", iUser)), folders.file(iUser, "Doors"));
}

// With ".xml" added, 251 bytes make a file name of 255 and 252 bytes make 256.
const std::string kLongest(251, 'a');
const std::string kTooLong(252, 'a');
// 83 three-byte characters and two bytes: 85 characters, 251 bytes.
const std::string kLongestInEuros = [] {
    std::string sEuros;
    for (int i = 0; i < 83; ++i) {
        sEuros += "\xe2\x82\xac";
    }
    // The loop leaves 249 bytes; another three-byte character would make 252, so two single bytes
    // fill the rest.
    return sEuros + "ab";
}();
// 252 bytes but only 86 characters, so a rule that counted characters would let it pass. It must
// stay below kLongestInEuros, as globals of one file are initialized in the order of their
// definitions.
const std::string kTooLongInEuros = kLongestInEuros + "c";
constexpr std::string_view kTooLongFault = "it is longer than 251 bytes in UTF-8: its file name would exceed 255 bytes";

TEST(PlainFileName, NamesTheRuleAnIdBreaks)
{
    using namespace std::string_view_literals;
    // An empty second value means the id is plain. "x.CON" passes because only the part before the
    // first dot counts, and "con.txt" fails because case does not. The sv suffix keeps the bytes
    // after the zero in "a\0b", which would otherwise be read as "a".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Doors", ""},
        {"x.CON", ""},
        {"\xc3\x84pfel", ""},
        {"", "it is empty"},
        {".", "'.' and '..' name folders"},
        {"..", "'.' and '..' name folders"},
        {"a/b", "it contains '/'"},
        {"a\\b", "it contains '\\'"},
        {"C:x", "it contains ':'"},
        {"a*", "it contains '*'"},
        {"a?", "it contains '?'"},
        {"a\"", "it contains '\"'"},
        {"<a", "it contains '<'"},
        {"a>", "it contains '>'"},
        {"a|b", "it contains '|'"},
        {"a\tb", "it contains a control character (below U+0020)"},
        {"a\0b"sv, "it contains a control character (below U+0020)"},
        {"a\xff", "it is not valid UTF-8"},
        {"\xed\xa0\x80", "it is not valid UTF-8"},
        {"con.txt", "the part before its first dot is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        {"LPT3", "the part before its first dot is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)"},
        // The first rule broken is named.
        {"a/\xff", "it contains '/'"},
        // "<id>.xml" must fit a file name of 255 bytes; the length counts UTF-8 bytes, not characters.
        {kLongest, ""},
        {kTooLong, kTooLongFault},
        {kLongestInEuros, ""},
        {kTooLongInEuros, kTooLongFault},
    };
    for (const auto& [sName, sFault] : cases) {
        EXPECT_EQ(zet::utilities::plainFileNameFaultGet(sName), sFault) << '"' << sName << '"';
        // Ties the yes-or-no function to the one that names the fault, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(zet::utilities::boIsPlainFileName(sName), sFault.empty()) << '"' << sName << '"';
    }
}

// The length rule is the file system's own: the longest plain id gets a file that can be
// created, locked, saved and read again, with the save's temporary file beside it.
TEST(PlainFileName, TheLongestIdHasAFileAndOneByteMoreHasNone)
{
    // Declared outside the block so that the folders outlast the first administrator and the
    // second one finds the saved file.
    LevelFolders folders;
    {
        zet::classification::Admin admin;
        ASSERT_TRUE(admin.boCreateClassification(kLongestInEuros, "sd", "cd", "sr", "cr", false, true, iUser));
        // Declared after the administrator, so it is destroyed before it at the end of the block.
        zet::classification::WriteAccess access = admin.writeAccessGet(kLongestInEuros);
        ASSERT_TRUE(access.boLock(iUser));
        ASSERT_TRUE(access.boAddMapping("S1", "C1", iUser));
        ASSERT_TRUE(access.boSave());
        EXPECT_FALSE(admin.boCreateClassification(kTooLongInEuros, "sd", "cd", "sr", "cr", false, true, iUser));
        EXPECT_EQ(admin.sLevelFilePathGet(kTooLongInEuros, iUser), "");
    }
    EXPECT_TRUE(std::filesystem::exists(folders.file(iUser, kLongestInEuros)));
    // A new administrator shares no memory with the first, so the mapping it finds must come from
    // the file.
    zet::classification::Admin admin;
    EXPECT_TRUE(admin.boMappingExists(kLongestInEuros, "S1", "C1"));
}

} // namespace
