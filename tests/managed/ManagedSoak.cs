using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Linq;
using System.Threading;
using zet.bridge.cache;
using zet.bridge.classification;
using static zet.bridge.tests.EditorProcesses;

namespace zet.bridge.tests;

/// <summary>
/// The managed soak, <c>soak SECONDS</c>: for that long, threads of this process read one
/// classification through <see cref="Cache"/>, <see cref="Admin"/> and <see cref="Classification"/>,
/// run edit sessions on it, refresh it and watch it with a <see cref="ClassificationWatcher"/>,
/// while an editor in another process saves it too. Every answer must be one the classification
/// has (the pairs asked for are never edited), nothing may throw, and every pair whose save was
/// acknowledged, here or there, must be in the file at the end. Says one line of counts that
/// begins "managed soak passed" or "managed soak failed" (so that a run under Wine, whose exit
/// codes are not to be trusted, is judged by it); ends with 0 when all held, 1 when not, 2 on a
/// usage error.
/// </summary>
internal static class ManagedSoak
{
    public const string Mode = "soak";

    private sealed class Threads(TimeSpan duration)
    {
        private readonly Stopwatch m_clock = Stopwatch.StartNew();
        private readonly ConcurrentQueue<string> m_failures = new();
        private readonly ConcurrentQueue<string> m_wrong = new();
        private readonly List<Thread> m_threads = [];
        private long m_reads;
        private long m_wrongCount;

        public long Reads => Interlocked.Read(ref m_reads);
        public long WrongCount => Interlocked.Read(ref m_wrongCount);
        public IReadOnlyCollection<string> Failures => m_failures;
        public IReadOnlyCollection<string> Wrong => m_wrong;
        public bool Over => m_clock.Elapsed >= duration;

        /// <summary>A thread that runs the body again and again until the time is over.</summary>
        public void Loop(string name, Action body)
        {
            m_threads.Add(new Thread(() =>
            {
                try
                {
                    while (!Over)
                    {
                        body();
                    }
                }
                catch (Exception exception)
                {
                    m_failures.Enqueue($"{name}: {exception}");
                }
            }) { Name = name });
        }

        public void Check(bool right, Func<string> what)
        {
            Interlocked.Increment(ref m_reads);
            if (!right && Interlocked.Increment(ref m_wrongCount) <= 20)
            {
                m_wrong.Enqueue(what());
            }
        }

        public void StartAndJoin()
        {
            m_threads.ForEach(t => t.Start());
            m_threads.ForEach(t => t.Join());
        }
    }

    private static bool Is(IList<string>? ids, string only) => ids is { Count: 1 } && ids[0] == only;

