using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using Xunit;

namespace zet.tool.tests;

// Without --project and $ZET_PROJECT_DIR the project folder is found as git finds its repository:
// the nearest folder from the current one upwards that holds a Classification folder, looking no
// higher than the home folder and the root of the current file system.
public sealed class ProjectFolderTests : IDisposable
{
    private readonly LevelDirectories m_levels = LevelDirectories.FromExamples();

    public ProjectFolderTests()
    {
        Directory.CreateDirectory(Sub);
        Directory.CreateDirectory(Path.Combine(Project, "Classification"));
        File.Copy(m_levels.File("project", "Doors"), ProjectFile);
    }

    public void Dispose() => m_levels.Dispose();

    private string Project => Path.Combine(m_levels.Root, "proj");
    private string ProjectFile => Path.Combine(Project, "Classification", "Doors.xml");
    private string Sub => Path.Combine(Project, "src", "sub");

    private string FoundNote => $"zet-classification: the project folder is {Project}, the nearest above the current folder that holds a Classification folder";

    // The project level says FireRated for D-100, the system level Interior.
    private ToolRun Run(string home, string directory, IReadOnlyList<string> arguments, string? projectVariable = null) =>
        ToolProcess.Run(["--system", m_levels.System, "--user", m_levels.User, .. arguments],
            new Dictionary<string, string?> { ["HOME"] = home, ["ZET_PROJECT_DIR"] = projectVariable }, directory);

    [Fact]
    public void FromASubfolderTheProjectsOwnFilesAreReadAndEditedAndShowOriginSaysWhichFolder()
    {
        ToolRun query = Run(m_levels.Root, Sub, ["classified", "Doors", "D-100", "--show-origin"]);
        Assert.True(query.ExitCode == 0, query.ToString());
        Assert.Equal([$"project\t{ProjectFile}\tFireRated"], query.Lines);
        Assert.Equal([FoundNote], query.ErrorLines);
        // Without --show-origin nothing is said.
        Assert.Empty(Run(m_levels.Root, Sub, ["classified", "Doors", "D-100"]).Stderr);

        ToolRun edit = Run(m_levels.Root, Sub, ["set", "Doors", "D-9", "Glazed", "--level", "project"]);
        Assert.True(edit.ExitCode == 0, edit.ToString());
        Assert.Contains("D-9", File.ReadAllText(ProjectFile));
        Assert.False(Directory.Exists(Path.Combine(Sub, "Classification")));
        Assert.False(Directory.Exists(Path.Combine(Project, "src", "Classification")));
    }

    [Fact]
    public void TheOptionAndTheEnvironmentStillWin()
    {
        ToolRun option = Run(m_levels.Root, Sub, ["classified", "Doors", "D-100", "--project", Sub, "--show-origin"]);
        Assert.True(option.ExitCode == 0, option.ToString());
        Assert.Equal([$"system\t{m_levels.File("system", "Doors")}\tInterior"], option.Lines);
        Assert.Empty(option.Stderr);

        ToolRun variable = Run(m_levels.Root, Sub, ["classified", "Doors", "D-100", "--show-origin"], projectVariable: Sub);
        Assert.True(variable.ExitCode == 0, variable.ToString());
        Assert.Equal([$"system\t{m_levels.File("system", "Doors")}\tInterior"], variable.Lines);
        Assert.Empty(variable.Stderr);
    }

    // The home folder is the last one looked at: with home between the current folder and the
    // project, the project is not found, and the current folder is the project folder.
    [Theory]
    [InlineData("src", false)]
    [InlineData("src/sub", false)]
    [InlineData("", true)]
    public void TheWalkLooksNoHigherThanTheHomeFolder(string home, bool found)
    {
        ToolRun run = Run(Path.Combine(Project, home), Sub, ["classified", "Doors", "D-100", "--show-origin"]);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal([found ? $"project\t{ProjectFile}\tFireRated" : $"system\t{m_levels.File("system", "Doors")}\tInterior"], run.Lines);
        Assert.Equal(found ? [FoundNote] : [], run.ErrorLines);
        ToolRun edit = Run(Path.Combine(Project, home), Sub, ["set", "Doors", "D-9", "Glazed", "--level", "project"]);
        Assert.True(edit.ExitCode == 0, edit.ToString());
        Assert.Equal(!found, File.Exists(Path.Combine(Sub, "Classification", "Doors.xml")));
    }

    // A folder that another file system is mounted on ends the walk there: a mount of its own, in a
    // mount namespace of the test's own. Where no such namespace can be had, the test has nothing to show.
    [Fact]
    public void TheWalkLooksNoHigherThanTheRootOfTheCurrentFileSystem()
    {
        if (!Succeeds("unshare", "--map-root-user", "--mount", "true"))
        {
            return;
        }
        string mount = Path.Combine(Project, "mnt");
        Directory.CreateDirectory(Path.Combine(mount, "sub"));
        // Without the mount, the walk from the same folder finds the project.
        Assert.Equal([$"project\t{ProjectFile}\tFireRated"],
            Run(m_levels.Root, Path.Combine(mount, "sub"), ["classified", "Doors", "D-100", "--show-origin"]).Lines);

        var start = new ProcessStartInfo("unshare");
        foreach (string argument in new[]
                 {
                     "--map-root-user", "--mount", "bash", "-c",
                     "mount -t tmpfs tmpfs \"$1\" && mkdir -p \"$1/sub\" && cd \"$1/sub\" && shift && exec \"$@\"", "bash",
                     mount, ToolProcess.ToolPath, "--system", m_levels.System, "--user", m_levels.User,
                     "classified", "Doors", "D-100", "--show-origin",
                 })
        {
            start.ArgumentList.Add(argument);
        }
        start.Environment["HOME"] = m_levels.Root;
        start.Environment.Remove("ZET_PROJECT_DIR");
        ToolRun run = ToolProcess.Run(start);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal([$"system\t{m_levels.File("system", "Doors")}\tInterior"], run.Lines);
        Assert.Empty(run.Stderr);
    }

    private static bool Succeeds(string program, params string[] arguments)
    {
        var start = new ProcessStartInfo(program);
        foreach (string argument in arguments)
        {
            start.ArgumentList.Add(argument);
        }
        try
        {
            return ToolProcess.Run(start).ExitCode == 0;
        }
        catch (System.ComponentModel.Win32Exception)
        {
            return false;
        }
    }
}
