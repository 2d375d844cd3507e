using System.Collections.Generic;
using BenchmarkDotNet.Attributes;
using zet.bridge.classification;

namespace zet.bridge.benchmarks;

/// <summary>
/// The first query of a 100,000-pair classification (loading its file included) against loading
/// the same file with System.Xml.Linq into a dictionary and answering the same query from it.
/// </summary>
[MemoryDiagnoser]
[InvocationCount(1)]
[WarmupCount(2)]
[IterationCount(15)]
public class FirstQueryBenchmarks
{
    private const string Id = "large";
    private const int Pairs = 100_000;
    private const string Key = "S054321";

    private LevelFiles? m_files;
    private readonly Classification m_classification = new();

    [GlobalSetup]
    public void Setup()
    {
        m_files = new LevelFiles(Id, Pairs, i => "C" + (i % 1000).ToString("D4"));
    }

    [GlobalCleanup]
    public void Cleanup() => m_files?.Dispose();

    // A new administrator knows no classification: the next query reads the file. Done before
    // both methods, so that both run in one job and compare.
    [IterationSetup]
    public void ForgetEverything() => AdminWrapper.vAdminRelease();

    [Benchmark(Baseline = true)]
    public List<string> XmlLinqLoadAndLookup() => XmlLinqLoader.Lookup(XmlLinqLoader.Load(m_files!.FilePath), Key);

    [Benchmark]
    public IList<string> FirstQuery() => m_classification.getClassifiedIds(Id, Key);
}
