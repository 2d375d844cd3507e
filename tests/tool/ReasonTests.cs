using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading.Tasks;
using Xunit;

namespace zet.tool.tests;

// A failed save says why in the system's words, with the file; an edit waits for another editor
// with --wait.
public sealed class ReasonTests
{
    private static readonly string s_library =
        Environment.GetEnvironmentVariable("ZET_TOOL_FAULTS") is { Length: > 0 } path
            ? path
            : Path.Combine(ToolProcess.RepositoryRoot, "build", "plain", "libzet_tool_faults.so");

    // Every call of one kind below the level folders fails with one error (the injection library).
    private static ToolRun Failing(LevelDirectories levels, string call, int error, params string[] arguments) =>
        ToolProcess.Run(arguments.Concat(levels.Options), new Dictionary<string, string?>
        {
            ["LD_PRELOAD"] = s_library,
            ["ZET_FAULT_ROOT"] = levels.Root,
            ["ZET_FAULT_CALL"] = call,
            ["ZET_FAULT_ERRNO"] = error.ToString(),
            ["ZET_FAULT_AT"] = "1",
            ["ZET_FAULT_TIMES"] = "1000000",
        });

    // A full disk, and a file whose replacement the system refuses (busy, as a file mounted over;
    // read-only, as on a read-only mount), each in the system's words, with exit 4 and the file
    // unchanged.
    [Theory]
    [InlineData("write", 28, "No space left on device")]
    [InlineData("rename", 16, "Device or resource busy")]
    [InlineData("rename", 30, "Read-only file system")]
    [InlineData("fsync", 5, "Input/output error")]
    public void AFailedSaveSaysWhyInTheSystemsWords(string call, int error, string text)
    {
        Assert.True(File.Exists(s_library), $"the fault injection library is not built: {s_library} (see scripts/build-tool)");
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string user = levels.File("user", "Doors");
        byte[] before = File.ReadAllBytes(user);
        ToolRun run = Failing(levels, call, error, "add", "Doors", "D-400", "Glazed", "--level", "user");
        Assert.True(run.ExitCode == 4, run.ToString());
        Assert.Equal($"zet-classification: could not save the user level of 'Doors': {text} ({user})", Assert.Single(run.ErrorLines));
        Assert.Equal(before, File.ReadAllBytes(user));
    }

    // A real read-only folder: made so by its mode, or with privilege (which ignores modes) by a
    // read-only mount, where the lock cannot even open the file for writing.
    [Fact]
    [System.Runtime.Versioning.UnsupportedOSPlatform("windows")]
    public void AReadOnlyFolderSaysWhyInTheSystemsWords()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string folder = levels.Folder("project");
        string project = levels.File("project", "Doors");
        byte[] before = File.ReadAllBytes(project);
        bool privileged = Environment.UserName == "root";
        bool mounted = false;
        try
        {
            if (privileged)
            {
                mounted = Run("mount", "--bind", folder, folder);
                if (!mounted || !Run("mount", "-o", "remount,bind,ro", folder))
                {
                    // No read-only folder can be made here: the injected EROFS above stands in.
                    return;
                }
            }
            else
            {
                File.SetUnixFileMode(folder, UnixFileMode.UserRead | UnixFileMode.UserExecute);
            }
            ToolRun run = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "project");
            Assert.True(run.ExitCode == 4, run.ToString());
            string line = Assert.Single(run.ErrorLines);
            Assert.EndsWith(privileged ? $"'Doors': Read-only file system ({project})" : $"'Doors': Permission denied ({project})", line);
        }
        finally
        {
            if (mounted)
            {
                Run("umount", folder);
            }
            File.SetUnixFileMode(folder, UnixFileMode.UserRead | UnixFileMode.UserWrite | UnixFileMode.UserExecute);
        }
        Assert.Equal(before, File.ReadAllBytes(project));
    }

    private static bool Run(string program, params string[] arguments)
    {
        var start = new ProcessStartInfo(program) { UseShellExecute = false, RedirectStandardError = true };
        foreach (string argument in arguments)
        {
            start.ArgumentList.Add(argument);
        }
        using Process process = Process.Start(start)!;
        process.WaitForExit();
        return process.ExitCode == 0;
    }

    // Another process's edit holds the level: --wait waits for its end and then edits; without it,
    // or when the wait is too short, the run is refused (exit 3) and says how long it waited.
    [Fact]
    public async Task AnEditWaitsForAnotherProcesssEditWithWait()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        using Process editor = levels.HoldingEditor("Doors", "user");
        Task<ToolRun> waiting;
        var watch = Stopwatch.StartNew();
        try
        {
            Assert.Equal("locked", await editor.StandardOutput.ReadLineAsync());
            ToolRun shortWait = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user", "--wait", "0.2");
            Assert.True(shortWait.ExitCode == 3, shortWait.ToString());
            Assert.Contains("locked by another editor", Assert.Single(shortWait.ErrorLines));
            Assert.Contains("(waited 0.2 s)", shortWait.Stderr);
            ToolRun bad = levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user", "--wait", "-1");
            Assert.True(bad.ExitCode == 2, bad.ToString());

            watch.Restart();
            waiting = Task.Run(() => levels.Tool("add", "Doors", "D-400", "Glazed", "--level", "user", "--wait", "120"));
            // Ended a moment later: a run that did not wait would have been refused meanwhile.
            await Task.Delay(1000);
            Assert.False(waiting.IsCompleted, "the edit did not wait");
        }
        finally
        {
            levels.ReleaseEditor(editor);
        }
        ToolRun waited = await waiting;
        Assert.True(waited.ExitCode == 0, waited.ToString());
        Assert.True(watch.Elapsed >= TimeSpan.FromSeconds(1));
        Assert.Equal(["Acoustic", "Glazed"], levels.Tool("classified", "Doors", "D-400").Lines);
    }
}
