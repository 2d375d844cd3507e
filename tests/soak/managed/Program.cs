// The soak's worker through the managed library, as a .NET host runs it: edit sessions through
// Admin and WriteAccess on several threads, queries through Classification, Admin and Cache,
// refreshes, and a ClassificationWatcher. Its arguments and its journal are those of the native
// worker (tests/soak/Soak.cpp), so the same run starts it and the same checker reads it.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using zet.bridge;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.soak;

internal sealed class Journal : IDisposable
{
    private readonly FileStream m_file;
    private readonly object m_lock = new();

    public Journal(string path)
    {
        m_file = new FileStream(path, FileMode.CreateNew, FileAccess.Write, FileShare.Read, bufferSize: 0);
    }

    // One write per line, so a kill leaves at most the last line incomplete.
    public void Write(char kind, bool durable, int level = -1, string source = "", string classified = "")
    {
        long nanoseconds = (DateTime.UtcNow - DateTime.UnixEpoch).Ticks * 100;
        string line = level >= 0 ? $"{kind} {nanoseconds} {level} {source} {classified}\n" : $"{kind} {nanoseconds}\n";
        byte[] bytes = Encoding.ASCII.GetBytes(line);
        lock (m_lock)
        {
            m_file.Write(bytes, 0, bytes.Length);
            if (durable)
            {
                m_file.Flush(flushToDisk: true);
            }
        }
    }

    public void Dispose() => m_file.Dispose();
}

internal sealed class Tally : IDisposable
{
    private readonly Journal m_journal;
    private readonly char m_kind;
    private int m_count;

    public Tally(Journal journal, char kind)
    {
        m_journal = journal;
        m_kind = kind;
    }

    public void Count()
    {
        if (++m_count == 256)
        {
            Flush();
        }
    }

    private void Flush()
    {
        if (m_count > 0)
        {
            m_journal.Write(m_kind, false, m_count);
            m_count = 0;
        }
    }

    public void Dispose() => Flush();
}

internal sealed class Worker
{
    private const string Id = "Soak";
    private const int SeedClasses = 7;

    private readonly string m_dir;
    private readonly int m_slot;
    private readonly int m_generation;
    private readonly long m_deadlineMs;
    private readonly long m_seedPairs;
    private readonly int m_killPercent;
    private readonly int m_removePercent;
    private readonly ulong m_seed;
    private readonly int m_threads;
    private readonly bool m_cacheHandles;
    private Journal m_journal = null!;

    private Worker(string[] args)
    {
        m_dir = args[1];
        m_slot = int.Parse(args[2]);
        m_generation = int.Parse(args[3]);
        m_deadlineMs = long.Parse(args[4]);
        m_seedPairs = long.Parse(args[5]);
        m_killPercent = int.Parse(args[6]);
        // args[7], the sessions with a new administrator: a .NET host has the one process-wide.
        m_removePercent = int.Parse(args[8]);
        m_seed = ulong.Parse(args[9]);
        m_threads = int.Parse(args[10]);
        m_cacheHandles = args[11] == "1";
    }

    private static long NowMs() => (DateTime.UtcNow - DateTime.UnixEpoch).Ticks / TimeSpan.TicksPerMillisecond;
    private static string SeedSource(long i) => $"seed-{i:D7}";
    private static string SeedClass(long i) => "class-" + (i % SeedClasses);
    private bool Running => NowMs() < m_deadlineMs;

    private Random RandomOf(int thread) =>
        new((int)(m_seed ^ ((ulong)m_slot << 20) ^ ((ulong)thread << 28) ^ (ulong)m_generation));

    [DllImport("kernel32.dll")]
    private static extern IntPtr GetCurrentProcess();

    [DllImport("kernel32.dll")]
    private static extern bool TerminateProcess(IntPtr process, uint exitCode);

    // As the native worker ends itself: SIGKILL, or on Windows the parent's TerminateProcess, asked for
    // through the worker's kill event (a process that terminates itself from a second thread can hang
    // under Wine), with the exit code the run takes for a kill.
    private static void KillSelf()
    {
        if (OperatingSystem.IsWindows())
        {
            if (EventWaitHandle.TryOpenExisting($"Local\\zet-soak-kill-{Environment.ProcessId}", out EventWaitHandle? request))
            {
                request.Set();
                Thread.Sleep(Timeout.Infinite);
            }
            TerminateProcess(GetCurrentProcess(), 137);
        }
        Process.GetCurrentProcess().Kill();
    }

    private sealed record OwnPair(Level Level, string Source, string Classified);

