using System;
using Xunit;

namespace zet.bridge.tests;

public class NativeLibraryLocationTests
{
    // Where the library is found is settled by the first call into it: a later change would name
    // a library that this process does not use. (scripts/native-location shows the setting at work
    // before that, in hosts of their own.)
    [Fact]
    public void TheLocationCannotChangeOnceTheLibraryIsLoaded()
    {
        using var folders = new LevelFolders();
        Assert.False(folders.Admin.boHasClassification("nothing"));
        string? before = NativeLibraryLocation.Path;
        var thrown = Assert.Throws<InvalidOperationException>(() => NativeLibraryLocation.Path = "/elsewhere");
        Assert.Contains("before the first call", thrown.Message);
        Assert.Equal(before, NativeLibraryLocation.Path);
        Assert.Throws<InvalidOperationException>(() => NativeLibraryLocation.Path = null);
    }
}
