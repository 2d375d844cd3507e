using System.Collections.Generic;
using BenchmarkDotNet.Attributes;
using BenchmarkDotNet.Configs;

namespace zet.bridge.benchmarks;

/// <summary>
/// One lookup in a registered classification against the same lookup in .NET dictionaries (one
/// per direction) that return a new list, at 10,000 and 1,000,000 pairs. Each source id has one
/// classified id and each classified id two source ids at every size, so that both directions
/// answer sets of the same small size and the ratio shows the cost of the crossing and the lookup.
/// </summary>
[MemoryDiagnoser]
[GroupBenchmarksBy(BenchmarkLogicalGroupRule.ByCategory)]
[CategoriesColumn]
public class LookupBenchmarks
{
    private const string Id = "lookup";
    private const int KeyCount = 1024;

    private LevelFiles? m_files;
    private readonly Classification m_classification = new();
    private Dictionary<string, HashSet<string>> m_forward = new();
    private readonly Dictionary<string, HashSet<string>> m_inverse = new();
    private readonly string[] m_sourceKeys = new string[KeyCount];
    private readonly string[] m_classifiedKeys = new string[KeyCount];
    private int m_next;

    [Params(10_000, 1_000_000)]
    public int Pairs { get; set; }

    private static string ClassifiedOf(int source) => "C" + (source / 2).ToString("D7");

    [GlobalSetup]
    public void Setup()
    {
        m_files = new LevelFiles(Id, Pairs, ClassifiedOf);
        m_forward = XmlLinqLoader.Load(m_files.FilePath);
        foreach (KeyValuePair<string, HashSet<string>> entry in m_forward)
        {
            foreach (string classified in entry.Value)
            {
                if (!m_inverse.TryGetValue(classified, out HashSet<string>? sources))
                {
                    m_inverse[classified] = sources = new HashSet<string>();
                }
                sources.Add(entry.Key);
            }
        }
        // Spread over the whole classification, so that neither side answers from a warm corner.
        for (int i = 0; i < KeyCount; ++i)
        {
            int source = (int)((long)i * 7919 % Pairs);
            m_sourceKeys[i] = LevelFiles.SourceId(source);
            m_classifiedKeys[i] = ClassifiedOf(source);
        }
        // Registered: the first query loaded it; every query measured is answered from the cache.
        m_classification.getClassifiedIds(Id, m_sourceKeys[0]);
    }

    [GlobalCleanup]
    public void Cleanup() => m_files?.Dispose();

    private int Next() => m_next++ & (KeyCount - 1);

    [Benchmark(Baseline = true)]
    [BenchmarkCategory("classified ids")]
    public List<string> DictionaryClassifiedIds() => XmlLinqLoader.Lookup(m_forward, m_sourceKeys[Next()]);

    [Benchmark]
    [BenchmarkCategory("classified ids")]
    public IList<string> GetClassifiedIds() => m_classification.getClassifiedIds(Id, m_sourceKeys[Next()]);

    [Benchmark(Baseline = true)]
    [BenchmarkCategory("source ids")]
    public List<string> DictionarySourceIds() => XmlLinqLoader.Lookup(m_inverse, m_classifiedKeys[Next()]);

    [Benchmark]
    [BenchmarkCategory("source ids")]
    public IList<string> GetSourceIds() => m_classification.getSourceIds(Id, m_classifiedKeys[Next()]);
}
