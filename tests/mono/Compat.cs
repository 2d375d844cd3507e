using System.Diagnostics;

namespace System;

// The members of newer .NET that the test files use, for .NET Framework.
internal static class TestLibraryMembers
{
    extension(Environment)
    {
        public static int ProcessId => Process.GetCurrentProcess().Id;
    }

    extension(Runtime.InteropServices.Marshal)
    {
        public static int GetLastPInvokeError() => Runtime.InteropServices.Marshal.GetLastWin32Error();
    }
}
