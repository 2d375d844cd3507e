using System;
using System.Diagnostics;
using System.IO;
using System.Threading;
using System.Linq;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

// Why a save failed, in the system's words; an edit left by an exception and discarded; a lock
// that waits for another editor.
public sealed class EditEndTests
{
    // Privilege ignores permissions, so with it the folder and the file are made read-only by
    // mounts; without it, by their modes.
    private static bool Privileged => !OperatingSystem.IsWindows() && Environment.UserName == "root";

    // Runs mount or umount; false when this machine does not let it.
    private static bool Mount(params string[] arguments)
    {
        var start = new ProcessStartInfo(arguments[0] == "-u" ? "umount" : "mount")
        {
            RedirectStandardError = true,
            UseShellExecute = false,
        };
        foreach (string argument in arguments[0] == "-u" ? arguments[1..] : arguments)
        {
            start.ArgumentList.Add(argument);
        }
        try
        {
            using Process process = Process.Start(start)!;
            process.WaitForExit();
            return process.ExitCode == 0;
        }
        catch (System.ComponentModel.Win32Exception)
        {
            return false;
        }
    }

    // The text the system gives its own error `code`, with the file, as the library words it.
    private static string Reason(string text, string path) => $"{text} ({path})";

    [Fact]
    public void ASaveOnAFileThatCannotBeReplacedSaysWhyInTheSystemsWords()
    {
        using var folders = new LevelFolders();
        folders.Create("pinned", Level.iUser, ("s", "x"));
        string file = folders.FileAt(Level.iUser, "pinned");
        string other = Path.Combine(folders.Root, "pinned-other.xml");
        File.Copy(file, other);
        bool mounted = Privileged && Mount("--bind", other, file);
        try
        {
            using WriteAccess access = folders.Admin.writeAccessGet("pinned");
            Assert.Equal("", access.sSaveFailureReason(Level.iUser));
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boSetMapping("s", "y", Level.iUser));
            if (!mounted)
            {
                File.SetAttributes(file, FileAttributes.ReadOnly);
            }
            using (new AssertionCollector())
            {
                Assert.False(access.boSave());
            }
            (int code, string text) = OperatingSystem.IsWindows() ? (5, "Access denied")
                : mounted ? (16, "Device or resource busy") : (13, "Permission denied");
            Assert.Equal(code, access.iSaveFailureCode(Level.iUser));
            string reason = access.sSaveFailureReason(Level.iUser);
            Assert.StartsWith(OperatingSystem.IsWindows() ? "Access" : text, reason);
            Assert.EndsWith($" ({file})", reason);
            Assert.Equal("", access.sSaveFailureReason(Level.iProject));
            Assert.Equal(0, access.iSaveFailureCode(Level.iProject));
            access.vDiscard();
        }
        finally
        {
            File.SetAttributes(file, FileAttributes.Normal);
            if (mounted)
            {
                Mount("-u", file);
            }
        }
    }

    [Fact]
    public void ASaveInAReadOnlyFolderOrOnAFullFileSystemSaysWhyInTheSystemsWords()
    {
        // A Windows folder's read-only flag lets files be made; the native tests inject these
        // failures there. (No skip: under Wine an exception that leaves a test can break the run.)
        if (OperatingSystem.IsWindows())
        {
            return;
        }
        using var folders = new LevelFolders();
        folders.Create("folder", Level.iProject, ("s", "x"));
        string file = folders.FileAt(Level.iProject, "folder");
        string folder = Path.GetDirectoryName(file)!;
        using WriteAccess access = folders.Admin.writeAccessGet("folder");
        Assert.True(access.boLock(Level.iProject));
        Assert.True(access.boSetMapping("s", "y", Level.iProject));
        bool mounted = false;
        try
        {
            if (Privileged)
            {
                mounted = Mount("--bind", folder, folder);
                if (!mounted || !Mount("-o", "remount,bind,ro", folder))
                {
                    Assert.Skip("no read-only folder can be made here");
                }
            }
            else
            {
                File.SetUnixFileMode(folder, UnixFileMode.UserRead | UnixFileMode.UserExecute);
            }
            using (new AssertionCollector())
            {
                Assert.False(access.boSave());
            }
            Assert.Equal(Privileged ? 30 : 13, access.iSaveFailureCode(Level.iProject));
            Assert.Equal(Reason(Privileged ? "Read-only file system" : "Permission denied", file),
                         access.sSaveFailureReason(Level.iProject));
        }
        finally
        {
            if (mounted)
            {
                Mount("-u", folder);
            }
            File.SetUnixFileMode(folder, UnixFileMode.UserRead | UnixFileMode.UserWrite | UnixFileMode.UserExecute);
        }

    }

    [Fact]
    public void ASaveOnAFullFileSystemSaysWhyInTheSystemsWords()
    {
        if (OperatingSystem.IsWindows())
        {
            return; // as above
        }
        if (!Privileged)
        {
            Assert.Skip("no small file system can be mounted here; the native tests inject a full disk");
        }
        using var folders = new LevelFolders();
        folders.Create("full", Level.iProject, ("s", "x"));
        string file = folders.FileAt(Level.iProject, "full");
        string folder = Path.GetDirectoryName(file)!;
        byte[] content = File.ReadAllBytes(file);
        // A small file system of its own in place of the project folder, holding the same file.
        if (!Mount("-t", "tmpfs", "-o", "size=64k", "zet-full", folder))
        {
            Assert.Skip("no small file system can be mounted here");
        }
        try
        {
            File.WriteAllBytes(file, content);
            folders.Reload();
            using WriteAccess access = folders.Admin.writeAccessGet("full");
            Assert.True(access.boLock(Level.iProject));
            for (int pair = 0; pair < 4000; ++pair)
            {
                Assert.True(access.boAddMapping($"source-{pair}", $"classified-{pair}", Level.iProject));
            }
            using (new AssertionCollector())
            {
                Assert.False(access.boSave());
            }
            Assert.Equal(28, access.iSaveFailureCode(Level.iProject));
            Assert.Equal(Reason("No space left on device", file), access.sSaveFailureReason(Level.iProject));
            access.vDiscard();
            Assert.Equal(content, File.ReadAllBytes(file));
        }
        finally
        {
            Mount("-u", folder);
        }
    }

    // Left by an exception, the host discards: the file keeps its bytes, lookups show them, and
    // the lock is free at once.
    [Fact]
    public void AnEditLeftByAnExceptionAndDiscardedLeavesTheFileAndFreesTheLock()
    {
        using var folders = new LevelFolders();
        folders.Create("undone", Level.iUser, ("s", "x"));
        string file = folders.FileAt(Level.iUser, "undone");
        byte[] before = File.ReadAllBytes(file);
        DateTime written = File.GetLastWriteTimeUtc(file);
        var classification = new Classification();
        Assert.Throws<InvalidOperationException>((Action)(() =>
        {
            using WriteAccess access = folders.Admin.writeAccessGet("undone");
            try
            {
                Assert.True(access.boLock(Level.iUser));
                Assert.True(access.boSetMapping("s", "half", Level.iUser));
                Assert.Equal(["half"], classification.getClassifiedIds("undone", "s"));
                throw new InvalidOperationException("the host failed half way");
            }
            catch
            {
                access.vDiscard();
                throw;
            }
        }));
        Assert.Equal(before, File.ReadAllBytes(file));
        Assert.Equal(written, File.GetLastWriteTimeUtc(file));
        Assert.Equal(["x"], classification.getClassifiedIds("undone", "s"));
        using WriteAccess next = folders.Admin.writeAccessGet("undone");
        Assert.True(next.boLock(Level.iUser));
        next.Dispose();
        Assert.Throws<ObjectDisposedException>(() => next.vDiscard());
    }

    [Fact]
    public void AWaitingLockIsTakenWhenTheOtherEditEndsAndOtherwiseTimesOut()
    {
        using var folders = new LevelFolders();
        folders.Create("waited", Level.iUser, ("s", "x"));
        WriteAccess holder = folders.Admin.writeAccessGet("waited");
        Assert.True(holder.boLock(Level.iUser));
        Assert.True(holder.boSetMapping("s", "theirs", Level.iUser));
        using WriteAccess waiter = folders.Admin.writeAccessGet("waited");
        var watch = Stopwatch.StartNew();
        Assert.False(waiter.boLock(Level.iUser, TimeSpan.FromMilliseconds(100)));
        Assert.True(watch.ElapsedMilliseconds >= 100, $"{watch.ElapsedMilliseconds} ms");
        Assert.Equal(0, waiter.iLockFailureCode());
        Assert.StartsWith("another editor holds the file", waiter.sLockFailureReason());
        Assert.Throws<ArgumentOutOfRangeException>(() => waiter.boLock(Level.iUser, TimeSpan.FromSeconds(-1)));

        // The other edit ends on another thread while this one waits, and queries go on meanwhile.
        string[]? seen = null;
        bool ended = false;
        var other = new Thread(() =>
        {
            Thread.Sleep(200);
            seen = new Classification().getClassifiedIds("waited", "s")?.ToArray();
            holder.Dispose();
            Volatile.Write(ref ended, true);
        });
        other.Start();
        Assert.True(waiter.boLock(Level.iUser, TimeSpan.FromMinutes(1)));
        Assert.True(Volatile.Read(ref ended));
        other.Join();
        Assert.Equal(["theirs"], seen!);
        Assert.Equal("", waiter.sLockFailureReason());
        Assert.Equal(["theirs"], new Classification().getClassifiedIds("waited", "s"));
    }
}
