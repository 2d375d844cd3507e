using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// One run's administrator, with the checks that turn the library's quiet answers (false, empty)
// into errors a person can act on.
internal sealed class Session
{
    private Session(Admin admin, Scope scope, TextWriter notes)
    {
        Admin = admin;
        Scope = scope;
        Notes = notes;
    }

    public Admin Admin { get; }

    public Scope Scope { get; }

    // Where a run that succeeds tells of what went wrong on the way (standard error).
    public TextWriter Notes { get; }

    private static bool s_started;

    // A run that reads in several scopes (overrides, merge-file) starts one session after another;
    // each has an administrator of its own, and what the one before handed out is gone.
    public static Session Start(LevelDirectories directories, Scope scope, TextWriter notes)
    {
        directories.Check();
        if (s_started)
        {
            AdminWrapper.vAdminRelease();
            AdminWrapper.vDirectoriesReset();
        }
        s_started = true;
        (string? system, string? user, string? project) = scope.Directories(directories);
        if (system is not null || user is not null || project is not null)
        {
            AdminWrapper.vDirectoriesOverride(system, user is null ? null : [user], project);
        }
        return new Session(new Admin(new AdminWrapper()), scope, notes);
    }

    // An id that names no file is refused before anything is looked up, with the rule it breaks.
    public void CheckClassificationId(string id)
    {
        string fault = Admin.sClassificationIdFaultGet(id);
        if (fault.Length != 0)
        {
            throw new ToolError(ExitCode.BadInput,
                $"{Ids.Quote(id)} cannot be a classification id: {fault}; a classification id must be a plain file name");
        }
        Scope.CheckId(id);
    }

    public static void CheckId(string what, string id)
    {
        if (id.Length == 0)
        {
            throw new ToolError(ExitCode.BadInput, $"the {what} must not be empty");
        }
    }

    public string FilePath(string id, Level level) =>
        Scope.IsFile && level == Level.iProject ? Scope.FilePath : Admin.sLevelFilePathGet(id, level);

    public string LevelName(Level level) => Scope.LevelName(level);

    // The classification, read from all its levels; null when it has no file at any level, with
    // `missing` saying where it was looked for. Fails when a level's file exists but gave no
    // document: answering from the other levels would let a lower level's ids show through
    // unnoticed, and an edit would replace the file. The library says only that a level gave
    // nothing, so the file is looked at here: one that cannot be read is reported with the
    // system's reason, never as damaged or missing (a person told to remove a good file might);
    // one that reads is loaded again (ReadAttempts in all), since the library's own read may have
    // failed in passing.
    public Cache? Find(string id, out string missing)
    {
        CheckClassificationId(id);
        missing = $"no classification {Ids.Quote(id)}: none of {string.Join(", ", LevelFiles(id).Select(f => f.Path))} exists";
        if (!Loaded(id, () => Admin.boHasClassification(id)))
        {
            // The library takes a file whose status could not be read for none.
            bool anyThere = false;
            foreach ((Level level, string path) in LevelFiles(id))
            {
                FileKind kind = Files.Kind(path, out string reason);
                if (kind == FileKind.Failed)
                {
                    throw ReadError(id, level, path, reason);
                }
                anyThere |= kind != FileKind.Missing;
            }
            if (!anyThere)
            {
                return null;
            }
        }
        Cache cache = Loaded(id, () => Admin.classificationMappingGet(id));
        foreach ((Level level, string path) in LevelFiles(id))
        {
            for (int attempt = 1; !cache.boHasLevel(level); ++attempt)
            {
                FileKind kind = Files.Kind(path, out string reason);
                switch (kind)
                {
                case FileKind.Missing:
                    break;
                case FileKind.Failed:
                    throw ReadError(id, level, path, reason);
                case FileKind.Regular:
                    if (Files.ReadFailure(path) is string failure)
                    {
                        throw ReadError(id, level, path, failure);
                    }
                    if (attempt == ReadAttempts)
                    {
                        throw new ToolError(ExitCode.BadInput,
                            $"{path} is not a classification document ({Where(id, level)}); repair or remove it");
                    }
                    Loaded(id, () => Admin.boRefresh(id));
                    cache = Loaded(id, () => Admin.classificationMappingGet(id));
                    continue;
                default:
                    throw new ToolError(ExitCode.BadInput,
                        $"{path} is {Files.Name(kind)}, not a classification document ({Where(id, level)}); remove it");
                }
                break;
            }
        }
        // Every file that was seen went away meanwhile.
        return TopLevel(cache) is null ? null : cache;
    }

    // How often a level file that reads, but gave the library no document, is loaded in all.
    private const int ReadAttempts = 3;

    private ToolError ReadError(string id, Level level, string path, string reason) =>
        new(ExitCode.BadInput, $"cannot read {path} ({Where(id, level)}): {reason}") { Reason = reason };

    // Whether the level file at `path` holds what `holds` asks, read alone by a session of its
    // own; null, with the reason, when it cannot be read. Only once every edit access of this
    // session is released.
    public bool? FileHolds(string path, string id, Func<Cache, bool> holds, out string reason)
    {
        reason = "";
        try
        {
            Session alone = Start(new LevelDirectories(null, null, null), Scope.OfFile(path), Notes);
            Cache? cache = alone.Find(id, out string missing);
            reason = missing;
            return cache is null ? false : holds(cache);
        }
        catch (ToolError error)
        {
            reason = error.Message;
            return null;
        }
    }

    // The same for an edit, which cannot go on without the classification.
    public Cache Open(string id) =>
        Find(id, out string missing)
        ?? throw new ToolError(ExitCode.NothingFound, $"{missing}; create it first with '{Tool.Name} create'");

    // The highest level whose document the cache holds: the one whose descriptive fields count.
    public static Level? TopLevel(Cache cache) =>
        LevelNames.HighToLow.Cast<Level?>().FirstOrDefault(level => cache.boHasLevel(level!.Value));

    public IEnumerable<(Level Level, string Path)> LevelFiles(string id) =>
        Scope.Levels.Select(level => (level, FilePath(id, level)));

    // "the user level of 'Doors'", or "'Doors'" alone for --file.
    public string Where(string id, Level level) =>
        Scope.IsFile ? Ids.Quote(id) : $"the {LevelNames.Name(level)} level of {Ids.Quote(id)}";

    // Runs what loads the classification. The library gives up on a level file too large for the
    // memory by throwing; that file is unreadable input, not a failed save.
    public T Loaded<T>(string id, Func<T> load)
    {
        try
        {
            return load();
        }
        catch (SEHException error) when (error.Data["NativeExceptionType"] is "std::bad_alloc" or "std::length_error")
        {
            var files = LevelFiles(id).Where(file => File.Exists(file.Path))
                .Select(file => $"{file.Path} ({new FileInfo(file.Path).Length} bytes)");
            throw new ToolError(ExitCode.BadInput,
                $"a file of {Ids.Quote(id)} cannot be read: it is too large for the memory ({string.Join(", ", files)})");
        }
    }
}
