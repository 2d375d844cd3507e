using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using zet.bridge.cache;

namespace zet.tool;

// What one run reads: every level merged, one level alone (--level on a query), or one file alone
// (--file, as `git config --file`). The library always reads level folders, so a narrower scope
// points the levels left out at a folder that does not exist, and a file becomes the project
// level of a folder whose Classification entry is a link to the file's own folder: the library
// then locks, writes and replaces the file in its real folder, as for any level file.
internal sealed record Scope(IReadOnlyList<Level> Levels, string? File)
{
    public const string FileLevelName = "file";

    public static readonly Scope All = new(LevelNames.HighToLow, null);

    public static Scope Only(Level level) => new([level], null);

    // The levels below `level`, merged: what `level` overrides.
    public static Scope Below(Level level) => new(LevelNames.HighToLow.Where(other => other < level).ToList(), null);

    // A file alone, read and written as the project level.
    public static Scope OfFile(string file) => new([Level.iProject], file);

    public bool IsFile => File is not null;

    public string LevelName(Level level) => IsFile ? FileLevelName : LevelNames.Name(level);

    // The full path of --file.
    public string FilePath => Path.GetFullPath(File!);

    // The directories to hand the library; null keeps a level's own (an option, else the
    // environment).
    public (string? System, string? User, string? Project) Directories(LevelDirectories given)
    {
        if (File is not null)
        {
            string folder = Path.GetDirectoryName(FilePath)!;
            switch (Files.Kind(folder, out string reason))
            {
            case FileKind.Folder:
                break;
            case FileKind.Failed:
                throw new ToolError(ExitCode.BadInput, $"cannot read the folder of {FilePath} given by --file: {reason}");
            default:
                throw new ToolError(ExitCode.BadInput, $"the folder of {FilePath} given by --file does not exist");
            }
            string root = TemporaryFolders.Make();
            Directory.CreateDirectory(Path.Combine(root, "project"));
            Directory.CreateSymbolicLink(Path.Combine(root, "project", "Classification"), folder);
            TemporaryFolders.Link(Path.Combine(root, "project", "Classification"));
            string none = Path.Combine(root, "none");
            return (none, none, Path.Combine(root, "project"));
        }
        if (Levels.Count == LevelNames.HighToLow.Count)
        {
            return (given.System, given.User, given.Project);
        }
        string absent = Path.Combine(TemporaryFolders.Make(), "none");
        string? Pick(Level level, string? directory) => Levels.Contains(level) ? directory : absent;
        return (Pick(Level.iSys, given.System), Pick(Level.iUser, given.User), Pick(Level.iProject, given.Project));
    }

    // With --file, the classification is the file: its name must be the id and ".xml", as a level
    // file's always is.
    public void CheckId(string id)
    {
        if (File is not null && Path.GetFileName(FilePath) != id + ".xml")
        {
            throw new ToolError(ExitCode.BadInput,
                $"--file {File} cannot hold {Ids.Quote(id)}: the file of a classification is named '<id>.xml', here '{id}.xml'");
        }
    }
}

// The folders a run makes for its scope, removed when it ends. A link is removed as a link, never
// followed.
internal static class TemporaryFolders
{
    private static readonly List<string> s_folders = [];
    private static readonly List<string> s_links = [];

    public static string Make()
    {
        string folder = Directory.CreateTempSubdirectory("zet-classification-").FullName;
        s_folders.Add(folder);
        return folder;
    }

    public static void Link(string link) => s_links.Add(link);

    public static void RemoveAll()
    {
        foreach (string link in s_links)
        {
            System.IO.File.Delete(link);
        }
        s_links.Clear();
        foreach (string folder in s_folders.AsEnumerable().Reverse())
        {
            try
            {
                Directory.Delete(folder, recursive: true);
            }
            catch (IOException)
            {
            }
        }
        s_folders.Clear();
    }
}
