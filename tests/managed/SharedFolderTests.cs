using System;
using System.Collections.Concurrent;
using System.Diagnostics;
using System.IO;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

// One folder seen through two mounts, as two machines see a share: scripts/shared-folder makes them
// and names them in ZET_SHARED_FOLDER_MOUNTS ("A:B"). The host reads through A; another editor
// saves through B, which raises no file system event at A. Without the mounts the tests are skipped.
public sealed class SharedFolderTests
{
    private static readonly TimeSpan s_interval = TimeSpan.FromSeconds(1);

    private static (string Host, string Other) Mounts()
    {
        string? mounts = Environment.GetEnvironmentVariable("ZET_SHARED_FOLDER_MOUNTS");
        if (string.IsNullOrEmpty(mounts) || mounts.Split(':') is not [string host, string other])
        {
            Assert.Skip("needs two mounts of one folder (scripts/shared-folder)");
            throw new InvalidOperationException();
        }
        return (host, other);
    }

    // What the host's folders are through the other mount.
    private static string Through(string other, LevelFolders folders, Level level, string id, string host) =>
        Path.Combine(other, Path.GetRelativePath(host, folders.FileAt(level, id)));

    private static void SaveThrough(string path, string id, string classified)
    {
        string temporary = Path.Combine(Path.GetDirectoryName(path)!, $".{id}.xml.tmp-{Guid.NewGuid():N}");
        File.WriteAllText(temporary, LevelFolders.FileText(id, "", ("S1", [classified])));
        File.Move(temporary, path, overwrite: true);
    }

    // Null takes the environment's choice: scripts/shared-folder sets DOTNET_USE_POLLING_FILE_WATCHER.
    [Theory]
    [InlineData(true)]
    [InlineData(false)]
    [InlineData(null)]
    public void ASaveThroughTheOtherMountIsSeenByPollingOnly(bool? usePolling)
    {
        var (host, other) = Mounts();
        using var folders = new LevelFolders(host);
        folders.WriteFile(Level.iUser, "Doors", "", ("S1", ["Before"]));
        Assert.Equal(["Before"], folders.Admin.classifiedIdsGet("Doors", "S1"));
        using var watcher = new ClassificationWatcher(folders.Admin, new ClassificationWatcherOptions
        {
            usePolling = usePolling,
            pollingInterval = s_interval,
        });
        bool polling = watcher.isPolling;
        Assert.Equal(usePolling ?? Environment.GetEnvironmentVariable(ClassificationWatcherOptions.PollingVariable) == "1", polling);
        var ids = new BlockingCollection<string>();
        watcher.ClassificationChanged += (_, e) => ids.Add(e.sClassificationMappingId);

        var clock = Stopwatch.StartNew();
        SaveThrough(Through(other, folders, Level.iUser, "Doors", host), "Doors", "After");
        bool seen = ids.TryTake(out string? id, polling ? TimeSpan.FromSeconds(20) : 4 * s_interval);
        if (!polling)
        {
            // Why polling exists: the events of the host's mount do not tell of the other mount's save.
            Assert.False(seen, "an event arrived for a save through the other mount");
            return;
        }
        Assert.True(seen, "polling did not see the save through the other mount");
        Console.WriteLine($"polling every {s_interval.TotalSeconds} s saw the other mount's save after {clock.Elapsed.TotalSeconds:F2} s");
        Assert.Equal("Doors", id);
        Assert.Equal(["After"], folders.Admin.classifiedIdsGet("Doors", "S1"));
    }
}
