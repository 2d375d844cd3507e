using System.Collections.Generic;
using System.CommandLine;
using System.Linq;
using System.Text.Json;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// `overrides`: what a level changes against the levels below it, at a glance. Each level is read
// alone and the levels below merged, in sessions of their own.
internal static class Overrides
{
    private sealed record Override(string Source, Level Level, List<string> Ids, Level LowerLevel, List<string> LowerIds);

    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        var command = new Command("overrides",
            "List the source ids whose set a level decides against a different set of the levels below it, with both " +
            "sets: one 'source-id<TAB>level<TAB>classified-id' line per id of each set (an empty last field for an " +
            "empty set), the level's own set first. Without --level, the project level, then the user level.");
        Argument<string> classification = Queries.ClassificationArgument();
        command.Arguments.Add(classification);
        var json = new Option<bool>("--json") { Description = "Print the answer as one JSON document." };
        var nul = new Option<bool>("--null", "-z")
        {
            Description = "End every field with a NUL byte instead of a tab or a line break, for ids that hold them.",
        };
        var level = new Option<string>("--level")
        {
            Description = $"The level whose overrides to list: {LevelNames.User} or {LevelNames.Project}.",
            HelpName = "LEVEL",
        };
        level.AcceptOnlyFromAmong(LevelNames.User, LevelNames.Project);
        command.Options.Add(json);
        command.Options.Add(nul);
        command.Options.Add(level);
        command.SetAction(parse =>
        {
            string id = parse.GetRequiredValue(classification);
            Level[] levels = parse.GetValue(level) is string name ? [LevelNames.Parse(name)] : [Level.iProject, Level.iUser];
            Context output = factory.Make(parse, parse.GetValue(json), parse.GetValue(nul), Scope.All);
            Session all = output.Session;
            if (all.Find(id, out string missing) is null)
            {
                output.Output.Answer([], writer => Write(writer, id, []));
                return output.NothingFound(missing);
            }
            var found = new List<Override>();
            foreach (Level upper in levels)
            {
                found.AddRange(Find(factory, parse, id, upper));
            }
            output.Output.Answer(
                found.SelectMany(entry => Lines(entry.Source, entry.Level, entry.Ids)
                    .Concat(Lines(entry.Source, entry.LowerLevel, entry.LowerIds))),
                writer => Write(writer, id, found));
            return 0;
        });
        root.Subcommands.Add(command);
    }

    private static IEnumerable<Override> Find(ContextFactory factory, ParseResult parse, string id, Level upper)
    {
        // The level's own document, copied before the next session takes its administrator away.
        Cache? own = factory.Make(parse, Scope.Only(upper)).Session.Find(id, out _);
        var sets = own is null
            ? []
            : own.allSourceIdsGet().Select(source => (Source: source, Ids: own.pClassifiedIdsGet(source) ?? [])).ToList();
        if (sets.Count == 0)
        {
            return [];
        }
        Cache? lower = factory.Make(parse, Scope.Below(upper)).Session.Find(id, out _);
        if (lower is null)
        {
            return [];
        }
        var found = new List<Override>();
        foreach ((string source, List<string> ids) in sets)
        {
            if (Queries.Winner(lower, source) is Level lowerLevel)
            {
                List<string> lowerIds = lower.pClassifiedIdsGet(source) ?? [];
                if (!ids.SequenceEqual(lowerIds))
                {
                    found.Add(new Override(source, upper, ids, lowerLevel, lowerIds));
                }
            }
        }
        return found;
    }

    private static IEnumerable<string[]> Lines(string source, Level level, List<string> ids) =>
        (ids.Count == 0 ? [""] : ids).Select(classified => new[] { source, LevelNames.Name(level), classified });

    private static void Write(Utf8JsonWriter writer, string id, List<Override> found)
    {
        writer.WriteString("classification", id);
        writer.WriteStartArray("overrides");
        foreach (Override entry in found)
        {
            writer.WriteStartObject();
            writer.WriteString("sourceId", entry.Source);
            writer.WriteString("level", LevelNames.Name(entry.Level));
            Queries.WriteStrings(writer, "classifiedIds", entry.Ids);
            writer.WriteStartObject("lower");
            writer.WriteString("level", LevelNames.Name(entry.LowerLevel));
            Queries.WriteStrings(writer, "classifiedIds", entry.LowerIds);
            writer.WriteEndObject();
            writer.WriteEndObject();
        }
        writer.WriteEndArray();
    }
}
