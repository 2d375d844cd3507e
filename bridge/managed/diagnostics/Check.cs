using System.Runtime.CompilerServices;

namespace zet.bridge.diagnostics;

/// <summary>The managed checks' way to the native assertion sink.</summary>
internal static class Check
{
    /// <summary>
    /// Hands one record for a violated check to the sink, when it is enabled; the file and line are
    /// those of the check itself. Never throws: a report does not change what the operation does.
    /// </summary>
    internal static void Report(string message, string function, [CallerFilePath] string fileName = "",
                                [CallerLineNumber] int lineNo = 0)
    {
        if (!Assertions.IsEnabled)
        {
            return;
        }
        Boundary.AssertAdd((int)AssertionType.Assert, message, function, fileName, lineNo);
    }
}
