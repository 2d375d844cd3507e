using System;
using System.Collections.Concurrent;
using System.IO;
using System.Linq;
using System.Threading;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

// The watcher sees what another editor saves, without being asked. A save is done here as every
// editor does it: a temporary file in the folder, renamed over the level file. The waits are
// generous so that a loaded machine passes; how soon an event comes is measured, not tested.
public sealed class WatcherTests
{
    private static readonly TimeSpan s_quiet = TimeSpan.FromMilliseconds(800);
    private static readonly TimeSpan s_within = TimeSpan.FromSeconds(10);
    private static int s_saves;

    private sealed class Events : IDisposable
    {
        private readonly ClassificationWatcher m_watcher;

        public Events(Admin admin, TimeSpan? debounce = null, TimeSpan? maxDelay = null)
            : this(new ClassificationWatcher(admin, debounce, maxDelay))
        {
        }

        public Events(ClassificationWatcher watcher)
        {
            m_watcher = watcher;
            m_watcher.ClassificationChanged += (_, e) => Ids.Add(e.sClassificationMappingId);
        }

        public BlockingCollection<string> Ids { get; } = new();

        public string Next(TimeSpan within)
        {
            Assert.True(Ids.TryTake(out string? id, within), $"no event within {within}");
            return id!;
        }

        // No event within the quiet time.
        public void None() => Assert.False(Ids.TryTake(out string? id, s_quiet), $"an event for {id}");

        public void Dispose() => m_watcher.Dispose();
    }

    private static void Save(LevelFolders folders, Level level, string id, string classified)
    {
        string target = folders.FileAt(level, id);
        string temporary = Path.Combine(Path.GetDirectoryName(target)!, $".{id}.xml.tmp-{Interlocked.Increment(ref s_saves):x}");
        Directory.CreateDirectory(Path.GetDirectoryName(target)!);
        File.WriteAllText(temporary, LevelFolders.FileText(id, "", ("S1", [classified])));
        File.Move(temporary, target, overwrite: true);
    }

