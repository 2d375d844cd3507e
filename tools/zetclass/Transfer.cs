using System;
using System.Collections.Generic;
using System.CommandLine;
using System.IO;
using System.Linq;
using System.Text;
using CsvHelper;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// `export` and `import`: the pairs of a classification as CSV (RFC 4180, but with LF line ends
// unless --crlf asks for its CRLF: text tools on Linux see a CR as part of the last field), with
// the header sourceId,classifiedId and one record per pair; a source id listed with no classified
// id (which hides the lower levels' sets for it) has an empty second field, and imports back so.
internal static class Transfer
{
    private static readonly string[] s_header = ["sourceId", "classifiedId"];

    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        root.Subcommands.Add(Export(factory));
        root.Subcommands.Add(Import(factory));
    }

    private static Command Export(ContextFactory factory)
    {
        var command = new Command("export",
            "Write the pairs in force (or of one level with --level, of one file with --file) to standard output as " +
            "CSV: the header sourceId,classifiedId, then one record per pair; a source id listed with no classified id " +
            "has an empty second field. Records end with LF (with --crlf, CRLF).");
        Argument<string> classification = Queries.ClassificationArgument();
        command.Arguments.Add(classification);
        var level = new Option<string>("--level")
        {
            Description = $"Export this level's document alone: {LevelNames.System}, {LevelNames.User} or {LevelNames.Project}.",
            HelpName = "LEVEL",
        };
        level.AcceptOnlyFromAmong(LevelNames.System, LevelNames.User, LevelNames.Project);
        Option<string> file = Queries.FileOption();
        var crlf = new Option<bool>("--crlf") { Description = "End records with CRLF, as RFC 4180 has it, instead of LF." };
        command.Options.Add(level);
        command.Options.Add(file);
        command.Options.Add(crlf);
        command.SetAction(parse =>
        {
            string? levelName = parse.GetValue(level);
            string? path = parse.GetValue(file);
            if (levelName is not null && path is not null)
            {
                throw new ToolError(ExitCode.BadInput, "--level and --file do not go together: a file is a level of its own");
            }
            Scope scope = path is not null ? Scope.OfFile(path) : levelName is not null ? Scope.Only(LevelNames.Parse(levelName)) : Scope.All;
            Context context = factory.Make(parse, scope);
            string id = parse.GetRequiredValue(classification);
            Cache? cache = context.Session.Find(id, out string missing);
            if (cache is null)
            {
                return context.NothingFound(missing);
            }
            var options = new CsvWriterOptions { NewLine = parse.GetValue(crlf) ? "\r\n" : "\n" };
            using CsvWriter writer = CsvWriter.Create(context.Output.Writer, options, leaveOpen: true);
            writer.WriteRecord(s_header);
            foreach (string source in cache.allSourceIdsGet())
            {
                List<string> ids = cache.pClassifiedIdsGet(source) ?? [];
                foreach (string classified in ids.Count == 0 ? [""] : ids)
                {
                    writer.WriteRecord([source, classified]);
                }
            }
            return 0;
        });
        return command;
    }

    private static Command Import(ContextFactory factory)
    {
        var command = new Command("import",
            "Make a level hold exactly the pairs of a CSV file (as export writes it; '-' reads standard input), in one " +
            "edit: the file is checked whole first, and a file with a fault changes nothing. A record with an empty " +
            "classified id lists its source id with no classified id, which hides the lower levels' sets for it. " +
            "Records may end with LF or CRLF. The file must be a " +
            $"regular file of at most {Files.InputLimitText}, as must standard input.");
        Argument<string> classification = Queries.ClassificationArgument();
        var csv = new Argument<string>("csv-file") { Description = "The CSV file, or '-' for standard input." };
        command.Arguments.Add(classification);
        command.Arguments.Add(csv);
        var levelOptions = new Edits.LevelOptions(command);
        command.SetAction(parse =>
        {
            (Level level, Scope scope) = levelOptions.Get(parse);
            string id = parse.GetRequiredValue(classification);
            string path = parse.GetRequiredValue(csv);
            SortedDictionary<string, HashSet<string>> sets = Read(path);
            TimeSpan wait = levelOptions.WaitGet(parse);
            Session session = factory.Make(parse, scope).Session;
            return Edits.Edit(session, id, level, isRemoval: false, access =>
            {
                Cache cache = session.Admin.classificationMappingGet(id);
                // A removal of a source id that the level does not list changes nothing.
                foreach (string source in cache.allSourceIdsGet())
                {
                    access.vMappedToSourceRemove(source, level);
                }
                foreach ((string source, HashSet<string> classified) in sets)
                {
                    if (classified.Count == 0)
                    {
                        Edits.Done(access.boHideSource(source, level));
                    }
                    foreach (string one in classified)
                    {
                        Edits.Done(access.boAddMapping(source, one, level));
                    }
                }
            }, file => Holds(file, sets), wait);
        });
        return command;
    }

    // Every record of the file, checked before anything is changed: each source id with its set, empty for one
    // listed with no classified id.
    private static SortedDictionary<string, HashSet<string>> Read(string path)
    {
        string name = path == "-" ? "standard input" : path;
        var strict = new UTF8Encoding(encoderShouldEmitUTF8Identifier: false, throwOnInvalidBytes: true);
        Stream input = path == "-" ? Files.Limited(Console.OpenStandardInput(), name) : Files.OpenInput(path, name);
        TextReader text = new StreamReader(input, strict);
        var options = new CsvReaderOptions
        {
            Separator = ',',
            HasHeader = true,
            MalformedData = CsvMalformedDataHandling.Throw,
            FieldCountMismatch = CsvFieldCountHandling.Throw,
            MissingField = CsvMissingFieldHandling.Throw,
            TrackLineNumbers = true,
        };
        var sets = new SortedDictionary<string, HashSet<string>>(StringComparer.Ordinal);
        using (text)
        using (CsvReader reader = CsvReader.Create(text, options))
        {
            try
            {
                if (!reader.Headers.SequenceEqual(s_header))
                {
                    throw new ToolError(ExitCode.BadInput,
                        $"{name}, line 1: the header must be '{string.Join(',', s_header)}', not '{string.Join(',', reader.Headers)}'");
                }
                while (reader.Read())
                {
                    string source = reader.GetString(0);
                    string classified = reader.GetString(1);
                    if (source.Length == 0)
                    {
                        throw new ToolError(ExitCode.BadInput, $"{name}, line {reader.LineNumber}: the source id is empty");
                    }
                    if (!sets.TryGetValue(source, out HashSet<string>? set))
                    {
                        sets[source] = set = new HashSet<string>(StringComparer.Ordinal);
                    }
                    if (classified.Length != 0)
                    {
                        set.Add(classified);
                    }
                }
            }
            catch (CsvFormatException error)
            {
                throw new ToolError(ExitCode.BadInput, $"{name}, line {error.LineNumber}: {error.Message.ReplaceLineEndings(" ")}");
            }
            catch (DecoderFallbackException)
            {
                throw new ToolError(ExitCode.BadInput, $"{name} is not UTF-8 text");
            }
            catch (Exception error) when (error is IOException or UnauthorizedAccessException)
            {
                throw new ToolError(ExitCode.BadInput, $"cannot read {name}: {error.Message}") { Reason = error.Message };
            }
        }
        return sets;
    }

    // Whether a classification read alone lists exactly these source ids, each with its set.
    private static bool Holds(Cache cache, SortedDictionary<string, HashSet<string>> sets)
    {
        var sources = cache.allSourceIdsGet();
        return sources.Count == sets.Count
               && sources.All(source => sets.TryGetValue(source, out HashSet<string>? set) && set.SetEquals(cache.pClassifiedIdsGet(source) ?? []));
    }
}
