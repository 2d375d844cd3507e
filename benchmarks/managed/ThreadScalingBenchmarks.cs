using System;
using System.Collections.Generic;
using System.Threading;
using BenchmarkDotNet.Attributes;
using BenchmarkDotNet.Configs;

namespace zet.bridge.benchmarks;

/// <summary>
/// <see cref="Classification.getClassifiedIds"/> of a registered classification of 10,000 pairs on
/// 1, 2, 4 and 8 threads at once, and <see cref="classification.Cache.pClassifiedIdsGet"/> of one
/// cache that all the threads share, against a <c>Dictionary&lt;string, HashSet&lt;string&gt;&gt;</c>
/// that returns a new list, read by the same threads, and against the making of that new list
/// alone: every call hands out a list of the caller's own, so the allocator and the collector bound
/// how far any reader scales with threads, and NewListOnly shows where that bound lies. Every
/// invocation makes the same number of calls, shared out among the threads, so the time per
/// operation is the inverse of the calls per second over all threads; the ratio compares each side
/// with the Dictionary at the same number of threads. Run pinned to as many cores as the most
/// threads, e.g. <c>taskset -c 2-9 dotnet run -c Release -- --filter *ThreadScaling*</c>.
/// </summary>
[GroupBenchmarksBy(BenchmarkLogicalGroupRule.ByParams)]
[MedianColumn]
[MinColumn]
[MaxColumn]
public class ThreadScalingBenchmarks
{
    private const string Id = "scaling";
    private const int KeyCount = 1024;
    private const int Pairs = 10_000;
    private const int Calls = 640_000;

    private LevelFiles? m_files;
    private readonly Classification m_classification = new();
    private classification.Cache? m_cache;
    private Dictionary<string, HashSet<string>> m_forward = new();
    private readonly string[] m_sourceKeys = new string[KeyCount];
    private Thread[] m_workers = Array.Empty<Thread>();
    private Barrier? m_barrier;
    private Action<int>? m_work;
    private volatile bool m_stopping;

    [Params(1, 2, 4, 8)]
    public int Threads { get; set; }

    private static string ClassifiedOf(int source) => "C" + (source / 2).ToString("D7");

    [GlobalSetup]
    public void Setup()
    {
        m_files = new LevelFiles(Id, Pairs, ClassifiedOf);
        m_forward = XmlLinqLoader.Load(m_files.FilePath);
        for (int i = 0; i < KeyCount; ++i)
        {
            m_sourceKeys[i] = LevelFiles.SourceId((int)((long)i * 7919 % Pairs));
        }
        m_classification.getClassifiedIds(Id, m_sourceKeys[0]);
        m_cache = new classification.Admin(new classification.AdminWrapper()).classificationMappingGet(Id);

        // The workers live for the whole run; each invocation starts them together and waits for all.
        var barrier = new Barrier(Threads + 1);
        m_barrier = barrier;
        m_workers = new Thread[Threads];
        for (int i = 0; i < Threads; ++i)
        {
            int worker = i;
            m_workers[i] = new Thread(() =>
            {
                while (true)
                {
                    barrier.SignalAndWait();
                    if (m_stopping)
                    {
                        return;
                    }
                    m_work!(worker);
                    barrier.SignalAndWait();
                }
            }) { IsBackground = true };
            m_workers[i].Start();
        }
    }

    [GlobalCleanup]
    public void Cleanup()
    {
        m_stopping = true;
        m_barrier?.SignalAndWait();
        foreach (Thread worker in m_workers)
        {
            worker.Join();
        }
        m_barrier?.Dispose();
        m_files?.Dispose();
    }

    private void OnAllThreads(Action<int> work)
    {
        m_work = work;
        m_barrier!.SignalAndWait();
        m_barrier.SignalAndWait();
    }

    // Each thread its share of the calls, starting at its own place among the keys.
    private int Share => Calls / Threads;

    [Benchmark(Baseline = true, OperationsPerInvoke = Calls)]
    public void Dictionary() => OnAllThreads(worker =>
    {
        int next = worker * 509;
        for (int call = Share; call > 0; --call)
        {
            XmlLinqLoader.Lookup(m_forward, m_sourceKeys[next++ & (KeyCount - 1)]);
        }
    });

    [Benchmark(OperationsPerInvoke = Calls)]
    public void GetClassifiedIds() => OnAllThreads(worker =>
    {
        int next = worker * 509;
        for (int call = Share; call > 0; --call)
        {
            m_classification.getClassifiedIds(Id, m_sourceKeys[next++ & (KeyCount - 1)]);
        }
    });

    // Escaping through KeepAlive, the list is made on the heap as a caller's answer is.
    [Benchmark(OperationsPerInvoke = Calls)]
    public void NewListOnly() => OnAllThreads(worker =>
    {
        int next = worker * 509;
        for (int call = Share; call > 0; --call)
        {
            GC.KeepAlive(new List<string>(1) { m_sourceKeys[next++ & (KeyCount - 1)] });
        }
    });

    [Benchmark(OperationsPerInvoke = Calls)]
    public void CacheClassifiedIds() => OnAllThreads(worker =>
    {
        int next = worker * 509;
        for (int call = Share; call > 0; --call)
        {
            m_cache!.pClassifiedIdsGet(m_sourceKeys[next++ & (KeyCount - 1)]);
        }
    });
}
