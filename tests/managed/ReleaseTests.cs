using System;
using System.Collections.Generic;
using System.Threading;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

/// <summary>What outlives a release of the administrator, and the set of live edit accesses.</summary>
public sealed class ReleaseTests
{
    public static IEnumerable<object[]> MembersOverTheAdministrator()
    {
        var calls = new (string Name, Action<Admin, Cache> Call)[]
        {
            ("boCreateClassification", (a, c) => a.boCreateClassification("new", "", "", "", "", false, false, Level.iUser)),
            ("boHasClassification", (a, c) => a.boHasClassification("kept")),
            ("classificationMappingGet", (a, c) => a.classificationMappingGet("kept")),
            ("sSourceDefinitionGet", (a, c) => a.sSourceDefinitionGet("kept")),
            ("sClassifiedDefinitionGet", (a, c) => a.sClassifiedDefinitionGet("kept")),
            ("sLayoutTypeGet", (a, c) => a.sLayoutTypeGet("kept")),
            ("sSourceRoot", (a, c) => a.sSourceRoot("kept")),
            ("sClassifiedRoot", (a, c) => a.sClassifiedRoot("kept")),
            ("classifiedIdsGet", (a, c) => a.classifiedIdsGet("kept", "s")),
            ("sourceIdsGet", (a, c) => a.sourceIdsGet("kept", "c")),
            ("sClassifiedIdGet", (a, c) => a.sClassifiedIdGet("kept", "s")),
            ("sSourceIdGet", (a, c) => a.sSourceIdGet("kept", "c")),
            ("Admin.boMappingExists", (a, c) => a.boMappingExists("kept", "s", "c")),
            ("writeAccessGet", (a, c) => a.writeAccessGet("kept")),
            ("Admin.boWinningLevelGet", (a, c) => a.boWinningLevelGet("kept", "s", out _)),
            ("sLevelFilePathGet", (a, c) => a.sLevelFilePathGet("kept", Level.iUser)),
            ("boCreateClassificationNew", (a, c) => a.boCreateClassificationNew("new", "", "", "", "", false, false, Level.iUser)),
            ("boRefresh", (a, c) => a.boRefresh("kept")),
            ("boRefreshAll", (a, c) => a.boRefreshAll()),
            ("allClassificationIdsGet", (a, c) => a.allClassificationIdsGet()),
            ("allFileLevelsGet", (a, c) => a.allFileLevelsGet("kept")),
            ("boMultipleSourceGet", (a, c) => a.boMultipleSourceGet("kept")),
            ("boMultipleClassificationGet", (a, c) => a.boMultipleClassificationGet("kept")),
            ("sLayoutType", (a, c) => c.sLayoutType()),
            ("sClassificationFilter", (a, c) => c.sClassificationFilter()),
            ("pClassifiedIdsGet", (a, c) => c.pClassifiedIdsGet("s")),
            ("Cache.sClassifiedIdGet", (a, c) => c.sClassifiedIdGet("s")),
            ("pSourceIdsGet", (a, c) => c.pSourceIdsGet("c")),
            ("Cache.sSourceIdGet", (a, c) => c.sSourceIdGet("c")),
            ("allSourceIdsGet", (a, c) => c.allSourceIdsGet()),
            ("allClassifiedIdsGet", (a, c) => c.allClassifiedIdsGet()),
            ("Cache.boMappingExists", (a, c) => c.boMappingExists("s", "c")),
            ("Cache.boWinningLevelGet", (a, c) => c.boWinningLevelGet("s", out _)),
            ("boHasLevel", (a, c) => c.boHasLevel(Level.iUser)),
        };
        foreach (var (name, call) in calls)
        {
            yield return new object[] { name, call };
        }
    }

    // A Cache kept across the release used to read freed memory (the process died of SIGSEGV), an
    // Admin to lock a freed mutex.
    [Theory]
    [MemberData(nameof(MembersOverTheAdministrator))]
    public void EveryObjectOverAReleasedAdministratorThrowsObjectDisposed(string name, Action<Admin, Cache> call)
    {
        using var folders = new LevelFolders();
        folders.Create("kept", Level.iUser, ("s", "c"));
        var oldWrapper = new AdminWrapper();
        Admin admin = folders.Admin;
        Cache cache = admin.classificationMappingGet("kept");
        folders.Reload();

        Assert.Throws<ObjectDisposedException>(() => call(admin, cache));
        // An Admin made afterwards over a wrapper made before is just as stale.
        Assert.Throws<ObjectDisposedException>(() => call(new Admin(oldWrapper), cache));
        // What is made afterwards works, on the same files.
        call(folders.Admin, folders.Admin.classificationMappingGet("kept"));
        Assert.Equal(new[] { "c" }, folders.Admin.classifiedIdsGet("kept", "s"));
        Assert.False(System.IO.File.Exists(folders.FileAt(Level.iUser, "new")) && !name.StartsWith("boCreateClassification"));
    }

