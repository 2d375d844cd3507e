using System;

namespace zet.tool;

internal static class Program
{
    private static int Main(string[] args) => Tool.Run(args, Console.Out, Console.Error);
}
