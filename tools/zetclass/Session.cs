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
    private Session(Admin admin, Scope scope)
    {
        Admin = admin;
        Scope = scope;
    }

    public Admin Admin { get; }

    public Scope Scope { get; }

    private static bool s_started;

    // A run that reads in several scopes (overrides, merge-file) starts one session after another;
    // each has an administrator of its own, and what the one before handed out is gone.
    public static Session Start(LevelDirectories directories, Scope scope)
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
        return new Session(new Admin(new AdminWrapper()), scope);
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
    // unnoticed, and an edit would replace the file.
    public Cache? Find(string id, out string missing)
    {
        CheckClassificationId(id);
        missing = "";
        if (!Loaded(id, () => Admin.boHasClassification(id)))
        {
            missing = $"no classification {Ids.Quote(id)}: none of {string.Join(", ", LevelFiles(id).Select(f => f.Path))} exists";
            // Where the file system ignores case, a path of this id may find another id's file.
            foreach ((_, string path) in LevelFiles(id))
            {
                if (OtherName(path) is string other)
                {
                    missing += $" ({path}: {OtherNameReason(path, other)})";
                }
            }
            return null;
        }
        Cache cache = Admin.classificationMappingGet(id);
        foreach ((Level level, string path) in LevelFiles(id))
        {
            // Another classification's file, found where the file system ignores case, is not this one's.
            if (Present(path) && !cache.boHasLevel(level) && OtherName(path) == null)
            {
                throw new ToolError(ExitCode.BadInput,
                    $"{path} is not a classification document or cannot be read ({Where(id, level)}); repair or remove it");
            }
        }
        return cache;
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
