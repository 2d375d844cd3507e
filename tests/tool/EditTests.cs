using System;
using System.IO;
using System.Linq;
using Xunit;

namespace zet.tool.tests;

// Each edit on its own copy of examples/: the effect is seen by the next run, which is a new
// process reading the files, so it also shows that the edit was saved.
public sealed class EditTests
{
    public static TheoryData<string[], string[], string, string[]> Edits => new()
    {
        // A project entry overrides the system's set for the source id as a whole.
        { ["add", "Doors", "D-200", "Glazed", "--level", "project"], ["classified", "Doors", "D-200"], "project", ["Glazed"] },
        { ["add", "Doors", "D-400", "Glazed", "--level", "user"], ["classified", "Doors", "D-400"], "user", ["Acoustic", "Glazed"] },
        { ["set", "Doors", "D-300", "Exterior", "--level", "user"], ["classified", "Doors", "D-300"], "user", ["Exterior"] },
        // Removing the only pair drops the source id from the level: the system's set shows again.
        { ["remove", "Doors", "D-100", "FireRated", "--level", "project"], ["classified", "Doors", "D-100"], "project", ["Interior"] },
        { ["remove-source", "Doors", "D-400", "--level", "user"], ["classified", "Doors", "D-400"], "user", ["Interior"] },
        { ["remove-classified", "Doors", "FireRated", "--level", "project"], ["sources", "Doors", "FireRated"], "project", ["D-300"] },
        // Listed with no classified id at the user level: the system's set for it is hidden.
        { ["hide", "Doors", "D-300", "--level", "user"], ["list", "Doors", "--level", "user"], "user", ["D-300\t", "D-400\tAcoustic"] },
    };

    // A hidden source id has no classified id in force; removing it from the level shows the lower level's set again.
    [Fact]
    public void AHiddenSourceIdHasNoClassifiedIdUntilItIsRemovedFromTheLevel()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        Assert.Equal(0, levels.Tool("hide", "Doors", "D-300", "--level", "user").ExitCode);
        ToolRun hidden = levels.Tool("classified", "Doors", "D-300");
        Assert.True(hidden.ExitCode == 1, hidden.ToString());
        Assert.Equal(["zet-classification: 'D-300' has no classified id in 'Doors': the user level lists it with none, which hides the lower levels"],
            hidden.ErrorLines);
        Assert.DoesNotContain("D-300", levels.Tool("sources", "Doors", "Exterior").Lines);
        // Hiding what the level lists drops its own set too.
        Assert.Equal(0, levels.Tool("hide", "Doors", "D-400", "--level", "user").ExitCode);
        Assert.Equal(["D-300\t", "D-400\t"], levels.Tool("list", "Doors", "--level", "user").Lines);

