using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Diagnostics;
using System.Linq;

namespace System;

// The members of newer .NET that the test files use, for .NET Framework.
internal static class TestLibraryMembers
{
    extension(Environment)
    {
        public static int ProcessId => Process.GetCurrentProcess().Id;

        // The test program itself: Mono's Process.Start runs a .NET program with the runtime.
        public static string? ProcessPath => Reflection.Assembly.GetEntryAssembly()?.Location;
    }

    extension(ProcessStartInfo start)
    {
        /// <summary>
        /// The arguments one by one, as they are added to <see cref="ProcessStartInfo.Arguments"/>;
        /// and the start without a shell, as on newer .NET, where that is the default.
        /// </summary>
        public IList<string> ArgumentList
        {
            get
            {
                start.UseShellExecute = false;
                return new Arguments(start);
            }
        }
    }

    extension(string text)
    {
        public bool StartsWith(char first) => text.Length > 0 && text[0] == first;
    }

    extension<T>(IEnumerable<T> values)
    {
        public IOrderedEnumerable<T> Order(IComparer<T> comparer) => values.OrderBy(v => v, comparer);

        public IEnumerable<(T First, TSecond Second)> Zip<TSecond>(IEnumerable<TSecond> second) =>
            values.Zip(second, (a, b) => (a, b));
    }

    extension(IO.File)
    {
        public static void Move(string source, string destination, bool overwrite)
        {
            if (overwrite && IO.File.Exists(destination))
            {
                // Mono's rename replaces the target at once; .NET Framework's Replace needs a backup name.
                IO.File.Replace(source, destination, null);
                return;
            }
            IO.File.Move(source, destination);
        }
    }

    extension(Runtime.InteropServices.Marshal)
    {
        public static int GetLastPInvokeError() => Runtime.InteropServices.Marshal.GetLastWin32Error();
    }
}

/// <summary>Appends each argument added to it to a start's command line, quoted as the runtime splits it.</summary>
internal sealed class Arguments(ProcessStartInfo start) : Collection<string>
{
    protected override void InsertItem(int index, string item)
    {
        base.InsertItem(index, item);
        string quoted = "\"" + item.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"";
        start.Arguments = start.Arguments.Length == 0 ? quoted : start.Arguments + " " + quoted;
    }
}
