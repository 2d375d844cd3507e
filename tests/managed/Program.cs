using System;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// The test assembly run as a program of its own: the helper process of the tests that need a
/// process to end. The test runner never calls this.
/// </summary>
public static class Program
{
    public const string EditAndExit = "edit-and-exit";

    /// <summary>
    /// edit-and-exit SYSTEM USER PROJECT ID: locks the user level of ID, sets "s" to "at-exit" there
    /// and ends the process without disposing the edit access.
    /// </summary>
    public static int Main(string[] args)
    {
        if (args.Length != 5 || args[0] != EditAndExit)
        {
            Console.Error.WriteLine($"usage: {EditAndExit} SYSTEM USER PROJECT ID");
            return 2;
        }
        AdminWrapper.vDirectoriesSet(args[1], new[] { args[2] }, args[3]);
        var admin = new Admin(new AdminWrapper());
        WriteAccess access = admin.writeAccessGet(args[4]);
        if (!access.boLock(Level.iUser) || !access.boSetMapping("s", "at-exit", Level.iUser))
        {
            return 1;
        }
        GC.KeepAlive(access);
        return 0;
    }
}
