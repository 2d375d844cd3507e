using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class MarshallingTests
{
    private const string NullText = "NULLPTR is not supported for this conversion.";

    public static IEnumerable<object[]> NullArguments()
    {
        // Each call gets one null argument; everything else is valid.
        var calls = new (string Name, Action<Classification, Admin, Cache, WriteAccess> Call)[]
        {
            ("hasClassification", (q, a, c, w) => q.hasClassification(null!)),
            ("getClassifiedIds mappingName", (q, a, c, w) => q.getClassifiedIds(null!, "s")),
            ("getClassifiedIds sourceId", (q, a, c, w) => q.getClassifiedIds("m", null!)),
            ("getSourceIds", (q, a, c, w) => q.getSourceIds("m", null!)),
            ("getClassifiedId", (q, a, c, w) => q.getClassifiedId(null!, "s")),
            ("getSourceId", (q, a, c, w) => q.getSourceId("m", null!)),
            ("boCreateClassification first", (q, a, c, w) => a.boCreateClassification(null!, "", "", "", "", false, false, Level.iUser)),
            ("boCreateClassification last", (q, a, c, w) => a.boCreateClassification("made", "", "", "", null!, false, false, Level.iUser)),
            ("boHasClassification", (q, a, c, w) => a.boHasClassification(null!)),
            ("classificationMappingGet", (q, a, c, w) => a.classificationMappingGet(null!)),
            ("sSourceDefinitionGet", (q, a, c, w) => a.sSourceDefinitionGet(null!)),
            ("sClassifiedDefinitionGet", (q, a, c, w) => a.sClassifiedDefinitionGet(null!)),
            ("sLayoutTypeGet", (q, a, c, w) => a.sLayoutTypeGet(null!)),
            ("sSourceRoot", (q, a, c, w) => a.sSourceRoot(null!)),
            ("sClassifiedRoot", (q, a, c, w) => a.sClassifiedRoot(null!)),
            ("classifiedIdsGet", (q, a, c, w) => a.classifiedIdsGet("m", null!)),
            ("sourceIdsGet", (q, a, c, w) => a.sourceIdsGet(null!, "c")),
            ("sClassifiedIdGet", (q, a, c, w) => a.sClassifiedIdGet("m", null!)),
            ("sSourceIdGet", (q, a, c, w) => a.sSourceIdGet(null!, "c")),
            ("Admin.boMappingExists", (q, a, c, w) => a.boMappingExists("m", "s", null!)),
            ("writeAccessGet", (q, a, c, w) => a.writeAccessGet(null!)),
            ("Cache.pClassifiedIdsGet", (q, a, c, w) => c.pClassifiedIdsGet(null!)),
            ("Cache.sClassifiedIdGet", (q, a, c, w) => c.sClassifiedIdGet(null!)),
            ("Cache.pSourceIdsGet", (q, a, c, w) => c.pSourceIdsGet(null!)),
            ("Cache.sSourceIdGet", (q, a, c, w) => c.sSourceIdGet(null!)),
            ("Cache.boMappingExists", (q, a, c, w) => c.boMappingExists(null!, "c")),
            ("boAddMapping", (q, a, c, w) => w.boAddMapping(null!, "c", Level.iUser)),
            ("boSetMapping", (q, a, c, w) => w.boSetMapping("s", null!, Level.iUser)),
            ("vMappingRemove", (q, a, c, w) => w.vMappingRemove(null!, "c", Level.iUser)),
            ("vMappedToSourceRemove", (q, a, c, w) => w.vMappedToSourceRemove(null!, Level.iUser)),
            ("vMappedToClassifiedRemove", (q, a, c, w) => w.vMappedToClassifiedRemove(null!, Level.iUser)),
        };
        foreach (var (name, call) in calls)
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

    [Fact]
    public void UnpairedSurrogateBecomesAReplacementCharacter()
    {
        using var folders = new LevelFolders();
        folders.Create("lone", Level.iUser, ("s\uD800", "c\uDC00"));
        Assert.Equal(new[] { "c\uFFFD" }, new Classification().getClassifiedIds("lone", "s\uD800"));
        Assert.Equal(new[] { "c\uFFFD" }, new Classification().getClassifiedIds("lone", "s\uFFFD"));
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
