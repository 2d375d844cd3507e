using System;
using System.Collections.Generic;
using System.Linq;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>Id-set answers whose size is around, or beyond, the first buffer they are asked into.</summary>
public sealed class AnswerTests
{
    // Byte order of UTF-8, which is ordinal order here: all ids are ASCII.
    private static List<string> Sorted(IEnumerable<string> ids) => ids.OrderBy(id => id, StringComparer.Ordinal).ToList();

    // Ids whose answer takes exactly `units` code units: each id costs two units of length besides its own.
    private static List<string> IdsTaking(int units, int count)
    {
        var ids = new List<string>();
        int left = units;
        for (int i = 0; i < count; ++i)
        {
            int length = i == count - 1 ? left - 2 : (units / count) - 2;
            ids.Add($"{i:000}".PadRight(length, 'x'));
            left -= 2 + length;
        }
        return Sorted(ids);
    }

    public static TheoryData<int> Sizes => new()
    {
        IdAnswer.StackUnits - 1, IdAnswer.StackUnits, IdAnswer.StackUnits + 1, 3 * IdAnswer.StackUnits, 100_000,
    };

    [Theory]
    [MemberData(nameof(Sizes))]
    public void EverySetQueryAnswersWholeWhateverItsSize(int units)
    {
        using var folders = new LevelFolders();
        List<string> classified = IdsTaking(units, 7);
        List<string> sources = IdsTaking(units, 5);
        var pairs = classified.Select(c => ("s", c)).Concat(sources.Select(s => (s, "c"))).ToArray();
        folders.Create("sized", Level.iUser, pairs);
        var quick = new Classification();
        Admin admin = folders.Admin;
        Cache cache = admin.classificationMappingGet("sized");

        Assert.Equal(classified, quick.getClassifiedIds("sized", "s"));
        Assert.Equal(classified, admin.classifiedIdsGet("sized", "s"));
        Assert.Equal(classified, cache.pClassifiedIdsGet("s"));
        Assert.Equal(sources, quick.getSourceIds("sized", "c"));
        Assert.Equal(sources, admin.sourceIdsGet("sized", "c"));
        Assert.Equal(sources, cache.pSourceIdsGet("c"));
        Assert.Equal(Sorted(sources.Append("s")), cache.allSourceIdsGet());
        Assert.Equal(Sorted(classified.Append("c")), cache.allClassifiedIdsGet());
    }

    [Fact]
    public void OneIdLongerThanTheFirstBufferAndAllClassificationIds()
    {
        using var folders = new LevelFolders();
        // 1,600 code units: beyond the BMP, embedded zeros, two-byte characters.
        string longId = string.Concat(Enumerable.Repeat("\U0001F600\0\u00E9", 400));
        folders.Create("long", Level.iUser, ("s", longId), ("s", "short"));
        var names = Enumerable.Range(0, 80).Select(i => $"classification-{i:00}-with-a-longish-name").ToList();
        foreach (string name in names)
        {
            Assert.True(folders.Admin.boCreateClassification(name, "", "", "", "", false, false, Level.iProject));
        }
        Assert.Equal(new[] { "short", longId }, new Classification().getClassifiedIds("long", "s"));
        Assert.Equal(Sorted(names.Append("long")), folders.Admin.allClassificationIdsGet());
    }

    // The window between two tries is opened by the hook: another editor makes the set larger than
    // the room the first try asked for, so the second try does not fit either.
    [Fact]
    public void AnAnswerThatGrowsBetweenTriesIsAskedForAgain()
    {
        using var folders = new LevelFolders();
        List<string> first = Enumerable.Range(0, 100).Select(i => $"first-{i:000}-xxxxxxxxxx").ToList();
        folders.Create("growing", Level.iUser, first.Select(c => ("s", c)).ToArray());
        List<string> later = Enumerable.Range(0, 200).Select(i => $"later-{i:000}-xxxxxxxxxx").ToList();
        int retries = 0;
        IdAnswer.BeforeRetry = () =>
        {
            if (++retries == 1)
            {
                using WriteAccess access = folders.Admin.writeAccessGet("growing");
                Assert.True(access.boLock(Level.iUser));
                later.ForEach(c => Assert.True(access.boAddMapping("s", c, Level.iUser)));
            }
        };
        try
        {
            Assert.Equal(Sorted(first.Concat(later)), new Classification().getClassifiedIds("growing", "s"));
        }
        finally
        {
            IdAnswer.BeforeRetry = null;
        }
        Assert.Equal(2, retries);
    }
}
