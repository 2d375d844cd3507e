using System;
using System.Collections.Generic;
using zet.bridge.cache;

namespace zet.tool;

// The names the tool gives the levels on its command line and in its output.
internal static class LevelNames
{
    public const string System = "system";
    public const string User = "user";
    public const string Project = "project";

    // Highest precedence first: the order in which a level decides.
    public static readonly IReadOnlyList<Level> HighToLow = [Level.iProject, Level.iUser, Level.iSys];

    public static string Name(Level level) => level switch
    {
        Level.iSys => System,
        Level.iUser => User,
        Level.iProject => Project,
        _ => throw new ArgumentOutOfRangeException(nameof(level), level, "not a level"),
    };

    public static Level Parse(string name) => name switch
    {
        System => Level.iSys,
        User => Level.iUser,
        Project => Level.iProject,
        _ => throw new ToolError(ExitCode.BadInput,
            $"'{name}' is not a level; use {User} or {Project} ({System} needs --allow-system)"),
    };
}