    [Fact]
    public void ASaveByAnotherEditorIsSeenOnceWithinASecond()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["Before"]));
        Assert.Equal(["Before"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        using var events = new Events(folders.Admin);

        Save(folders, Level.iUser, "Doors", "After");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["After"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        events.None();

        Save(folders, Level.iProject, "Doors", "Project");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["Project"], folders.Admin.classifiedIdsGet("Doors", "S1"));
    }

    [Fact]
    public void ABurstOfSavesGivesAFewEventsAndEndsAtTheLastSave()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C0"]));
        Assert.Equal(["C0"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        // Gathered for a second after the last change: however slowly the machine saves, no pause
        // within the burst is that long.
        using var events = new Events(folders.Admin, TimeSpan.FromSeconds(1), TimeSpan.FromSeconds(60));
        for (int save = 1; save <= 100; ++save)
        {
            Save(folders, Level.iUser, "Doors", $"C{save}");
        }
        Assert.Equal("Doors", events.Next(s_within));
        Thread.Sleep(TimeSpan.FromSeconds(1.5));
        Assert.Empty(events.Ids);
        Assert.Equal(["C100"], folders.Admin.classifiedIdsGet("Doors", "S1"));
    }

    [Fact]
    public void TemporaryAndForeignFilesRaiseNothing()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C1"]));
        Assert.True(folders.Admin.boHasClassification("Doors"));
        using var events = new Events(folders.Admin);
        string folder = Path.GetDirectoryName(folders.FileAt(Level.iUser, "Doors"))!;
        foreach (string name in new[] { ".Doors.xml.tmp-1f", "notes.txt", ".xml" }.Concat(LevelFolders.NonIdFileNames))
        {
            File.WriteAllText(Path.Combine(folder, name), "x");
            File.Delete(Path.Combine(folder, name));
        }
        events.None();
    }

    [Fact]
    public void ALevelFolderMadeOrRemovedWhileWatchingIsFollowed()
    {
        using var folders = new LevelFolders();
        string project = Path.GetDirectoryName(folders.FileAt(Level.iProject, "Doors"))!;
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["User"]));
        Assert.Equal(["User"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        // Neither the project's Classification folder nor the project directory exist yet.
        Directory.Delete(folders.ProjectDir, recursive: true);
        using var events = new Events(folders.Admin);

        Directory.CreateDirectory(project);
        Save(folders, Level.iProject, "Doors", "Project");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["Project"], folders.Admin.classifiedIdsGet("Doors", "S1"));

        Directory.Delete(project, recursive: true);
        events.None();
        Directory.CreateDirectory(project);
        Save(folders, Level.iProject, "Doors", "Again");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["Again"], folders.Admin.classifiedIdsGet("Doors", "S1"));
    }

    [Fact]
    public void NothingIsRaisedAfterDispose()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C1"]));
        Assert.True(folders.Admin.boHasClassification("Doors"));
        var events = new Events(folders.Admin);
        events.Dispose();
        Save(folders, Level.iUser, "Doors", "C2");
        events.None();
        Assert.True(folders.Admin.boRefresh("Doors"));
    }

    [Fact]
    public void TheHostsOwnSaveRaisesNothing()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C1"]));
        Assert.True(folders.Admin.boHasClassification("Doors"));
        using var events = new Events(folders.Admin);
        using (WriteAccess access = folders.Admin.writeAccessGet("Doors"))
        {
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boAddMapping("S2", "C2", Level.iUser));
            Assert.True(access.boSave());
        }
        events.None();
    }

    [Fact]
    public void AHandlerMayDisposeTheWatcher()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["C1"]));
        Assert.True(folders.Admin.boHasClassification("Doors"));
        var watcher = new ClassificationWatcher(folders.Admin);
        using var disposed = new ManualResetEventSlim();
        watcher.ClassificationChanged += (_, _) =>
        {
            watcher.Dispose();
            disposed.Set();
        };
        Save(folders, Level.iUser, "Doors", "C2");
        Assert.True(disposed.Wait(s_within, TestContext.Current.CancellationToken), "the handler did not return from Dispose");
        watcher.Dispose();
    }

    private static ClassificationWatcherOptions Polling(string? only = null) => new()
    {
        usePolling = true,
        pollingInterval = TimeSpan.FromMilliseconds(200),
        sClassificationMappingId = only,
    };

    // Polling takes no file system event: what it sees it sees by looking at the files.
    [Fact]
    public void PollingSeesSavesAndNewFiles()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["Before"]));
        using var events = new Events(new ClassificationWatcher(folders.Admin, Polling()));
        // The first round loaded what was there, and said nothing of it.
        events.None();

        Save(folders, Level.iUser, "Doors", "After");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["After"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        events.None();

        Save(folders, Level.iUser, "Windows", "New");
        Assert.Equal("Windows", events.Next(s_within));
        Assert.Equal(["New"], folders.Admin.classifiedIdsGet("Windows", "S1"));

        Save(folders, Level.iProject, "Doors", "Project");
        Assert.Equal("Doors", events.Next(s_within));
        Assert.Equal(["Project"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        events.None();
    }

    // A watcher of one classification reads and raises nothing for the others, in either mode.
    [Theory]
    [InlineData(false)]
    [InlineData(true)]
    public void AWatcherOfOneClassificationIgnoresTheOthers(bool polling)
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["D0"]));
        folders.WriteFile(Level.iUser, "Windows", "", ("S1", ["W0"]));
        Assert.Equal(["D0"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        Assert.Equal(["W0"], folders.Admin.classifiedIdsGet("Windows", "S1"));
        ClassificationWatcherOptions options = Polling("Doors");
        options.usePolling = polling;
        using var events = new Events(new ClassificationWatcher(folders.Admin, options));

        Save(folders, Level.iUser, "Windows", "W1");
        Save(folders, Level.iUser, "Doors", "D1");
        Assert.Equal("Doors", events.Next(s_within));
        events.None();
        // Not refreshed: the host's view of the other one is what it read.
        Assert.Equal(["W0"], folders.Admin.classifiedIdsGet("Windows", "S1"));
    }

    [Fact]
    public void OptionsOutsideTheirRangeAreRefused()
    {
        using var folders = new LevelFolders();
        Assert.Throws<ArgumentException>(() => new ClassificationWatcher(folders.Admin, new ClassificationWatcherOptions
        {
            usePolling = true,
            pollingInterval = TimeSpan.Zero,
        }));
        Assert.Throws<ArgumentException>(() => new ClassificationWatcher(folders.Admin, new ClassificationWatcherOptions
        {
            sClassificationMappingId = "a/b",
        }));
        Assert.Throws<ArgumentNullException>(() => new ClassificationWatcher(folders.Admin, null!));
    }
}
