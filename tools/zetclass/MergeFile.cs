using System;
using System.Collections.Generic;
using System.CommandLine;
using System.IO;
using System.Linq;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// `merge-file <base> <ours> <theirs>`: a three-way merge of one level file, pair set by pair set,
// for git's merge drivers. What changed on one side only is taken from that side, what changed
// alike on both once; a source id (or a descriptive field) changed differently on both sides is a
// conflict, and then <ours> is left as it was. The result is written by the library, so it always
// reads. Each file is read alone, from a copy named as a level file must be.
internal static class MergeFile
{
    private const string Id = "merge";

    // `Copy` is the copy that was read, named as a level file.
    private sealed record Document(string Path, string Copy, (string Name, string Value)[] Fields,
                                   Dictionary<string, List<string>> Sets);

    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        var command = new Command("merge-file",
            "Merge the changes from <base> to <theirs> into <ours>, pair set by pair set, as a git merge driver " +
            "('zet-classification merge-file %O %A %B'). Exit 1, with <ours> unchanged, when a source id or a " +
            "descriptive field changed differently on both sides. Each file must be a regular file of at most " +
            $"{Files.InputLimitText}; a <ours> that is a symbolic link stays one, and its target gets the result.");
        var paths = new[] { "base", "ours", "theirs" }.Select(name => new Argument<string>(name)
        {
            Description = $"The {name} version of the level file.",
        }).ToArray();
        foreach (Argument<string> path in paths)
        {
            command.Arguments.Add(path);
        }
        command.SetAction(parse =>
        {
            Document[] documents = paths.Select(path => Read(factory, parse, parse.GetRequiredValue(path))).ToArray();
            (Document common, Document ours, Document theirs) = (documents[0], documents[1], documents[2]);

            var conflicts = new List<string>();
            var fields = ours.Fields.Select((field, index) =>
            {
                string? value = Merged(common.Fields[index].Value, field.Value, theirs.Fields[index].Value, string.Equals);
                if (value is null)
                {
                    conflicts.Add($"the field {field.Name}");
                }
                return (field.Name, Value: value ?? field.Value);
            }).ToArray();
            var sets = new SortedDictionary<string, List<string>?>(StringComparer.Ordinal);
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
                    conflicts.Add(Ids.Quote(source));
                }
            }
            // The fields are written only by copying a file that has them.
            Document? start = conflicts.Count > 0 ? null
                : fields.SequenceEqual(ours.Fields) ? ours
                : fields.SequenceEqual(theirs.Fields) ? theirs
                : null;
            if (conflicts.Count == 0 && start is null)
            {
                conflicts.Add("the descriptive fields, changed in different fields on both sides");
            }
            var empty = sets.Where(entry => entry.Value is { Count: 0 } && !Equal(entry.Value, start?.Sets.GetValueOrDefault(entry.Key)))
                .Select(entry => Ids.Quote(entry.Key)).ToList();
            if (conflicts.Count == 0 && empty.Count > 0)
            {
                conflicts.Add($"{string.Join(", ", empty)}, listed with no classified id on one side only");
            }
            if (conflicts.Count > 0)
            {
                throw new ToolError(ExitCode.NothingFound,
                    $"conflicting changes of {string.Join(", ", conflicts)}; {ours.Path} is left as it was");
            }
            Write(factory, parse, start!, sets, ours.Path);
            return 0;
        });
        root.Subcommands.Add(command);
    }

    // Changed on one side only: that side; changed alike: once; else null.
    private static T? Merged<T>(T common, T ours, T theirs, Func<T, T, bool> equal) where T : class =>
        equal(ours, theirs) || equal(theirs, common) ? ours : equal(ours, common) ? theirs : null;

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

    private static Document Read(ContextFactory factory, ParseResult parse, string path)
    {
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
                ? new ToolError(ExitCode.BadInput, $"cannot read {path}: {reason}") { Reason = reason }
                : new ToolError(ExitCode.BadInput, $"{path} is not a classification document");
        }
        if (cache is null)
        {
            throw new ToolError(ExitCode.BadInput, $"{path} cannot be read");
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
        var sets = cache.allSourceIdsGet().ToDictionary(source => source, source => cache.pClassifiedIdsGet(source) ?? [],
                                                         StringComparer.Ordinal);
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
                    foreach (string classified in ids ?? [])
                    {
                        Edits.Done(access.boAddMapping(source, classified, Level.iProject));
                    }
                }
            }, file => changes.All(change => Equal(file.pClassifiedIdsGet(change.Source) is { Count: > 0 } got ? got : null,
                                                   change.Ids is { Count: > 0 } ? change.Ids : null)));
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
