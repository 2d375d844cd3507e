using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// The test program: it runs the tests, or, started with a helper mode by a test that needs a
/// process to end, is that helper process.
/// </summary>
public static class Program
{
    public const string EditAndExit = "edit-and-exit";
    public const string HoldLock = "hold-lock";
    public const string TryLock = "try-lock";
    public const string Locked = "locked";

    /// <summary>
    /// MODE SYSTEM USER PROJECT ID, on the user level of ID:
    /// edit-and-exit locks it, sets "s" to "at-exit" there and ends the process without disposing
    /// the edit access; hold-lock locks it, says "locked" on a line and waits to be killed;
    /// try-lock ends with 0 when it could lock it and 1 when not. The modes of
    /// <see cref="EditorProcesses"/> edit beside another process.
    /// </summary>
    public static int Main(string[] args)
    {
        if (args.Length > 0 && EditorProcesses.IsMode(args[0]))
        {
            return EditorProcesses.Run(args);
        }
        if (args.Length == 0 || args[0] is not (EditAndExit or HoldLock or TryLock))
        {
            return Xunit.Runner.InProc.SystemConsole.ConsoleRunner.Run(args).GetAwaiter().GetResult();
        }
        if (args.Length != 5)
        {
            Console.Error.WriteLine($"usage: {EditAndExit}|{HoldLock}|{TryLock} SYSTEM USER PROJECT ID");
            return 2;
        }
        AdminWrapper.vDirectoriesSet(args[1], new[] { args[2] }, args[3]);
        var admin = new Admin(new AdminWrapper());
        WriteAccess access = admin.writeAccessGet(args[4]);
        if (args[0] == TryLock)
        {
            bool locked = access.boLock(Level.iUser);
            access.Dispose();
            return locked ? 0 : 1;
        }
        if (args[0] == HoldLock)
        {
            if (!access.boLock(Level.iUser))
            {
                return 1;
            }
            Console.Out.WriteLine(Locked);
            Console.Out.Flush();
            System.Threading.Thread.Sleep(System.Threading.Timeout.Infinite);
        }
        if (!access.boLock(Level.iUser) || !access.boSetMapping("s", "at-exit", Level.iUser))
        {
            return 1;
        }
        GC.KeepAlive(access);
        return 0;
    }

    /// <summary>
    /// This program as a helper process in MODE on the test's folders: started the way this
    /// process was, through the dotnet host or as a program of its own (as it is under Windows).
    /// The mode's own arguments follow the folders and the id.
    /// </summary>
    internal static ProcessStartInfo Helper(string mode, LevelFolders folders, string id, params string[] more)
    {
        string self = Environment.ProcessPath ?? throw new InvalidOperationException("no process path");
        var start = new ProcessStartInfo(self)
        {
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        if (Path.GetFileNameWithoutExtension(self) == "dotnet")
        {
            start.ArgumentList.Add(typeof(Program).Assembly.Location);
        }
        foreach (string argument in new[] { mode, folders.SystemDir, folders.UserDir, folders.ProjectDir, id }.Concat(more))
        {
            start.ArgumentList.Add(argument);
        }
        return start;
    }
}
