using System;
using System.CommandLine;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// The commands that change files. Each edits one level: it takes edit access, locks the level's
// file (creating it from the classification's highest level when the level has none), changes
// the document, and saves it with boSave() so that a failed write is reported, not lost.
internal static class Edits
{
    public static void AddTo(RootCommand root, ContextFactory factory)
    {
        root.Subcommands.Add(Create(factory));
        (Argument<string>, string) source = (Queries.SourceArgument(), "source id");
        (Argument<string>, string) classified = (Queries.ClassifiedArgument(), "classified id");
        root.Subcommands.Add(Edit(factory, "add", "Add a classified id to the set of a source id at a level.",
            [source, classified], isRemoval: false,
            (access, ids, level) => Done(access.boAddMapping(ids[0], ids[1], level)),
            (file, ids) => file.boMappingExists(ids[0], ids[1])));
        root.Subcommands.Add(Edit(factory, "set", "Make a classified id the only one of a source id at a level.",
            [source, classified], isRemoval: false,
            (access, ids, level) => Done(access.boSetMapping(ids[0], ids[1], level)),
            (file, ids) => file.pClassifiedIdsGet(ids[0]) is [string only] && only == ids[1]));
        root.Subcommands.Add(Edit(factory, "hide",
            "List a source id with no classified id at a level: its set in force is then empty, whatever the levels " +
            "below list for it. 'remove-source' ends the hiding.",
            [source], isRemoval: false,
            (access, ids, level) => Done(access.boHideSource(ids[0], level)),
            (file, ids) => Queries.Winner(file, ids[0]) is not null && file.pClassifiedIdsGet(ids[0]) is null or { Count: 0 }));
        root.Subcommands.Add(Edit(factory, "remove",
            "Remove one pair from a level. A source id left with no classified id is dropped from the level, " +
            "so a lower level's set for it shows again.",
            [source, classified], isRemoval: true,
            (access, ids, level) => access.vMappingRemove(ids[0], ids[1], level),
            (file, ids) => !file.boMappingExists(ids[0], ids[1])));
        root.Subcommands.Add(Edit(factory, "remove-source",
            "Remove a source id with all its classified ids from a level; a lower level's set for it shows again.",
            [source], isRemoval: true, (access, ids, level) => access.vMappedToSourceRemove(ids[0], level),
            (file, ids) => file.pClassifiedIdsGet(ids[0]) is null));
        root.Subcommands.Add(Edit(factory, "remove-classified",
            "Remove a classified id from every source id of a level.",
            [classified], isRemoval: true, (access, ids, level) => access.vMappedToClassifiedRemove(ids[0], level),
            (file, ids) => file.pSourceIdsGet(ids[0]) is null or { Count: 0 }));
    }

    internal sealed class LevelOptions
    {
        public readonly Option<string> Level = new("--level")
        {
            Description = $"The level to change: {LevelNames.User} or {LevelNames.Project} " +
                          $"({LevelNames.System} only with --allow-system). Required unless --file is given.",
            HelpName = "LEVEL",
        };

        public readonly Option<bool> AllowSystem = new("--allow-system")
        {
            Description = "Allow --level system. The system level is shipped with the product and not meant to change.",
        };

        public readonly Option<string> File = Queries.FileOption();

        public readonly Option<double> Wait = new("--wait")
        {
            Description = "While another editor holds the level's file, wait for it up to this many seconds " +
                          "(default 0: do not wait).",
            HelpName = "SECONDS",
        };

        // `waits`: whether the command locks a level, and so takes --wait.
        public LevelOptions(Command command, bool waits = true)
        {
            Level.AcceptOnlyFromAmong(LevelNames.User, LevelNames.Project, LevelNames.System);
            command.Options.Add(Level);
            command.Options.Add(AllowSystem);
            command.Options.Add(File);
            if (waits)
            {
                command.Options.Add(Wait);
            }
        }

