using System;
using System.Collections.Generic;

namespace zet.bridge.classification;

/// <summary>
/// The native object that an <see cref="Admin"/> works through: a reference to an administrator,
/// opaque to .NET code. A wrapper made with the parameterless constructor refers to the one
/// administrator of the process, which <see cref="Classification"/> uses too, so all of them share
/// one set of cached classifications.
/// </summary>
/// <remarks>
/// The static members are for hosts (and tests) that control the administrator's life: choose the
/// level folders before the first administrator is built, and release it to start afresh.
/// </remarks>
public sealed class AdminWrapper
{
    /// <summary>
    /// Binds to the process-wide administrator, building it if there is none yet. Building it
    /// reads the level folders (<see cref="vDirectoriesSet"/>, else the environment) and creates
    /// nothing on disk.
    /// </summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public AdminWrapper()
    {
        Handle = Boundary.AdminWrapperNew();
    }

    internal AdminWrapperHandle Handle { get; }

    /// <summary>
    /// Destroys the process-wide administrator with every classification it cached. The next
    /// query, or the next <see cref="AdminWrapper()"/>, builds a new one, which reads the level
    /// folders again and loads classifications anew.
    /// </summary>
    /// <remarks>
    /// No other thread may be inside a call of this library meanwhile. Afterwards every
    /// <see cref="AdminWrapper"/>, <see cref="Admin"/> and <see cref="Cache"/> made before refers to
    /// the released administrator and throws <see cref="ObjectDisposedException"/> when used; make
    /// new ones. While an edit access is alive (not disposed, nor finalised) the release is refused.
    /// </remarks>
    /// <exception cref="InvalidOperationException">An edit access is still alive.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static void vAdminRelease() => Boundary.AdminRelease();

    /// <summary>
    /// Sets the three level directories for every administrator built from now on (an administrator
    /// that already exists keeps its folders: release it with <see cref="vAdminRelease"/>). The
    /// classification files are then looked for in <c>system/Resources/Classification</c>, in
    /// <c>Classification</c> below the first user directory that has it (else the first one), and in
    /// <c>project/Classification</c>.
    /// </summary>
    /// <param name="systemDirectory">The system directory.</param>
    /// <param name="userDirectories">The candidate user directories, in order of preference; may be empty.</param>
    /// <param name="projectDirectory">The project directory.</param>
    /// <exception cref="ArgumentNullException">An argument or a user directory is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static void vDirectoriesSet(string systemDirectory, IList<string> userDirectories, string projectDirectory)
    {
        Native.In(projectDirectory);
        ArgumentNullException.ThrowIfNull(userDirectories);
        string[] users = UserDirectories(userDirectories)!;
        Native.In(systemDirectory);
        Boundary.DirectoriesSet(systemDirectory, users, projectDirectory);
    }

    /// <summary>
    /// Undoes <see cref="vDirectoriesSet"/>: administrators built from now on take their folders from
    /// the environment (ZET_SYSTEM_DIR, ZET_USER_DIRS, ZET_PROJECT_DIR and their defaults).
    /// </summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static void vDirectoriesReset() => Boundary.DirectoriesReset();

    /// <summary>
    /// The version of the native library this process loaded, taken from git when it was built as the
    /// package's is: <c>MAJOR.MINOR.PATCH</c>, with a prerelease suffix between two tags
    /// (<c>0.3.1-alpha.0.4</c>). A host that ships the library itself can check it against the package.
    /// </summary>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static string sLibraryVersionGet() => Boundary.LibraryVersion();

    /// <summary>
    /// Like <see cref="vDirectoriesSet"/> for the directories given, while a null argument keeps that
    /// level's directories as they are now: set before, or taken from the environment. A tool that
    /// offers one option per level passes the options given and null for the others.
    /// </summary>
    /// <param name="systemDirectory">The system directory, or null to keep it.</param>
    /// <param name="userDirectories">The candidate user directories, or null to keep them.</param>
    /// <param name="projectDirectory">The project directory, or null to keep it.</param>
    /// <exception cref="ArgumentNullException">A user directory is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public static void vDirectoriesOverride(string? systemDirectory, IList<string>? userDirectories,
                                            string? projectDirectory)
    {
        Boundary.DirectoriesSet(systemDirectory, UserDirectories(userDirectories), projectDirectory);
    }

    private static string[]? UserDirectories(IList<string>? userDirectories)
    {
        if (userDirectories is null)
        {
            return null;
        }
        string[] users = new string[userDirectories.Count];
        for (int i = users.Length - 1; i >= 0; --i)
        {
            users[i] = Native.In(userDirectories[i]);
        }
        return users;
    }
}
