using System;
using System.Collections.Generic;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;
using zet.bridge.diagnostics;

namespace zet.bridge.tests;

public sealed class AssertionsTests
{
    private static void ReportOne(WriteAccess unlocked) => unlocked.vMappedToSourceRemove("s", Level.iUser);

    [Fact]
    public void ScopesNestAndMayCloseInAnyOrder()
    {
        bool environmentOn = Environment.GetEnvironmentVariable("ZET_ASSERT") == "1";
        using var folders = new LevelFolders();
        using WriteAccess unlocked = folders.Admin.writeAccessGet("any");
        Assert.Equal(environmentOn, Assertions.IsEnabled);

        var outer = new List<AssertionRecord>();
        var inner = new List<AssertionRecord>();
        IDisposable outerScope = Assertions.Collect(outer.Add);
        IDisposable innerScope = Assertions.Collect(inner.Add);
        Assert.True(Assertions.IsEnabled);
        ReportOne(unlocked);
        Assert.Single(inner);
        Assert.Empty(outer);

        outerScope.Dispose();
        ReportOne(unlocked);
        Assert.Equal(2, inner.Count);
        Assert.Empty(outer);

        innerScope.Dispose();
        innerScope.Dispose();
        Assert.Equal(environmentOn, Assertions.IsEnabled);
        ReportOne(unlocked);
        Assert.Equal(2, inner.Count);
    }

    [Fact]
    public void ThrowingHandlerChangesNothing()
    {
        using var folders = new LevelFolders();
        folders.Create("c", Level.iUser, ("s", "x"));
        using WriteAccess unlocked = folders.Admin.writeAccessGet("c");
        int calls = 0;
        using (Assertions.Collect(_ => { ++calls; throw new InvalidOperationException("handler"); }))
        {
            Assert.False(unlocked.boAddMapping("s", "y", Level.iUser));
        }
        Assert.Equal(1, calls);
        Assert.Equal(new[] { "x" }, new Classification().getClassifiedIds("c", "s"));
    }

    [Fact]
    public void NoHandlerIsRejected()
    {
        Assert.Throws<ArgumentNullException>(() => Assertions.Collect(null!));
    }
}
