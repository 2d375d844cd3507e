using System;
using System.IO;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

// A host that stays up sees other editors' saves when it asks; what the level folders hold; the
// flags; creation that never replaces.
public sealed class RefreshListingTests
{
    // Makes the file newer than anything read before, as another editor's save would.
    private static void Touch(string path, int minutes) =>
        File.SetLastWriteTimeUtc(path, DateTime.UtcNow.AddMinutes(minutes));

    [Fact]
    public void ARefreshShowsWhatAnotherEditorSavedAndSaysWhetherAnythingChanged()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "Doors", "", ("D-1", ["Sys"]));
        folders.WriteFile(Level.iUser, "Doors", "", ("D-2", ["User"]));
        Assert.Equal(["User"], folders.Admin.classifiedIdsGet("Doors", "D-2"));
        Assert.False(folders.Admin.boRefresh("Doors"));
        Assert.False(folders.Admin.boRefreshAll());

        folders.WriteFile(Level.iUser, "Doors", "", ("D-2", ["Changed"]));
        Touch(folders.FileAt(Level.iUser, "Doors"), 1);
        Assert.Equal(["User"], folders.Admin.classifiedIdsGet("Doors", "D-2"));
        Assert.True(folders.Admin.boRefresh("Doors"));
        Assert.Equal(["Changed"], folders.Admin.classifiedIdsGet("Doors", "D-2"));
        Assert.Equal(["Sys"], folders.Admin.classifiedIdsGet("Doors", "D-1"));
        Assert.False(folders.Admin.boRefresh("Doors"));

        folders.WriteFile(Level.iProject, "Doors", "", ("D-1", ["Project"]));
        Assert.True(folders.Admin.boRefreshAll());
        Assert.Equal(["Project"], folders.Admin.classifiedIdsGet("Doors", "D-1"));
        Assert.False(folders.Admin.boRefreshAll());
    }

    [Fact]
    public void TheListingNamesClassificationFilesOnlyAndTheirLevels()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "Doors", "");
        folders.WriteFile(Level.iProject, "Doors", "");
        folders.WriteFile(Level.iUser, "Walls", "");
        string user = Path.GetDirectoryName(folders.FileAt(Level.iUser, "x"))!;
        File.WriteAllText(Path.Combine(user, "readme.txt"), "");
        foreach (string name in LevelFolders.NonIdFileNames)
        {
            File.WriteAllText(Path.Combine(user, name), "");
        }
        File.WriteAllText(Path.Combine(user, ".Walls.xml.tmp-0f3c"), "");
        Directory.CreateDirectory(Path.Combine(user, "Folder.xml"));

        Assert.Equal(["Doors", "Walls"], folders.Admin.allClassificationIdsGet());
        Assert.Equal([Level.iSys, Level.iProject], folders.Admin.allFileLevelsGet("Doors"));
        Assert.Equal([Level.iUser], folders.Admin.allFileLevelsGet("Walls"));
        Assert.Empty(folders.Admin.allFileLevelsGet("Folder"));
        Assert.Empty(folders.Admin.allFileLevelsGet("a/b"));
    }

    [Fact]
    public void TheFlagsAreThoseOfTheHighestLevel()
    {
        using var folders = new LevelFolders();
        // WriteFile writes multipleSource false, multipleClassification true.
        folders.WriteFile(Level.iUser, "Doors", "");
        Assert.False(folders.Admin.boMultipleSourceGet("Doors"));
        Assert.True(folders.Admin.boMultipleClassificationGet("Doors"));
        Assert.True(folders.Admin.boCreateClassificationNew("Doors", "", "", "", "", true, false, Level.iProject));
        Assert.True(folders.Admin.boMultipleSourceGet("Doors"));
        Assert.False(folders.Admin.boMultipleClassificationGet("Doors"));
        Assert.False(folders.Admin.boMultipleSourceGet("Unknown"));
    }

    [Fact]
    public void CreationThatNeverReplacesLeavesAnExistingFileAlone()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "Kept", ("D-1", ["C1"]));
        byte[] before = File.ReadAllBytes(folders.FileAt(Level.iUser, "Doors"));
        Assert.False(folders.Admin.boCreateClassificationNew("Doors", "New", "", "", "", false, false, Level.iUser));
        Assert.Equal(before, File.ReadAllBytes(folders.FileAt(Level.iUser, "Doors")));
        Assert.Equal("Kept", folders.Admin.sLayoutTypeGet("Doors"));
        Assert.Throws<ArgumentNullException>(() =>
            folders.Admin.boCreateClassificationNew("Doors", null!, "", "", "", false, false, Level.iUser));
    }
}