        Assert.Equal(0, levels.Tool("remove-source", "Doors", "D-300", "--level", "user").ExitCode);
        Assert.Equal(["Exterior", "FireRated"], levels.Tool("classified", "Doors", "D-300").Lines);
    }

    [Theory]
    [MemberData(nameof(Edits))]
    public void AnEditChangesOnlyItsLevelsFile(string[] edit, string[] query, string level, string[] answer)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        var untouched = new[] { "system", "user", "project" };
        byte[][] before = Array.ConvertAll(untouched, other => File.ReadAllBytes(levels.File(other, "Doors")));

        ToolRun run = levels.Tool(edit);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Empty(run.Stderr);

        ToolRun after = levels.Tool(query);
        Assert.True(after.ExitCode == 0, after.ToString());
        Assert.Equal(answer, after.Lines);
        for (int index = 0; index < untouched.Length; ++index)
        {
            bool same = before[index].SequenceEqual(File.ReadAllBytes(levels.File(untouched[index], "Doors")));
            Assert.True(same == (untouched[index] != level), $"the {untouched[index]} file");
        }
    }

    [Fact]
    public void CreateWritesAnEmptyClassificationAndRefusesToReplaceIt()
    {
        using var levels = new LevelDirectories();
        string[] create =
        [
            "create", "Windows", "--level", "user", "--source-definition", "WindowCatalogue",
            "--classified-definition", "WindowCategory", "--source-root", "Catalogue", "--classified-root", "Categories",
        ];
        Assert.Equal(0, levels.Tool(create).ExitCode);
        Assert.True(File.Exists(levels.File("user", "Windows")));
        Assert.Equal(["user\t" + levels.File("user", "Windows")], levels.Tool("exists", "Windows").Lines);
        Assert.Contains("sourceDefinition\tWindowCatalogue", levels.Tool("show", "Windows").Lines);
        Assert.Empty(levels.Tool("list", "Windows").Lines);

        Assert.Equal(0, levels.Tool("add", "Windows", "W-1", "Tilt", "--level", "user").ExitCode);
        byte[] saved = File.ReadAllBytes(levels.File("user", "Windows"));
        ToolRun again = levels.Tool(create);
        Assert.Equal(2, again.ExitCode);
        Assert.Contains(levels.File("user", "Windows"), again.Stderr);
        Assert.Equal(saved, File.ReadAllBytes(levels.File("user", "Windows")));
    }

    // Ids keep their case. Where the file system finds Doors.xml for doors.xml, creating or editing
    // doors is refused with the name of the file that is there, and nothing is written; elsewhere
    // doors gets a file of its own beside Doors.xml.
    [Fact]
    public void AnIdThatDiffersOnlyInCaseNeverWritesIntoTheOthersFile()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string upper = levels.File("project", "Doors");
        byte[] before = File.ReadAllBytes(upper);
        bool ignoresCase = File.Exists(levels.File("project", "DOORS"));

        ToolRun create = levels.Tool("create", "doors", "--level", "project");
        ToolRun add = levels.Tool("add", "DOORS", "D-900", "Glazed", "--level", "project");
        if (ignoresCase)
        {
            Assert.True(create.ExitCode == 2, create.ToString());
            Assert.Contains(upper, create.Stderr);
            Assert.Contains("ids keep their case", create.Stderr);
            Assert.NotEqual(0, add.ExitCode);
            Assert.Equal(["Doors.xml"], Directory.GetFiles(levels.Folder("project")).Select(Path.GetFileName));
        }
        else
        {
            Assert.True(create.ExitCode == 0, create.ToString());
            Assert.True(File.Exists(levels.File("project", "doors")));
            // DOORS has no file at any level.
            Assert.True(add.ExitCode == 1, add.ToString());
            Assert.Equal(["project\t" + levels.File("project", "doors")], levels.Tool("exists", "doors").Lines);
        }
        Assert.Equal(before, File.ReadAllBytes(upper));
        Assert.Empty(levels.Tool("classified", "doors", "D-200").Lines);
    }

    [Fact]
    public void TheSystemLevelChangesOnlyWhenAllowed()
    {
        using var levels = new LevelDirectories();
        ToolRun refused = levels.Tool("create", "Windows", "--level", "system");
        Assert.Equal(2, refused.ExitCode);
        Assert.Contains("--allow-system", refused.Stderr);
        Assert.False(Directory.Exists(levels.Folder("system")));

        // The system level's folder is never created by the library: it comes with the product.
        Directory.CreateDirectory(levels.Folder("system"));
        Assert.Equal(0, levels.Tool("create", "Windows", "--level", "system", "--allow-system").ExitCode);
        Assert.Equal(0, levels.Tool("add", "Windows", "W-1", "Tilt", "--level", "system", "--allow-system").ExitCode);
        Assert.Equal([$"system\t{levels.File("system", "Windows")}\tTilt"], levels.Tool("classified", "Windows", "W-1", "--show-origin").Lines);
        Assert.Equal(2, levels.Tool("remove-source", "Windows", "W-1", "--level", "system").ExitCode);
    }

    [Fact]
    public void LockingALevelWithoutAFileCopiesTheHighestLevel()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        File.Delete(levels.File("user", "Doors"));

        Assert.Equal(0, levels.Tool("add", "Doors", "D-600", "Acoustic", "--level", "user").ExitCode);
        Assert.True(File.Exists(levels.File("user", "Doors")));
        Assert.Equal([$"user\t{levels.File("user", "Doors")}\tAcoustic"], levels.Tool("classified", "Doors", "D-600", "--show-origin").Lines);
        // The new user file carries the fields but none of the pairs of the level it was copied from.
        Assert.Equal([$"system\t{levels.File("system", "Doors")}\tInterior"], levels.Tool("classified", "Doors", "D-400", "--show-origin").Lines);
    }

    [Fact]
    public void ARemovalAtALevelWithoutAFileCreatesNone()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        File.Delete(levels.File("user", "Doors"));

        Assert.Equal(0, levels.Tool("remove-source", "Doors", "D-100", "--level", "user").ExitCode);
        Assert.False(File.Exists(levels.File("user", "Doors")));
    }

    [Fact]
    public void AnEditOfAnUnknownClassificationFindsNothing()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool("add", "Windows", "W-1", "Tilt", "--level", "user");
        Assert.Equal(1, run.ExitCode);
        Assert.Single(run.ErrorLines);
        Assert.False(File.Exists(levels.File("user", "Windows")));
    }

    [Fact]
    public void TwoToolsCreatingAtOnceLeaveTheWinnersFileWhole()
    {
        for (int round = 0; round < 3; ++round)
        {
            using var levels = new LevelDirectories();
            var runs = new[] { "First", "Second" }
                .Select(name => System.Threading.Tasks.Task.Run(() =>
                    levels.Tool("create", "Windows", "--level", "user", "--source-definition", name)))
                .ToArray();
            ToolRun[] done = Array.ConvertAll(runs, run => run.Result);
            int winner = Array.FindIndex(done, run => run.ExitCode == 0);
            Assert.True(winner >= 0, string.Join("\n", done.Select(run => run.ToString())));
            ToolRun loser = done[1 - winner];
            Assert.True(loser.ExitCode == 2, loser.ToString());
            Assert.Contains("already has a file", loser.Stderr);
            Assert.Contains("sourceDefinition\t" + (winner == 0 ? "First" : "Second"), levels.Tool("show", "Windows").Lines);
        }
    }
}
