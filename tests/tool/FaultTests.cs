using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using Xunit;
using Xunit.Abstractions;

namespace zet.tool.tests;

// The tool's exit code against what the files hold, while the file system fails. The runs preload
// tests/tool/native/FaultInjection.c, which makes the k-th file-system call on the test's folder
// fail (and the next ones, for a failure that lasts); a command is run once for every k its run makes calls, each time on a fresh copy of
// examples/. Whatever failed, a run must say what happened: 0 only when the files hold the change
// (or the answer is right), and otherwise leave the files as they were and name a failure that is
// true: a read error with the system's reason, or a failed save. Never a damaged file, a missing
// classification or folder, or another editor that was not there.
public sealed class FaultTests(ITestOutputHelper output)
{
    private static readonly string s_library =
        Environment.GetEnvironmentVariable("ZET_TOOL_FAULTS") is { Length: > 0 } path
            ? path
            : Path.Combine(ToolProcess.RepositoryRoot, "build", "plain", "libzet_tool_faults.so");

    private static readonly string[] s_untrue =
        ["not a classification document", "does not exist", "locked by another editor", "no classification", "the library failed"];

    private static readonly string[] s_systemReasons = ["Input/output error", "No space left on device"];

    // One command: its arguments on a fresh copy, and what its run did to the files, judged: null
    // when the exit code tells the truth.
    public sealed record Case(string Name, Func<LevelDirectories, string[]> Arguments, Func<LevelDirectories, ToolRun, Snapshot, string?> Truth)
    {
        public override string ToString() => Name;
    }

    // The files a command may change, as they were before it ran.
    public sealed record Snapshot(Dictionary<string, byte[]> Files)
    {
        public static Snapshot Of(LevelDirectories levels) => new(Directory.GetFiles(levels.Root, "*", SearchOption.AllDirectories)
            .ToDictionary(file => file, File.ReadAllBytes));

        public bool Unchanged(LevelDirectories levels) =>
            Files.All(entry => File.Exists(entry.Key) && File.ReadAllBytes(entry.Key).SequenceEqual(entry.Value));
    }

    private static string Inputs(LevelDirectories levels) => Path.Combine(levels.Root, "inputs");

    private static string? EditTruth(LevelDirectories levels, ToolRun run, Snapshot before, Func<bool> done)
    {
        if (run.ExitCode == 0)
        {
            // Said when the first save failed and the second, as the edit ended, landed.
            if (run.Stderr.Length != 0 && !run.Stderr.Contains("failed at first; written again as the edit ended, it holds the change"))
            {
                return "exit 0 with an error";
            }
            return done() ? null : "exit 0, but the change is not in the file";
        }
        if (done())
        {
            return $"exit {run.ExitCode}, but the change is in the file";
        }
        return before.Unchanged(levels) ? FailureTruth(run) : $"exit {run.ExitCode}, and a file changed";
    }

    private static string? FailureTruth(ToolRun run)
    {
        if (run.ExitCode is not (2 or 4))
        {
            return $"exit {run.ExitCode}";
        }
        if (s_untrue.FirstOrDefault(run.Stderr.Contains) is string untrue)
        {
            return $"says \"{untrue}\"";
        }
        return run.ExitCode == 2 && !s_systemReasons.Any(run.Stderr.Contains) ? "a read error without the system's reason" : null;
    }

    private static string[] Pairs(LevelDirectories levels, string level) =>
        levels.Tool("export", "Doors", "--level", level).Lines.Select(line => line.TrimEnd('\r')).ToArray();

    private static readonly Case[] s_cases =
    [
        new Case("add", _ => ["add", "Doors", "D-200", "Glazed", "--level", "project"],
            (levels, run, before) => EditTruth(levels, run, before, () => Pairs(levels, "project").Contains("D-200,Glazed"))),
        new Case("add at a level without a file, which gets one", levels =>
            {
                File.Delete(levels.File("user", "Doors"));
                return ["add", "Doors", "D-600", "Glazed", "--level", "user"];
            },
            (levels, run, before) => EditTruth(levels, run, before,
                () => File.Exists(levels.File("user", "Doors")) && Pairs(levels, "user").Contains("D-600,Glazed"))),
        new Case("import", levels =>
            {
                Directory.CreateDirectory(Inputs(levels));
                File.WriteAllText(Path.Combine(Inputs(levels), "pairs.csv"), "sourceId,classifiedId\nN-1,One\nN-2,Two\n");
                return ["import", "Doors", Path.Combine(Inputs(levels), "pairs.csv"), "--level", "user"];
            },
            (levels, run, before) => EditTruth(levels, run, before,
                () => Pairs(levels, "user").SequenceEqual(["sourceId,classifiedId", "N-1,One", "N-2,Two"]))),
        new Case("create", _ => ["create", "Windows", "--level", "user", "--source-definition", "WindowCatalogue"],
            (levels, run, before) => EditTruth(levels, run, before,
                () => levels.Tool("show", "Windows").Lines.Contains("sourceDefinition\tWindowCatalogue"))),
        new Case("a query", _ => ["classified", "Doors", "D-100"],
            (_, run, _) => run.ExitCode == 0
                ? run.Stdout == "FireRated\n" ? null : $"exit 0 with the answer {run.Stdout}"
                : FailureTruth(run)),
        new Case("merge-file", levels =>
            {
                string folder = Inputs(levels);
                Directory.CreateDirectory(folder);
                string common = levels.File("project", "Doors");
                File.Copy(common, Path.Combine(folder, "base"));
                File.Copy(common, Path.Combine(folder, "ours"));
                File.WriteAllText(Path.Combine(folder, "theirs"),
                    File.ReadAllText(common).Replace("<classified id=\"FireRated\"/>", "<classified id=\"Steel\"/>"));
                return ["merge-file", Path.Combine(folder, "base"), Path.Combine(folder, "ours"), Path.Combine(folder, "theirs")];
            },
            (levels, run, before) => EditTruth(levels, run, before,
                () => File.ReadAllText(Path.Combine(Inputs(levels), "ours")).Contains("Steel"))),
    ];

