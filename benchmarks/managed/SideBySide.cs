using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Globalization;
using System.Linq;

namespace zet.bridge.benchmarks;

/// <summary>
/// The lookups of <see cref="LookupBenchmarks"/> as ratios measured side by side, as the native
/// benchmarks measure theirs: each round times a batch of calls of our side and of the
/// dictionary's, the side that goes first alternating from round to round, so that drift of the
/// machine falls on both; reported are the median time per call of each side, the median of the
/// rounds' ratios with their lowest, quartiles and highest, and the bytes each side allocates per
/// call.
/// Run pinned: <c>taskset -c 2 dotnet run -c Release -- --side-by-side</c>.
/// </summary>
internal static class SideBySide
{
    private const int CallsPerRound = 2_000;
    private const int Rounds = 201;
    // Warm rounds first, long enough for tiered compilation to have made the final code of both
    // sides (it waits for a quiet moment after the last method it compiled): at least this long,
    // and then until no method was compiled for a while. Pinned to one core, the compiler's thread
    // gets that core only between batches, so the instrumented and the final tier can take many
    // seconds to come; a fixed warm-up measured half-compiled code of both sides.
    private static readonly TimeSpan s_warmup = TimeSpan.FromSeconds(3);
    private static readonly TimeSpan s_quietCompiler = TimeSpan.FromSeconds(1);
    private static readonly TimeSpan s_longestWarmup = TimeSpan.FromSeconds(30);

    public static void Run(IEnumerable<int> sizes)
    {
        Console.WriteLine($"{"lookup",-38} {"ours_ns",8} {"base_ns",8} {"ratio",6} {"lo",6} {"q1",6} {"q3",6} {"hi",6} {"ours_B",7} {"base_B",7}");
        foreach (int pairs in sizes)
        {
            var lookups = new LookupBenchmarks { Pairs = pairs };
            lookups.Setup();
            try
            {
                Report($"getClassifiedIds / Dictionary at {pairs}", () => lookups.GetClassifiedIds(),
                       () => lookups.DictionaryClassifiedIds());
                Report($"getSourceIds / Dictionary at {pairs}", () => lookups.GetSourceIds(),
                       () => lookups.DictionarySourceIds());
            }
            finally
            {
                lookups.Cleanup();
            }
        }
    }

    private static void Report(string name, Func<object> ours, Func<object> baseline)
    {
        var oursTimes = new List<double>();
        var baseTimes = new List<double>();
        double oursBytes = 0;
        double baseBytes = 0;
        long warmStart = Stopwatch.GetTimestamp();
        long lastCompiled = warmStart;
        long compiled = System.Runtime.JitInfo.GetCompiledMethodCount();
        bool warm = false;
        for (int round = 0; oursTimes.Count < Rounds; ++round)
        {
            if (!warm)
            {
                long now = Stopwatch.GetTimestamp();
                long count = System.Runtime.JitInfo.GetCompiledMethodCount();
                if (count != compiled)
                {
                    compiled = count;
                    lastCompiled = now;
                }
                warm = Stopwatch.GetElapsedTime(warmStart, now) >= s_longestWarmup ||
                       (Stopwatch.GetElapsedTime(warmStart, now) >= s_warmup &&
                        Stopwatch.GetElapsedTime(lastCompiled, now) >= s_quietCompiler);
            }
            bool measured = warm;
            (double Nanoseconds, double Bytes) oursRound;
            (double Nanoseconds, double Bytes) baseRound;
            if (round % 2 == 0)
            {
                oursRound = Batch(ours);
                baseRound = Batch(baseline);
            }
            else
            {
                baseRound = Batch(baseline);
                oursRound = Batch(ours);
            }
            if (measured)
            {
                oursTimes.Add(oursRound.Nanoseconds);
                baseTimes.Add(baseRound.Nanoseconds);
                oursBytes = oursRound.Bytes;
                baseBytes = baseRound.Bytes;
            }
        }
        List<double> ratios = oursTimes.Zip(baseTimes, (o, b) => o / b).ToList();
        Console.WriteLine(string.Create(CultureInfo.InvariantCulture,
            $"{name,-38} {Median(oursTimes),8:F1} {Median(baseTimes),8:F1} {Median(ratios),6:F2} {ratios.Min(),6:F2} {Quantile(ratios, 0.25),6:F2} {Quantile(ratios, 0.75),6:F2} {ratios.Max(),6:F2} {oursBytes,7:F0} {baseBytes,7:F0}"));
    }

    // The nanoseconds and the bytes allocated per call, over one batch of calls.
    private static (double Nanoseconds, double Bytes) Batch(Func<object> call)
    {
        long bytes = GC.GetAllocatedBytesForCurrentThread();
        long start = Stopwatch.GetTimestamp();
        for (int i = 0; i < CallsPerRound; ++i)
        {
            GC.KeepAlive(call());
        }
        long ticks = Stopwatch.GetTimestamp() - start;
        long allocated = GC.GetAllocatedBytesForCurrentThread() - bytes;
        return (ticks * 1e9 / Stopwatch.Frequency / CallsPerRound, (double)allocated / CallsPerRound);
    }

    private static double Median(List<double> values) => Quantile(values, 0.5);

    // The value below which this fraction of the values lie, between the two nearest ones.
    private static double Quantile(List<double> values, double fraction)
    {
        List<double> sorted = values.OrderBy(value => value).ToList();
        double at = fraction * (sorted.Count - 1);
        int below = (int)Math.Floor(at);
        int above = Math.Min(below + 1, sorted.Count - 1);
        return sorted[below] + (sorted[above] - sorted[below]) * (at - below);
    }
}
