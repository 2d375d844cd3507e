using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using Xunit;

namespace zet.tool.tests;

// What import and merge-file take as their inputs: regular files up to the limit the help states,
// never a device that never ends, a pipe that blocks, or a folder; and merge-file writes the
// target of a linked <ours>, which stays a link.
public sealed class InputTests
{
    private const long Limit = 256L * 1024 * 1024;

    // An input that is no regular file or too large, made in `folder`, and what the refusal says.
    public static TheoryData<string, string> Inputs => new()
    {
        { "/dev/zero", "is a device" },
        { "fifo", "is a pipe" },
        { "folder", "is a folder" },
        { "over-limit", "is larger than the 256 MiB an input may hold" },
    };

    private static string Make(string kind, string folder)
    {
        string path = Path.Combine(folder, kind);
        switch (kind)
        {
        case "/dev/zero":
            return kind;
        case "fifo":
            using (Process mkfifo = Process.Start("mkfifo", [path]))
            {
                mkfifo.WaitForExit();
                Assert.Equal(0, mkfifo.ExitCode);
            }
            return path;
        case "folder":
            Directory.CreateDirectory(path);
            return path;
        default:
            // Sparse: past the limit without a byte written.
            using (var file = new FileStream(path, FileMode.CreateNew))
            {
                file.SetLength(Limit + 1);
            }
            return path;
        }
    }

    [Theory]
    [MemberData(nameof(Inputs))]
    public void AnInputThatIsNoRegularFileOrTooLargeIsRefusedAtOnceAndChangesNothing(string kind, string refusal)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string input = Make(kind, levels.Root);
        string ours = Path.Combine(levels.Root, "ours.xml");
        File.Copy(levels.File("project", "Doors"), ours);
        byte[] user = File.ReadAllBytes(levels.File("user", "Doors"));
        byte[] before = File.ReadAllBytes(ours);
        string temporary = Path.Combine(levels.Root, "tmp");
        Directory.CreateDirectory(temporary);

        var started = Stopwatch.StartNew();
        ToolRun import = levels.Tool("import", "Doors", input, "--level", "user");
        Assert.True(import.ExitCode == 2, import.ToString());
        Assert.Equal($"zet-classification: {input} {refusal}" + (kind == "over-limit" ? "" : "; give a regular file"), import.Stderr.Trim());
        // Each side of a merge in turn.
        for (int side = 0; side < 3; ++side)
        {
            string[] files = [ours, ours, ours];
            files[side] = input;
            ToolRun merge = ToolProcess.Run(["merge-file", .. files], new Dictionary<string, string?> { ["TMPDIR"] = temporary });
            Assert.True(merge.ExitCode == 2, merge.ToString());
            Assert.Contains($"{input} {refusal}", merge.Stderr);
        }
        // A pipe without a writer is not waited for, nor a device read to its end.
        Assert.True(started.Elapsed < TimeSpan.FromSeconds(30), $"took {started.Elapsed}");
        Assert.Equal(user, File.ReadAllBytes(levels.File("user", "Doors")));
        Assert.Equal(before, File.ReadAllBytes(ours));
        Assert.Empty(Directory.GetFileSystemEntries(temporary));
    }

    [Fact]
    public void StandardInputIsReadUpToTheLimit()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        byte[] user = File.ReadAllBytes(levels.File("user", "Doors"));
        var start = new ProcessStartInfo("/bin/sh") { RedirectStandardError = true, UseShellExecute = false };
        foreach (string argument in new[] { "-c", "exec \"$0\" \"$@\" </dev/zero", ToolProcess.ToolPath, "import", "Doors", "-", "--level", "user" }
                     .Concat(levels.Options))
        {
            start.ArgumentList.Add(argument);
        }
        using Process process = Process.Start(start)!;
        string stderr = process.StandardError.ReadToEnd();
        Assert.True(process.WaitForExit(TimeSpan.FromSeconds(60)), "the tool read standard input past the limit");
        Assert.Equal(2, process.ExitCode);
        Assert.Equal("zet-classification: standard input is larger than the 256 MiB an input may hold", stderr.Trim());
        Assert.Equal(user, File.ReadAllBytes(levels.File("user", "Doors")));
    }

    [Fact]
    public void MergeFileWritesTheTargetOfALinkedOursAndKeepsTheLink()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string common = levels.File("project", "Doors");
        string theirs = Path.Combine(levels.Root, "theirs.xml");
        File.WriteAllText(theirs, File.ReadAllText(common).Replace("<classified id=\"FireRated\"/>", "<classified id=\"Steel\"/>"));
        string shared = Path.Combine(levels.Root, "shared");
        Directory.CreateDirectory(shared);
        string target = Path.Combine(shared, "Doors.xml");
        File.Copy(common, target);
        string ours = Path.Combine(levels.Root, "ours.xml");
        File.CreateSymbolicLink(ours, Path.Combine("shared", "Doors.xml"));

        ToolRun run = ToolProcess.Run(["merge-file", common, ours, theirs]);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal(Path.Combine("shared", "Doors.xml"), new FileInfo(ours).LinkTarget);
        Assert.Contains("Steel", File.ReadAllText(target));
        Assert.Equal(["Doors.xml"], Directory.GetFiles(shared).Select(Path.GetFileName));
    }
}
