using System.IO;
using Xunit;

namespace zet.tool.tests;

// What the tool prints for a mistake, quoted whole: the command-line library's own words and
// suggestions (for options as well as commands), one line per mistake, the tool named once at
// its start.
public sealed class MessageTests
{
    public static TheoryData<string[], string[]> Mistakes => new()
    {
        // The words after an unknown command are its arguments, not mistakes of their own.
        {
            ["clasified", "Doors", "D-300"],
            ["zet-classification: Unrecognized command or argument 'clasified'; did you mean 'classified'?; see 'zet-classification --help'"]
        },
        {
            ["frobnicate", "Doors"],
            ["zet-classification: Unrecognized command or argument 'frobnicate'; see 'zet-classification --help'"]
        },
        {
            ["classified", "Doors", "D-300", "--show-orgin"],
            ["zet-classification: Unrecognized command or argument '--show-orgin'; did you mean '--show-origin'?; see 'zet-classification classified --help'"]
        },
        {
            ["list", "Doors", "--level"],
            ["zet-classification: Required argument missing for option: '--level'; see 'zet-classification list --help'"]
        },
        {
            ["classified", "Doors", "D-300", "--system"],
            ["zet-classification: Required argument missing for option: '--system'; see 'zet-classification classified --help'"]
        },
        // Two mistakes, two lines; the word after an unknown option is its value.
        {
            ["list", "Doors", "--jsn", "--lvl", "user"],
            [
                "zet-classification: Unrecognized command or argument '--jsn'; did you mean '--json'?",
                "zet-classification: Unrecognized command or argument '--lvl'; did you mean '--level'?; see 'zet-classification list --help'",
            ]
        },
        {
            ["classified", "Doors"],
            ["zet-classification: missing <source-id>; see 'zet-classification classified --help'"]
        },
        // The library's suggestion of another kind (an option for a word) is none.
        {
            ["rm", "Doors"],
            ["zet-classification: Unrecognized command or argument 'rm'; see 'zet-classification --help'"]
        },
        {
            ["list", "Doors", "--json", "-z"],
            ["zet-classification: --json and --null (-z) do not go together: JSON holds any id as it is; choose one"]
        },
        {
            ["overrides", "Doors", "--null", "--json"],
            ["zet-classification: --json and --null (-z) do not go together: JSON holds any id as it is; choose one"]
        },
    };

    [Theory]
    [MemberData(nameof(Mistakes))]
    public void AMistakeIsSaidInTheLibrarysWordsOneLineEach(string[] arguments, string[] expected)
    {
        // No level folders: a mistake on the command line is found before any is looked at.
        ToolRun run = ToolProcess.Run(arguments);
        Assert.True(run.ExitCode == 2, run.ToString());
        Assert.Empty(run.Stdout);
        Assert.Equal(expected, run.ErrorLines);
    }

    [Fact]
    public void AFileNameGivenAsAnIdGetsTheIdSuggested()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool("classified", "Doors.xml", "D-300");
        Assert.True(run.ExitCode == 1, run.ToString());
        Assert.Equal(
        [
            $"zet-classification: no classification 'Doors.xml': none of {levels.File("project", "Doors.xml")}, " +
            $"{levels.File("user", "Doors.xml")}, {levels.File("system", "Doors.xml")} exists; did you mean 'Doors'? " +
            "A classification id is its file's name without '.xml'",
        ], run.ErrorLines);
        // Only where that id is a classification.
        ToolRun windows = levels.Tool("classified", "Windows.xml", "W-1");
        Assert.Equal(1, windows.ExitCode);
        Assert.DoesNotContain("did you mean", windows.Stderr);
    }

    [Fact]
    public void TheToolIsNamedOnceInALine()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun run = levels.Tool("create", "Doors", "--level", "user");
        Assert.True(run.ExitCode == 2, run.ToString());
        Assert.Equal(
            [$"zet-classification: will not replace {levels.File("user", "Doors")}: 'Doors' already has a file at the user level"],
            run.ErrorLines);
        Assert.True(File.Exists(levels.File("user", "Doors")));
    }
}
