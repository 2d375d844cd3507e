using Xunit;

namespace zet.tool.tests;

public sealed class HelpTests
{
    [Theory]
    [InlineData]
    [InlineData("exists")]
    [InlineData("classified")]
    [InlineData("sources")]
    [InlineData("show")]
    [InlineData("list")]
    [InlineData("create")]
    [InlineData("add")]
    [InlineData("set")]
    [InlineData("remove")]
    [InlineData("remove-source")]
    [InlineData("remove-classified")]
    public void EveryCommandHasHelp(params string[] command)
    {
        ToolRun run = ToolProcess.Run([.. command, "--help"]);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Contains("Usage:", run.Stdout);
        Assert.Contains(string.Join(' ', ["zet-classification", .. command]), run.Stdout);
        Assert.Empty(run.Stderr);
    }

    [Fact]
    public void VersionNamesTheToolsAndTheNativeLibrarysVersionAlike()
    {
        ToolRun run = ToolProcess.Run(["--version"]);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Empty(run.Stderr);
        string[] lines = run.Stdout.ReplaceLineEndings("\n").TrimEnd('\n').Split('\n');
        Assert.Equal(2, lines.Length);
        Assert.Matches(@"^zet-classification [0-9]+\.[0-9]+\.[0-9]+", lines[0]);
        // Built from one commit, both carry its version: another would be a library from another build.
        Assert.Equal("native library " + lines[0]["zet-classification ".Length..], lines[1]);
    }

    [Fact]
    public void TheRootHelpListsTheExitCodes()
    {
        ToolRun run = ToolProcess.Run(["--help"]);
        Assert.Contains("3 the level is locked by another editor", run.Stdout.ReplaceLineEndings(" "));
    }
}