    // Each command with one failed call, and with four in a row (a save and the write at the end
    // of the edit both failing, a read and its second try).
    public static TheoryData<Case, int> Cases()
    {
        var cases = new TheoryData<Case, int>();
        foreach (Case command in s_cases)
        {
            cases.Add(command, 1);
            cases.Add(command, 4);
        }
        return cases;
    }

    private static ToolRun Run(LevelDirectories levels, string[] arguments, string root, long failAt, long times, string report) =>
        ToolProcess.Run(arguments.Concat(levels.Options), new Dictionary<string, string?>
        {
            ["LD_PRELOAD"] = s_library,
            ["ZET_FAULT_ROOT"] = root,
            ["ZET_FAULT_AT"] = failAt.ToString(),
            ["ZET_FAULT_TIMES"] = times.ToString(),
            ["ZET_FAULT_REPORT"] = report,
            // The temporary copies of merge-file are made inside, where calls fail too.
            ["TMPDIR"] = Path.Combine(levels.Root, "tmp"),
        });

    private static LevelDirectories Fresh()
    {
        LevelDirectories levels = LevelDirectories.FromExamples();
        Directory.CreateDirectory(Path.Combine(levels.Root, "tmp"));
        return levels;
    }

    [Theory]
    [MemberData(nameof(Cases))]
    public void EveryCallThatFailsLeavesAnExitCodeThatTellsTheTruth(Case command, int times)
    {
        Assert.True(File.Exists(s_library), $"the fault injection library is not built: {s_library} (see scripts/build-tool)");
        string report = Path.Combine(Path.GetTempPath(), $"zet-faults-{Guid.NewGuid():N}");
        try
        {
            long calls;
            using (LevelDirectories levels = Fresh())
            {
                string[] arguments = command.Arguments(levels);
                var before = Snapshot.Of(levels);
                ToolRun clean = Run(levels, arguments, levels.Root, 0, 0, report);
                Assert.True(clean.ExitCode == 0 && clean.Stderr.Length == 0, clean.ToString());
                Assert.Null(command.Truth(levels, clean, before));
                calls = long.Parse(File.ReadAllLines(report)[0]);
            }
            Assert.True(calls > 10, $"only {calls} calls were counted: the injection does not reach the tool");
            var untrue = new List<string>();
            var exits = new SortedDictionary<int, int>();
            for (long failAt = 1; failAt <= calls; ++failAt)
            {
                using LevelDirectories levels = Fresh();
                string[] arguments = command.Arguments(levels);
                var before = Snapshot.Of(levels);
                ToolRun run = Run(levels, arguments, levels.Root, failAt, times, report);
                exits[run.ExitCode] = exits.GetValueOrDefault(run.ExitCode) + 1;
                if (command.Truth(levels, run, before) is string verdict)
                {
                    string failed = File.ReadAllLines(report).ElementAtOrDefault(1) ?? "";
                    untrue.Add($"call {failAt} ({failed.Replace(levels.Root, "")}): {verdict}; {run.Stderr.Trim()}");
                }
            }
            output.WriteLine($"{command.Name}: {calls} runs, each with {times} failed call(s) in a row; exit codes " +
                             string.Join(", ", exits.Select(exit => $"{exit.Key}: {exit.Value}")) +
                             $"; {calls - untrue.Count} of {calls} true");
            Assert.True(untrue.Count == 0, string.Join("\n", untrue));
        }
        finally
        {
            File.Delete(report);
        }
    }

    // A folder whose every call fails, for as long as the run lasts: the read error is reported
    // as one, with the system's reason, naming the file.
    [Fact]
    public void AFileThatCannotBeReadAtAllIsAReadErrorWithTheSystemsReason()
    {
        Assert.True(File.Exists(s_library), $"the fault injection library is not built: {s_library} (see scripts/build-tool)");
        using LevelDirectories levels = Fresh();
        string report = Path.Combine(levels.Root, "report");
        var before = Snapshot.Of(levels);
        string file = levels.File("project", "Doors");
        foreach (string[] command in new[] { ["classified", "Doors", "D-100"], new[] { "add", "Doors", "D-1", "X", "--level", "user" } })
        {
            ToolRun run = Run(levels, command, levels.Folder("project"), 1, long.MaxValue / 2, report);
            Assert.True(run.ExitCode == 2, run.ToString());
            Assert.Equal($"zet-classification: cannot read {file} (the project level of 'Doors'): Input/output error", run.Stderr.Trim());
        }
        Assert.True(before.Unchanged(levels));
    }
}
