using System;
using System.Collections.Generic;
using System.CommandLine;
using System.Linq;
using System.Text.Json;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// The read-only commands. Each answers from the merged view, in which the highest level that
// lists a source id decides its classified ids; --show-origin names that level and its file
// beside each answer.
internal static class Queries
{
    public static Argument<string> ClassificationArgument()
    {
        var argument = new Argument<string>("classification") { Description = "The classification id; its file at each level is <id>.xml." };
        argument.CompletionSources.Add(Completion.ClassificationIds);
        return argument;
    }

    public static Argument<string> SourceArgument() => new("source-id") { Description = "A source id." };

    public static Argument<string> ClassifiedArgument() => new("classified-id") { Description = "A classified id." };

    public static Option<string> FileOption() => new("--file")
    {
        Description = "Use this file alone, as the classification's only level; it must be named <id>.xml.",
        HelpName = "PATH",
    };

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
            "Print the descriptive fields and the two flags of a classification. They come whole from its highest " +
            "level, never merged.",
            withOrigin: true, [], Show);
        Add(root, factory, "list",
            "Print every pair in force, one 'source-id<TAB>classified-id' a line. A source id that its deciding " +
            "level lists with no classified id is printed with an empty second field: it hides the lower levels. " +
            "With no classification, print every classification that has a file, with the levels that have one.",
            withOrigin: true, [], List, classificationOptional: true);
        Overrides.AddTo(root, factory);
    }

    // What a query is asked: the classification (null when it has no file at any level, with
    // `Missing` saying where it was looked for) and the further ids of the command line.
    internal sealed record Question(Session Session, string Id, Cache? Cache, string Missing, string[] Ids, bool ShowOrigin)
    {
        // With --show-origin the deciding level and its file come first, as columns of their own.
        public string[] Line(Level? level, params string[] fields) =>
            ShowOrigin
                ? [level is null ? "" : Session.LevelName(level.Value), level is null ? "" : Session.FilePath(Id, level.Value), .. fields]
                : fields;

        // The members that say where an answer comes from: "level" and "file".
        public void WriteOrigin(Utf8JsonWriter writer, Level? level)
        {
            if (!ShowOrigin)
            {
                return;
            }
            if (level is null)
            {
                writer.WriteNull("level");
                writer.WriteNull("file");
            }
            else
            {
                writer.WriteString("level", Session.LevelName(level.Value));
                writer.WriteString("file", Session.FilePath(Id, level.Value));
            }
        }
    }

    // An answer in both forms, and what was not found (null when something was).
    internal sealed record Answer(IEnumerable<string[]> Lines, Action<Utf8JsonWriter> Json, string? NothingFound);

    // The options every query takes.
    internal sealed class QueryOptions
    {
        public readonly Option<bool> Json = new("--json") { Description = "Print the answer as one JSON document." };

        public readonly Option<bool> Null = new("--null", "-z")
        {
            Description = "End every field with a NUL byte instead of a tab or a line break, for ids that hold them.",
        };

        public readonly Option<string> Level = new("--level")
        {
            Description = $"Read this level's document alone: {LevelNames.System}, {LevelNames.User} or {LevelNames.Project}.",
            HelpName = "LEVEL",
        };

        public readonly Option<string> File = FileOption();

        public QueryOptions(Command command)
        {
            Level.AcceptOnlyFromAmong(LevelNames.System, LevelNames.User, LevelNames.Project);
            command.Options.Add(Json);
            command.Options.Add(Null);
            command.Options.Add(Level);
            command.Options.Add(File);
        }

        public Scope Scope(ParseResult parse)
        {
            string? level = parse.GetValue(Level);
            string? file = parse.GetValue(File);
            if (level is not null && file is not null)
            {
                throw new ToolError(ExitCode.BadInput, "--level and --file do not go together: a file is a level of its own");
            }
            return file is not null ? zet.tool.Scope.OfFile(file) : level is not null ? zet.tool.Scope.Only(LevelNames.Parse(level)) : zet.tool.Scope.All;
        }

        public Context Context(ContextFactory factory, ParseResult parse) =>
            factory.Make(parse, parse.GetValue(Json), parse.GetValue(Null), Scope(parse));
    }

    internal static void Add(RootCommand root, ContextFactory factory, string name, string description, bool withOrigin,
                             (Argument<string> Argument, string What)[] ids, Func<Question, Answer> answer,
                             bool classificationOptional = false)
    {
        var command = new Command(name, description);
        Argument<string> classification = ClassificationArgument();
        if (classificationOptional)
        {
            classification.Arity = ArgumentArity.ZeroOrOne;
        }
        command.Arguments.Add(classification);
        foreach ((Argument<string> argument, _) in ids)
        {
            command.Arguments.Add(argument);
        }
        var options = new QueryOptions(command);
        var origin = new Option<bool>("--show-origin")
        {
            Description = "Name, beside each answer, the level whose document supplies it and that level's file.",
        };
        if (withOrigin)
        {
            command.Options.Add(origin);
        }
        command.SetAction(parse =>
        {
            Context context = options.Context(factory, parse);
            string? sId = parse.GetValue(classification);
            if (sId is null)
            {
                return Classifications(context);
            }
            string[] values = ids.Select(id => parse.GetRequiredValue(id.Argument)).ToArray();
            for (int index = 0; index < ids.Length; ++index)
            {
                Session.CheckId(ids[index].What, values[index]);
            }
            Cache? cache = context.Session.Find(sId, out string missing);
            if (parse.GetValue(origin))
            {
                context.ProjectOrigin();
            }
            Answer result = answer(new Question(context.Session, sId, cache, missing, values, parse.GetValue(origin)));
            context.Output.Answer(result.Lines, writer =>
            {
                writer.WriteString("classification", sId);
                result.Json(writer);
            });
            string? nothingFound = cache is null ? missing : result.NothingFound;
            return nothingFound is null ? 0 : context.NothingFound(nothingFound);
        });
        root.Subcommands.Add(command);
    }

    // `list` with no classification: what the level folders hold.
    private static int Classifications(Context context)
    {
        Session session = context.Session;
        var found = session.Admin.allClassificationIdsGet()
            .Select(id => (Id: id, Files: session.Admin.allFileLevelsGet(id)
                .Where(level => session.Scope.Levels.Contains(level))
                .OrderDescending()
                .Select(level => (Level: level, Path: session.FilePath(id, level)))
                .ToList()))
            .Where(entry => entry.Files.Count > 0)
            .ToList();
        context.Output.Answer(
            found.Select(entry => new[] { entry.Id, string.Join(',', entry.Files.Select(file => session.LevelName(file.Level))) }),
            writer =>
            {
                writer.WriteStartArray("classifications");
                foreach (var entry in found)
                {
                    writer.WriteStartObject();
                    writer.WriteString("classification", entry.Id);
                    WriteFiles(writer, session, entry.Files);
                    writer.WriteEndObject();
                }
                writer.WriteEndArray();
            });
        return found.Count == 0 ? context.NothingFound("no classification has a file at any level") : 0;
    }

    private static Answer Exists(Question question)
    {
        var files = question.Cache is null
            ? []
            : question.Session.LevelFiles(question.Id).Where(file => question.Cache.boHasLevel(file.Level)).ToList();
        return new Answer(
            files.Select(file => new[] { question.Session.LevelName(file.Level), file.Path }),
            writer =>
            {
                writer.WriteBoolean("exists", question.Cache is not null);
                WriteFiles(writer, question.Session, files);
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
                           $"{question.Session.LevelName(level.Value)} level lists it with none, which hides the lower levels";
        }
        return new Answer(
            classified.Select(id => question.Line(level, id)),
            writer =>
            {
                writer.WriteString("sourceId", source);
                WriteStrings(writer, "classifiedIds", classified);
                question.WriteOrigin(writer, level);
            },
            nothingFound);
    }

    private static Answer Sources(Question question)
    {
        string classified = question.Ids[0];
        List<string> sources = question.Cache?.pSourceIdsGet(classified) ?? [];
        var levels = sources.Select(source => Winner(question.Cache!, source)).ToList();
        return new Answer(
            sources.Select((source, index) => question.Line(levels[index], source)),
            writer =>
            {
                writer.WriteString("classifiedId", classified);
                writer.WriteStartArray("sources");
                for (int index = 0; index < sources.Count; ++index)
                {
                    writer.WriteStartObject();
                    writer.WriteString("sourceId", sources[index]);
                    question.WriteOrigin(writer, levels[index]);
                    writer.WriteEndObject();
                }
                writer.WriteEndArray();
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
        (string Name, bool Value)[] flags = question.Cache is null
            ? []
            :
            [
                ("multipleSource", admin.boMultipleSourceGet(id)),
                ("multipleClassification", admin.boMultipleClassificationGet(id)),
            ];
        Level? level = question.Cache is null ? null : Session.TopLevel(question.Cache);
        return new Answer(
            fields.Select(field => question.Line(level, field.Name, field.Value))
                .Concat(flags.Select(flag => question.Line(level, flag.Name, flag.Value ? "true" : "false"))),
            writer =>
            {
                foreach ((string name, string value) in fields)
                {
                    writer.WriteString(name, value);
                }
                foreach ((string name, bool value) in flags)
                {
                    writer.WriteBoolean(name, value);
                }
                question.WriteOrigin(writer, level);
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
                .Select(classified => question.Line(entry.Level, entry.Source, classified))),
            writer =>
            {
                writer.WriteStartArray("sources");
                foreach (var entry in sources)
                {
                    writer.WriteStartObject();
                    writer.WriteString("sourceId", entry.Source);
                    WriteStrings(writer, "classifiedIds", entry.Classified);
                    question.WriteOrigin(writer, entry.Level);
                    writer.WriteEndObject();
                }
                writer.WriteEndArray();
            },
            null);
    }

    internal static Level? Winner(Cache cache, string sourceId) =>
        cache.boWinningLevelGet(sourceId, out Level level) ? level : null;

    internal static void WriteStrings(Utf8JsonWriter writer, string name, IEnumerable<string> values)
    {
        writer.WriteStartArray(name);
        foreach (string value in values)
        {
            writer.WriteStringValue(value);
        }
        writer.WriteEndArray();
    }

    // "files": [{"level": ..., "file": ...}], highest level first.
    private static void WriteFiles(Utf8JsonWriter writer, Session session, IEnumerable<(Level Level, string Path)> files)
    {
        writer.WriteStartArray("files");
        foreach ((Level level, string path) in files)
        {
            writer.WriteStartObject();
            writer.WriteString("level", session.LevelName(level));
            writer.WriteString("file", path);
            writer.WriteEndObject();
        }
        writer.WriteEndArray();
    }
}