        // How long a lock waits for another editor.
        public TimeSpan WaitGet(ParseResult parse)
        {
            double seconds = parse.GetValue(Wait);
            if (!double.IsFinite(seconds) || seconds < 0 || seconds > int.MaxValue / 1000.0)
            {
                throw new ToolError(ExitCode.BadInput,
                    $"--wait takes a number of seconds from 0 to {int.MaxValue / 1000}, not {seconds}");
            }
            return TimeSpan.FromSeconds(seconds);
        }

        // The level to change, and what the run reads: every level, or the file alone.
        public (Level Level, Scope Scope) Get(ParseResult parse)
        {
            string? name = parse.GetValue(Level);
            string? file = parse.GetValue(File);
            if (file is not null)
            {
                if (name is not null)
                {
                    throw new ToolError(ExitCode.BadInput, "--level and --file do not go together: a file is a level of its own");
                }
                return (zet.bridge.cache.Level.iProject, Scope.OfFile(file));
            }
            if (name is null)
            {
                throw new ToolError(ExitCode.BadInput, "option '--level' is required (or --file)");
            }
            Level level = LevelNames.Parse(name);
            if (level == zet.bridge.cache.Level.iSys && !parse.GetValue(AllowSystem))
            {
                throw new ToolError(ExitCode.BadInput,
                    "the system level is not meant to change; give --allow-system to change it anyway, or use --level user or project");
            }
            return (level, Scope.All);
        }
    }

    private static Command Create(ContextFactory factory)
    {
        var command = new Command("create",
            "Create a classification at a level: a file with the descriptive fields and no pairs. " +
            "Refused when the level already has a file of it.");
        Argument<string> id = Queries.ClassificationArgument();
        command.Arguments.Add(id);
        var levelOptions = new LevelOptions(command, waits: false);
        Option<string> sourceDefinition = Text("--source-definition", "The source definition id.");
        Option<string> classifiedDefinition = Text("--classified-definition", "The classified definition id.");
        Option<string> sourceRoot = Text("--source-root", "The source root.");
        Option<string> classifiedRoot = Text("--classified-root", "The classified root.");
        var multipleSource = new Option<bool>("--multiple-source") { Description = "Set the multiple source flag." };
        var multipleClassification = new Option<bool>("--multiple-classification")
        {
            Description = "Set the multiple classification flag.",
        };
        foreach (Option option in new Option[]
                 { sourceDefinition, classifiedDefinition, sourceRoot, classifiedRoot, multipleSource, multipleClassification })
        {
            command.Options.Add(option);
        }
        command.SetAction(parse =>
        {
            (Level level, Scope scope) = levelOptions.Get(parse);
            string sId = parse.GetRequiredValue(id);
            Session session = factory.Make(parse, scope).Session;
            session.CheckClassificationId(sId);
            string path = session.FilePath(sId, level);
            ToolError? otherName = OtherNameFailure($"will not create {path}", path);
            if (otherName != null)
            {
                throw otherName;
            }
            ToolError exists = new(ExitCode.BadInput,
                $"will not replace {path}: {Ids.Quote(sId)} already has a file{(scope.IsFile ? "" : $" at the {LevelNames.Name(level)} level")}");
            switch (Files.Kind(path, out string unread))
            {
            case FileKind.Missing:
                break;
            case FileKind.Failed:
                throw new ToolError(ExitCode.BadInput, $"cannot read {path} ({session.Where(sId, level)}): {unread}");
            default:
                throw exists;
            }
            // Another creator may get there between the look above and the write: the creation
            // itself refuses to replace, so its file stays whole.
            bool created = session.Admin.boCreateClassificationNew(sId, parse.GetValue(sourceDefinition) ?? "",
                parse.GetValue(classifiedDefinition) ?? "", parse.GetValue(sourceRoot) ?? "",
                parse.GetValue(classifiedRoot) ?? "", parse.GetValue(multipleSource),
                parse.GetValue(multipleClassification), level);
            if (!created && Session.Present(path))
            {
                throw OtherNameFailure($"will not create {path}", path) ?? exists;
            }
            if (!created)
            {
                switch (Files.Kind(path, out string reason))
                {
                case FileKind.Missing:
                    throw new ToolError(ExitCode.SaveFailed,
                        $"could not write {path} for {session.Where(sId, level)}; check that its folder exists and can be written");
                case FileKind.Failed:
                    throw new ToolError(ExitCode.SaveFailed, $"could not write {path} for {session.Where(sId, level)}: {reason}");
                default:
                    throw exists;
                }
            }
            return 0;
        });
        return command;
    }

