#if NET
// The table exists on .NET alone: the netstandard2.0 build makes every string anew.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>The table of id strings that answers reuse: an answer must never carry another id.</summary>
public sealed unsafe class IdStringsTests
{
    private static string Of(string text)
    {
        fixed (char* units = text)
        {
            return IdStrings.Of(units, text.Length);
        }
    }

    // Far more ids than the table has slots, so that most slots are shared and replaced; ids
    // around the longest kept, with units beyond the BMP and a NUL.
    private static List<string> ManyIds() =>
        Enumerable.Range(0, 40_000)
            .Select(i => (i % 5) switch
            {
                0 => $"S{i:000000}",
                1 => $"\U0001F6AA{i}\0x",
                2 => new string('a', 63) + (char)('0' + (i % 10)) + i,
                3 => (i % 97).ToString(),
                _ => new string((char)('A' + (i % 26)), 1 + (i % 70)),
            })
            .ToList();

    // Other tests' answers may replace a slot at any moment, so reuse is counted, not required
    // of every id; the content always is.
    [Fact]
    public void EveryIdComesBackAsItselfAndAShortOneAskedAgainIsTheSameString()
    {
        Assert.Same(string.Empty, Of(""));
        int shortIds = 0;
        int reused = 0;
        foreach (string id in ManyIds())
        {
            string first = Of(id);
            Assert.Equal(id, first);
            Assert.NotSame(id, first);
            string again = Of(id);
            Assert.Equal(id, again);
            if (id.Length <= 64)
            {
                ++shortIds;
                reused += ReferenceEquals(first, again) ? 1 : 0;
            }
            else
            {
                Assert.NotSame(first, again);
            }
        }
        Assert.True(reused >= shortIds * 9 / 10, $"{reused} of {shortIds} reused");
    }

    // As many ids as a group holds, all of one group that other ids filled before, asked for in
    // turn: each stays kept, where a single slot, or a full group that let two of them take turns
    // in one slot, made a new string on most calls. Other tests may take a slot of the group
    // meanwhile, so most calls, not all, must find their string.
    [Fact]
    public void IdsOfOneGroupAskedInTurnAreAllKept()
    {
        var groups = new Dictionary<int, List<string>>();
        List<string> group = [];
        for (int i = 0; group.Count < 2 * IdStrings.Ways; ++i)
        {
            string id = $"group-{i}";
            int at = string.GetHashCode(id.AsSpan()) & (IdStrings.Slots - IdStrings.Ways);
            if (!groups.TryGetValue(at, out group!))
            {
                group = [];
                groups.Add(at, group);
            }
            group.Add(id);
        }
        foreach (string before in group.Take(IdStrings.Ways))
        {
            Of(before);
        }
        group = group.Skip(IdStrings.Ways).ToList();
        var first = group.Select(Of).ToList();
        int calls = 0;
        int reused = 0;
        for (int round = 0; round < 100; ++round)
        {
            for (int i = 0; i < group.Count; ++i)
            {
                string again = Of(group[i]);
                Assert.Equal(group[i], again);
                ++calls;
                reused += ReferenceEquals(first[i], again) ? 1 : 0;
                first[i] = again;
            }
        }
        Assert.True(reused >= calls * 9 / 10, $"{reused} of {calls} reused");
    }

    [Fact]
    public void ThreadsSharingSlotsEachGetTheirOwnIds()
    {
        List<string> ids = ManyIds();
        int wrong = 0;
        Parallel.For(0, 8, new ParallelOptions { MaxDegreeOfParallelism = 8 }, worker =>
        {
            for (int round = 0; round < 5; ++round)
            {
                for (int i = worker; i < ids.Count; i += 3)
                {
                    if (Of(ids[i]) != ids[i])
                    {
                        Interlocked.Increment(ref wrong);
                    }
                }
            }
        });
        Assert.Equal(0, wrong);
    }

    [Fact]
    public void ARepeatedOneIdAnswerAllocatesOnlyItsList()
    {
        using var folders = new LevelFolders();
        folders.Create("kept", Level.iUser, ("s", "c-1"), ("t", "c-1"));
        var quick = new Classification();
        Assert.Equal(["c-1"], quick.getClassifiedIds("kept", "t"));
        // Warm, then measured on this thread alone: a List<string> of one and its array (a rare
        // string made anew, when another test's answer took the slot meanwhile, stays below a
        // byte a call on average).
        for (int i = 0; i < 100; ++i)
        {
            quick.getClassifiedIds("kept", "s");
        }
        long before = GC.GetAllocatedBytesForCurrentThread();
        for (int i = 0; i < 100; ++i)
        {
            quick.getClassifiedIds("kept", "s");
        }
        long perCall = (GC.GetAllocatedBytesForCurrentThread() - before) / 100;
        Assert.True(perCall <= 64, $"{perCall} bytes a call");
    }
}
#endif