    private void EditSessions(Admin admin, Random random, string own)
    {
        var present = new List<OwnPair>();
        double saveSeconds = 0.05;
        long sequence = 0;
        while (Running)
        {
            m_journal.Write('s', false);
            if (!admin.boHasClassification(Id))
            {
                m_journal.Write('q', false);
                continue;
            }
            using (WriteAccess access = admin.writeAccessGet(Id))
            {
                Level level = random.Next(100) < 80 ? Level.iUser : Level.iProject;
                if (!access.boLock(level))
                {
                    m_journal.Write('x', false);
                }
                else
                {
                    foreach (OwnPair pair in present)
                    {
                        if (pair.Level == level && !admin.boMappingExists(Id, pair.Source, pair.Classified))
                        {
                            m_journal.Write('v', false, (int)pair.Level, pair.Source, pair.Classified);
                        }
                    }
                    if (m_seedPairs > 0)
                    {
                        long i = random.NextInt64(m_seedPairs);
                        if (!admin.boMappingExists(Id, SeedSource(i), SeedClass(i)))
                        {
                            m_journal.Write('w', false, (int)Level.iUser, SeedSource(i), SeedClass(i));
                        }
                    }
                    var added = new OwnPair(level, own + sequence++, "c" + m_slot);
                    m_journal.Write('a', false, (int)added.Level, added.Source, added.Classified);
                    access.boAddMapping(added.Source, added.Classified, level);
                    OwnPair? removed = null;
                    if (random.Next(100) < m_removePercent)
                    {
                        List<OwnPair> candidates = present.FindAll(pair => pair.Level == level);
                        if (candidates.Count > 0)
                        {
                            removed = candidates[random.Next(candidates.Count)];
                            m_journal.Write('r', true, (int)removed.Level, removed.Source, removed.Classified);
                            access.vMappingRemove(removed.Source, removed.Classified, level);
                        }
                    }
                    if (random.Next(100) < m_killPercent)
                    {
                        TimeSpan delay = TimeSpan.FromSeconds(saveSeconds * 1.2 * random.Next(1000) / 1000.0);
                        m_journal.Write('k', false);
                        new Thread(() =>
                        {
                            Thread.Sleep(delay);
                            KillSelf();
                        }) { IsBackground = true }.Start();
                    }
                    var watch = Stopwatch.StartNew();
                    bool saved = access.boSave();
                    saveSeconds = 0.8 * saveSeconds + 0.2 * watch.Elapsed.TotalSeconds;
                    if (saved)
                    {
                        m_journal.Write('A', true, (int)added.Level, added.Source, added.Classified);
                        if (removed != null)
                        {
                            m_journal.Write('R', true, (int)removed.Level, removed.Source, removed.Classified);
                        }
                    }
                    else
                    {
                        m_journal.Write('f', false);
                    }
                    if (removed != null)
                    {
                        present.Remove(removed);
                    }
                    if (saved)
                    {
                        present.Add(added);
                    }
                }
            }
            Thread.Sleep(random.Next(3));
        }
    }

    // Queries of original pairs, which nobody removes, through the three ways a .NET host asks.
    private void Reads(Admin admin, Random random)
    {
        using var queries = new Tally(m_journal, 'n');
        using var reads = new Tally(m_journal, 'h');
        var classification = new Classification();
        Cache? cache = m_cacheHandles ? admin.classificationMappingGet(Id) : null;
        while (Running)
        {
            for (int round = 0; round < 64 && m_seedPairs > 0; ++round)
            {
                long i = random.NextInt64(m_seedPairs);
                string source = SeedSource(i);
                string classified = SeedClass(i);
                bool quick = classification.hasClassification(Id) &&
                             classification.getClassifiedIds(Id, source).Contains(classified);
                bool asked = admin.boMappingExists(Id, source, classified) &&
                             admin.sClassifiedIdGet(Id, source) == classified;
                bool cached = cache == null ||
                              (cache.boMappingExists(source, classified) && cache.sClassifiedIdGet(source) == classified);
                int wrong = (quick ? 0 : 16) | (asked ? 0 : 32) | (cached ? 0 : 64);
                if (wrong != 0)
                {
                    m_journal.Write('W', false, wrong, source, classified);
                }
                queries.Count();
            }
            if (random.Next(100) < 90 ? admin.boRefresh(Id) : admin.boRefreshAll())
            {
                reads.Count();
            }
        }
    }

    // A host's watcher: every change it is told of refreshes everything.
    private void Watch(Admin admin)
    {
        using var reads = new Tally(m_journal, 'h');
        using var watcher = new ClassificationWatcher(admin);
        watcher.ClassificationChanged += (_, _) =>
        {
            if (admin.boRefreshAll())
            {
                lock (reads)
                {
                    reads.Count();
                }
            }
        };
        while (Running)
        {
            Thread.Sleep(20);
        }
    }

    private int Run()
    {
        AdminWrapper.vDirectoriesSet(Path.Combine(m_dir, "system"), new[] { Path.Combine(m_dir, "user") },
                                     Path.Combine(m_dir, "project"));
        m_journal = new Journal(Path.Combine(m_dir, "journals", $"{m_slot}-{m_generation}"));
        var admin = new Admin(new AdminWrapper());
        string own = $"own-{m_slot}-{m_generation}-";
        if (m_threads <= 1)
        {
            EditSessions(admin, RandomOf(0), own + "m");
            m_journal.Dispose();
            return 0;
        }
        // Threads 0 and 3 edit, 1 reads, 2 watches; those beyond read.
        var threads = new List<Thread>();
        for (int thread = 0; thread < m_threads; ++thread)
        {
            int index = thread;
            threads.Add(new Thread(() =>
            {
                Random random = RandomOf(index);
                switch (index)
                {
                    case 0:
                    case 3: EditSessions(admin, random, own + "m" + index + "-"); break;
                    case 2: Watch(admin); break;
                    default: Reads(admin, random); break;
                }
            }));
        }
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        m_journal.Dispose();
        return 0;
    }

    public static int Main(string[] args)
    {
        if (args.Length != 12 || args[0] != "worker")
        {
            Console.Error.WriteLine("usage: zet_soak_managed worker ... (zet_soak run --worker starts it)");
            return 2;
        }
        return new Worker(args).Run();
    }
}
