using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Runtime.InteropServices;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class MarshallingTests
{
    private const string NullText = "NULLPTR is not supported for this conversion.";

    // Each call gets one bad argument; everything else is valid.
    private static (string Name, Action<Classification, Admin, Cache, WriteAccess> Call)[] CallsWith(string bad)
    {
        return new (string Name, Action<Classification, Admin, Cache, WriteAccess> Call)[]
        {
            ("hasClassification", (q, a, c, w) => q.hasClassification(bad)),
            ("getClassifiedIds mappingName", (q, a, c, w) => q.getClassifiedIds(bad, "s")),
            ("getClassifiedIds sourceId", (q, a, c, w) => q.getClassifiedIds("m", bad)),
            ("getSourceIds", (q, a, c, w) => q.getSourceIds("m", bad)),
            ("getClassifiedId", (q, a, c, w) => q.getClassifiedId(bad, "s")),
            ("getSourceId", (q, a, c, w) => q.getSourceId("m", bad)),
            ("boCreateClassification first", (q, a, c, w) => a.boCreateClassification(bad, "", "", "", "", false, false, Level.iUser)),
            ("boCreateClassification last", (q, a, c, w) => a.boCreateClassification("made", "", "", "", bad, false, false, Level.iUser)),
            ("boHasClassification", (q, a, c, w) => a.boHasClassification(bad)),
            ("classificationMappingGet", (q, a, c, w) => a.classificationMappingGet(bad)),
            ("sSourceDefinitionGet", (q, a, c, w) => a.sSourceDefinitionGet(bad)),
            ("sClassifiedDefinitionGet", (q, a, c, w) => a.sClassifiedDefinitionGet(bad)),
            ("sLayoutTypeGet", (q, a, c, w) => a.sLayoutTypeGet(bad)),
            ("sSourceRoot", (q, a, c, w) => a.sSourceRoot(bad)),
            ("sClassifiedRoot", (q, a, c, w) => a.sClassifiedRoot(bad)),
            ("classifiedIdsGet", (q, a, c, w) => a.classifiedIdsGet("m", bad)),
            ("sourceIdsGet", (q, a, c, w) => a.sourceIdsGet(bad, "c")),
            ("sClassifiedIdGet", (q, a, c, w) => a.sClassifiedIdGet("m", bad)),
            ("sSourceIdGet", (q, a, c, w) => a.sSourceIdGet(bad, "c")),
            ("Admin.boMappingExists", (q, a, c, w) => a.boMappingExists("m", "s", bad)),
            ("writeAccessGet", (q, a, c, w) => a.writeAccessGet(bad)),
            ("Cache.pClassifiedIdsGet", (q, a, c, w) => c.pClassifiedIdsGet(bad)),
            ("Cache.sClassifiedIdGet", (q, a, c, w) => c.sClassifiedIdGet(bad)),
            ("Cache.pSourceIdsGet", (q, a, c, w) => c.pSourceIdsGet(bad)),
            ("Cache.sSourceIdGet", (q, a, c, w) => c.sSourceIdGet(bad)),
            ("Cache.boMappingExists", (q, a, c, w) => c.boMappingExists(bad, "c")),
            ("boAddMapping", (q, a, c, w) => w.boAddMapping(bad, "c", Level.iUser)),
            ("boSetMapping", (q, a, c, w) => w.boSetMapping("s", bad, Level.iUser)),
            ("boHideSource", (q, a, c, w) => w.boHideSource(bad, Level.iUser)),
            ("vMappingRemove", (q, a, c, w) => w.vMappingRemove(bad, "c", Level.iUser)),
            ("vMappedToSourceRemove", (q, a, c, w) => w.vMappedToSourceRemove(bad, Level.iUser)),
            ("vMappedToClassifiedRemove", (q, a, c, w) => w.vMappedToClassifiedRemove(bad, Level.iUser)),
        };
    }

    public static IEnumerable<object[]> NullArguments()
    {
        foreach (var (name, call) in CallsWith(null!))
        {
            yield return new object[] { name, call };
        }
    }

    [Theory]
    [MemberData(nameof(NullArguments))]
    public void NullArgumentIsRejectedBeforeAnyNativeCall(string name,
                                                           Action<Classification, Admin, Cache, WriteAccess> call)
    {
        using var folders = new LevelFolders();
        folders.Create("m", Level.iUser, ("s", "c"));
        Cache cache = folders.Admin.classificationMappingGet("m");
        // Locks nothing: an edit that reached native code would report "File isn't locked".
        using WriteAccess access = folders.Admin.writeAccessGet("m");
        using var records = new AssertionCollector();

        var thrown = Assert.Throws<ArgumentNullException>(() => call(new Classification(), folders.Admin, cache, access));
        Assert.Equal(NullText, thrown.ParamName);
        Assert.True(records.Records.Count == 0, name);
        Assert.False(File.Exists(folders.FileAt(Level.iUser, "made")), name);
    }

    [Fact]
    public void LevelIsConvertedBeforeTheStrings()
    {
        using var folders = new LevelFolders();
        using WriteAccess access = folders.Admin.writeAccessGet("m");
        using var records = new AssertionCollector();
        Assert.Throws<ArgumentNullException>(() => access.boAddMapping("s", null!, (Level)3));
        var record = Assert.Single(records.Records);
        Assert.Equal("Illegal level given", record.Message);
    }

    [Fact]
    public void TextSurvivesTheRoundTripThroughAFile()
    {
        const string id = "Klassifikation-ü";
        string[] sources = { "Größe", "a", "a\0b", "\U0001F600" };
        using var folders = new LevelFolders();
        folders.Create(id, Level.iUser, ("Größe", "\U0001F600"), ("Größe", "\uFF21"), ("a\0b", "zero"), ("a", "plain"),
                       ("\U0001F600", "日本"));

        Admin admin = folders.Reload();
        var quick = new Classification();
        Assert.True(quick.hasClassification(id));
        // Byte order of the UTF-8 text, not the UTF-16 order: U+FF21 (EF BC A1) before U+1F600 (F0 9F 98 80).
        Assert.Equal(new[] { "\uFF21", "\U0001F600" }, quick.getClassifiedIds(id, "Größe"));
        Assert.Equal(new[] { "zero" }, quick.getClassifiedIds(id, "a\0b"));
        Assert.Equal(new[] { "plain" }, quick.getClassifiedIds(id, "a"));
        Assert.Equal("日本", admin.sClassifiedIdGet(id, "\U0001F600"));
        Assert.Equal(new[] { "Größe" }, admin.sourceIdsGet(id, "\U0001F600"));
        Assert.Equal("a\0b", quick.getSourceId(id, "zero"));
        Assert.Equal(sources, admin.classificationMappingGet(id).allSourceIdsGet());
    }

    // A .NET string can hold a surrogate without its other half, which no UTF-8 id can: the
    // native side refuses such text (it would otherwise be stored or looked up as U+FFFD), and the
    // call throws ArgumentException having changed nothing.
    public static IEnumerable<object[]> UnpairedSurrogates()
    {
        const string bad = "s\uD800";
        var calls = CallsWith(bad).Concat(new (string Name, Action<Classification, Admin, Cache, WriteAccess> Call)[]
        {
            ("low surrogate first", (q, a, c, w) => q.getClassifiedIds("m", "\uDC00s")),
            ("vDirectoriesSet", (q, a, c, w) => AdminWrapper.vDirectoriesOverride(null, [bad], null)),
            ("sClassificationIdFaultGet", (q, a, c, w) => Admin.sClassificationIdFaultGet(bad)),
            ("boCreateClassificationNew", (q, a, c, w) => a.boCreateClassificationNew("made", bad, "", "", "", false, false, Level.iUser)),
        });
        foreach (var (name, call) in calls)
        {
            yield return new object[] { name, call };
        }
    }

    [Theory]
    [MemberData(nameof(UnpairedSurrogates))]
    public void UnpairedSurrogateIsRefusedAndChangesNothing(string name,
                                                           Action<Classification, Admin, Cache, WriteAccess> call)
    {
        using var folders = new LevelFolders();
        folders.Create("m", Level.iUser, ("s", "c"));
        string file = File.ReadAllText(folders.FileAt(Level.iUser, "m"));
        Cache cache = folders.Admin.classificationMappingGet("m");
        using WriteAccess access = folders.Admin.writeAccessGet("m");
        using var records = new AssertionCollector();

        var thrown = Assert.Throws<ArgumentException>(() => call(new Classification(), folders.Admin, cache, access));
        Assert.Contains("unpaired surrogate", thrown.Message);
        Assert.True(records.Records.Count == 0, name);
        Assert.False(File.Exists(folders.FileAt(Level.iUser, "made")), name);
        Assert.Equal(file, File.ReadAllText(folders.FileAt(Level.iUser, "m")));
        Assert.Equal(["s"], cache.allSourceIdsGet());
        // The next administrator's folders are those of before.
        access.Dispose();
        Assert.Equal(["c"], folders.Reload().classifiedIdsGet("m", "s"));
    }

    [Fact]
    public unsafe void AnswerLongerThanAnyStringIsRejected()
    {
        // No test can make the native side answer with 2^31 code units; the check itself never reads them.
        char* unit = stackalloc char[1];
        unit[0] = 'x';
        nint units = (nint)unit;
        var thrown = Assert.Throws<ArgumentOutOfRangeException>(() => Native.Out((char*)units, (long)int.MaxValue + 1));
        Assert.Equal("Size of string exceeds INT_MAX.", thrown.ParamName);
        Assert.Equal("x", Native.Out(unit, 1));
        Assert.Equal("", Native.Out(unit, 0));
    }

    [Fact]
    public void NativeExceptionArrivesAsSEHExceptionWithItsMessage()
    {
        nint throwsStd = TestCallback.zet_test_ui_callback_new(1);
        nint throwsOther = TestCallback.zet_test_ui_callback_new(2);
        try
        {
            var std = new CommonClassificationCallback(throwsStd);
            var thrown = Assert.Throws<SEHException>(std.vApply);
            Assert.Equal("Anwenden fehlgeschlagen: Größe \U0001F4D0", thrown.Message);
            Assert.Equal("std::runtime_error", thrown.Data["NativeExceptionType"]);
            // The failure is over once reported: the next call goes through.
            std.vPostStop();

            var other = new CommonClassificationCallback(throwsOther);
            thrown = Assert.Throws<SEHException>(other.vPostStop);
            Assert.Equal("unknown", thrown.Message);
            Assert.Equal("unknown", thrown.Data["NativeExceptionType"]);
        }
        finally
        {
            TestCallback.zet_test_ui_callback_delete(throwsStd);
            TestCallback.zet_test_ui_callback_delete(throwsOther);
        }
    }
}
