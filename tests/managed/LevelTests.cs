using System;
using System.IO;
using Xunit;
using zet.bridge.cache;
using zet.bridge.diagnostics;

namespace zet.bridge.tests;

public sealed class LevelTests
{
    [Theory]
    [InlineData(Level.iSys)]
    [InlineData(Level.iUser)]
    [InlineData(Level.iProject)]
    public void EachLevelIsTheNativeLevelOfTheSameValue(Level level)
    {
        using var folders = new LevelFolders();
        Assert.True(folders.Admin.boCreateClassification("at-level", "", "", "", "", false, false, level));
        foreach (Level other in new[] { Level.iSys, Level.iUser, Level.iProject })
        {
            Assert.Equal(other == level, File.Exists(folders.FileAt(other, "at-level")));
        }
    }

    [Theory]
    [InlineData(3)]
    [InlineData(-1)]
    [InlineData(int.MaxValue)]
    public void IllegalValueIsReportedOnceAndTakenAsTheProjectLevel(int value)
    {
        using var folders = new LevelFolders();
        using (var records = new AssertionCollector())
        {
            Assert.True(folders.Admin.boCreateClassification("illegal", "", "", "", "", false, false, (Level)value));
            AssertionRecord record = Assert.Single(records.Records);
            Assert.Equal(AssertionType.Assert, record.Type);
            Assert.Equal("Illegal level given", record.Message);
            Assert.Equal("zet::bridge::cache::levelConvert", record.Function);
            Assert.Equal("ClassificationLevel", Path.GetFileNameWithoutExtension(record.FileName));
            // The line is that of the check itself in the source the library was built from.
            if (File.Exists(record.FileName))
            {
                Assert.Contains("Illegal level given", File.ReadAllLines(record.FileName)[record.LineNo - 1]);
            }
        }
        Assert.True(File.Exists(folders.FileAt(Level.iProject, "illegal")));
    }

    [Fact]
    public void IllegalValueWithTheSinkOffStillGoesToTheProjectLevel()
    {
        if (Environment.GetEnvironmentVariable("ZET_ASSERT") == "1")
        {
            return;
        }
        using var folders = new LevelFolders();
        Assert.False(Assertions.IsEnabled);
        Assert.True(folders.Admin.boCreateClassification("quiet", "", "", "", "", false, false, (Level)7));
        Assert.True(File.Exists(folders.FileAt(Level.iProject, "quiet")));
    }
}
