using System;
using System.Diagnostics.CodeAnalysis;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace zet.bridge;

/// <summary>
/// Where the native library is loaded from. By default it is looked for where the .NET host looks,
/// then beside this assembly, and then in the package's <c>runtimes/&lt;rid&gt;/native</c> folder
/// beside it, as a plug-in built against the package carries it when its host loads it from its
/// own folder. A host that keeps the library elsewhere names it here, or in the environment
/// variable <see cref="EnvironmentVariable"/>, before the first call into the library.
/// </summary>
public static partial class NativeLibraryLocation
{
    /// <summary>
    /// The environment variable that names the library (its file, or the folder that holds it) when
    /// <see cref="Path"/> is not set; read once, when the library is first looked for.
    /// </summary>
    public const string EnvironmentVariable = "ZET_NATIVE_LIBRARY_PATH";

    private static readonly object s_lock = new();
    private static string? s_path;
    private static bool s_loaded;

    /// <summary>
    /// The native library's file, or the folder that holds it under its own file name; null, the
    /// default, to look where the host looks and beside this assembly. When it is set (or the
    /// environment variable is), the library is loaded from there and from nowhere else.
    /// </summary>
    /// <exception cref="InvalidOperationException">Set after the library was loaded.</exception>
    public static string? Path
    {
        get
        {
            lock (s_lock)
            {
                return s_path ?? NonEmpty(Environment.GetEnvironmentVariable(EnvironmentVariable));
            }
        }
        set
        {
            lock (s_lock)
            {
                if (s_loaded)
                {
                    throw new InvalidOperationException(
                        "The native library is loaded already; its location is set before the first call into it.");
                }
                s_path = NonEmpty(value);
                Changed();
            }
        }
    }

    /// <summary>Runs when <see cref="Path"/> was set, for runtimes that take the location at once.</summary>
    static partial void Changed();

    /// <summary>The file name of the native library on this system.</summary>
    internal static string FileName =>
        RuntimeInformation.IsOSPlatform(OSPlatform.Windows) ? NativeMethods.Library + ".dll"
        : RuntimeInformation.IsOSPlatform(OSPlatform.OSX) ? "lib" + NativeMethods.Library + ".dylib"
        : "lib" + NativeMethods.Library + ".so";

    /// <summary>
    /// The file that <see cref="Path"/> names, or null when it is not set; from here on it can no
    /// longer be changed.
    /// </summary>
    internal static string? ConfiguredFile()
    {
        lock (s_lock)
        {
            string? path = Path;
            s_loaded = true;
            s_path = path;
            if (path is null)
            {
                return null;
            }
            return Directory.Exists(path) ? System.IO.Path.Combine(path, FileName) : path;
        }
    }

    /// <summary>The files beside this assembly where the library may be, in the order they are tried.</summary>
    [UnconditionalSuppressMessage("SingleFile", "IL3000",
                                  Justification = "Empty in a single-file or native application: its folder is taken then.")]
    internal static string[] BesideAssembly()
    {
        string folder = System.IO.Path.GetDirectoryName(typeof(NativeLibraryLocation).Assembly.Location) ?? "";
        if (folder.Length == 0)
        {
            folder = AppContext.BaseDirectory;
        }
        return
        [
            System.IO.Path.Combine(folder, FileName),
            System.IO.Path.Combine(folder, "runtimes", RuntimeId(), "native", FileName),
        ];
    }

    /// <summary>The package's name of the runtime this process runs on, such as linux-x64.</summary>
    private static string RuntimeId()
    {
        string system = RuntimeInformation.IsOSPlatform(OSPlatform.Windows) ? "win"
            : RuntimeInformation.IsOSPlatform(OSPlatform.OSX) ? "osx" : "linux";
        return system + "-" + RuntimeInformation.ProcessArchitecture.ToString().ToLowerInvariant();
    }

    internal static DllNotFoundException NotLoaded(string file, string reason) =>
        new($"The native library {file}, named by {nameof(NativeLibraryLocation)}.{nameof(Path)} or " +
            $"{EnvironmentVariable}, cannot be loaded: {reason}");

    private static string? NonEmpty(string? text) => string.IsNullOrEmpty(text) ? null : text;

#if NET
    private static nint s_handle;

#pragma warning disable CA2255 // The resolver must be in place before any import of this assembly runs.
    [ModuleInitializer]
#pragma warning restore CA2255
    internal static void Install() => NativeLibrary.SetDllImportResolver(typeof(NativeLibraryLocation).Assembly, Resolve);

    private static nint Resolve(string libraryName, Assembly assembly, DllImportSearchPath? searchPath)
    {
        if (libraryName != NativeMethods.Library)
        {
            return 0;
        }
        if (s_handle != 0)
        {
            return s_handle;
        }
        string? configured = ConfiguredFile();
        nint handle;
        if (configured is not null)
        {
            try
            {
                handle = NativeLibrary.Load(configured);
            }
            catch (Exception e) when (e is DllNotFoundException or BadImageFormatException)
            {
                throw NotLoaded(configured, e.Message);
            }
        }
        else if (!NativeLibrary.TryLoad(libraryName, assembly, searchPath, out handle))
        {
            foreach (string file in BesideAssembly())
            {
                if (File.Exists(file) && NativeLibrary.TryLoad(file, out handle))
                {
                    break;
                }
            }
        }
        s_handle = handle;
        return handle;
    }
#endif
}
