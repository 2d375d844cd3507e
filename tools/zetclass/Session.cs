using System.Collections.Generic;
using System.IO;
using System.Linq;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.tool;

// One run's administrator, with the checks that turn the library's quiet answers (false, empty)
// into errors a person can act on.
internal sealed class Session
{
    private Session(Admin admin)
    {
        Admin = admin;
    }

    public Admin Admin { get; }

    public static Session Start(LevelDirectories directories)
    {
        directories.Check();
        if (directories.System is not null || directories.User is not null || directories.Project is not null)
        {
            AdminWrapper.vDirectoriesOverride(directories.System, directories.User is null ? null : [directories.User],
                                              directories.Project);
        }
        return new Session(new Admin(new AdminWrapper()));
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
    }

    public static void CheckId(string what, string id)
    {
        if (id.Length == 0)
        {
            throw new ToolError(ExitCode.BadInput, $"the {what} must not be empty");
        }
    }

    public string FilePath(string id, Level level) => Admin.sLevelFilePathGet(id, level);

    // The classification, read from all its levels; null when it has no file at any level, with
    // `missing` saying where it was looked for. Fails when a level's file exists but gave no
    // document: answering from the other levels would let a lower level's ids show through
    // unnoticed, and an edit would replace the file.
    public Cache? Find(string id, out string missing)
    {
        CheckClassificationId(id);
        missing = "";
        if (!Admin.boHasClassification(id))
        {
            missing = $"no classification {Ids.Quote(id)}: none of {string.Join(", ", LevelFiles(id).Select(f => f.Path))} exists";
            return null;
        }
        Cache cache = Admin.classificationMappingGet(id);
        foreach ((Level level, string path) in LevelFiles(id))
        {
            if (Present(path) && !cache.boHasLevel(level))
            {
                throw new ToolError(ExitCode.BadInput,
                    $"{path} is not a classification document or cannot be read (the {LevelNames.Name(level)} level of {Ids.Quote(id)}); repair or remove it");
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
        LevelNames.HighToLow.Select(level => (level, FilePath(id, level)));

    // A folder in place of the file counts as present, as it does for the library.
    public static bool Present(string path) => path.Length != 0 && (File.Exists(path) || Directory.Exists(path));
}