    private static Command Edit(ContextFactory factory, string name, string description,
                                (Argument<string> Argument, string What)[] ids, bool isRemoval,
                                Action<WriteAccess, string[], Level> edit, Func<Cache, string[], bool> holds)
    {
        var command = new Command(name, description);
        Argument<string> classification = Queries.ClassificationArgument();
        command.Arguments.Add(classification);
        foreach ((Argument<string> argument, _) in ids)
        {
            command.Arguments.Add(argument);
        }
        var levelOptions = new LevelOptions(command);
        command.SetAction(parse =>
        {
            (Level level, Scope scope) = levelOptions.Get(parse);
            string[] values = ids.Select(id => parse.GetRequiredValue(id.Argument)).ToArray();
            for (int index = 0; index < ids.Length; ++index)
            {
                Session.CheckId(ids[index].What, values[index]);
            }
            TimeSpan wait = levelOptions.WaitGet(parse);
            return Edit(factory.Make(parse, scope).Session, parse.GetRequiredValue(classification), level,
                isRemoval, access => edit(access, values, level), file => holds(file, values), wait);
        });
        return command;
    }

    // `holds` tells, of the level's file read alone, whether it holds the edit.
    // `wait`: how long the lock waits while another editor holds the file.
    internal static int Edit(Session session, string id, Level level, bool isRemoval, Action<WriteAccess> edit,
                             Func<Cache, bool> holds, TimeSpan wait = default)
    {
        Cache cache = session.Open(id);
        // Locking a level without a file would create one; a removal there has nothing to remove.
        if (isRemoval && !cache.boHasLevel(level))
        {
            return 0;
        }
        string? failure;
        using (WriteAccess access = session.Loaded(id, () => session.Admin.writeAccessGet(id)))
        {
            // Once more before giving up (without a second wait): a lock also reads the file, and a
            // read may fail in passing.
            if (!session.Loaded(id, () => wait > TimeSpan.Zero ? access.boLock(level, wait) : access.boLock(level)) &&
                !session.Loaded(id, () => access.boLock(level)))
            {
                throw LockFailure(session, access, id, level, wait);
            }
            try
            {
                edit(access);
            }
            catch
            {
                // Half an edit is never written.
                access.vDiscard();
                throw;
            }
            failure = SaveFailure(access, level);
        }
        if (failure is null)
        {
            return 0;
        }
        // The release of the edit access wrote the level once more, and tells nobody how that
        // went: the file itself does.
        string path = session.FilePath(id, level);
        string where = session.Where(id, level);
        switch (session.FileHolds(path, id, holds, out string unread))
        {
        case true:
            session.Notes.WriteLine(
                $"{Tool.Name}: saving {path} ({where}) failed at first; written again as the edit ended, it holds the change");
            return 0;
        case false:
            throw new ToolError(ExitCode.SaveFailed, $"could not save {where}: {failure}");
        default:
            throw new ToolError(ExitCode.SaveFailed,
                $"could not save {where}: {failure}; whether it was saved when the edit ended cannot be told: {unread}");
        }
    }

