using System;
using System.IO;
using zet.bridge;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.plugin;

public static class Entry
{
    /// <summary>Names the native library's location when it is given, then creates, edits and reads a classification.</summary>
    public static string Run(string? nativeLibrary)
    {
        if (nativeLibrary is not null)
        {
            NativeLibraryLocation.Path = nativeLibrary;
        }
        string root = Path.Combine(Path.GetTempPath(), "zet-plugin-" + Environment.ProcessId);
        try
        {
            AdminWrapper.vDirectoriesSet(Path.Combine(root, "system"), [Path.Combine(root, "user")],
                                         Path.Combine(root, "project"));
            var admin = new Admin(new AdminWrapper());
            using (WriteAccess access = admin.writeAccessGet("plugin"))
            {
                if (!admin.boCreateClassification("plugin", "source", "class", "", "", false, false, Level.iUser) ||
                    !access.boLock(Level.iUser) || !access.boAddMapping("s", "c", Level.iUser))
                {
                    return "plug-in failed: the edit did not go through";
                }
            }
            AdminWrapper.vAdminRelease();
            return "plug-in: the library runs, s -> " + string.Join(",", new Classification().getClassifiedIds("plugin", "s"));
        }
        finally
        {
            if (Directory.Exists(root))
            {
                Directory.Delete(root, recursive: true);
            }
        }
    }
}
