using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;
using zet.bridge.diagnostics;

// The administrator, the directory choice and the assertion sink are process-wide.
[assembly: Xunit.v3.Parallelization(Mode = Xunit.Sdk.ParallelMode.None)]

namespace zet.bridge.tests;

/// <summary>
/// Fresh system, user and project folders for one test, and a fresh process-wide administrator
/// that uses them. Disposing finalises what the test dropped, then releases that administrator.
/// </summary>
internal sealed class LevelFolders : IDisposable
{
    public LevelFolders() : this(Path.GetTempPath())
    {
    }

    /// <summary>The folders in a new folder under <paramref name="parent"/>.</summary>
    public LevelFolders(string parent)
    {
        Root = Path.Combine(parent, "zet-managed-" + Environment.ProcessId + "-" + Guid.NewGuid().ToString("N"));
        // An installation has its system folder; nothing in the library creates it.
        Directory.CreateDirectory(Path.Combine(SystemDir, "Resources", "Classification"));
        Directory.CreateDirectory(UserDir);
        Directory.CreateDirectory(ProjectDir);
        ReleaseDropped();
        AdminWrapper.vAdminRelease();
        AdminWrapper.vDirectoriesSet(SystemDir, new[] { UserDir }, ProjectDir);
        Admin = new Admin(new AdminWrapper());
    }

    public string Root { get; }
    public string SystemDir => Path.Combine(Root, "system");
    public string UserDir => Path.Combine(Root, "user");
    public string ProjectDir => Path.Combine(Root, "project");
    public Admin Admin { get; private set; }

    /// <summary>
    /// File names that no id names, among those the file system can hold: Windows forbids every
    /// character that ids may not have.
    /// </summary>
    public static string[] NonIdFileNames => OperatingSystem.IsWindows() ? [] : ["a:b.xml"];

    public string FileAt(Level level, string id) => level switch
    {
        Level.iSys => Path.Combine(SystemDir, "Resources", "Classification", id + ".xml"),
        Level.iUser => Path.Combine(UserDir, "Classification", id + ".xml"),
        _ => Path.Combine(ProjectDir, "Classification", id + ".xml"),
    };

    /// <summary>A new administrator over the same folders, which knows nothing until it reads the files.</summary>
    public Admin Reload()
    {
        ReleaseDropped();
        AdminWrapper.vAdminRelease();
        Admin = new Admin(new AdminWrapper());
        return Admin;
    }

    /// <summary>Creates the classification at the level and adds the pairs there.</summary>
    public void Create(string id, Level level, params (string Source, string Classified)[] pairs)
    {
        Assert.True(Admin.boCreateClassification(id, "sourceDef", "classDef", "sourceRoot", "classRoot", false, true,
                                                 level));
        if (pairs.Length == 0)
        {
            return;
        }
        using WriteAccess access = Admin.writeAccessGet(id);
        Assert.True(access.boLock(level));
        foreach (var (source, classified) in pairs)
        {
            Assert.True(access.boAddMapping(source, classified, level));
        }
    }

    /// <summary>
    /// Writes a classification file by hand (plain ids only), for what no edit access can make: a
    /// system-level file, or a source id listed with an empty set.
    /// </summary>
    public void WriteFile(Level level, string id, string layoutType, params (string Source, string[] Classified)[] map)
    {
        string path = FileAt(level, id);
        Directory.CreateDirectory(Path.GetDirectoryName(path)!);
        File.WriteAllText(path, FileText(id, layoutType, map));
    }

    /// <summary>The text of a classification file, as <see cref="WriteFile"/> writes it.</summary>
    public static string FileText(string id, string layoutType, params (string Source, string[] Classified)[] map)
    {
        var text = new StringBuilder();
        text.Append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        text.Append($"<classification formatVersion=\"1\" id=\"{id}\" sourceDefinitionId=\"sd\" classifiedDefinitionId=\"cd\" ");
        text.Append($"sourceRoot=\"sr\" classifiedRoot=\"cr\" layoutType=\"{layoutType}\" classificationFilter=\"filter\" ");
        text.Append("multipleSource=\"false\" multipleClassification=\"true\">\n  <sourceToClassified>\n");
        foreach (var (source, classified) in map)
        {
            text.Append($"    <source id=\"{source}\">\n");
            foreach (string c in classified)
            {
                text.Append($"      <classified id=\"{c}\"/>\n");
            }
            text.Append("    </source>\n");
        }
        text.Append("  </sourceToClassified>\n  <secondMap/>\n</classification>\n");
        return text.ToString();
    }

    public void Dispose()
    {
        ReleaseDropped();
        AdminWrapper.vAdminRelease();
        AdminWrapper.vDirectoriesReset();
        try
        {
            Directory.Delete(Root, recursive: true);
        }
        catch (IOException)
        {
        }
    }

    /// <summary>Lets the finaliser release every edit access that a test dropped without disposing.</summary>
    public static void ReleaseDropped()
    {
        for (int i = 0; i < 2; ++i)
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
    }
}

/// <summary>Collects the assertion records while it lives.</summary>
internal sealed class AssertionCollector : IDisposable
{
    private readonly ConcurrentQueue<AssertionRecord> m_records = new();
    private readonly IDisposable m_scope;

    public AssertionCollector()
    {
        m_scope = Assertions.Collect(m_records.Enqueue);
    }

    public List<AssertionRecord> Records => new(m_records);

    public void Dispose() => m_scope.Dispose();
}

/// <summary>The counting user-interface callback of the native test library.</summary>
internal static partial class TestCallback
{
    private const string Library = "ZetClassificationTestNative";

    [LibraryImport(Library)]
    internal static partial nint zet_test_ui_callback_new(int failure);

    [LibraryImport(Library)]
    internal static partial void zet_test_ui_callback_delete(nint callback);

    [LibraryImport(Library)]
    internal static partial int zet_test_ui_callback_applies(nint callback);

    [LibraryImport(Library)]
    internal static partial int zet_test_ui_callback_post_stops(nint callback);
}
