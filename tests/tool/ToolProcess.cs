using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using Xunit;

namespace zet.tool.tests;

// One run of the program: its exit code and what it printed.
public sealed record ToolRun(int ExitCode, string Stdout, string Stderr)
{
    public string[] Lines => Stdout.Split('\n', StringSplitOptions.RemoveEmptyEntries);

    public string[] ErrorLines => Stderr.Split('\n', StringSplitOptions.RemoveEmptyEntries);

    public override string ToString() => $"exit {ExitCode}\n--- stdout\n{Stdout}--- stderr\n{Stderr}";
}

public static class ToolProcess
{
    private static readonly TimeSpan s_timeout = TimeSpan.FromSeconds(60);

    public static string RepositoryRoot { get; } = FindRepositoryRoot();

    // $ZET_TOOL, else the program as scripts/test builds it.
    public static string ToolPath { get; } =
        Environment.GetEnvironmentVariable("ZET_TOOL") is { Length: > 0 } path
            ? path
            : Path.Combine(RepositoryRoot, "build", "tool", "zet-classification");

    // The level variables of the caller's environment are removed, so that only the folders a
    // test names are used; `environment` adds or removes (null) variables.
    public static ToolRun Run(IEnumerable<string> arguments, IReadOnlyDictionary<string, string?>? environment = null,
                              string? workingDirectory = null, string? input = null)
    {
        Assert.True(File.Exists(ToolPath), $"the program is not built: {ToolPath} (run scripts/test, or set ZET_TOOL)");
        var start = new ProcessStartInfo(ToolPath) { WorkingDirectory = workingDirectory ?? Path.GetTempPath() };
        foreach (string argument in arguments)
        {
            start.ArgumentList.Add(argument);
        }
        foreach (string name in new[] { "ZET_SYSTEM_DIR", "ZET_USER_DIRS", "ZET_PROJECT_DIR", "ZET_ASSERT" })
        {
            start.Environment.Remove(name);
        }
        foreach ((string name, string? value) in environment ?? new Dictionary<string, string?>())
        {
            start.Environment[name] = value;
        }
        return Run(start, input);
    }

    // Any program, its output read whole; `input` is written to its standard input, which is then closed.
    public static ToolRun Run(ProcessStartInfo start, string? input = null)
    {
        start.RedirectStandardOutput = true;
        start.RedirectStandardError = true;
        start.RedirectStandardInput = true;
        start.UseShellExecute = false;
        using Process process = Process.Start(start)!;
        if (input is not null)
        {
            process.StandardInput.Write(input);
        }
        process.StandardInput.Close();
        var stdout = process.StandardOutput.ReadToEndAsync();
        var stderr = process.StandardError.ReadToEndAsync();
        if (!process.WaitForExit(s_timeout))
        {
            process.Kill(entireProcessTree: true);
            Assert.Fail($"{start.FileName} {string.Join(' ', start.ArgumentList)} did not end within {s_timeout}");
        }
        process.WaitForExit();
        return new ToolRun(process.ExitCode, stdout.Result, stderr.Result);
    }

    private static string FindRepositoryRoot()
    {
        for (var directory = new DirectoryInfo(AppContext.BaseDirectory); directory is not null; directory = directory.Parent)
        {
            if (File.Exists(Path.Combine(directory.FullName, "CMakeLists.txt"))
                && Directory.Exists(Path.Combine(directory.FullName, "tools")))
            {
                return directory.FullName;
            }
        }
        throw new InvalidOperationException($"no repository above {AppContext.BaseDirectory}");
    }
}

// Three level directories in a temporary folder, removed afterwards. `Tool` runs the program on
// them; `FromExamples` starts from a copy of examples/.
public sealed class LevelDirectories : IDisposable
{
    public LevelDirectories()
    {
        Root = Directory.CreateTempSubdirectory("zet-tool-").FullName;
        Directory.CreateDirectory(System);
        Directory.CreateDirectory(User);
        Directory.CreateDirectory(Project);
    }

    public string Root { get; }
    public string System => Path.Combine(Root, "system");
    public string User => Path.Combine(Root, "user");
    public string Project => Path.Combine(Root, "project");

    public static LevelDirectories FromExamples()
    {
        var levels = new LevelDirectories();
        CopyTree(Path.Combine(ToolProcess.RepositoryRoot, "examples"), levels.Root);
        return levels;
    }

    public string Folder(string level) => level switch
    {
        "system" => Path.Combine(System, "Resources", "Classification"),
        "user" => Path.Combine(User, "Classification"),
        "project" => Path.Combine(Project, "Classification"),
        _ => throw new ArgumentOutOfRangeException(nameof(level), level, "not a level"),
    };

    public string File(string level, string id) => Path.Combine(Folder(level), id + ".xml");

    public string[] Options => ["--system", System, "--user", User, "--project", Project];

    public ToolRun Tool(params string[] arguments) => ToolProcess.Run(arguments.Concat(Options));

    public void Dispose()
    {
        Directory.Delete(Root, recursive: true);
    }

    // Another editor, in a process of its own (the native helper edit_session), that holds the
    // level's file of `id` once it printed "locked", until ReleaseEditor.
    public Process HoldingEditor(string id, string level)
    {
        string helper = Path.Combine(ToolProcess.RepositoryRoot, "build", "plain", "helpers", "edit_session");
        Assert.True(global::System.IO.File.Exists(helper), $"the native helpers are not built: {helper}");
        // The helper names the system directory sys.
        Directory.CreateSymbolicLink(Path.Combine(Root, "sys"), System);
        var start = new ProcessStartInfo(helper) { RedirectStandardOutput = true, UseShellExecute = false };
        foreach (string argument in new[] { "hold", Root, id, level })
        {
            start.ArgumentList.Add(argument);
        }
        return Process.Start(start)!;
    }

    public void ReleaseEditor(Process editor)
    {
        global::System.IO.File.WriteAllText(Path.Combine(Root, "release"), "");
        Assert.True(editor.WaitForExit(TimeSpan.FromSeconds(30)), "the editor did not end");
    }

    private static void CopyTree(string from, string to)
    {
        foreach (string directory in Directory.GetDirectories(from, "*", SearchOption.AllDirectories))
        {
            Directory.CreateDirectory(Path.Combine(to, Path.GetRelativePath(from, directory)));
        }
        foreach (string file in Directory.GetFiles(from, "*", SearchOption.AllDirectories))
        {
            global::System.IO.File.Copy(file, Path.Combine(to, Path.GetRelativePath(from, file)), overwrite: true);
        }
    }
}
