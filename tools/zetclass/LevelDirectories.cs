namespace zet.tool;

// The level directories given on the command line. A level without an option keeps the
// library's default: its environment variable, else its standard place.
internal sealed record LevelDirectories(string? System, string? User, string? Project)
{
    // Project is the folder found above the current one, not named on the command line.
    public bool ProjectFound { get; init; }

    // A directory named on the command line must exist: a typo would otherwise read nothing, or
    // make an edit create a folder tree in the wrong place.
    public void Check()
    {
        CheckOne(System, "--system", "system");
        CheckOne(User, "--user", "user");
        if (!ProjectFound)
        {
            CheckOne(Project, "--project", "project");
        }
    }

    private static void CheckOne(string? directory, string option, string level)
    {
        if (directory is null)
        {
            return;
        }
        if (directory.Length == 0)
        {
            throw new ToolError(ExitCode.BadInput, $"{option} needs a directory, not an empty text");
        }
        switch (Files.Kind(directory, out string reason))
        {
        case FileKind.Folder:
            return;
        case FileKind.Missing:
            throw new ToolError(ExitCode.BadInput,
                $"the {level} directory {directory} given by {option} does not exist; create it or correct the path");
        case FileKind.Failed:
            throw new ToolError(ExitCode.BadInput, $"cannot read the {level} directory {directory} given by {option}: {reason}");
        default:
            throw new ToolError(ExitCode.BadInput, $"the {level} directory {directory} given by {option} is not a folder");
        }
    }
}