    // Why the locked levels could not all be written, or null when they were.
    private static string? SaveFailure(WriteAccess access, Level level)
    {
        try
        {
            if (access.boSave())
            {
                return null;
            }
            if (access.boSaveFailedForOutsideChange())
            {
                return "a program that does not take the lock (a checkout, a sync client, a copy) changed the file " +
                       "meanwhile, and its content is kept; run the command again on it";
            }
            // The system's reason, with the file.
            string reason = access.sSaveFailureReason(level);
            return reason.Length != 0 ? reason : "check that its folder can be written and the disk has room";
        }
        catch (SEHException error)
        {
            return $"the library failed: {error.Message.ReplaceLineEndings(" ")}";
        }
    }

    // boLock says only that the lock was not taken; the edit access tells whether the file system
    // failed, else the file tells why.
    private static ToolError LockFailure(Session session, WriteAccess access, string id, Level level, TimeSpan wait)
    {
        string path = session.FilePath(id, level);
        string where = session.Where(id, level);
        if (access.boLockFailedForOtherName())
        {
            return OtherNameFailure($"{path} is not the file of {where}", path)
                ?? new ToolError(ExitCode.BadInput, $"{path} is not the file of {where}: {Session.OtherNameReason(path, "")}{OtherNameAdvice}");
        }
        if (access.boLockFailedForError())
        {
            return new ToolError(ExitCode.SaveFailed, access.iLockFailureCode() != 0
                ? $"could not lock {where}: {access.sLockFailureReason()}"
                : $"could not lock {path} for {where}: the file system failed or cannot lock files there");
        }
        if (access.boLockRefusedForSameFile(out Level other))
        {
            return new ToolError(ExitCode.SaveFailed,
                $"{path} ({where}) is the same file as {session.FilePath(id, other)} ({session.Where(id, other)}), " +
                "through a hard or symbolic link; an edit of one would change both: make them separate files");
        }
        FileKind kind = Files.Kind(path, out string reason);
        switch (kind)
        {
        case FileKind.Missing:
            return new ToolError(ExitCode.SaveFailed, access.iLockFailureCode() != 0
                ? $"could not create {where}: {access.sLockFailureReason()}"
                : $"could not create {path} for {where}; check that its folder can be written");
        case FileKind.Failed:
            return new ToolError(ExitCode.SaveFailed, $"could not lock {path} for {where}: {reason}");
        case FileKind.Regular:
            break;
        default:
            return new ToolError(ExitCode.BadInput, $"{path} is {Files.Name(kind)}, not a classification document ({where}); remove it");
        }
        try
        {
            // Opening for writing changes nothing; .NET's own shared lock on the file fails while
            // an editor holds it, which is no permission problem.
            using var probe = new FileStream(path, FileMode.Open, FileAccess.Write, FileShare.ReadWrite | FileShare.Delete);
        }
        catch (UnauthorizedAccessException)
        {
            return new ToolError(ExitCode.SaveFailed, $"{path} cannot be written ({where}); check its permissions");
        }
        catch (IOException)
        {
        }
        string waited = wait > TimeSpan.Zero ? $" (waited {wait.TotalSeconds:0.###} s)" : "";
        return new ToolError(ExitCode.Locked,
            $"{where} is locked by another editor ({path}){waited}; try again when that edit has ended, or give --wait SECONDS");
    }

    private const string OtherNameAdvice = "; it was left alone: use an id that differs from it in more than case";

    // A file system that ignores case found another classification's file for the path.
    private static ToolError? OtherNameFailure(string what, string path) =>
        Session.OtherName(path) is string other
            ? new ToolError(ExitCode.BadInput, $"{what}: {Session.OtherNameReason(path, other)}{OtherNameAdvice}")
            : null;

    internal static void Done(bool boDone)
    {
        // The level was locked just before, so the edit cannot be refused.
        if (!boDone)
        {
            throw new InvalidOperationException("the locked level refused the edit");
        }
    }

    private static Option<string> Text(string name, string description) =>
        new(name) { Description = description, HelpName = "TEXT" };
}
