using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.Json;
using System.Text.RegularExpressions;
using Xunit;

namespace zet.tool.tests;

// What a level changes (overrides), the pairs to and from CSV, and the merge driver.
public sealed class TransferTests
{
    [Fact]
    public void OverridesListBothSetsOfWhatALevelDecidesDifferently()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        // The same set as below is no override; an empty set is one.
        string user = levels.File("user", "Doors");
        File.WriteAllText(user, File.ReadAllText(user).Replace("<source id=\"D-400\">",
            "<source id=\"D-200\">\n      <classified id=\"Exterior\"/>\n    </source>\n    <source id=\"D-300\"/>\n    <source id=\"D-400\">"));

        ToolRun run = levels.Tool("overrides", "Doors");
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Equal(
        [
            "D-100\tproject\tFireRated", "D-100\tsystem\tInterior",
            "D-300\tuser\t", "D-300\tsystem\tExterior", "D-300\tsystem\tFireRated",
            "D-400\tuser\tAcoustic", "D-400\tsystem\tInterior",
        ], run.Lines);

        using JsonDocument json = JsonDocument.Parse(levels.Tool("overrides", "Doors", "--level", "user", "--json").Stdout);
        JsonElement[] overrides = json.RootElement.GetProperty("overrides").EnumerateArray().ToArray();
        Assert.Equal(["D-300", "D-400"], overrides.Select(entry => entry.GetProperty("sourceId").GetString()));
        Assert.Empty(overrides[0].GetProperty("classifiedIds").EnumerateArray());
        Assert.Equal("system", overrides[0].GetProperty("lower").GetProperty("level").GetString());
        Assert.Equal(2, overrides[0].GetProperty("lower").GetProperty("classifiedIds").GetArrayLength());
        Assert.Equal(1, levels.Tool("overrides", "Windows").ExitCode);
    }

    [Fact]
    public void AHundredThousandRowsImportInOneEditAndExportBackEqual()
    {
        using var levels = new LevelDirectories();
        Assert.Equal(0, levels.Tool("create", "Big", "--level", "user").ExitCode);
        var csv = new StringBuilder("sourceId,classifiedId\r\n");
        // Ids that need quoting, and one set of two.
        csv.Append("\"a,b\",\"say \"\"x\"\"\"\r\n\"line\nbreak\",c\r\nS-000000,second\r\n");
        for (int row = 0; row < 100_000 - 3; ++row)
        {
            csv.Append($"S-{row:D6},C-{row % 97}\r\n");
        }
        string file = Path.Combine(levels.Root, "in.csv");
        File.WriteAllText(file, csv.ToString());

        ToolRun import = levels.Tool("import", "Big", file, "--level", "user");
        Assert.True(import.ExitCode == 0, import.ToString());
        ToolRun export = levels.Tool("export", "Big", "--level", "user", "--crlf");
        Assert.True(export.ExitCode == 0, export.ToString());
        Assert.Equal(Sorted(csv.ToString()), Sorted(export.Stdout));

        // Importing again makes the level hold exactly the new file's pairs.
        File.WriteAllText(file, "sourceId,classifiedId\nS-000001,only\n");
        Assert.Equal(0, levels.Tool("import", "Big", file, "--level", "user").ExitCode);
        Assert.Equal(["S-000001\tonly"], levels.Tool("list", "Big").Lines);
    }

    // The records of a CSV text, header first, the rest in order.
    private static string[] Sorted(string csv)
    {
        string[] records = csv.Split("\r\n", StringSplitOptions.RemoveEmptyEntries);
        return [records[0], .. records.Skip(1).Order(StringComparer.Ordinal)];
    }

    public static TheoryData<string, string> BadCsv => new()
    {
        { "sourceId,classifiedId\nA,B\nC,\"bad\"quote\n", "line 3" },
        { "sourceId,classifiedId\nA,B\nC\n", "line 3" },
        { "sourceId,classifiedId\nA,B\nD,E\n\"open,F\n", "line 4" },
        { "source,classified\nA,B\n", "line 1" },
        { "sourceId,classifiedId\nA,B\n,C\n", "line 3" },
    };

    [Theory]
    [MemberData(nameof(BadCsv))]
    public void AMalformedCsvIsRefusedByLineAndChangesNothing(string csv, string line)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        byte[] before = File.ReadAllBytes(levels.File("user", "Doors"));
        string file = Path.Combine(levels.Root, "in.csv");
        File.WriteAllText(file, csv);
        ToolRun run = levels.Tool("import", "Doors", file, "--level", "user");
        Assert.True(run.ExitCode == 2, run.ToString());
        string message = Assert.Single(run.ErrorLines);
        Assert.Contains(file, message);
        Assert.Contains(line, message);
        Assert.Equal(before, File.ReadAllBytes(levels.File("user", "Doors")));
    }

    [Fact]
    public void ImportReadsStandardInputAndExportReadsAFileAlone()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        ToolRun import = ToolProcess.Run(["import", "Doors", "-", "--level", "project", .. levels.Options],
                                         input: "sourceId,classifiedId\nD-100,Glazed\n");
        Assert.True(import.ExitCode == 0, import.ToString());
        Assert.Equal(["sourceId,classifiedId", "D-100,Glazed"],
            levels.Tool("export", "Doors", "--file", levels.File("project", "Doors")).Lines);
    }

    [Fact]
    public void ExportGivesTheMergedViewOrOneLevel()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        Assert.Equal(
            ["sourceId,classifiedId", "D-100,FireRated", "D-200,Exterior", "D-300,Exterior", "D-300,FireRated", "D-400,Acoustic", "D-500,Interior"],
            levels.Tool("export", "Doors").Lines);
        Assert.Equal(["sourceId,classifiedId", "D-400,Acoustic"],
            levels.Tool("export", "Doors", "--level", "user").Lines);
        Assert.Equal(1, levels.Tool("export", "Windows").ExitCode);
    }

    // Line-based tools find the records of an export as they are; --crlf writes RFC 4180's line ends, and import
    // takes either.
    [Fact]
    public void ExportEndsRecordsWithLfUnlessAskedForCrlfAndImportTakesBoth()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string lf = levels.Tool("export", "Doors").Stdout;
        Assert.DoesNotContain('\r', lf);
        Assert.Equal(["D-200,Exterior", "D-300,Exterior"], lf.Split('\n').Where(line => line.EndsWith(",Exterior", StringComparison.Ordinal)));
        string crlf = levels.Tool("export", "Doors", "--crlf").Stdout;
        Assert.Equal(lf.Replace("\n", "\r\n"), crlf);

        foreach (string csv in new[] { lf, crlf })
        {
            string file = Path.Combine(levels.Root, "in.csv");
            File.WriteAllText(file, csv);
            ToolRun import = levels.Tool("import", "Doors", file, "--level", "user");
            Assert.True(import.ExitCode == 0, import.ToString());
            Assert.Equal(lf, levels.Tool("export", "Doors", "--level", "user").Stdout);
        }
    }

    // A level that lists a source id with no classified id hides the lower levels' set for it: the export has a record
    // with an empty classified id, which imports back as such. Exported again from a fresh level, the bytes are the same.
    [Fact]
    public void AnExportWithHiddenSourcesImportsIntoAnEmptyLevelAndExportsAgainByteEqual()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        Assert.Equal(0, levels.Tool("hide", "Doors", "D-300", "--level", "project").ExitCode);
        Assert.Equal(0, levels.Tool("hide", "Doors", "New, \"quoted\"", "--level", "project").ExitCode);
        Assert.Equal(0, levels.Tool("add", "Doors", "line\nbreak", "a,b", "--level", "project").ExitCode);
        ToolRun export = levels.Tool("export", "Doors");
        Assert.True(export.ExitCode == 0, export.ToString());
        Assert.Equal(
        [
            "sourceId,classifiedId", "D-100,FireRated", "D-200,Exterior", "D-300,", "D-400,Acoustic", "D-500,Interior",
            "\"New, \"\"quoted\"\"\",", "\"line", "break\",\"a,b\"",
        ], export.Lines);

        using var fresh = new LevelDirectories();
        Assert.Equal(0, fresh.Tool("create", "Doors", "--level", "user").ExitCode);
        string file = Path.Combine(fresh.Root, "doors.csv");
        File.WriteAllText(file, export.Stdout);
        ToolRun import = fresh.Tool("import", "Doors", file, "--level", "user");
        Assert.True(import.ExitCode == 0, import.ToString());
        ToolRun again = fresh.Tool("export", "Doors");
        Assert.Equal(export.Stdout, again.Stdout);
        ToolRun hidden = fresh.Tool("classified", "Doors", "D-300");
        Assert.Equal(1, hidden.ExitCode);
        Assert.Contains("lists it with none", hidden.Stderr);
        // The level alone holds the same records: nothing shows through from below.
        Assert.Equal(export.Stdout, fresh.Tool("export", "Doors", "--level", "user").Stdout);
    }

    // A real repository with the driver configured as docs/tool.md says.
    private sealed class Repository : IDisposable
    {
        public Repository()
        {
            Git("init", "-q", "-b", "main");
            Git("config", "user.email", "test@example.invalid");
            Git("config", "user.name", "test");
            Git("config", "merge.zet-classification.driver", $"'{ToolProcess.ToolPath}' merge-file %O %A %B %P");
            Directory.CreateDirectory(Levels.Folder("project"));
            System.IO.File.WriteAllText(Path.Combine(Levels.Folder("project"), ".gitattributes"), "*.xml merge=zet-classification\n");
            Assert.Equal(0, Levels.Tool("create", "Doors", "--level", "project", "--source-definition", "Catalogue").ExitCode);
            foreach (string source in new[] { "D-1", "D-3", "D-5" })
            {
                Tool("add", "Doors", source, "Base");
            }
            Git("add", "-A");
            Git("commit", "-qm", "base");
        }

        public LevelDirectories Levels { get; } = new();

        public string File => Levels.File("project", "Doors");

        public void Tool(params string[] arguments) => Assert.Equal(0, Levels.Tool([.. arguments, "--level", "project"]).ExitCode);

        public (int ExitCode, string Output) Git(params string[] arguments)
        {
            var start = new ProcessStartInfo("git")
            {
                WorkingDirectory = Levels.Project,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            foreach (string argument in arguments)
            {
                start.ArgumentList.Add(argument);
            }
            foreach (string name in new[] { "ZET_SYSTEM_DIR", "ZET_USER_DIRS", "ZET_PROJECT_DIR" })
            {
                start.Environment.Remove(name);
            }
            using Process process = Process.Start(start)!;
            string output = process.StandardOutput.ReadToEndAsync().Result + process.StandardError.ReadToEnd();
            process.WaitForExit();
            return (process.ExitCode, output);
        }

        // Commits the edits on a new branch from main, and comes back to main.
        public void Branch(string name, params (string Verb, string Source, string Classified)[] edits)
        {
            Git("checkout", "-qb", name, "main");
            foreach ((string verb, string source, string classified) in edits)
            {
                Tool(classified.Length == 0 ? [verb, "Doors", source] : [verb, "Doors", source, classified]);
            }
            Git("commit", "-qam", name);
            Git("checkout", "-q", "main");
        }

        public void Dispose() => Levels.Dispose();
    }

    [Fact]
    public void AsAGitMergeDriverNeighbouringChangesMergeCleanly()
    {
        using var repository = new Repository();
        // Neighbouring lines of the sorted file: a conflict for git's own merge of text.
        repository.Branch("ours", ("add", "D-2", "Ours"), ("set", "D-5", "Changed"));
        repository.Branch("theirs", ("add", "D-4", "Theirs"), ("set", "D-5", "Changed"), ("remove-source", "D-1", ""));
        Assert.Equal(0, repository.Git("checkout", "-q", "ours").ExitCode);
        (int code, string output) = repository.Git("merge", "-q", "theirs", "-m", "merge");
        Assert.True(code == 0, output);
        Assert.Equal(["D-2\tOurs", "D-3\tBase", "D-4\tTheirs", "D-5\tChanged"], repository.Levels.Tool("list", "Doors").Lines);
        Assert.Contains("sourceDefinition\tCatalogue", repository.Levels.Tool("show", "Doors").Lines);
        Assert.Equal(0, repository.Git("diff", "--quiet", "HEAD").ExitCode);
    }

    [Fact]
    public void AsAGitMergeDriverTheSameSourceIdChangedDifferentlyIsAConflictNamingIt()
    {
        using var repository = new Repository();
        repository.Branch("ours", ("set", "D-3", "Ours"), ("add", "D-2", "Ours"));
        repository.Branch("theirs", ("set", "D-3", "Theirs"));
        Assert.Equal(0, repository.Git("checkout", "-q", "ours").ExitCode);
        byte[] ours = File.ReadAllBytes(repository.File);
        (int code, string output) = repository.Git("merge", "theirs", "-m", "merge");
        Assert.NotEqual(0, code);
        Assert.Contains("'D-3'", output);
        Assert.Contains("CONFLICT", output);
        // The file left in the work tree is ours, whole: it reads.
        Assert.Equal(ours, File.ReadAllBytes(repository.File));
        Assert.Equal(["Ours"], repository.Levels.Tool("classified", "Doors", "D-3").Lines);
    }

    // Each branch makes one change that merges cleanly and one that conflicts. The working file then holds both clean
    // changes and ours for the conflict; git's output names the file by its own path, both sides of the conflict and the
    // command that settles it, and that command does.
    [Fact]
    public void AsAGitMergeDriverAConflictKeepsOursThereAndMergesTheRest()
    {
        using var repository = new Repository();
        repository.Branch("ours", ("set", "D-1", "Ours"), ("add", "D-2", "OursOnly"));
        repository.Branch("theirs", ("set", "D-1", "Theirs"), ("add", "D-8", "TheirsOnly"), ("hide", "D-5", ""));
        Assert.Equal(0, repository.Git("checkout", "-q", "ours").ExitCode);
        (int code, string output) = repository.Git("merge", "theirs", "-m", "merge");
        Assert.True(code != 0, output);
        Assert.Contains("CONFLICT", output);
        Assert.DoesNotContain(".merge_file", output);
        string[] report = output.Split('\n').SkipWhile(line => !line.StartsWith("zet-classification: ", StringComparison.Ordinal))
            .TakeWhile(line => line.Length > 0 && !line.StartsWith("CONFLICT", StringComparison.Ordinal)).ToArray();
        Assert.Equal(
        [
            "zet-classification: 1 conflicting change in Classification/Doors.xml; it holds every change that merged " +
            "cleanly, and ours where the sides differ:",
            "  'D-1': ours 'Ours', theirs 'Theirs', base 'Base'",
            $"  settle each source id with 'zet-classification set Doors <source-id> <classified-id> --file Classification/Doors.xml' " +
            "(or add, hide, remove-source),",
            "  then mark it resolved with 'git add Classification/Doors.xml'",
        ], report);
        Assert.Equal(["D-1\tOurs", "D-2\tOursOnly", "D-3\tBase", "D-5\t", "D-8\tTheirsOnly"], repository.Levels.Tool("list", "Doors").Lines);

        ToolRun settle = ToolProcess.Run(["set", "Doors", "D-1", "Theirs", "--file", "Classification/Doors.xml"],
                                         workingDirectory: repository.Levels.Project);
        Assert.True(settle.ExitCode == 0, settle.ToString());
        Assert.Equal(0, repository.Git("add", "Classification/Doors.xml").ExitCode);
        Assert.Equal(0, repository.Git("commit", "-qm", "merge").ExitCode);
        Assert.Equal(["D-1\tTheirs", "D-2\tOursOnly", "D-3\tBase", "D-5\t", "D-8\tTheirsOnly"], repository.Levels.Tool("list", "Doors").Lines);
    }

    // The descriptive fields are kept whole from one side: a field changed differently on both sides, or fields changed
    // on each side, keep ours and are listed; the sets still merge.
    [Theory]
    [InlineData("layoutType=\"Plan\"", "layoutType=\"Elevation\"",
                "  the field layoutType: ours 'Plan', theirs 'Elevation', base 'Schedule'")]
    [InlineData("layoutType=\"Plan\"", "sourceRoot=\"Stock\"",
                "  the field sourceRoot: ours 'Catalogue', theirs 'Stock', base 'Catalogue' (each side changed other descriptive " +
                "fields, which are kept whole from one side)")]
    public void MergeFileKeepsOursForDescriptiveFieldsThatCannotBothBeKept(string oursField, string theirsField, string listed)
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string common = Path.Combine(levels.Root, "base.xml");
        string ours = Path.Combine(levels.Root, "ours.xml");
        string theirs = Path.Combine(levels.Root, "theirs.xml");
        string text = File.ReadAllText(levels.File("project", "Doors"));
        File.WriteAllText(common, text);
        // The attribute of the field's name gets the field's value.
        static string Changed(string text, string field) =>
            Regex.Replace(text, $"{field.Split('=')[0]}=\"[^\"]*\"", field);
        File.WriteAllText(ours, Changed(text, oursField));
        File.WriteAllText(theirs, Changed(text, theirsField).Replace("<source id=\"D-500\">", "<source id=\"D-600\">\n      <classified id=\"Glazed\"/>\n    </source>\n    <source id=\"D-500\">"));

        ToolRun run = ToolProcess.Run(["merge-file", common, ours, theirs, "Classification/Doors.xml"]);
        Assert.True(run.ExitCode == 1, run.ToString());
        Assert.Equal(
        [
            "zet-classification: 1 conflicting change in Classification/Doors.xml; it holds every change that merged cleanly, " +
            "and ours where the sides differ:",
            listed,
            "  settle each field in the file itself,",
            "  then mark it resolved with 'git add Classification/Doors.xml'",
        ], run.ErrorLines);
        string merged = File.ReadAllText(ours);
        Assert.Contains(oursField, merged);
        Assert.DoesNotContain(theirsField, merged);
        Assert.Contains("D-600", merged);
    }

    [Fact]
    public void MergeFileOnItsOwnTakesEachSidesChangesAndRefusesWhatIsNoDocument()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string common = Path.Combine(levels.Root, "base.xml");
        string ours = Path.Combine(levels.Root, ".merge_file_ours");
        string theirs = Path.Combine(levels.Root, ".merge_file_theirs");
        File.Copy(levels.File("project", "Doors"), common);
        File.Copy(common, ours);
        File.Copy(common, theirs);
        File.WriteAllText(theirs, File.ReadAllText(theirs).Replace("layoutType=\"Schedule\"", "layoutType=\"Plan\""));

        ToolRun run = ToolProcess.Run(["merge-file", common, ours, theirs]);
        Assert.True(run.ExitCode == 0, run.ToString());
        Assert.Contains("layoutType=\"Plan\"", File.ReadAllText(ours));

        File.WriteAllText(theirs, "not a document");
        byte[] before = File.ReadAllBytes(ours);
        ToolRun refused = ToolProcess.Run(["merge-file", common, ours, theirs]);
        Assert.Equal(2, refused.ExitCode);
        Assert.Contains(theirs, Assert.Single(refused.ErrorLines));
        Assert.Equal(before, File.ReadAllBytes(ours));
    }
}
