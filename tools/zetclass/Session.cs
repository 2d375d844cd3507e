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
            // The library takes a file whose status could not be read for none, and one that a
            // file system that ignores case finds for this id under another id's name for none of
            // this id's.
            bool anyThere = false;
            foreach ((Level level, string path) in LevelFiles(id))
            {
                FileKind kind = Files.Kind(path, out string reason);
                if (kind == FileKind.Failed)
                {
                    throw ReadError(id, level, path, reason);
                }
                if (kind != FileKind.Missing && OtherName(path) is string other)
                {
                    missing += $" ({path}: {OtherNameReason(path, other)})";
                    continue;
                }
                anyThere |= kind != FileKind.Missing;
            }
            if (!anyThere)
            {
                missing += FileNameHint(id);
                return null;
            }
        }
        Cache cache = Loaded(id, () => Admin.classificationMappingGet(id));
        foreach ((Level level, string path) in LevelFiles(id))
        {
            // Another classification's file, found where the file system ignores case, is not this one's.
            for (int attempt = 1; !cache.boHasLevel(level) && OtherName(path) == null; ++attempt)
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

    // An id given as its file's name, when the name without ".xml" is a classification here.
    private string FileNameHint(string id)
    {
        if (Scope.IsFile || id.Length <= 4 || !id.EndsWith(".xml", StringComparison.OrdinalIgnoreCase))
        {
            return "";
        }
        string named = id[..^4];
        return Admin.sClassificationIdFaultGet(named).Length == 0 && LevelFiles(named).Any(file => Present(file.Path))
            ? $"; did you mean {Ids.Quote(named)}? A classification id is its file's name without '.xml'"
            : "";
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

    // A folder in place of the file counts as present, as it does for the library.
    public static bool Present(string path) => path.Length != 0 && (File.Exists(path) || Directory.Exists(path));

    // The name of what the file system finds for `path` when that is not the path's own name: one
    // that ignores case finds Doors.xml for doors.xml, and ids keep their case, so that file is
    // another classification's (the library neither reads, locks nor replaces it). Null when
    // nothing is found or it carries the path's name; empty when the folder lists no such name.
    public static string? OtherName(string path)
    {
        string? folder = Path.GetDirectoryName(path);
        if (!Present(path) || string.IsNullOrEmpty(folder))
        {
            return null;
        }
        string name = Path.GetFileName(path);
        try
        {
            string[] names = Directory.EnumerateFileSystemEntries(folder).Select(Path.GetFileName).OfType<string>().ToArray();
            return names.Contains(name, StringComparer.Ordinal)
                ? null
                : names.FirstOrDefault(entry => string.Equals(entry, name, StringComparison.OrdinalIgnoreCase)) ?? "";
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            return null;
        }
    }

    // Why `path` is not used where OtherName found `other` in its place.
    public static string OtherNameReason(string path, string other)
    {
        string found = other.Length == 0 ? "a file of another name" : Path.Combine(Path.GetDirectoryName(path) ?? "", other);
        return $"the file system finds {found} for it, and ids keep their case, so that is another classification's file";
    }
}
