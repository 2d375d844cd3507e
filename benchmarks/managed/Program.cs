using System;
using System.Linq;
using BenchmarkDotNet.Running;

namespace zet.bridge.benchmarks;

public static class Program
{
    // Without arguments every benchmark runs, with no menu to answer; arguments go to
    // BenchmarkDotNet (--filter, --list...), except --side-by-side [PAIRS...], which measures the
    // lookups' ratios in alternating rounds (at 10,000 pairs unless sizes are given).
    public static void Main(string[] args)
    {
        if (args.Length > 0 && args[0] == "--side-by-side")
        {
            int[] sizes = args.Skip(1).Select(int.Parse).ToArray();
            SideBySide.Run(sizes.Length > 0 ? sizes : [10_000]);
            return;
        }
        BenchmarkSwitcher.FromAssembly(typeof(Program).Assembly).Run(args.Length > 0 ? args : ["--filter", "*"]);
    }
}
