using System;
using System.IO;
using System.Runtime.InteropServices;

namespace zet.bridge;

// Runtimes without a resolver of imports look for the library in the assembly's folder first.
// So, whenever the location is set and before the first call into the library, the library that
// NativeLibraryLocation names, or else the one in the package's runtimes folder beside the
// assembly, is made the one that the imports find: on Mono by a mapping of the library's name to
// that file, on .NET Framework by loading it (Windows then binds the imports to the loaded library
// of that name).
public static partial class NativeLibraryLocation
{
    private static string? s_failure;

    static partial void Changed()
    {
        lock (s_lock)
        {
            string? configured = Path;
            if (configured is not null)
            {
                string file = Directory.Exists(configured) ? System.IO.Path.Combine(configured, FileName) : configured;
                s_failure = Preload(file) is string reason ? NotLoaded(file, reason).Message : null;
                return;
            }
            s_failure = null;
            string[] beside = BesideAssembly();
            if (!File.Exists(beside[0]) && File.Exists(beside[1]))
            {
                Preload(beside[1]);
            }
        }
    }

    private static bool s_located;

    /// <summary>
    /// Makes the library that the imports find the one that the location names, for good.
    /// </summary>
    /// <exception cref="DllNotFoundException">The library it names cannot be loaded.</exception>
    internal static void Locate()
    {
        lock (s_lock)
        {
            if (!s_located)
            {
                Changed();
                ConfiguredFile();
                s_located = true;
            }
            if (s_failure is not null)
            {
                throw new DllNotFoundException(s_failure);
            }
        }
    }

    /// <summary>Makes the library at <paramref name="file"/> the one the imports find; null, or why it failed.</summary>
    private static string? Preload(string file)
    {
        if (Type.GetType("Mono.Runtime") is not null)
        {
            if (!File.Exists(file))
            {
                return "there is no such file";
            }
            mono_dllmap_insert(IntPtr.Zero, NativeMethods.Library, null, file, null);
            return null;
        }
        if (RuntimeInformation.IsOSPlatform(OSPlatform.Windows))
        {
            return LoadLibraryW(file) != IntPtr.Zero ? null : $"error {Marshal.GetLastWin32Error()}";
        }
        if (dlopen(file, RtldNow | RtldGlobal) != IntPtr.Zero)
        {
            return null;
        }
        IntPtr error = dlerror();
        return error == IntPtr.Zero ? "dlopen failed" : Marshal.PtrToStringAnsi(error);
    }

    private const int RtldNow = 2;
    private const int RtldGlobal = 0x100;

    [DllImport("__Internal")]
    private static extern void mono_dllmap_insert(IntPtr assembly, string dll, string? function, string targetDll,
                                                  string? targetFunction);

    [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
    private static extern IntPtr LoadLibraryW(string fileName);

    [DllImport("libdl.so.2")]
    private static extern IntPtr dlopen(string fileName, int flags);

    [DllImport("libdl.so.2")]
    private static extern IntPtr dlerror();
}

// Mono binds an import when it compiles a method that calls it, and a binding that failed stays
// failed: so the location is fixed by the type initialisers of the public classes through which
// every call into the library begins (an administrator, a cache, an edit access or a watcher is
// had only through them), before any method of the boundary is compiled; and by the boundary's
// own, for the runtimes that bind at the call. A library that was named but cannot be loaded is
// reported as such.
internal static partial class Boundary
{
    static Boundary() => NativeLibraryLocation.Locate();
}
