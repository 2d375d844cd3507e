using System;
using System.IO;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class WriteAccessTests
{
    [Fact]
    public void ALockHeldByAnotherEditorIsNoFailureOfTheFileSystem()
    {
        using var folders = new LevelFolders();
        folders.Create("held", Level.iUser, ("s", "x"));
        using WriteAccess holder = folders.Admin.writeAccessGet("held");
        Assert.False(holder.boLockFailedForError());
        Assert.True(holder.boLock(Level.iUser));
        Assert.False(holder.boLockFailedForError());
        using WriteAccess other = folders.Admin.writeAccessGet("held");
        Assert.False(other.boLock(Level.iUser));
        Assert.False(other.boLockFailedForError());
        Assert.False(other.boLockFailedForOtherName());
        Assert.False(other.boLockRefusedForSameFile(out Level none));
        Assert.Equal(Level.iSys, none);
        Assert.Contains("another editor", other.sLockFailureReason());
        holder.Dispose();
        Assert.True(other.boLock(Level.iUser, TimeSpan.FromSeconds(5)));
        Assert.False(other.boLockFailedForError());
        Assert.Equal("", other.sLockFailureReason());
        other.Dispose();
        // The refusal the last lock answered is not handed out after the edit access is gone.
        Assert.Throws<ObjectDisposedException>(() => other.boLockFailedForError());
        Assert.Throws<ObjectDisposedException>(() => other.boLockFailedForOtherName());
        Assert.Throws<ObjectDisposedException>(() => other.boLockRefusedForSameFile(out _));
    }

    // A level that lists a source id with an empty set hides what the levels below say of it, in the merged view
    // at once and in the file written; an unlocked level refuses.
    [Fact]
    public void HidingASourceGivesItAnEmptySetOverTheLowerLevels()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "hidden", "layout", ("s", ["sys"]), ("t", ["sys"]));
        folders.Reload();
        using (WriteAccess access = folders.Admin.writeAccessGet("hidden"))
        {
            using (new AssertionCollector())
            {
                Assert.False(access.boHideSource("s", Level.iUser));
            }
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boHideSource("s", Level.iUser));
            Assert.Empty(folders.Admin.classifiedIdsGet("hidden", "s"));
            Assert.Equal(["sys"], folders.Admin.classifiedIdsGet("hidden", "t"));
            Assert.True(access.boSave());
        }
        Cache cache = folders.Reload().classificationMappingGet("hidden");
        Assert.True(cache.boWinningLevelGet("s", out Level level));
        Assert.Equal(Level.iUser, level);
        Assert.Equal([], cache.pClassifiedIdsGet("s"));
    }

    // Ids keep their case. Where the file system ignores case (Windows, and Wine over Linux folders),
    // the project path of "doors" finds Doors.xml, which is another classification's: the lock is
    // refused, says why and names that file, and Doors.xml keeps its bytes. Elsewhere doors gets a
    // file of its own beside it.
    [Fact]
    public void LockingWhereAFileOfAnotherCaseIsFoundIsRefusedAndSaysWhy()
    {
        using var folders = new LevelFolders();
        folders.Create("Doors", Level.iProject, ("s", "upper"));
        folders.Create("doors", Level.iUser, ("s", "lower"));
        string upper = folders.FileAt(Level.iProject, "Doors");
        string before = File.ReadAllText(upper);
        bool ignoresCase = File.Exists(folders.FileAt(Level.iProject, "DOORS"));
        Assert.Equal(OperatingSystem.IsWindows(), ignoresCase);

        using WriteAccess access = folders.Admin.writeAccessGet("doors");
        Assert.False(access.boLockFailedForOtherName());
        using (var collector = new AssertionCollector())
        {
            Assert.Equal(!ignoresCase, access.boLock(Level.iProject));
            Assert.Equal(ignoresCase, collector.Records.Exists(record => record.Message.Contains("\"Doors.xml\"")));
        }
        Assert.Equal(ignoresCase, access.boLockFailedForOtherName());
        Assert.False(access.boLockFailedForError());
        Assert.Equal(before, File.ReadAllText(upper));
        // The level files, without the guard that Windows editors lock beside each.
        string[] names = Directory.GetFiles(Path.GetDirectoryName(upper)!).Select(Path.GetFileName)
            .OfType<string>().Where(name => !name.StartsWith('.')).ToArray();
        Assert.Equal(ignoresCase ? ["Doors.xml"] : new[] { "Doors.xml", "doors.xml" }, names.Order(StringComparer.Ordinal));
    }

    // A program that takes no lock rewrites a file that an edit access holds with an unsaved edit:
    // the save is refused and says why, and the other program's bytes stay.
    [Fact]
    public void ASaveOverAFileThatAnotherProgramRewroteIsRefusedAndSaysWhy()
    {
        using var folders = new LevelFolders();
        folders.Create("rewritten", Level.iUser, ("s", "x"));
        string file = folders.FileAt(Level.iUser, "rewritten");
        using WriteAccess access = folders.Admin.writeAccessGet("rewritten");
        Assert.False(access.boSaveFailedForOutsideChange());
        Assert.True(access.boLock(Level.iUser));
        Assert.True(access.boSetMapping("s", "ours", Level.iUser));
        string theirs = LevelFolders.FileText("rewritten", "layout", ("s", ["theirs"]));
        File.WriteAllText(file, theirs);

        using (new AssertionCollector())
        {
            Assert.False(access.boSave());
        }
        Assert.True(access.boSaveFailedForOutsideChange());
        Assert.Equal(theirs, File.ReadAllText(file));
    }

    [Fact]
    public void ALevelFileThatIsAnotherLevelsFileIsRefusedNamingTheOther()
    {
        using var folders = new LevelFolders();
        folders.Create("linked", Level.iUser, ("s", "x"));
        Directory.CreateDirectory(Path.GetDirectoryName(folders.FileAt(Level.iProject, "linked"))!);
        // A hard link, since Wine makes no symbolic link to a file.
        HardLink.Make(folders.FileAt(Level.iUser, "linked"), folders.FileAt(Level.iProject, "linked"));
        using WriteAccess access = folders.Admin.writeAccessGet("linked");
        Assert.False(access.boLockRefusedForSameFile(out Level none));
        Assert.Equal(Level.iSys, none);
        Assert.False(access.boLock(Level.iProject));
        Assert.True(access.boLockRefusedForSameFile(out Level other));
        Assert.Equal(Level.iUser, other);
        Assert.False(access.boLockFailedForError());
        Assert.False(access.boLock(Level.iUser));
        Assert.True(access.boLockRefusedForSameFile(out other));
        Assert.Equal(Level.iProject, other);
    }

    [Fact]
    public void DisposeWritesAndUnlocksOnceOnly()
    {
        using var folders = new LevelFolders();
        folders.Create("twice", Level.iUser, ("s", "x"));
        WriteAccess first = folders.Admin.writeAccessGet("twice");
        Assert.True(first.boLock(Level.iUser));
        Assert.True(first.boSetMapping("s", "y", Level.iUser));
        first.Dispose();

        using (WriteAccess second = folders.Admin.writeAccessGet("twice"))
        {
            Assert.True(second.boLock(Level.iUser));
            Assert.True(second.boSetMapping("s", "z", Level.iUser));
            // The first edit access is gone: disposing it again writes nothing over the second's work.
            first.Dispose();
        }

        folders.Reload();
        Assert.Equal(new[] { "z" }, new Classification().getClassifiedIds("twice", "s"));
    }

    [Fact]
    public void DroppedEditAccessIsWrittenAndUnlockedByTheFinaliser()
    {
        using var folders = new LevelFolders();
        folders.Create("dropped", Level.iUser, ("s", "x"));
        EditAndDrop(folders.Admin, "dropped");

        using (WriteAccess blocked = folders.Admin.writeAccessGet("dropped"))
        {
            Assert.False(blocked.boLock(Level.iUser));
        }
        LevelFolders.ReleaseDropped();
        using (WriteAccess free = folders.Admin.writeAccessGet("dropped"))
        {
            Assert.True(free.boLock(Level.iUser));
        }

        folders.Reload();
        Assert.Equal(new[] { "dropped-value" }, new Classification().getClassifiedIds("dropped", "s"));
    }

    [Fact]
    public void EditAccessLeftAliveAtProcessExitIsWrittenAndUnlocked()
    {
        using var folders = new LevelFolders();
        folders.Create("at-exit", Level.iUser, ("s", "before"));
        using (var helper = System.Diagnostics.Process.Start(Program.Helper(Program.EditAndExit, folders, "at-exit"))!)
        {
            Assert.True(helper.WaitForExit(60_000), "the helper process did not end");
            Assert.True(helper.ExitCode == 0, helper.StandardError.ReadToEnd());
        }

        folders.Reload();
        Assert.Equal(new[] { "at-exit" }, new Classification().getClassifiedIds("at-exit", "s"));
        using WriteAccess access = folders.Admin.writeAccessGet("at-exit");
        Assert.True(access.boLock(Level.iUser));
    }

    [MethodImpl(MethodImplOptions.NoInlining)]
    private static void EditAndDrop(Admin admin, string id)
    {
        WriteAccess access = admin.writeAccessGet(id);
        Assert.True(access.boLock(Level.iUser));
        Assert.True(access.boSetMapping("s", "dropped-value", Level.iUser));
    }

    [Fact]
    public void OnlyTheLockedLevelIsWritten()
    {
        using var folders = new LevelFolders();
        folders.Create("user-only", Level.iUser);
        using (WriteAccess access = folders.Admin.writeAccessGet("user-only"))
        {
            Assert.True(access.boLock(Level.iUser));
            Assert.False(access.boLock(Level.iUser));
            Assert.True(access.boAddMapping("s", "c", Level.iUser));
        }
        Assert.False(File.Exists(folders.FileAt(Level.iProject, "user-only")));
        folders.Reload();
        Assert.Equal(new[] { "c" }, new Classification().getClassifiedIds("user-only", "s"));
    }

    [Fact]
    public void EditAtALevelThatIsNotLockedChangesNothing()
    {
        using var folders = new LevelFolders();
        folders.Create("unlocked", Level.iUser, ("s", "x"));
        string file = folders.FileAt(Level.iUser, "unlocked");
        byte[] before = File.ReadAllBytes(file);
        using (var records = new AssertionCollector())
        using (WriteAccess access = folders.Admin.writeAccessGet("unlocked"))
        {
            Assert.False(access.boAddMapping("s", "y", Level.iUser));
            var record = Assert.Single(records.Records);
            Assert.Equal("File isn't locked", record.Message);
            Assert.Equal("zet::classification::WriteAccess::boAddMapping", record.Function);
        }
        Assert.Equal(before, File.ReadAllBytes(file));
        Assert.Equal(new[] { "x" }, new Classification().getClassifiedIds("unlocked", "s"));
    }

    [Fact]
    public void IllegalLevelWorksOnTheProjectLevelWithOneRecord()
    {
        using var folders = new LevelFolders();
        folders.Create("illegal", Level.iUser, ("s", "x"));
        using (var records = new AssertionCollector())
        {
            using (WriteAccess access = folders.Admin.writeAccessGet("illegal"))
            {
                Assert.True(access.boLock((Level)3));
                Assert.Single(records.Records);
                Assert.True(access.boAddMapping("s", "project-value", (Level)(-1)));
                Assert.Equal(2, records.Records.Count);
                Assert.All(records.Records, r => Assert.Equal("Illegal level given", r.Message));
            }
        }
        Assert.True(File.Exists(folders.FileAt(Level.iProject, "illegal")));
        folders.Reload();
        Assert.Equal(new[] { "project-value" }, new Classification().getClassifiedIds("illegal", "s"));
    }

    [Fact]
    public void SaveWritesWhileTheLockIsKept()
    {
        using var folders = new LevelFolders();
        folders.Create("saved", Level.iUser);
        using WriteAccess access = folders.Admin.writeAccessGet("saved");
        Assert.True(access.boLock(Level.iUser));
        Assert.True(access.boAddMapping("saved-source", "c", Level.iUser));
        // The lock keeps out editors, not readers: the saved file is read while it is held.
        string file = folders.FileAt(Level.iUser, "saved");
        Assert.DoesNotContain("saved-source", File.ReadAllText(file));
        Assert.True(access.boSave());
        Assert.Contains("saved-source", File.ReadAllText(file));
        using WriteAccess other = folders.Admin.writeAccessGet("saved");
        Assert.False(other.boLock(Level.iUser));
    }

    [Fact]
    public void EveryMemberAfterDisposeIsRejected()
    {
        using var folders = new LevelFolders();
        WriteAccess access = folders.Admin.writeAccessGet("gone");
        access.Dispose();
        var calls = new Action[]
        {
            () => access.boLock(Level.iUser),
            () => access.boAddMapping("s", "c", Level.iUser),
            () => access.boSetMapping("s", "c", Level.iUser),
            () => access.vMappingRemove("s", "c", Level.iUser),
            () => access.vMappedToSourceRemove("s", Level.iUser),
            () => access.vMappedToClassifiedRemove("c", Level.iUser),
            () => access.boSave(),
        };
        Assert.All(calls, call => Assert.Throws<ObjectDisposedException>(call));
    }

    [Fact]
    public void RemovalsRevertToTheLowerLevel()
    {
        using var folders = new LevelFolders();
        folders.Create("removals", Level.iUser, ("s", "user"), ("t", "user"));
        var quick = new Classification();
        using WriteAccess access = folders.Admin.writeAccessGet("removals");
        Assert.True(access.boLock(Level.iProject));
        Assert.True(access.boSetMapping("s", "p1", Level.iProject));
        Assert.True(access.boAddMapping("s", "p2", Level.iProject));
        Assert.True(access.boSetMapping("t", "p1", Level.iProject));
        Assert.Equal(new[] { "p1", "p2" }, quick.getClassifiedIds("removals", "s"));

        access.vMappingRemove("s", "p2", Level.iProject);
        Assert.Equal(new[] { "p1" }, quick.getClassifiedIds("removals", "s"));
        access.vMappedToClassifiedRemove("p1", Level.iProject);
        Assert.Equal(new[] { "user" }, quick.getClassifiedIds("removals", "s"));
        Assert.Equal(new[] { "user" }, quick.getClassifiedIds("removals", "t"));
        Assert.True(access.boSetMapping("t", "p3", Level.iProject));
        access.vMappedToSourceRemove("t", Level.iProject);
        Assert.Equal(new[] { "user" }, quick.getClassifiedIds("removals", "t"));
    }
}

// A second name for a file, which .NET has no call for.
internal static partial class HardLink
{
    public static void Make(string existing, string created)
    {
        bool made = OperatingSystem.IsWindows() ? CreateHardLinkW(created, existing, 0) : link(existing, created) == 0;
        if (!made)
        {
            throw new IOException($"could not link {created} to {existing}: error {Marshal.GetLastPInvokeError()}");
        }
    }

    [LibraryImport("libc.so.6", StringMarshalling = StringMarshalling.Utf8, SetLastError = true)]
    private static partial int link(string existing, string created);

    [LibraryImport("kernel32.dll", StringMarshalling = StringMarshalling.Utf16, SetLastError = true)]
    [return: MarshalAs(UnmanagedType.Bool)]
    private static partial bool CreateHardLinkW(string created, string existing, nint security);
}
