using System;
using System.Collections.Generic;
using System.CommandLine;
using System.IO;
using System.Linq;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// `merge-file <base> <ours> <theirs> [<path>]`: a three-way merge of one level file, pair set by
// pair set, for git's merge drivers. What changed on one side only is taken from that side, what
// changed alike on both once; a source id (or a descriptive field) changed differently on both
// sides is a conflict. <ours> then gets everything that merged cleanly and keeps its own side of
// each conflict, so that the working file reads and lacks nothing the other branch did elsewhere;
// the conflicts are listed with both sides and how to settle them, and the exit code is 1. The
// result is written by the library, so it always reads. Each file is read alone, from a copy named
// as a level file must be. Git hands the driver temporary files; <path> (git's %P) is the file's
// own path in the work tree, which the messages name.
internal static class MergeFile
{
    private const string Id = "merge";

    // `Copy` is the copy that was read, named as a level file.
    private sealed record Document(string Path, string Copy, (string Name, string Value)[] Fields,
                                   Dictionary<string, List<string>> Sets);

    // A source id changed differently on both sides; a null set is one the side does not list.
    private sealed record Conflict(string Source, List<string>? Base, List<string>? Ours, List<string>? Theirs);

    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        var command = new Command("merge-file",
            "Merge the changes from <base> to <theirs> into <ours>, pair set by pair set, as a git merge driver " +
            "('zet-classification merge-file %O %A %B %P'). When a source id or a descriptive field changed " +
            "differently on both sides, <ours> gets every change that merged cleanly and keeps its own side of each " +
            "conflict, the conflicts are listed with both sides, and the exit code is 1. Each file must be a regular " +
            $"file of at most {Files.InputLimitText}; a <ours> that is a symbolic link stays one, and its target gets " +
            "the result.");
        var paths = new[] { "base", "ours", "theirs" }.Select(name => new Argument<string>(name)
        {
            Description = $"The {name} version of the level file.",
        }).ToArray();
        foreach (Argument<string> path in paths)
        {
            command.Arguments.Add(path);
        }
        var named = new Argument<string?>("path")
        {
            Description = "The level file's path in the work tree (git's %P), named in the messages; default: <ours>.",
            Arity = ArgumentArity.ZeroOrOne,
        };
        command.Arguments.Add(named);
        command.SetAction(parse =>
        {
            string? name = parse.GetValue(named);
            string[] sides = ["base", "ours", "theirs"];
            Document[] documents = paths.Select((path, index) =>
                Read(factory, parse, parse.GetRequiredValue(path), name is null || index == 1 ? null : $"{sides[index]} version of {name}"))
                .ToArray();
            (Document common, Document ours, Document theirs) = (documents[0], documents[1], documents[2]);
            string shown = name ?? ours.Path;

            var fieldConflicts = new List<string>();
            string FieldConflict(int index) =>
                $"the field {ours.Fields[index].Name}: ours {Ids.Quote(ours.Fields[index].Value)}, theirs " +
                $"{Ids.Quote(theirs.Fields[index].Value)}, base {Ids.Quote(common.Fields[index].Value)}";
            var fields = ours.Fields.Select((field, index) =>
            {
                string? value = Merged(common.Fields[index].Value, field.Value, theirs.Fields[index].Value, string.Equals);
                if (value is null)
                {
                    fieldConflicts.Add(FieldConflict(index));
                }
                return (field.Name, Value: value ?? field.Value);
            }).ToArray();
            var sets = new SortedDictionary<string, List<string>?>(StringComparer.Ordinal);
            var conflicts = new List<Conflict>();
            foreach (string source in common.Sets.Keys.Union(ours.Sets.Keys).Union(theirs.Sets.Keys))
            {
                List<string>? b = common.Sets.GetValueOrDefault(source);
                List<string>? o = ours.Sets.GetValueOrDefault(source);
                List<string>? t = theirs.Sets.GetValueOrDefault(source);
                if (Equal(o, t) || Equal(t, b))
                {
                    sets[source] = o;
                }
                else if (Equal(o, b))
                {
                    sets[source] = t;
                }
                else
                {
                    // Ours stays in the working file until the conflict is settled.
                    sets[source] = o;
                    conflicts.Add(new Conflict(source, b, o, t));
                }
            }
            // The fields are written only by copying a file that has them: where both sides changed
            // different fields, ours are kept and theirs listed.
            Document start = fields.SequenceEqual(theirs.Fields) ? theirs : ours;
            for (int index = 0; index < fields.Length; ++index)
            {
                if (fields[index].Value != start.Fields[index].Value)
                {
                    fieldConflicts.Add(FieldConflict(index) + " (each side changed other descriptive fields, which are kept whole from one side)");
                }
            }
            Write(factory, parse, start, sets, ours.Path);
            if (conflicts.Count == 0 && fieldConflicts.Count == 0)
            {
                return 0;
            }
            Report(factory.Errors, shown, name, conflicts, fieldConflicts);
            return (int)ExitCode.NothingFound;
        });
        root.Subcommands.Add(command);
    }

    // The conflicts, one a line, both sides' sets, and the commands that settle them.
    private static void Report(TextWriter notes, string shown, string? name, List<Conflict> conflicts, List<string> fieldConflicts)
    {
        int count = conflicts.Count + fieldConflicts.Count;
        notes.WriteLine($"{Tool.Name}: {count} conflicting change{(count == 1 ? "" : "s")} in {shown}; it holds every change " +
                        "that merged cleanly, and ours where the sides differ:");
        foreach (Conflict conflict in conflicts)
        {
            notes.WriteLine($"  {Ids.Quote(conflict.Source)}: ours {SetText(conflict.Ours)}, theirs {SetText(conflict.Theirs)}, " +
                            $"base {SetText(conflict.Base)}");
        }
        foreach (string field in fieldConflicts)
        {
            notes.WriteLine($"  {field}");
        }
        string id = name is not null && Path.GetFileName(name).EndsWith(".xml", StringComparison.Ordinal)
            ? Path.GetFileNameWithoutExtension(name)
            : "<id>";
        string file = Quoted(name ?? shown);
        if (conflicts.Count > 0)
        {
            notes.WriteLine($"  settle each source id with '{Tool.Name} set {Quoted(id)} <source-id> <classified-id> --file {file}' " +
                            "(or add, hide, remove-source),");
        }
        if (fieldConflicts.Count > 0)
        {
            notes.WriteLine($"  settle each field in the file itself,");
        }
        notes.WriteLine($"  then mark it resolved with 'git add {file}'");
    }

    // A set as a person reads it.
    private static string SetText(List<string>? set) => set switch
    {
        null => "(not listed)",
        { Count: 0 } => "(listed with no classified id)",
        _ => string.Join(", ", set.Select(Ids.Quote)),
    };

    // A path or id as a shell takes it in one word.
    private static string Quoted(string word) =>
        word.All(c => char.IsAsciiLetterOrDigit(c) || "-_./@+:,".Contains(c)) ? word : $"'{word.Replace("'", "'\\''")}'";

    // Changed on one side only: that side; changed alike: once; else null.
    private static T? Merged<T>(T common, T ours, T theirs, Func<T, T, bool> equal) where T : class =>
        equal(ours, theirs) || equal(theirs, common) ? ours : equal(ours, common) ? theirs : null;

    // The set of a source id in a file read alone: empty when it is listed with none, null when it is not listed.
    private static List<string>? Set(Cache cache, string source) =>
        Queries.Winner(cache, source) is null ? null : cache.pClassifiedIdsGet(source) ?? [];

    private static bool Equal(List<string>? one, List<string>? other) =>
        one is null ? other is null : other is not null && one.SequenceEqual(other, StringComparer.Ordinal);

    // A copy of an input in a temporary folder, taken through a stream that stops at the limit.
    private static string Copy(string path)
    {
        using Stream input = Files.OpenInput(path, path);
        string folder = Path.Combine(TemporaryFolders.Make(), "Classification");
        Directory.CreateDirectory(folder);
        string copy = Path.Combine(folder, Id + ".xml");
        try
        {
            using var output = new FileStream(copy, FileMode.CreateNew, FileAccess.Write);
            input.CopyTo(output);
        }
        catch (IOException error) when (error is not FileNotFoundException)
        {
            // Reading the input failed, or writing the copy did (a full disk).
            throw new ToolError(ExitCode.BadInput, $"could not copy {path} into {folder}: {error.Message}");
        }
        return copy;
    }

    // `label` names, beside the path, the version of the work tree's file it is (git's paths are temporary).
    private static Document Read(ContextFactory factory, ParseResult parse, string path, string? label)
    {
        string shown = label is null ? path : $"{path} (the {label})";
        string copy = Copy(path);
        Session session = factory.Make(parse, Scope.OfFile(copy)).Session;
        Cache? cache;
        try
        {
            cache = session.Find(Id, out _);
        }
        catch (ToolError error) when (error.Code == ExitCode.BadInput)
        {
            // Said of the copy, which the person never named.
            throw error.Reason is string reason
                ? new ToolError(ExitCode.BadInput, $"cannot read {shown}: {reason}") { Reason = reason }
                : new ToolError(ExitCode.BadInput, $"{shown} is not a classification document");
        }
        if (cache is null)
        {
            throw new ToolError(ExitCode.BadInput, $"{shown} cannot be read");
        }
        Admin admin = session.Admin;
        (string, string)[] fields =
        [
            ("sourceDefinition", admin.sSourceDefinitionGet(Id)),
            ("classifiedDefinition", admin.sClassifiedDefinitionGet(Id)),
            ("sourceRoot", admin.sSourceRoot(Id)),
            ("classifiedRoot", admin.sClassifiedRoot(Id)),
            ("layoutType", cache.sLayoutType()),
            ("classificationFilter", cache.sClassificationFilter()),
            ("multipleSource", admin.boMultipleSourceGet(Id) ? "true" : "false"),
            ("multipleClassification", admin.boMultipleClassificationGet(Id) ? "true" : "false"),
        ];
        var sets = cache.allSourceIdsGet().ToDictionary(source => source, source => Set(cache, source)!, StringComparer.Ordinal);
        return new Document(path, copy, fields, sets);
    }

    // The merged document: a copy of `start` with the sets that differ set anew, put in place of
    // <ours> by a rename in its folder.
    private static void Write(ContextFactory factory, ParseResult parse, Document start,
                              SortedDictionary<string, List<string>?> sets, string ours)
    {
        var changes = sets.Where(entry => !Equal(entry.Value, start.Sets.GetValueOrDefault(entry.Key)))
            .Select(entry => (Source: entry.Key, Ids: entry.Value))
            .Concat(start.Sets.Keys.Where(source => !sets.ContainsKey(source)).Select(source => (Source: source, Ids: (List<string>?)null)))
            .ToList();
        if (changes.Count == 0 && start.Path == ours)
        {
            return;
        }
        // The copy read is no longer needed: the result is made in it.
        string result = start.Copy;
        Session session = factory.Make(parse, Scope.OfFile(result)).Session;
        if (changes.Count > 0)
        {
            Edits.Edit(session, Id, Level.iProject, isRemoval: false, access =>
            {
                foreach ((string source, List<string>? ids) in changes)
                {
                    access.vMappedToSourceRemove(source, Level.iProject);
                    if (ids is { Count: 0 })
                    {
                        Edits.Done(access.boHideSource(source, Level.iProject));
                    }
                    foreach (string classified in ids ?? [])
                    {
                        Edits.Done(access.boAddMapping(source, classified, Level.iProject));
                    }
                }
            }, file => changes.All(change => Equal(Set(file, change.Source), change.Ids)));
        }
        // A link stays a link: its target is what the merge changes.
        string target = new FileInfo(ours).ResolveLinkTarget(returnFinalTarget: true)?.FullName ?? Path.GetFullPath(ours);
        string temporary = Path.Combine(Path.GetDirectoryName(target)!, $".{Path.GetFileName(target)}.merge-{Guid.NewGuid():N}");
        try
        {
            File.Copy(result, temporary);
            File.Move(temporary, target, overwrite: true);
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            try
            {
                File.Delete(temporary);
            }
            catch (Exception) when (error is IOException or UnauthorizedAccessException)
            {
            }
            throw new ToolError(ExitCode.SaveFailed, $"could not write the merged result to {target}: {error.Message}; it is left as it was");
        }
    }
}
