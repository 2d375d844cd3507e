using System;
using System.IO;
using System.Linq;

namespace zet.tool;

// The project folder as git finds its repository: without --project and $ZET_PROJECT_DIR, the
// nearest folder from the current one upwards that holds a Classification folder, so that a
// command run in a subfolder of a project reads and edits the project's own files instead of
// making a second Classification folder there. The walk looks at the folder where a file-system
// boundary (the root of the current folder's mount) or the home folder is met, and not above it:
// a Classification folder there belongs to someone else. When none is found, the library's own
// rule holds (the current folder).
internal static class ProjectFolder
{
    private const string Subfolder = "Classification";

    private static readonly Lazy<string?> s_found = new(() => Above(Directory.GetCurrentDirectory()));

    // The folder found above the current one; null when the current folder is the project folder
    // by either rule, or the environment names one.
    public static string? Found =>
        string.IsNullOrEmpty(Environment.GetEnvironmentVariable("ZET_PROJECT_DIR")) ? s_found.Value : null;

    private static string? Above(string current)
    {
        string home = Trimmed(Environment.GetFolderPath(Environment.SpecialFolder.UserProfile));
        string boundary = Trimmed(MountRoot(current));
        for (DirectoryInfo? folder = new(current); folder is not null; folder = folder.Parent)
        {
            string path = Trimmed(folder.FullName);
            if (Directory.Exists(Path.Combine(path, Subfolder)))
            {
                return path == Trimmed(current) ? null : path;
            }
            if (path == home || path == boundary)
            {
                return null;
            }
        }
        return null;
    }

    private static string Trimmed(string path) =>
        path.Length == 0 ? "" : Path.TrimEndingDirectorySeparator(Path.GetFullPath(path));

    // The root of the file system that holds `path`: the longest mount point above it (Linux
    // lists them in /proc/self/mountinfo), else the root of the path.
    private static string MountRoot(string path)
    {
        string root = Path.GetPathRoot(path) ?? "/";
        if (OperatingSystem.IsWindows())
        {
            return root;
        }
        try
        {
            return File.ReadLines("/proc/self/mountinfo")
                .Select(line => line.Split(' '))
                .Where(fields => fields.Length > 4)
                .Select(fields => Unescaped(fields[4]))
                .Where(mount => mount == "/" || path == mount || path.StartsWith(mount + "/", StringComparison.Ordinal))
                .MaxBy(mount => mount.Length) ?? root;
        }
        catch (Exception error) when (error is IOException or UnauthorizedAccessException)
        {
            return root;
        }
    }

    // The kernel writes a space, a tab, a line break and a backslash of a mount point as \ and
    // three octal digits.
    private static string Unescaped(string field)
    {
        var text = new System.Text.StringBuilder(field.Length);
        for (int index = 0; index < field.Length; ++index)
        {
            if (field[index] == '\\' && index + 3 < field.Length && field.Substring(index + 1, 3).All(c => c is >= '0' and <= '7'))
            {
                text.Append((char)Convert.ToInt32(field.Substring(index + 1, 3), 8));
                index += 3;
            }
            else
            {
                text.Append(field[index]);
            }
        }
        return text.ToString();
    }
}
