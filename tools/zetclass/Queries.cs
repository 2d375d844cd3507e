using System;
using System.Collections.Generic;
using System.CommandLine;
using System.Linq;
using System.Text.Json;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// The read-only commands. Each answers from the merged view, in which the highest level that
// lists a source id decides its classified ids; --show-origin names that level beside each answer.
internal static class Queries
{
    public static Argument<string> ClassificationArgument() =>
        new("classification") { Description = "The classification id; its file at each level is <id>.xml." };

    public static Argument<string> SourceArgument() => new("source-id") { Description = "A source id." };

    public static Argument<string> ClassifiedArgument() => new("classified-id") { Description = "A classified id." };

    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        Add(root, factory, "exists",
            "Tell whether a classification exists, listing each level that has a file of it (exit 1 when none has).",
            withOrigin: false, [], Exists);
        Add(root, factory, "classified", "Print the classified ids of a source id, one a line.",
            withOrigin: true, [(SourceArgument(), "source id")], Classified);
        Add(root, factory, "sources", "Print the source ids that map to a classified id, one a line.",
            withOrigin: true, [(ClassifiedArgument(), "classified id")], Sources);
        Add(root, factory, "show",
            "Print the descriptive fields of a classification. They come whole from its highest level, never merged.",
            withOrigin: true, [], Show);
        Add(root, factory, "list",
            "Print every pair in force, one 'source-id<TAB>classified-id' a line. A source id that its deciding " +
            "level lists with no classified id is printed with an empty second field: it hides the lower levels.",
            withOrigin: true, [], List);
    }

    // What a query is asked: the classification (null when it has no file at any level, with
    // `Missing` saying where it was looked for) and the further ids of the command line.
    private sealed record Question(Session Session, string Id, Cache? Cache, string Missing, string[] Ids, bool ShowOrigin);

    // An answer in both forms, and what was not found (null when something was).
    private sealed record Answer(IEnumerable<string[]> Lines, Action<Utf8JsonWriter> Json, string? NothingFound);

    private static void Add(RootCommand root, ContextFactory factory, string name, string description, bool withOrigin,
                            (Argument<string> Argument, string What)[] ids, Func<Question, Answer> answer)
    {
        var command = new Command(name, description);
        Argument<string> classification = ClassificationArgument();
        command.Arguments.Add(classification);
        foreach ((Argument<string> argument, _) in ids)
        {
            command.Arguments.Add(argument);
        }
        var json = new Option<bool>("--json") { Description = "Print the answer as one JSON document." };
        command.Options.Add(json);
        var origin = new Option<bool>("--show-origin")
        {
            Description = "Name, beside each answer, the level whose document supplies it.",
        };
        if (withOrigin)
        {
            command.Options.Add(origin);
        }
        command.SetAction(parse =>
        {
            Context context = factory.Make(parse, parse.GetValue(json));
            string[] values = ids.Select(id => parse.GetRequiredValue(id.Argument)).ToArray();
            for (int index = 0; index < ids.Length; ++index)
            {
                Session.CheckId(ids[index].What, values[index]);
            }
            string sId = parse.GetRequiredValue(classification);
            Cache? cache = context.Session.Find(sId, out string missing);
            Answer result = answer(new Question(context.Session, sId, cache, missing, values, parse.GetValue(origin)));
            if (context.Output.Json)
            {
                context.Output.Document(writer =>
                {
                    writer.WriteString("classification", sId);
                    result.Json(writer);
                });
            }
            else
            {
                foreach (string[] line in result.Lines)
                {
                    context.Output.Line(line);
                }
            }
            string? nothingFound = cache is null ? missing : result.NothingFound;
            return nothingFound is null ? 0 : context.NothingFound(nothingFound);
        });
        root.Subcommands.Add(command);
    }

    private static Answer Exists(Question question)
    {
        var files = question.Cache is null
            ? []
            : question.Session.LevelFiles(question.Id).Where(file => question.Cache.boHasLevel(file.Level)).ToList();
        return new Answer(
            files.Select(file => new[] { LevelNames.Name(file.Level), file.Path }),
            writer =>
            {
                writer.WriteBoolean("exists", question.Cache is not null);
                writer.WriteStartArray("files");
                foreach ((Level level, string path) in files)
                {
                    writer.WriteStartObject();
                    writer.WriteString("level", LevelNames.Name(level));
                    writer.WriteString("path", path);
                    writer.WriteEndObject();
                }
                writer.WriteEndArray();
            },
            null);
    }

    private static Answer Classified(Question question)
    {
        string source = question.Ids[0];
        List<string> classified = question.Cache?.pClassifiedIdsGet(source) ?? [];
        Level? level = question.Cache is null ? null : Winner(question.Cache, source);
        string? nothingFound = null;
        if (level is null)
        {
            nothingFound = $"{Ids.Quote(source)} is not mapped in {Ids.Quote(question.Id)}";
        }
        else if (classified.Count == 0)
        {
            nothingFound = $"{Ids.Quote(source)} has no classified id in {Ids.Quote(question.Id)}: the " +
                           $"{LevelNames.Name(level.Value)} level lists it with none, which hides the lower levels";
        }
        return new Answer(
            classified.Select(id => Line(question.ShowOrigin, level, id)),
            writer =>
            {
                writer.WriteString("sourceId", source);
                WriteStrings(writer, "classifiedIds", classified);
                if (question.ShowOrigin)
                {
                    WriteLevel(writer, "level", level);
                }
            },
            nothingFound);
    }

    private static Answer Sources(Question question)
    {
        string classified = question.Ids[0];
        List<string> sources = question.Cache?.pSourceIdsGet(classified) ?? [];
        var levels = sources.Select(source => Winner(question.Cache!, source)).ToList();
        return new Answer(
            sources.Select((source, index) => Line(question.ShowOrigin, levels[index], source)),
            writer =>
            {
                writer.WriteString("classifiedId", classified);
                WriteStrings(writer, "sourceIds", sources);
                if (question.ShowOrigin)
                {
                    writer.WriteStartObject("levels");
                    for (int index = 0; index < sources.Count; ++index)
                    {
                        WriteLevel(writer, sources[index], levels[index]);
                    }
                    writer.WriteEndObject();
                }
            },
            sources.Count == 0 ? $"no source id maps to {Ids.Quote(classified)} in {Ids.Quote(question.Id)}" : null);
    }

    private static Answer Show(Question question)
    {
        Admin admin = question.Session.Admin;
        string id = question.Id;
        (string Name, string Value)[] fields = question.Cache is null
            ? []
            :
            [
                ("sourceDefinition", admin.sSourceDefinitionGet(id)),
                ("classifiedDefinition", admin.sClassifiedDefinitionGet(id)),
                ("sourceRoot", admin.sSourceRoot(id)),
                ("classifiedRoot", admin.sClassifiedRoot(id)),
                ("layoutType", admin.sLayoutTypeGet(id)),
                ("classificationFilter", question.Cache.sClassificationFilter()),
            ];
        Level? level = question.Cache is null ? null : Session.TopLevel(question.Cache);
        return new Answer(
            fields.Select(field => Line(question.ShowOrigin, level, field.Name, field.Value)),
            writer =>
            {
                foreach ((string name, string value) in fields)
                {
                    writer.WriteString(name, value);
                }
                if (question.ShowOrigin)
                {
                    WriteLevel(writer, "level", level);
                }
            },
            null);
    }

    private static Answer List(Question question)
    {
        Cache? cache = question.Cache;
        var sources = cache is null
            ? []
            : cache.allSourceIdsGet()
                .Select(source => (Source: source, Classified: cache.pClassifiedIdsGet(source) ?? [],
                    Level: Winner(cache, source)))
                .ToList();
        return new Answer(
            sources.SelectMany(entry =>
                (entry.Classified.Count == 0 ? [""] : entry.Classified)
                .Select(classified => Line(question.ShowOrigin, entry.Level, entry.Source, classified))),
            writer =>
            {
                writer.WriteStartArray("sources");
                foreach (var entry in sources)
                {
                    writer.WriteStartObject();
                    writer.WriteString("sourceId", entry.Source);
                    WriteStrings(writer, "classifiedIds", entry.Classified);
                    if (question.ShowOrigin)
                    {
                        WriteLevel(writer, "level", entry.Level);
                    }
                    writer.WriteEndObject();
                }
                writer.WriteEndArray();
            },
            null);
    }

    private static Level? Winner(Cache cache, string sourceId) =>
        cache.boWinningLevelGet(sourceId, out Level level) ? level : null;

    // With --show-origin the deciding level comes first, as a column of its own.
    private static string[] Line(bool showOrigin, Level? level, params string[] fields) =>
        showOrigin ? [level is null ? "" : LevelNames.Name(level.Value), .. fields] : fields;

    private static void WriteStrings(Utf8JsonWriter writer, string name, IEnumerable<string> values)
    {
        writer.WriteStartArray(name);
        foreach (string value in values)
        {
            writer.WriteStringValue(value);
        }
        writer.WriteEndArray();
    }

    private static void WriteLevel(Utf8JsonWriter writer, string name, Level? level)
    {
        if (level is null)
        {
            writer.WriteNull(name);
        }
        else
        {
            writer.WriteString(name, LevelNames.Name(level.Value));
        }
    }
}