    public static int Run(string[] args)
    {
        if (args.Length != 2 || !double.TryParse(args[1], NumberStyles.Float, CultureInfo.InvariantCulture, out double seconds) ||
            seconds <= 0)
        {
            Console.Error.WriteLine($"usage: {Mode} SECONDS");
            return 2;
        }
        using var folders = new LevelFolders();
        CreateSharedLevel(folders);
        // A lower level too, so that the merged answers come from two files.
        folders.WriteFile(Level.iUser, SharedId, "Schedule", ("user-only", ["u"]), (SeedPair(0).Source, ["hidden"]));
        using var partner = new Helper(EditSessions, folders, SharedId, "p", 0);
        partner.Expect(Ready);

        var run = new Threads(TimeSpan.FromSeconds(seconds));
        for (int r = 0; r < 2; ++r)
        {
            var admin = new Admin(new AdminWrapper());
            Cache cache = admin.classificationMappingGet(SharedId);
            int round = 0;
            run.Loop($"cache reader {r}", () =>
            {
                // Now and then a fresh view, as a host that asks again gets it.
                if (++round % 100 == 0)
                {
                    cache = admin.classificationMappingGet(SharedId);
                }
                var (source, classified) = SeedPair(round % SeedPairs);
                List<string>? ids = cache.pClassifiedIdsGet(source);
                run.Check(Is(ids, classified), () => $"cache: {source} -> {string.Join(",", ids ?? [])}");
                run.Check(cache.boMappingExists("user-only", "u"), () => "cache: user-only -> u missing");
                run.Check(cache.boWinningLevelGet("seed-0002", out Level level) && level == Level.iProject,
                          () => $"cache: seed-0002 decided at {level}");
                if (round % 50 == 0)
                {
                    int count = cache.allSourceIdsGet().Count;
                    run.Check(count > SeedPairs, () => $"cache: {count} source ids");
                }
            });
        }
        {
            var admin = new Admin(new AdminWrapper());
            run.Loop("admin reader", () =>
            {
                List<string> ids = admin.classifiedIdsGet(SharedId, "seed-0003");
                run.Check(Is(ids, "class-3"), () => $"admin: seed-0003 -> {string.Join(",", ids)}");
                List<string> sources = admin.sourceIdsGet(SharedId, "u");
                run.Check(Is(sources, "user-only"), () => $"admin: u <- {string.Join(",", sources)}");
                run.Check(admin.boWinningLevelGet(SharedId, "user-only", out Level level) && level == Level.iUser,
                          () => $"admin: user-only decided at {level}");
            });
        }
        {
            var classification = new Classification();
            run.Loop("classification reader", () =>
            {
                IList<string> ids = classification.getClassifiedIds(SharedId, SeedPair(0).Source);
                run.Check(Is(ids, SeedPair(0).Classified), () => $"classification: seed-0000 -> {string.Join(",", ids)}");
                string source = classification.getSourceId(SharedId, "u");
                run.Check(source == "user-only", () => $"classification: u <- {source}");
            });
        }
        var editor = new Editor(new Admin(new AdminWrapper()), SharedId, "s");
        var acknowledged = new List<string>();
        int session = 0;
        run.Loop("editor", () =>
        {
            if (editor.Session(session++) is string source)
            {
                acknowledged.Add(source);
            }
        });
        long refreshes = 0;
        long reread = 0;
        {
            var admin = new Admin(new AdminWrapper());
            run.Loop("refresher", () =>
            {
                if (++refreshes % 2 == 0 ? admin.boRefresh(SharedId) : admin.boRefreshAll())
                {
                    ++reread;
                }
                Thread.Sleep(2);
            });
        }
        long events = 0;
        using var watcher = new ClassificationWatcher(folders.Admin);
        watcher.ClassificationChanged += (_, _) => Interlocked.Increment(ref events);

        partner.Send(Go);
        run.StartAndJoin();
        partner.Send(Stop);
        string partnerCounts = partner.Expect(Done);
        partner.Finish();
        watcher.Dispose();

        HashSet<(string, string)> inFile = PairsInSharedFile(folders);
        int lostHere = acknowledged.Count(s => !inFile.Contains((s, "s")));
        List<string> partnerSaved = partner.SavedSources().ToList();
        int lostThere = partnerSaved.Count(s => !inFile.Contains((s, "p")));
        int seedsLost = Enumerable.Range(0, SeedPairs).Count(i => !inFile.Contains(SeedPair(i)));
        bool sound = run.WrongCount == 0 && run.Failures.Count == 0 && lostHere == 0 && lostThere == 0 && seedsLost == 0 &&
                     run.Reads > 0 && acknowledged.Count > 0 && partnerSaved.Count > 0;
        Console.Out.WriteLine(
            $"managed soak {(sound ? "passed" : "failed")}: {seconds} s; {run.Reads} reads, {run.WrongCount} wrong; here {session} sessions, " +
            $"{acknowledged.Count} acknowledged, {lostHere} lost ({editor.Counts}); in the other process " +
            $"{partnerSaved.Count} acknowledged, {lostThere} lost ({partnerCounts}); {seedsLost} first pairs lost; " +
            $"{refreshes} refreshes ({reread} read a level), {Interlocked.Read(ref events)} watcher events; {run.Failures.Count} threads failed");
        foreach (string line in run.Wrong.Concat(run.Failures))
        {
            Console.Error.WriteLine(line);
        }
        return sound ? 0 : 1;
    }
}
