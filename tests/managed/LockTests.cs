using System;
using System.Diagnostics;
using System.IO;
using System.Xml.Linq;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>
/// The lock of a level file as a host's own .NET code meets it: it keeps out every other editor,
/// in this process and in others, and never a reader.
/// </summary>
public sealed class LockTests
{
    // Whether another process can lock the user level now.
    private static bool OtherProcessLocks(LevelFolders folders, string id)
    {
        using Process helper = Process.Start(Program.Helper(Program.TryLock, folders, id))!;
        Assert.True(helper.WaitForExit(60_000), "the helper process did not end");
        Assert.True(helper.ExitCode is 0 or 1, helper.StandardError.ReadToEnd());
        return helper.ExitCode == 0;
    }

    private static void AssertReadable(string file)
    {
        Assert.Contains("held-value", File.ReadAllText(file));
        Assert.Equal("classification", XDocument.Load(file).Root!.Name.LocalName);
    }

    [Fact]
    public void AnotherProcessHoldingALevelKeepsOutEditorsButNotReadersUntilItIsKilled()
    {
        using var folders = new LevelFolders();
        folders.Create("held", Level.iUser, ("s", "held-value"));
        string file = folders.FileAt(Level.iUser, "held");
        using Process holder = Process.Start(Program.Helper(Program.HoldLock, folders, "held"))!;
        try
        {
            Assert.Equal(Program.Locked, holder.StandardOutput.ReadLine());
            AssertReadable(file);
            using (WriteAccess access = folders.Admin.writeAccessGet("held"))
            {
                Assert.False(access.boLock(Level.iUser));
            }
            Assert.False(OtherProcessLocks(folders, "held"));
            AssertReadable(file);
        }
        finally
        {
            holder.Kill();
            holder.WaitForExit();
        }
        using WriteAccess after = folders.Admin.writeAccessGet("held");
        Assert.True(after.boLock(Level.iUser));
    }

    [Fact]
    public void ALevelHeldInThisProcessKeepsOutASecondEditorHereAndElsewhereButNotReaders()
    {
        using var folders = new LevelFolders();
        folders.Create("held", Level.iUser, ("s", "held-value"));
        string file = folders.FileAt(Level.iUser, "held");
        using (WriteAccess first = folders.Admin.writeAccessGet("held"))
        {
            Assert.True(first.boLock(Level.iUser));
            AssertReadable(file);
            using (WriteAccess second = folders.Admin.writeAccessGet("held"))
            {
                Assert.False(second.boLock(Level.iUser));
            }
            Assert.False(OtherProcessLocks(folders, "held"));
            Assert.True(first.boSave());
            AssertReadable(file);
        }
        Assert.True(OtherProcessLocks(folders, "held"));
    }
}
