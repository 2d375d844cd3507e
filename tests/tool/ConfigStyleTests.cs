using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text.Json;
using Xunit;

namespace zet.tool.tests;

// What `git config` users reach for: listing, one level or one file alone, origins with files,
// NUL-separated output, help and suggestions, and refusing what cannot be an id.
public sealed class ConfigStyleTests
{
    [Fact]
    public void ListWithoutAClassificationNamesEveryClassificationFileAndItsLevels()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        File.Copy(levels.File("user", "Doors"), levels.File("user", "Windows"));
        File.WriteAllText(Path.Combine(levels.Folder("user"), "notes.txt"), "");
        File.WriteAllText(Path.Combine(levels.Folder("user"), "a:b.xml"), "");
        File.WriteAllText(Path.Combine(levels.Folder("project"), ".Doors.xml.tmp-12ab"), "");
        Directory.CreateDirectory(Path.Combine(levels.Folder("project"), "Folder.xml"));

        ToolRun run = levels.Tool("list");
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal(["Doors\tproject,user,system", "Windows\tuser"], run.Lines);

        using JsonDocument json = JsonDocument.Parse(levels.Tool("list", "--json").Stdout);
        Assert.Equal(1, json.RootElement.GetProperty("version").GetInt32());
        JsonElement doors = json.RootElement.GetProperty("classifications")[0];
        Assert.Equal("Doors", doors.GetProperty("classification").GetString());
        Assert.Equal(levels.File("user", "Doors"), doors.GetProperty("files")[1].GetProperty("file").GetString());

