namespace zet.bridge.diagnostics;

/// <summary>The kind of an assertion record.</summary>
public enum AssertionType : int
{
    /// <summary>A violated precondition; every check of this library reports this kind.</summary>
    Assert = 0,

    /// <summary>A warning.</summary>
    Warning = 1,

    /// <summary>An information.</summary>
    Info = 2,
}

/// <summary>One violated check, as the assertion sink received it.</summary>
/// <param name="Type">The kind of the record.</param>
/// <param name="Message">What is wrong.</param>
/// <param name="Function">The qualified name of the function that made the check.</param>
/// <param name="FileName">The path of the source file that holds the check, as its build knew it.</param>
/// <param name="LineNo">The line of the check in that file.</param>
public sealed record AssertionRecord(AssertionType Type, string Message, string Function, string FileName, int LineNo);
