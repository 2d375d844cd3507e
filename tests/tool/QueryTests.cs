using System;
using System.IO;
using System.Linq;
using System.Text.Json;
using Xunit;

namespace zet.tool.tests;

// The read-only commands on a copy of examples/: Doors at three levels, where the project
// overrides D-100, the user overrides D-400, D-300 has two categories and Exterior two doors.
public sealed class QueryTests : IClassFixture<QueryTests.Examples>
{
    public sealed class Examples : IDisposable
    {
        public LevelDirectories Levels { get; } = LevelDirectories.FromExamples();

        public void Dispose() => Levels.Dispose();
    }

    private readonly LevelDirectories m_levels;

    public QueryTests(Examples examples)
    {
        m_levels = examples.Levels;
    }

    public static TheoryData<string[], int, string[]> Answers => new()
    {
        { ["classified", "Doors", "D-300"], 0, ["Exterior", "FireRated"] },
        { ["classified", "Doors", "D-100", "--show-origin"], 0, ["project\t{project}\tFireRated"] },
        { ["classified", "Doors", "D-400", "--show-origin"], 0, ["user\t{user}\tAcoustic"] },
        { ["classified", "Doors", "D-200", "--show-origin"], 0, ["system\t{system}\tExterior"] },
        { ["classified", "Doors", "d-100"], 1, [] },
        { ["classified", "Windows", "D-100"], 1, [] },
        { ["sources", "Doors", "Exterior"], 0, ["D-200", "D-300"] },
        { ["sources", "Doors", "FireRated", "--show-origin"], 0, ["project\t{project}\tD-100", "system\t{system}\tD-300"] },
        // D-100 and D-400 are Interior only at the system level, which is overridden for both.
        { ["sources", "Doors", "Interior", "--show-origin"], 0, ["project\t{project}\tD-500"] },
        { ["sources", "Doors", "Glazed"], 1, [] },
        {
            ["list", "Doors", "--show-origin"], 0,
            [
                "project\t{project}\tD-100\tFireRated", "system\t{system}\tD-200\tExterior", "system\t{system}\tD-300\tExterior",
                "system\t{system}\tD-300\tFireRated", "user\t{user}\tD-400\tAcoustic", "project\t{project}\tD-500\tInterior",
            ]
        },
        { ["list", "Doors"], 0, ["D-100\tFireRated", "D-200\tExterior", "D-300\tExterior", "D-300\tFireRated", "D-400\tAcoustic", "D-500\tInterior"] },
        {
            ["show", "Doors"], 0,
            [
                "sourceDefinition\tDoorCatalogue", "classifiedDefinition\tDoorCategory", "sourceRoot\tCatalogue",
                "classifiedRoot\tCategories", "layoutType\tSchedule", "classificationFilter\tBuilding A",
                "multipleSource\ttrue", "multipleClassification\ttrue",
            ]
        },
        { ["show", "Windows"], 1, [] },
        { ["exists", "Windows"], 1, [] },
    };

    [Theory]
    [MemberData(nameof(Answers))]
    public void AnswersFromTheMergedView(string[] arguments, int exitCode, string[] lines)
    {
        ToolRun run = m_levels.Tool(arguments);
        Assert.True(exitCode == run.ExitCode, run.ToString());
        Assert.Equal(lines.Select(WithFiles), run.Lines);
        // Nothing found is said in one line; an answer comes without any.
        Assert.Equal(exitCode == 0 ? 0 : 1, run.ErrorLines.Length);
    }

    [Fact]
    public void ExistsListsTheLevelsThatHaveAFile()
    {
        ToolRun run = m_levels.Tool("exists", "Doors");
        Assert.Equal(0, run.ExitCode);
        Assert.Equal(
            new[] { $"project\t{m_levels.File("project", "Doors")}", $"user\t{m_levels.File("user", "Doors")}",
                    $"system\t{m_levels.File("system", "Doors")}" },
            run.Lines);
    }

    [Fact]
    public void ShowOriginOfTheFieldsIsTheHighestLevel()
    {
        ToolRun run = m_levels.Tool("show", "Doors", "--show-origin");
        Assert.Equal(0, run.ExitCode);
        Assert.All(run.Lines, line => Assert.StartsWith($"project\t{m_levels.File("project", "Doors")}\t", line));
    }

