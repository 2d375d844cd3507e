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
    public void TheRootHelpListsTheExitCodes()
    {
        ToolRun run = ToolProcess.Run(["--help"]);
        Assert.Contains("3 the level is locked by another editor", run.Stdout.ReplaceLineEndings(" "));
    }
}
