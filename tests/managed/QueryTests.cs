using System.Collections.Generic;
using System.Linq;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class QueryTests
{
    [Fact]
    public void EmptyListAgainstNull()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "rules", "layout", ("mapped", new[] { "c1", "c2" }), ("emptySet", new string[0]));
        var quick = new Classification();
        Admin admin = folders.Admin;
        Cache cache = admin.classificationMappingGet("rules");

        Assert.Equal(new[] { "c1", "c2" }, quick.getClassifiedIds("rules", "mapped"));
        Assert.Equal("layout", admin.sLayoutTypeGet("rules"));
        Assert.Equal("layout", cache.sLayoutType());
        Assert.Equal("filter", cache.sClassificationFilter());
        Assert.IsType<List<string>>(quick.getClassifiedIds("rules", "unmapped"));
        Assert.Empty(quick.getClassifiedIds("rules", "unmapped"));
        Assert.Empty(quick.getSourceIds("rules", "unclassified"));
        Assert.Empty(admin.classifiedIdsGet("rules", "unmapped"));
        Assert.Empty(admin.sourceIdsGet("rules", "unclassified"));
        Assert.Null(cache.pClassifiedIdsGet("unmapped"));
        Assert.Null(cache.pSourceIdsGet("unclassified"));

        // A source id listed with an empty set has a set: the cache passes it on as an empty list.
        List<string>? listedEmpty = cache.pClassifiedIdsGet("emptySet");
        Assert.NotNull(listedEmpty);
        Assert.Empty(listedEmpty);
        Assert.Empty(admin.classifiedIdsGet("rules", "emptySet"));
    }

    [Fact]
    public void UnknownClassificationGivesNothing()
    {
        using var folders = new LevelFolders();
        var quick = new Classification();
        Assert.False(quick.hasClassification("nowhere"));
        Assert.Empty(quick.getClassifiedIds("nowhere", "s"));
        Assert.Empty(quick.getSourceIds("nowhere", "c"));
        Assert.Equal("", quick.getClassifiedId("nowhere", "s"));
        Assert.Equal("", quick.getSourceId("nowhere", "c"));
        Assert.Equal("", folders.Admin.sSourceDefinitionGet("nowhere"));
        Assert.False(folders.Admin.boMappingExists("nowhere", "s", "c"));
        // An empty id reaches native code as an empty text and is simply not found.
        Assert.False(quick.hasClassification(""));
        Assert.Empty(quick.getClassifiedIds("", ""));
    }

    [Fact]
    public void HigherLevelDecidesAndFieldsComeFromTheTop()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "levels", "sysLayout", ("s1", new[] { "a" }), ("s2", new[] { "b" }));
        using (WriteAccess access = folders.Admin.writeAccessGet("levels"))
        {
            // The user level gets its file copied from the system level when it is locked.
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boSetMapping("s1", "x", Level.iUser));
        }

        Admin admin = folders.Reload();
        var quick = new Classification();
        Cache cache = admin.classificationMappingGet("levels");
        Assert.Equal(new[] { "x" }, quick.getClassifiedIds("levels", "s1"));
        Assert.Equal(new[] { "b" }, quick.getClassifiedIds("levels", "s2"));
        Assert.Equal(new[] { "s2" }, admin.sourceIdsGet("levels", "b"));
        Assert.Empty(admin.sourceIdsGet("levels", "a"));
        Assert.Equal("x", admin.sClassifiedIdGet("levels", "s1"));
        Assert.Equal("s1", admin.sSourceIdGet("levels", "x"));
        Assert.Equal("s1", cache.sSourceIdGet("x"));
        Assert.Equal("b", cache.sClassifiedIdGet("s2"));
        Assert.Equal(new[] { "s1", "s2" }, cache.allSourceIdsGet());
        Assert.Equal(new[] { "b", "x" }, cache.allClassifiedIdsGet());
        Assert.True(cache.boMappingExists("s1", "x"));
        Assert.False(cache.boMappingExists("s1", "a"));
        Assert.True(admin.boMappingExists("levels", "s2", "b"));

        // The fields are the top level's alone: its copy took the ids and roots, not the layout
        // type or the filter, and nothing is merged in from below.
        Assert.Equal("", admin.sLayoutTypeGet("levels"));
        Assert.Equal(admin.sLayoutTypeGet("levels"), cache.sLayoutType());
        Assert.Equal("", cache.sClassificationFilter());
        Assert.Equal("sd", admin.sSourceDefinitionGet("levels"));
        Assert.Equal("cd", admin.sClassifiedDefinitionGet("levels"));
        Assert.Equal("sr", admin.sSourceRoot("levels"));
        Assert.Equal("cr", admin.sClassifiedRoot("levels"));
    }

    [Fact]
    public void CacheOfAnUnknownIdIsEmptyAndRegistersIt()
    {
        using var folders = new LevelFolders();
        Admin admin = folders.Admin;
        Assert.False(admin.boHasClassification("fresh"));
        Cache cache = admin.classificationMappingGet("fresh");
        Assert.Equal("", cache.sLayoutType());
        Assert.Equal("", cache.sClassificationFilter());
        Assert.Null(cache.pClassifiedIdsGet("s"));
        Assert.Empty(cache.allSourceIdsGet());
        Assert.Empty(cache.allClassifiedIdsGet());
        Assert.False(cache.boMappingExists("s", "c"));
        Assert.True(admin.boHasClassification("fresh"));
    }

    [Fact]
    public void EveryViewSharesTheOneAdministrator()
    {
        using var folders = new LevelFolders();
        folders.Create("shared", Level.iUser, ("s", "c"));
        var other = new Admin(new AdminWrapper());
        Cache first = folders.Admin.classificationMappingGet("shared");
        Cache second = other.classificationMappingGet("shared");
        Assert.True(new Classification().hasClassification("shared"));

        using (WriteAccess access = other.writeAccessGet("shared"))
        {
            Assert.True(access.boLock(Level.iUser));
            Assert.True(access.boAddMapping("s", "d", Level.iUser));
            // Edits are seen by every view at once, before anything is written.
            Assert.Equal(new[] { "c", "d" }, first.pClassifiedIdsGet("s"));
            Assert.Equal(new[] { "c", "d" }, second.pClassifiedIdsGet("s"));
            Assert.Equal(new[] { "c", "d" }, new Classification().getClassifiedIds("shared", "s"));
        }
    }

    [Fact]
    public void SeveralClassifiedIdsGiveTheFirstAndAreReported()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "multi", "layout", ("s", new[] { "b", "a" }));
        using var records = new AssertionCollector();
        Assert.Equal("a", new Classification().getClassifiedId("multi", "s"));
        var record = Assert.Single(records.Records);
        Assert.Equal("sClassifiedIdGet called when there is multiple classified. Use pClassifiedIdsGet() instead",
                     record.Message);
        Assert.Equal("ClassificationCacheMerged", System.IO.Path.GetFileNameWithoutExtension(record.FileName));
        Assert.True(records.Records.All(r => r.Type == zet.bridge.diagnostics.AssertionType.Assert));
    }
}
