using System;
using System.Collections.Generic;
using System.IO;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// The id sets the quick queries keep: a kept set answers only until a writer has had a turn, and
/// the caller always gets a list of its own.
/// </summary>
public sealed class KeptAnswersTests
{
    private const string Id = "kept";

    // Each change comes after the sets were asked for twice, the second time from what was kept;
    // each leaves s1 mapped to the set given.
    public static IEnumerable<object[]> Changes =>
    [
        ["edit", "x"],
        ["edit, asked for, discarded", "a"],
        ["file saved, refreshed", "x"],
        ["file saved, administrator released", "x"],
    ];

    private static void Change(LevelFolders folders, Classification quick, string change)
    {
        if (change.StartsWith("edit", StringComparison.Ordinal))
        {
            using WriteAccess access = folders.Admin.writeAccessGet(Id);
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boSetMapping("s1", "x", Level.iUser));
            if (change != "edit")
            {
                Assert.Equal(new[] { "x" }, quick.getClassifiedIds(Id, "s1"));
                Assert.Equal(new[] { "s1" }, quick.getSourceIds(Id, "x"));
                access.vDiscard();
            }
            return;
        }
        // Another program's save, later than anything read.
        string path = folders.FileAt(Level.iSys, Id);
        File.WriteAllText(path, LevelFolders.FileText(Id, "layout", ("s1", new[] { "x" }), ("s2", new[] { "b" })));
        File.SetLastWriteTimeUtc(path, DateTime.UtcNow.AddMinutes(1));
        if (change.EndsWith("refreshed", StringComparison.Ordinal))
        {
            Assert.True(folders.Admin.boRefresh(Id));
        }
        else
        {
            folders.Reload();
        }
    }

    [Theory]
    [MemberData(nameof(Changes))]
    public void AKeptSetAnswersUntilAWriterHasHadATurn(string change, string mapped)
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, Id, "layout", ("s1", new[] { "a" }), ("s2", new[] { "b" }));
        var quick = new Classification();
        for (int i = 0; i < 2; ++i)
        {
            Assert.Equal(new[] { "a" }, quick.getClassifiedIds(Id, "s1"));
            Assert.Equal(new[] { "s1" }, quick.getSourceIds(Id, "a"));
            Assert.Equal(new[] { "b" }, quick.getClassifiedIds(Id, "s2"));
        }
        // Looks for a classification that is nowhere, and a refresh that finds no file changed,
        // change nothing: what was kept stays good.
        Assert.Empty(quick.getClassifiedIds("nowhere", "s1"));
        Assert.False(quick.hasClassification("nowhere"));
        Assert.False(folders.Admin.boRefresh(Id));
        Assert.False(folders.Admin.boRefreshAll());
        Assert.NotNull(KeptAnswers.Classified.Find(Id, "s1", KeptAnswers.Generation));
        Assert.NotNull(KeptAnswers.Sources.Find(Id, "a", KeptAnswers.Generation));

        Change(folders, quick, change);

        string other = mapped == "a" ? "x" : "a";
        Assert.Equal(new[] { mapped }, quick.getClassifiedIds(Id, "s1"));
        Assert.Equal(new[] { "s1" }, quick.getSourceIds(Id, mapped));
        Assert.Empty(quick.getSourceIds(Id, other));
        Assert.Equal(new[] { "b" }, quick.getClassifiedIds(Id, "s2"));
    }

    // What the caller does with its list is its own: the next answer is the set, not that list.
    [Fact]
    public void EveryAnswerIsAListOfTheCallersOwn()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, Id, "layout", ("s1", new[] { "a", "b" }));
        var quick = new Classification();
        IList<string> first = quick.getClassifiedIds(Id, "s1");
        first.Add("mine");
        IList<string> second = quick.getClassifiedIds(Id, "s1");
        Assert.Equal(new[] { "a", "b" }, second);
        second.Clear();
        Assert.Equal(new[] { "a", "b" }, quick.getClassifiedIds(Id, "s1"));
        Assert.False(ReferenceEquals(second, quick.getClassifiedIds(Id, "s1")));
    }

    // The window between the native read and the keeping is opened by the hook: another editor's
    // edit lands in it. The set read before that edit is kept as of the count read before the
    // call, which the edit moved on, so the next query must not be answered with it.
    [Fact]
    public void AnEditWhileASetIsBeingKeptIsSeenByTheNextQuery()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, Id, "layout", ("s1", new[] { "a" }));
        var quick = new Classification();
        // Loaded first, so that the query in the window is a plain read of a registered classification.
        Assert.Empty(quick.getClassifiedIds(Id, "unmapped"));
        using WriteAccess access = folders.Admin.writeAccessGet(Id);
        Assert.True(access.boLock(Level.iUser));
        int edits = 0;
        KeptAnswers.BeforeKeep = () =>
        {
            if (++edits == 1)
            {
                Assert.True(access.boSetMapping("s1", "x", Level.iUser));
            }
        };
        try
        {
            Assert.Equal(new[] { "a" }, quick.getClassifiedIds(Id, "s1"));
        }
        finally
        {
            KeptAnswers.BeforeKeep = null;
        }
        Assert.Equal(1, edits);
        Assert.Equal(new[] { "x" }, quick.getClassifiedIds(Id, "s1"));
    }

    // Sets too large to keep, and ids too long for the table, are asked for every time and still
    // answered whole.
    [Fact]
    public void WhatIsNotKeptIsStillAnsweredWhole()
    {
        using var folders = new LevelFolders();
        string longSource = new('s', KeptAnswers.LongestKey + 1);
        var many = new List<string>();
        for (int i = 0; i <= IdStrings.KeptAnswer; ++i)
        {
            many.Add($"c{i:000}");
        }
        var pairs = new List<(string, string)> { (longSource, "a") };
        many.ForEach(c => pairs.Add(("many", c)));
        folders.Create(Id, Level.iUser, pairs.ToArray());
        var quick = new Classification();
        for (int i = 0; i < 2; ++i)
        {
            Assert.Equal(new[] { "a" }, quick.getClassifiedIds(Id, longSource));
            Assert.Equal(many, quick.getClassifiedIds(Id, "many"));
        }
        Assert.Null(KeptAnswers.Classified.Find(Id, longSource, KeptAnswers.Generation));
        Assert.Null(KeptAnswers.Classified.Find(Id, "many", KeptAnswers.Generation));
    }
}
