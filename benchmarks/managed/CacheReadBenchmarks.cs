using System.Collections.Generic;
using BenchmarkDotNet.Attributes;

namespace zet.bridge.benchmarks;

/// <summary>
/// A warm read of a <see cref="classification.Cache"/> on one thread, the cost of what makes it safe
/// beside other threads' changes included: run against two builds of the native library (the
/// project's ZetNativeDir) to see what a change of that exclusion costs.
/// </summary>
[MemoryDiagnoser]
public class CacheReadBenchmarks
{
    private const string Id = "cacheread";
    private const int KeyCount = 1024;
    private const int Pairs = 10_000;

    private LevelFiles? m_files;
    private classification.Cache? m_cache;
    private readonly string[] m_sourceKeys = new string[KeyCount];
    private readonly string[] m_classifiedKeys = new string[KeyCount];
    private int m_next;

    private static string ClassifiedOf(int source) => "C" + (source / 2).ToString("D7");

    [GlobalSetup]
    public void Setup()
    {
        m_files = new LevelFiles(Id, Pairs, ClassifiedOf);
        for (int i = 0; i < KeyCount; ++i)
        {
            int source = (int)((long)i * 7919 % Pairs);
            m_sourceKeys[i] = LevelFiles.SourceId(source);
            m_classifiedKeys[i] = ClassifiedOf(source);
        }
        m_cache = new classification.Admin(new classification.AdminWrapper()).classificationMappingGet(Id);
        m_cache.pClassifiedIdsGet(m_sourceKeys[0]);
    }

    [GlobalCleanup]
    public void Cleanup() => m_files?.Dispose();

    private int Next() => m_next++ & (KeyCount - 1);

    [Benchmark]
    public List<string>? ClassifiedIds() => m_cache!.pClassifiedIdsGet(m_sourceKeys[Next()]);

    [Benchmark]
    public string ClassifiedId() => m_cache!.sClassifiedIdGet(m_sourceKeys[Next()]);

    [Benchmark]
    public bool MappingExists() => m_cache!.boMappingExists(m_sourceKeys[Next()], m_classifiedKeys[Next()]);
}