    [Fact]
    public void JsonAnswersCarryTheSameFacts()
    {
        using (JsonDocument classified = Json("classified", "Doors", "D-400", "--show-origin"))
        {
            JsonElement root = classified.RootElement;
            Assert.Equal("Doors", root.GetProperty("classification").GetString());
            Assert.Equal("D-400", root.GetProperty("sourceId").GetString());
            Assert.Equal(new[] { "Acoustic" }, Strings(root.GetProperty("classifiedIds")));
            Assert.Equal("user", root.GetProperty("level").GetString());
            Assert.Equal(m_levels.File("user", "Doors"), root.GetProperty("file").GetString());
        }
        using (JsonDocument sources = Json("sources", "Doors", "FireRated", "--show-origin"))
        {
            JsonElement root = sources.RootElement;
            JsonElement[] entries = root.GetProperty("sources").EnumerateArray().ToArray();
            Assert.Equal(new[] { "D-100", "D-300" }, entries.Select(entry => entry.GetProperty("sourceId").GetString()));
            Assert.Equal(new[] { "project", "system" }, entries.Select(entry => entry.GetProperty("level").GetString()));
            Assert.Equal(m_levels.File("system", "Doors"), entries[1].GetProperty("file").GetString());
        }
        using (JsonDocument list = Json("list", "Doors"))
        {
            JsonElement[] sources = list.RootElement.GetProperty("sources").EnumerateArray().ToArray();
            Assert.Equal(new[] { "D-100", "D-200", "D-300", "D-400", "D-500" },
                sources.Select(source => source.GetProperty("sourceId").GetString()));
            Assert.Equal(new[] { "Exterior", "FireRated" }, Strings(sources[2].GetProperty("classifiedIds")));
            Assert.False(sources[2].TryGetProperty("level", out _), "no level without --show-origin");
        }
        using (JsonDocument show = Json("show", "Doors"))
        {
            Assert.Equal("Building A", show.RootElement.GetProperty("classificationFilter").GetString());
            Assert.True(show.RootElement.GetProperty("multipleSource").GetBoolean());
        }
        using (JsonDocument exists = Json("exists", "Doors"))
        {
            Assert.True(exists.RootElement.GetProperty("exists").GetBoolean());
            Assert.Equal(new[] { "project", "user", "system" },
                exists.RootElement.GetProperty("files").EnumerateArray().Select(file => file.GetProperty("level").GetString()));
            Assert.Equal(m_levels.File("project", "Doors"),
                exists.RootElement.GetProperty("files")[0].GetProperty("file").GetString());
        }
    }

    [Fact]
    public void JsonStillAnswersWhenNothingIsFound()
    {
        ToolRun run = m_levels.Tool("exists", "Windows", "--json");
        Assert.Equal(1, run.ExitCode);
        using JsonDocument document = JsonDocument.Parse(run.Stdout);
        Assert.False(document.RootElement.GetProperty("exists").GetBoolean());
        Assert.Empty(document.RootElement.GetProperty("files").EnumerateArray());

        run = m_levels.Tool("classified", "Doors", "D-999", "--json", "--show-origin");
        Assert.Equal(1, run.ExitCode);
        using JsonDocument classified = JsonDocument.Parse(run.Stdout);
        Assert.Empty(classified.RootElement.GetProperty("classifiedIds").EnumerateArray());
        Assert.Equal(JsonValueKind.Null, classified.RootElement.GetProperty("level").ValueKind);
    }

    [Fact]
    public void QueriesChangeNoFile()
    {
        var before = Directory.GetFiles(m_levels.Root, "*", SearchOption.AllDirectories)
            .ToDictionary(file => file, File.ReadAllBytes);
        foreach (string[] arguments in Answers.Select(row => (string[])row[0]))
        {
            m_levels.Tool(arguments);
        }
        var after = Directory.GetFiles(m_levels.Root, "*", SearchOption.AllDirectories);
        Assert.Equal(before.Keys.Order(), after.Order());
        Assert.All(after, file => Assert.Equal(before[file], File.ReadAllBytes(file)));
    }

    [Fact]
    public void AHigherLevelThatListsASourceIdWithNoneHidesTheLowerLevels()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        string project = levels.File("project", "Doors");
        File.WriteAllText(project, File.ReadAllText(project).Replace("<source id=\"D-500\">", "<source id=\"D-200\"/>\n    <source id=\"D-500\">"));

        Assert.Contains($"project\t{project}\tD-200\t", levels.Tool("list", "Doors", "--show-origin").Lines);
        ToolRun classified = levels.Tool("classified", "Doors", "D-200", "--show-origin");
        Assert.Equal(1, classified.ExitCode);
        Assert.Empty(classified.Stdout);
        Assert.Contains("the project level lists it with none", Assert.Single(classified.ErrorLines));
        Assert.Equal(["D-300"], levels.Tool("sources", "Doors", "Exterior").Lines);

        ToolRun json = levels.Tool("classified", "Doors", "D-200", "--show-origin", "--json");
        using JsonDocument document = JsonDocument.Parse(json.Stdout);
        Assert.Empty(document.RootElement.GetProperty("classifiedIds").EnumerateArray());
        Assert.Equal("project", document.RootElement.GetProperty("level").GetString());
    }

    // "{user}" in an expected line stands for the user level's file of Doors.
    private string WithFiles(string line) =>
        new[] { "system", "user", "project" }.Aggregate(line, (text, level) => text.Replace($"{{{level}}}", m_levels.File(level, "Doors")));

    private JsonDocument Json(params string[] arguments)
    {
        ToolRun run = m_levels.Tool([.. arguments, "--json"]);
        Assert.True(run.ExitCode == 0, run.ToString());
        return JsonDocument.Parse(run.Stdout);
    }

    private static string?[] Strings(JsonElement array) => array.EnumerateArray().Select(item => item.GetString()).ToArray();
}