    // Freeing an edit access and then dropping its address from the live set let a new edit access
    // at the reused address fall out of the set: not released at exit, not counted. The window is
    // opened right after the native delete, where edit accesses are made until one gets the freed
    // block back: glibc hands it back at once, Windows' heap after a few. A runtime that compiles
    // the hook when it is first called (Mono) mallocs for that inside the window and may take the
    // block itself; the next round finds the hook compiled.
    [Fact]
    public unsafe void AnEditAccessAtAReusedAddressStaysLive()
    {
        using var folders = new LevelFolders();
        folders.Create("reused", Level.iUser, ("s", "before"));
        var wrapper = new AdminWrapper();
        // AddressSanitizer keeps freed blocks from coming back at all.
        bool blocksComeBack = Environment.GetEnvironmentVariable("ASAN_OPTIONS") is null;
        const int rounds = 4;
        for (int round = 1; ; ++round)
        {
            WriteAccess first = folders.Admin.writeAccessGet("reused");
            nint freed = 0;
            WriteAccessHandle? second = null;
            var others = new List<WriteAccessHandle>();
            WriteAccessHandle.AfterNativeDelete = address =>
            {
                WriteAccessHandle.AfterNativeDelete = null;
                freed = address;
                int attempts = blocksComeBack ? 256 : 1;
                for (int attempt = 0; attempt < attempts && second?.DangerousGetHandle() != freed; ++attempt)
                {
                    if (second is not null)
                    {
                        others.Add(second);
                    }
                    Native.Check(NativeMethods.zet_admin_write_access_get(wrapper.Handle, "reused", "reused".Length,
                                                                          out WriteAccessHandle handle));
                    second = handle.Counted();
                }
            };
            try
            {
                int before = WriteAccessHandle.Live;
                first.Dispose();
                Assert.NotNull(second);
                bool reused = second!.DangerousGetHandle() == freed;
                if (blocksComeBack && !reused && round < rounds)
                {
                    continue;
                }
                if (blocksComeBack)
                {
                    Assert.Equal(freed, second.DangerousGetHandle());
                }
                Assert.Equal(before + others.Count, WriteAccessHandle.Live);
                Assert.Throws<InvalidOperationException>(AdminWrapper.vAdminRelease);
                break;
            }
            finally
            {
                WriteAccessHandle.AfterNativeDelete = null;
                second?.Dispose();
                others.ForEach(other => other.Dispose());
            }
        }
        Assert.Equal(0, WriteAccessHandle.Live);
    }

    [Fact]
    public void ThreadsMakingAndDroppingEditAccessesKeepTheLiveSetTrue()
    {
        using var folders = new LevelFolders();
        folders.Create("churn", Level.iUser, ("s", "c"));
        const int threads = 8;
        const int rounds = 300;
        var kept = new List<WriteAccess>[threads];
        var failures = new List<Exception>();
        var workers = new Thread[threads];
        for (int t = 0; t < threads; ++t)
        {
            int index = t;
            kept[index] = new List<WriteAccess>();
            workers[t] = new Thread(() =>
            {
                try
                {
                    var admin = new Admin(new AdminWrapper());
                    for (int i = 0; i < rounds; ++i)
                    {
                        WriteAccess access = admin.writeAccessGet("churn");
                        if (i % 10 == index % 10)
                        {
                            kept[index].Add(access);
                        }
                        else
                        {
                            access.Dispose();
                        }
                    }
                }
                catch (Exception exception)
                {
                    lock (failures)
                    {
                        failures.Add(exception);
                    }
                }
            });
        }
        foreach (Thread worker in workers)
        {
            worker.Start();
        }
        foreach (Thread worker in workers)
        {
            worker.Join();
        }
        Assert.Empty(failures);
        int alive = 0;
        foreach (List<WriteAccess> list in kept)
        {
            alive += list.Count;
        }
        Assert.Equal(alive, WriteAccessHandle.Live);
        Assert.Throws<InvalidOperationException>(AdminWrapper.vAdminRelease);
        foreach (List<WriteAccess> list in kept)
        {
            list.ForEach(access => access.Dispose());
        }
        Assert.Equal(0, WriteAccessHandle.Live);
    }
}
