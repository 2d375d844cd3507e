using System.Collections.Generic;
using BenchmarkDotNet.Attributes;

namespace zet.bridge.benchmarks;

/// <summary>One lookup in a registered classification against the same lookup in a .NET dictionary.</summary>
[MemoryDiagnoser]
public class LookupBenchmarks
{
    private const string Id = "lookup";
    private const int Sources = 10_000;
    private const int KeyCount = 1024;

    private LevelFiles? m_files;
    private readonly Classification m_classification = new();
    private Dictionary<string, HashSet<string>> m_dictionary = new();
    private readonly string[] m_keys = new string[KeyCount];
    private int m_next;

    [GlobalSetup]
    public void Setup()
    {
        m_files = new LevelFiles(Id, Sources, i => "C" + (i % 1000).ToString("D4"));
        m_dictionary = XmlLinqLoader.Load(m_files.FilePath);
        for (int i = 0; i < KeyCount; ++i)
        {
            m_keys[i] = LevelFiles.SourceId(i * 7 % Sources);
        }
        // Registered: the first query loaded it; every query measured is answered from the cache.
        m_classification.getClassifiedIds(Id, m_keys[0]);
    }

    [GlobalCleanup]
    public void Cleanup() => m_files?.Dispose();

    private string NextKey() => m_keys[m_next++ & (KeyCount - 1)];

    [Benchmark(Baseline = true)]
    public List<string> DictionaryLookup() => XmlLinqLoader.Lookup(m_dictionary, NextKey());

    [Benchmark]
    public IList<string> GetClassifiedIds() => m_classification.getClassifiedIds(Id, NextKey());
}
