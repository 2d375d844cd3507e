namespace zet.tool;

// The tool's exit codes. Scripts rely on them, so each keeps its meaning for good.
internal enum ExitCode
{
    Success = 0,
    // The question had no answer: no such classification, no id mapped.
    NothingFound = 1,
    // The command line or its input was wrong: a usage error, an id that names no file, a level
    // folder that is missing, a level file that is not a classification document, an input that
    // is no regular file or is too large; or a file could not be read (with the system's reason).
    BadInput = 2,
    // Another editor, in this or another process, holds the level's file.
    Locked = 3,
    // A level's file could not be created or saved (also: another program changed it meanwhile).
    SaveFailed = 4,
}

// A failure the tool explains in one line on standard error and ends the run with.
internal sealed class ToolError : System.Exception
{
    public ToolError(ExitCode code, string message) : base(message)
    {
        Code = code;
    }

    public ExitCode Code { get; }

    // The system's reason alone ("Input/output error"), for a caller that words the message anew.
    public string? Reason { get; init; }
}
