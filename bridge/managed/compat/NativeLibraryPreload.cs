using System;
using System.IO;
using System.Runtime.InteropServices;

namespace zet.bridge;

// Runtimes without a resolver of imports (.NET Framework, Mono) look for the library in the
// assembly's folder first, and use a library of that name that the process has loaded already.
// So before the first import runs, the library that NativeLibraryLocation names, or else the one
// in the package's runtimes folder beside the assembly, is loaded by its path.
internal static unsafe partial class NativeMethods
{
    static NativeMethods()
    {
        string? configured = NativeLibraryLocation.ConfiguredFile();
        if (configured is not null)
        {
            string? failure = Preload(configured);
            if (failure is not null)
            {
                throw NativeLibraryLocation.NotLoaded(configured, failure);
            }
            return;
        }
        string[] beside = NativeLibraryLocation.BesideAssembly();
        if (!File.Exists(beside[0]) && File.Exists(beside[1]))
        {
            Preload(beside[1]);
        }
    }

    /// <summary>Loads the library at <paramref name="file"/>; null, or why it failed.</summary>
    private static string? Preload(string file)
    {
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

    [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
    private static extern IntPtr LoadLibraryW(string fileName);

    [DllImport("libdl.so.2")]
    private static extern IntPtr dlopen(string fileName, int flags);

    [DllImport("libdl.so.2")]
    private static extern IntPtr dlerror();
}
