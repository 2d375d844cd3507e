using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class ConcurrencyTests
{
    private static readonly TimeSpan Duration = TimeSpan.FromSeconds(1.5);

    // With long ids an answer no longer fits the first buffer: the query asks again while other
    // threads change the set, and must still get one state whole.
    [Theory]
    [InlineData(0)]
    [InlineData(40)]
    public void QueriesDuringEditsSavesAndFinalisationAlwaysGetAnAnswerTheClassificationHad(int padding)
    {
        string Id(int group, int index) => ConcurrencyTests.Id(group, index, padding);
        using var folders = new LevelFolders();
        folders.Create("busy", Level.iUser, ("s", Id(0, 0)));
        var wrong = new ConcurrentQueue<string>();
        var failures = new ConcurrentQueue<Exception>();
        var clock = Stopwatch.StartNew();
        long queries = 0;
        long edits = 0;

        void Guarded(Action body) => Collected(failures, body);

        var threads = new List<Thread>();
        for (int r = 0; r < 4; ++r)
        {
            bool quick = r % 2 == 0;
            threads.Add(new Thread(() => Guarded(() =>
            {
                var classification = new Classification();
                var admin = new Admin(new AdminWrapper());
                for (int i = 0; i < 2_000_000 && clock.Elapsed < Duration; ++i)
                {
                    IList<string> ids = quick ? classification.getClassifiedIds("busy", "s")
                                              : admin.classifiedIdsGet("busy", "s");
                    if (!IsAStateOfTheClassification(ids, padding))
                    {
                        wrong.Enqueue(string.Join(",", ids));
                    }
                    Interlocked.Increment(ref queries);
                }
            })));
        }
        for (int w = 0; w < 2; ++w)
        {
            int seed = w;
            threads.Add(new Thread(() => Guarded(() =>
            {
                var admin = new Admin(new AdminWrapper());
                var random = new Random(seed);
                for (int i = 0; i < 100_000 && clock.Elapsed < Duration; ++i)
                {
                    // Each edit access refreshes the classification from its files first.
                    WriteAccess access = admin.writeAccessGet("busy");
                    if (access.boLock(Level.iProject))
                    {
                        // Every state on the way is one the classification has: the first ids of a
                        // group, in order.
                        int group = random.Next(10);
                        access.boSetMapping("s", Id(group, 0), Level.iProject);
                        for (int j = 1; j < GroupSize; ++j)
                        {
                            access.boAddMapping("s", Id(group, j), Level.iProject);
                        }
                        if (random.Next(3) == 0)
                        {
                            access.vMappedToSourceRemove("s", Level.iProject);
                        }
                        if (random.Next(2) == 0)
                        {
                            access.boSave();
                        }
                        Interlocked.Increment(ref edits);
                    }
                    // Half are left to the finaliser, which writes and unlocks them on its own thread.
                    if (random.Next(2) == 0)
                    {
                        access.Dispose();
                    }
                }
            })));
        }
        threads.Add(new Thread(() => Guarded(() =>
        {
            while (clock.Elapsed < Duration)
            {
                GC.Collect();
                Thread.Sleep(5);
            }
        })));

        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        LevelFolders.ReleaseDropped();

        Assert.Empty(failures);
        Assert.Empty(wrong);
        Assert.True(queries > 0 && edits > 0, $"queries {queries}, edits {edits}");
        Assert.True(IsAStateOfTheClassification(new Classification().getClassifiedIds("busy", "s"), padding));
    }

    // What hosts met: threads read a Cache while other threads take edit access after another
    // editor's save, refresh, and a watcher refreshes what it saw saved. Every answer is one of
    // the two states the file has had (S1 mapped to A, or to A and B); none is missing.
    [Fact]
    public void CacheReadsBesideEditAccessRefreshesAndAWatcherAfterSavesSeeOneStateOrTheOther()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "shared", "first", ("S1", ["A"]));
        Cache cache = folders.Admin.classificationMappingGet("shared");
        using var watcher = new ClassificationWatcher(folders.Admin, TimeSpan.FromMilliseconds(1),
                                                      TimeSpan.FromMilliseconds(5));
        var wrong = new ConcurrentQueue<string>();
        var failures = new ConcurrentQueue<Exception>();
        var clock = Stopwatch.StartNew();
        long reads = 0;
        long saves = 0;

        void Looped(Action body) => Collected(failures, () =>
        {
            while (clock.Elapsed < Duration)
            {
                body();
            }
        });

        var threads = new List<Thread>();
        for (int r = 0; r < 3; ++r)
        {
            threads.Add(new Thread(() => Looped(() =>
            {
                List<string>? ids = cache.pClassifiedIdsGet("S1");
                string one = cache.sClassifiedIdGet("S1");
                List<string> sources = cache.allSourceIdsGet();
                string layout = cache.sLayoutType();
                bool exists = cache.boMappingExists("S1", "A");
                string answer = $"{(ids is null ? "null" : string.Join(",", ids))} {one} {string.Join(",", sources)} {layout} {exists}";
                if (ids is not (["A"] or ["A", "B"]) || one != "A" || sources is not ["S1"] ||
                    layout is not ("first" or "second") || !exists)
                {
                    wrong.Enqueue(answer);
                }
                Interlocked.Increment(ref reads);
            })));
        }
        // Another editor's saves: a new file renamed over the level file, as every editor saves.
        // Windows replaces no file that is open, and the library has it open while it reads it:
        // such a save fails for the other editor, which tries again.
        long tries = 0;
        threads.Add(new Thread(() => Looped(() =>
        {
            long save = Interlocked.Increment(ref tries);
            string target = folders.FileAt(Level.iUser, "shared");
            string temporary = target + $".other-{save}";
            File.WriteAllText(temporary, save % 2 == 0 ? LevelFolders.FileText("shared", "first", ("S1", ["A"]))
                                                       : LevelFolders.FileText("shared", "second", ("S1", ["A", "B"])));
            try
            {
                File.Move(temporary, target, overwrite: true);
                Interlocked.Increment(ref saves);
            }
            catch (Exception exception) when (OperatingSystem.IsWindows() &&
                                              exception is UnauthorizedAccessException or IOException)
            {
                File.Delete(temporary);
            }
            Thread.Sleep(1);
        })));
        threads.Add(new Thread(() => Looped(() => folders.Admin.writeAccessGet("shared").Dispose())));
        threads.Add(new Thread(() => Looped(() => folders.Admin.boRefresh("shared"))));

        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());

        Assert.Empty(failures);
        Assert.Empty(wrong);
        Assert.True(reads > 0 && saves > 0, $"reads {reads}, saves {saves}");
    }

    // Wrappers and caches are freed by their finalisers alone, and no count of the calls in
    // progress keeps them: threads that drop each one as soon as they have asked it, beside a
    // thread that collects and finalises all the time, must still get every answer (the sanitized
    // run would also see a native object freed during its call).
    [Fact]
    public void WrappersAndCachesDroppedAfterOneCallAreFreedOnlyOnceTheCallIsBack()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "dropped", "first", ("S1", ["A"]));
        var wrong = new ConcurrentQueue<string>();
        var failures = new ConcurrentQueue<Exception>();
        var clock = Stopwatch.StartNew();
        long reads = 0;
        var threads = new List<Thread>();
        for (int r = 0; r < 4; ++r)
        {
            threads.Add(new Thread(() => Collected(failures, () =>
            {
                while (clock.Elapsed < Duration)
                {
                    string answer = string.Join(",", new Admin(new AdminWrapper()).classifiedIdsGet("dropped", "S1")) +
                                    " " + string.Join(",", new Admin(new AdminWrapper())
                                                               .classificationMappingGet("dropped")
                                                               .pClassifiedIdsGet("S1") ?? new List<string>());
                    if (answer != "A A")
                    {
                        wrong.Enqueue(answer);
                    }
                    Interlocked.Increment(ref reads);
                }
            })));
        }
        threads.Add(new Thread(() => Collected(failures, () =>
        {
            while (clock.Elapsed < Duration)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        })));

        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());

        Assert.Empty(failures);
        Assert.Empty(wrong);
        Assert.True(reads > 0, "no read");
    }

    // Runs a thread's body; what it throws is kept for the test to report.
    private static void Collected(ConcurrentQueue<Exception> failures, Action body)
    {
        try
        {
            body();
        }
        catch (Exception exception)
        {
            failures.Enqueue(exception);
        }
    }

    private const int GroupSize = 20;

    private static string Id(int group, int index, int padding) => $"v{group}-{index:00}" + new string('p', padding);

    // The ids of one group, from its first on without a gap: in byte order, the order they were added in.
    private static bool IsAStateOfTheClassification(IList<string> ids, int padding)
    {
        if (ids.Count == 0 || ids.Count > GroupSize)
        {
            return false;
        }
        int group = ids[0].Length > 1 ? ids[0][1] - '0' : -1;
        return group is >= 0 and < 10 && ids.Select((id, index) => id == Id(group, index, padding)).All(same => same);
    }
}