        Assert.Equal(["Windows\tuser", "Doors\tuser"], levels.Tool("list", "--level", "user").Lines.Reverse());
        using var empty = new LevelDirectories();
        ToolRun none = empty.Tool("list");
        Assert.Equal(1, none.ExitCode);
        Assert.Single(none.ErrorLines);
    }

    public static TheoryData<string[], string[]> OneLevel => new()
    {
        // The system level alone says Interior for D-400, which the user level overrides.
        { ["classified", "Doors", "D-400", "--level", "system"], ["Interior"] },
        { ["classified", "Doors", "D-400", "--level", "user", "--show-origin"], ["user\t{user}\tAcoustic"] },
        { ["list", "Doors", "--level", "user"], ["D-400\tAcoustic"] },
        { ["sources", "Doors", "Interior", "--level", "system"], ["D-100", "D-400"] },
        { ["exists", "Doors", "--level", "project"], ["project\t{project}"] },
    };

    [Theory]
    [MemberData(nameof(OneLevel))]
    public void LevelShowsThatLevelsDocumentAlone(string[] arguments, string[] lines)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool(arguments);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal(lines.Select(line => line.Replace("{user}", levels.File("user", "Doors"))
                                      .Replace("{project}", levels.File("project", "Doors"))), run.Lines);
    }

    [Fact]
    public void AFileAloneIsReadAndEditedInPlaceAndNothingIsLeftBehind()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string outside = Path.Combine(levels.Root, "elsewhere");
        Directory.CreateDirectory(outside);
        string file = Path.Combine(outside, "Doors.xml");
        File.Copy(levels.File("user", "Doors"), file);
        string temporary = Path.Combine(levels.Root, "tmp");
        Directory.CreateDirectory(temporary);
        var environment = new Dictionary<string, string?> { ["TMPDIR"] = temporary };
        ToolRun Tool(params string[] arguments) => ToolProcess.Run(arguments.Concat(levels.Options), environment);

        Assert.Equal([$"file\t{file}\tAcoustic"], Tool("classified", "Doors", "D-400", "--file", file, "--show-origin").Lines);
        Assert.Equal(1, Tool("classified", "Doors", "D-100", "--file", file).ExitCode);

        string[] names = ["system", "user", "project"];
        byte[][] levelFiles = names.Select(level => File.ReadAllBytes(levels.File(level, "Doors"))).ToArray();
        ToolRun add = Tool("add", "Doors", "D-100", "Glazed", "--file", file);
        Assert.True(add.ExitCode == 0, add.ToString());
        Assert.Equal(["D-100\tGlazed", "D-400\tAcoustic"], Tool("list", "Doors", "--file", file).Lines);
        Assert.Equal(levelFiles, names.Select(level => File.ReadAllBytes(levels.File(level, "Doors"))));
        Assert.Equal(["Doors.xml"], Directory.GetFileSystemEntries(outside).Select(Path.GetFileName));
        Assert.Empty(Directory.GetFileSystemEntries(temporary));

        ToolRun create = Tool("create", "Walls", "--file", Path.Combine(outside, "Walls.xml"), "--source-definition", "W");
        Assert.True(create.ExitCode == 0, create.ToString());
        Assert.Contains("sourceDefinition\tW", Tool("show", "Walls", "--file", Path.Combine(outside, "Walls.xml")).Lines);
        Assert.Empty(Directory.GetFileSystemEntries(temporary));
    }

    public static TheoryData<string[], string> ScopeMistakes => new()
    {
        { ["classified", "Windows", "D-1", "--file", "{outside}/Doors.xml"], "'<id>.xml'" },
        { ["add", "Doors", "D-1", "C", "--file", "{outside}/missing/Doors.xml"], "does not exist" },
        { ["list", "Doors", "--file", "{outside}/Doors.xml", "--level", "user"], "do not go together" },
        { ["add", "Doors", "D-1", "C"], "--level" },
    };

    [Theory]
    [MemberData(nameof(ScopeMistakes))]
    public void AScopeThatCannotBeIsExit2(string[] arguments, string named)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool(arguments.Select(argument => argument.Replace("{outside}", levels.Root)).ToArray());
        Assert.True(run.ExitCode == 2, run.ToString());
        Assert.Contains(named, Assert.Single(run.ErrorLines));
    }

    [Fact]
    public void NullSeparatedOutputCarriesIdsWithTabsAndLineBreaks()
    {
        using var levels = new LevelDirectories();
        Assert.Equal(0, levels.Tool("create", "Odd", "--level", "user").ExitCode);
        Assert.Equal(0, levels.Tool("add", "Odd", "a\tb", "line\nbreak", "--level", "user").ExitCode);
        Assert.Equal(0, levels.Tool("add", "Odd", "plain", "x", "--level", "user").ExitCode);

        ToolRun run = levels.Tool("list", "Odd", "-z");
        Assert.Equal(["a\tb", "line\nbreak", "plain", "x", ""], run.Stdout.Split('\0'));
        ToolRun origin = levels.Tool("classified", "Odd", "a\tb", "--null", "--show-origin");
        Assert.Equal(["user", levels.File("user", "Odd"), "line\nbreak", ""], origin.Stdout.Split('\0'));
    }

    [Fact]
    public void IdsBeginningWithAnAtSignAreIds()
    {
        using var levels = new LevelDirectories();
        Assert.Equal(0, levels.Tool("create", "@Doors", "--level", "project").ExitCode);
        Assert.Equal(0, levels.Tool("add", "@Doors", "@D-1", "@Exterior", "--level", "project").ExitCode);
        Assert.True(File.Exists(levels.File("project", "@Doors")));
        Assert.Equal(["@Exterior"], levels.Tool("classified", "@Doors", "@D-1").Lines);
    }

    [Fact]
    public void HelpForACommandAndSuggestionsForAMistypedOne()
    {
        ToolRun help = ToolProcess.Run(["help", "remove-source"]);
        Assert.True(help.ExitCode == 0, help.ToString());
        Assert.Contains("zet-classification remove-source", help.Stdout);
        Assert.Contains("Usage:", ToolProcess.Run(["help"]).Stdout);

        foreach ((string[] arguments, string suggestion) in new[]
                 {
                     (new[] { "clasified", "Doors", "D-1" }, "classified"), (["lst"], "list"), (["remove-sorce"], "remove-source"),
                     (["help", "shwo"], "show"), (["cre"], "create"),
                 })
        {
            ToolRun run = ToolProcess.Run(arguments);
            Assert.True(run.ExitCode == 2, run.ToString());
            Assert.Contains($"did you mean '{suggestion}'?", Assert.Single(run.ErrorLines));
        }
        Assert.DoesNotContain("did you mean", ToolProcess.Run(["frobnicate"]).Stderr);
    }

    // The bytes go through a shell: .NET can only pass valid text to a process.
    [Theory]
    [InlineData("create", "\\377", "--level", "user")]
    [InlineData("list", "\\300")]
    [InlineData("classified", "Doors", "D\\377")]
    public void AnArgumentThatIsNotUtf8IsRefusedByPosition(params string[] arguments)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        int position = Array.FindIndex(arguments, argument => argument.Contains('\\')) + 1;
        var start = new ProcessStartInfo("/bin/sh") { RedirectStandardError = true, RedirectStandardOutput = true };
        start.ArgumentList.Add("-c");
        start.ArgumentList.Add("tool=$1; shift; set -- $(printf \"$*\"); exec \"$tool\" \"$@\" " + string.Join(' ', levels.Options));
        start.ArgumentList.Add("sh");
        start.ArgumentList.Add(ToolProcess.ToolPath);
        foreach (string argument in arguments)
        {
            start.ArgumentList.Add(argument);
        }
        using Process process = Process.Start(start)!;
        string stderr = process.StandardError.ReadToEnd();
        process.StandardOutput.ReadToEnd();
        process.WaitForExit();
        Assert.True(process.ExitCode == 2, stderr);
        Assert.Contains($"argument {position} is not valid UTF-8", stderr);
        Assert.Equal([levels.File("user", "Doors")], Directory.GetFiles(levels.Folder("user")));

        // A real U+FFFD is text like any other.
        Assert.Equal(0, levels.Tool("create", "\uFFFD", "--level", "user").ExitCode);
    }

    [Fact]
    public void ALevelFileTooLargeForTheMemoryIsUnreadableInput()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string huge = levels.File("user", "Doors");
        using (var stream = new FileStream(huge, FileMode.Create))
        {
            // Sparse: it takes no room on the disk.
            stream.SetLength(64L << 30);
        }
        ToolRun run = levels.Tool("classified", "Doors", "D-100");
        Assert.True(run.ExitCode == 2, run.ToString());
        string line = Assert.Single(run.ErrorLines);
        Assert.Contains(huge, line);
        Assert.Contains("too large", line);
    }
}
