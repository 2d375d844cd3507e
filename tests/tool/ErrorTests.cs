using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using Xunit;

namespace zet.tool.tests;

// Every failure ends with its documented exit code and one line on standard error that says what
// was wrong.
public sealed class ErrorTests
{
    public static TheoryData<string[], string> UsageErrors => new()
    {
        { [], "--help" },
        { ["frobnicate"], "frobnicate" },
        { ["classified", "Doors"], "source-id" },
        { ["add", "Doors", "D-1", "C-1"], "--level" },
        { ["add", "Doors", "D-1", "C-1", "--level", "team"], "team" },
        { ["list", "Doors", "--jsn"], "--jsn" },
    };

    [Theory]
    [MemberData(nameof(UsageErrors))]
    public void AUsageErrorIsExit2(string[] arguments, string named)
    {
        using var levels = new LevelDirectories();
        ToolRun run = levels.Tool(arguments);
        Assert.True(run.ExitCode == 2, run.ToString());
        Assert.Empty(run.Stdout);
        Assert.Contains(named, Assert.Single(run.ErrorLines));
    }

    // The id and the rule it breaks.
    public static TheoryData<string, string> BadIds => new()
    {
        { "a/b", "'/'" },
        { "a\\b", "'\\'" },
        { "..", "'..'" },
        { "", "empty" },
        { "con.backup", "device" },
        { "tab\there", "control character" },
        // "<id>.xml" would not fit a file name.
        { new string('x', 252), "longer than 251 bytes" },
    };

    [Theory]
    [MemberData(nameof(BadIds))]
    public void AnIdThatNamesNoFileSaysWhichRuleItBreaks(string id, string rule)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        foreach (string[] arguments in new[]
                 {
                     new[] { "classified", id, "D-100" }, ["exists", id], ["create", id, "--level", "user"],
                     ["add", id, "D-1", "C-1", "--level", "project"],
                 })
        {
            ToolRun run = levels.Tool(arguments);
            Assert.True(run.ExitCode == 2, run.ToString());
            string line = Assert.Single(run.ErrorLines);
            Assert.Contains("cannot be a classification id", line);
            Assert.Contains(rule, line);
        }
        Assert.Equal([levels.File("user", "Doors")], Directory.GetFiles(levels.Folder("user")));
    }

    [Theory]
    [InlineData("source id", "classified", "Doors", "")]
    [InlineData("classified id", "sources", "Doors", "")]
    [InlineData("classified id", "add", "Doors", "D-1", "", "--level", "user")]
    public void AnEmptyIdIsRefused(string what, params string[] arguments)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool(arguments);
        Assert.Equal(2, run.ExitCode);
        Assert.Contains(what, Assert.Single(run.ErrorLines));
    }

    [Theory]
    [InlineData("--system")]
    [InlineData("--user")]
    [InlineData("--project")]
    public void AMissingDirectoryIsNamed(string option)
    {
        using var levels = new LevelDirectories();
        string missing = Path.Combine(levels.Root, "nowhere");
        ToolRun run = ToolProcess.Run(["list", "Doors", .. Replace(levels.Options, option, missing)]);
        Assert.Equal(2, run.ExitCode);
        string line = Assert.Single(run.ErrorLines);
        Assert.Contains(missing, line);
        Assert.Contains(option, line);
        Assert.False(Directory.Exists(missing));
    }

    [Theory]
    [InlineData("not a document")]
    [InlineData("<classification formatVersion=\"99\"/>")]
    [InlineData("")]
    public void AFileThatIsNotAClassificationDocumentIsNamed(string content)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string corrupt = levels.File("user", "Doors");
        File.WriteAllText(corrupt, content);
        foreach (string[] arguments in new[]
                 {
                     new[] { "classified", "Doors", "D-400" }, ["list", "Doors"], ["exists", "Doors"],
                     ["add", "Doors", "D-400", "Glazed", "--level", "user"],
                 })
        {
            ToolRun run = levels.Tool(arguments);
            Assert.True(run.ExitCode == 2, run.ToString());
            Assert.Contains(corrupt, Assert.Single(run.ErrorLines));
        }
        Assert.Equal(content, File.ReadAllText(corrupt));
    }

    [Fact]
    [System.Runtime.Versioning.UnsupportedOSPlatform("macos")]
    public void ALockedLevelIsExit3AndChangesNothing()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string user = levels.File("user", "Doors");
        byte[] before = File.ReadAllBytes(user);
        // Another editor: a record lock on the far byte the library's editors lock (this process's
        // kind of record lock conflicts with theirs in another process).
        using (var editor = new FileStream(user, FileMode.Open, FileAccess.ReadWrite, FileShare.ReadWrite))
        {
            editor.Lock(1L << 62, 1);
            ToolRun run = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user");
            Assert.True(run.ExitCode == 3, run.ToString());
            string line = Assert.Single(run.ErrorLines);
            Assert.Contains("locked", line);
            Assert.Contains(user, line);

            // Readers are not blocked, and the other levels can still be edited.
            Assert.Equal(["Acoustic"], levels.Tool("classified", "Doors", "D-400").Lines);
            Assert.Equal(0, levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "project").ExitCode);
        }
        Assert.Equal(before, File.ReadAllBytes(user));
    }

    [Fact]
    public void ALevelHeldByAnEditorInAnotherProcessIsExit3UntilItEnds()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        using Process editor = levels.HoldingEditor("Doors", "user");
        try
        {
            Assert.Equal("locked", editor.StandardOutput.ReadLine());
            ToolRun locked = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user");
            Assert.True(locked.ExitCode == 3, locked.ToString());
            Assert.Contains("locked by another editor", Assert.Single(locked.ErrorLines));
        }
        finally
        {
            levels.ReleaseEditor(editor);
        }
        Assert.Equal(0, levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user").ExitCode);
        Assert.Equal(["Acoustic", "Glazed"], levels.Tool("classified", "Doors", "D-400").Lines);
    }

    [Fact]
    public void AFileThatCannotBeWrittenIsExit4()
    {
        using var levels = new LevelDirectories();
        // A plain file where the user level's folder belongs: nothing can be written below it.
        File.WriteAllText(levels.Folder("user"), "");
        ToolRun create = levels.Tool("create", "Windows", "--level", "user");
        Assert.True(create.ExitCode == 4, create.ToString());
        Assert.Contains(levels.File("user", "Windows"), Assert.Single(create.ErrorLines));

        Assert.Equal(0, levels.Tool("create", "Windows", "--level", "project").ExitCode);
        ToolRun add = levels.Tool("add", "Windows", "W-1", "Tilt", "--level", "user");
        Assert.True(add.ExitCode == 4, add.ToString());
        Assert.Contains(levels.File("user", "Windows"), Assert.Single(add.ErrorLines));
    }

    [Fact]
    public void ALevelFileThatIsAnotherLevelsFileIsExit4NamingBoth()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string user = levels.File("user", "Doors");
        string project = levels.File("project", "Doors");
        File.Delete(project);
        File.CreateSymbolicLink(project, user);
        byte[] before = File.ReadAllBytes(user);
        ToolRun run = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "project");
        Assert.True(run.ExitCode == 4, run.ToString());
        string line = Assert.Single(run.ErrorLines);
        Assert.Contains(project, line);
        Assert.Contains(user, line);
        Assert.Equal(before, File.ReadAllBytes(user));
    }

    private static IEnumerable<string> Replace(string[] options, string option, string value)
    {
        for (int index = 0; index < options.Length; ++index)
        {
            yield return options[index];
            if (options[index] == option)
            {
                yield return value;
                ++index;
            }
        }
    }
}
