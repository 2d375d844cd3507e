using System;
using System.IO;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

// Which level decides a source id, where each level's file is, and why an id names no file.
public sealed class WinningLevelTests
{
    // The levels that have a file of "Doors", each with the set it gives "S1" (null: the level lists
    // only another source id), and the level that decides "S1".
    private static readonly (string Name, (Level Level, string[]? S1)[] Levels, Level? Winner)[] s_overrides =
    [
        ("system only", [(Level.iSys, ["C1"])], Level.iSys),
        ("user only", [(Level.iUser, ["C1"])], Level.iUser),
        ("project only", [(Level.iProject, ["C1"])], Level.iProject),
        ("system and user", [(Level.iSys, ["C1", "C2"]), (Level.iUser, ["C3"])], Level.iUser),
        ("system and project, user lists others",
            [(Level.iSys, ["C1"]), (Level.iUser, null), (Level.iProject, ["C3"])], Level.iProject),
        ("all three", [(Level.iSys, ["C1"]), (Level.iUser, ["C2"]), (Level.iProject, ["C3"])], Level.iProject),
        ("empty set at the project level", [(Level.iSys, ["C1"]), (Level.iProject, [])], Level.iProject),
        ("empty set at the user level, project lists others",
            [(Level.iSys, ["C1"]), (Level.iUser, []), (Level.iProject, null)], Level.iUser),
        ("no level lists it", [(Level.iSys, null), (Level.iProject, null)], null),
    ];

    [Fact]
    public void AdminAndCacheNameTheLevelWhoseSetIsInForce()
    {
        foreach (var (name, levels, winner) in s_overrides)
        {
            using var folders = new LevelFolders();
            foreach (var (level, s1) in levels)
            {
                folders.WriteFile(level, "Doors", "", s1 is null ? ("S2", ["C9"]) : ("S1", s1));
            }
            // The administrator's query loads the classification on first use.
            Assert.True(winner.HasValue == folders.Admin.boWinningLevelGet("Doors", "S1", out Level fromAdmin), name);
            Cache cache = folders.Admin.classificationMappingGet("Doors");
            Assert.True(winner.HasValue == cache.boWinningLevelGet("S1", out Level fromCache), name);
            if (winner is null)
            {
                Assert.Null(cache.pClassifiedIdsGet("S1"));
                continue;
            }
            Assert.True(winner == fromAdmin, name);
            Assert.True(winner == fromCache, name);
            Assert.Equal(Array.Find(levels, entry => entry.Level == winner).S1, cache.pClassifiedIdsGet("S1"));
        }
    }

    [Fact]
    public void AnEditMovesTheDecidingLevel()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "Doors", "", ("S1", ["C1"]));
        folders.WriteFile(Level.iProject, "Doors", "", ("S2", ["C2"]));
        Cache cache = folders.Admin.classificationMappingGet("Doors");
        Assert.True(cache.boWinningLevelGet("S1", out Level level));
        Assert.Equal(Level.iSys, level);

        using (WriteAccess access = folders.Admin.writeAccessGet("Doors"))
        {
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boAddMapping("S1", "C3", Level.iUser));
            Assert.True(cache.boWinningLevelGet("S1", out level));
            Assert.Equal(Level.iUser, level);
            access.vMappedToSourceRemove("S1", Level.iUser);
            Assert.True(cache.boWinningLevelGet("S1", out level));
            Assert.Equal(Level.iSys, level);
        }
    }

    [Fact]
    public void UnknownIdsDecideNothing()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C1"]));
        Assert.False(folders.Admin.boWinningLevelGet("Windows", "S1", out Level level));
        Assert.Equal(Level.iSys, level);
        Assert.False(folders.Admin.boWinningLevelGet("Doors", "s1", out _));
        Assert.False(folders.Admin.classificationMappingGet("Doors").boWinningLevelGet("", out _));
        Assert.Throws<ArgumentNullException>(() => folders.Admin.boWinningLevelGet("Doors", null!, out _));
        Assert.Throws<ArgumentNullException>(() => folders.Admin.classificationMappingGet("Doors").boWinningLevelGet(null!, out _));
    }

    [Fact]
    public void LevelFilesAndLevelsHeld()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "Doors", "", ("S1", ["C1"]));
        Directory.CreateDirectory(Path.GetDirectoryName(folders.FileAt(Level.iUser, "Doors"))!);
        File.WriteAllText(folders.FileAt(Level.iUser, "Doors"), "not a classification");
        foreach (Level level in new[] { Level.iSys, Level.iUser, Level.iProject })
        {
            Assert.Equal(folders.FileAt(level, "Doors"), folders.Admin.sLevelFilePathGet("Doors", level));
            Assert.Equal("", folders.Admin.sLevelFilePathGet("a/b", level));
        }
        Assert.False(folders.Admin.boHasClassification("a/b"));

        Cache cache = folders.Admin.classificationMappingGet("Doors");
        Assert.True(cache.boHasLevel(Level.iSys));
        Assert.False(cache.boHasLevel(Level.iUser), "a file that is not a document gives no level");
        Assert.False(cache.boHasLevel(Level.iProject));
    }

    [Theory]
    [InlineData("Doors", "")]
    [InlineData("a/b", "it contains '/'")]
    [InlineData("..", "'.' and '..' name folders")]
    [InlineData("", "it is empty")]
    [InlineData("aux.txt", "the part before its first dot is a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9)")]
    [InlineData("a\tb", "it contains a control character (below U+0020)")]
    public void AnIdThatNamesNoFileSaysWhy(string id, string fault)
    {
        Assert.Equal(fault, Admin.sClassificationIdFaultGet(id));
    }

    [Fact]
    public void DirectoriesCanBeOverriddenOneLevelAtATime()
    {
        using var folders = new LevelFolders();
        string elsewhere = Path.Combine(folders.Root, "elsewhere");
        AdminWrapper.vDirectoriesOverride(null, null, elsewhere);
        Admin admin = folders.Reload();
        Assert.Equal(folders.FileAt(Level.iSys, "Doors"), admin.sLevelFilePathGet("Doors", Level.iSys));
        Assert.Equal(folders.FileAt(Level.iUser, "Doors"), admin.sLevelFilePathGet("Doors", Level.iUser));
        Assert.Equal(Path.Combine(elsewhere, "Classification", "Doors.xml"), admin.sLevelFilePathGet("Doors", Level.iProject));

        AdminWrapper.vDirectoriesOverride(elsewhere, [elsewhere], null);
        admin = folders.Reload();
        Assert.Equal(Path.Combine(elsewhere, "Resources", "Classification", "Doors.xml"),
                     admin.sLevelFilePathGet("Doors", Level.iSys));
        Assert.Equal(Path.Combine(elsewhere, "Classification", "Doors.xml"), admin.sLevelFilePathGet("Doors", Level.iUser));
        Assert.Equal(Path.Combine(elsewhere, "Classification", "Doors.xml"), admin.sLevelFilePathGet("Doors", Level.iProject));
    }
}
