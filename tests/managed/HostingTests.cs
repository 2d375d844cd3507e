using System;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge.tests;

public sealed class HostingTests
{
    [Fact]
    public void ReleaseIsRefusedWhileAnEditAccessLives()
    {
        using var folders = new LevelFolders();
        WriteAccess access = folders.Admin.writeAccessGet("held");
        Assert.Throws<InvalidOperationException>(AdminWrapper.vAdminRelease);
        access.Dispose();
        folders.Reload();
    }

    [Fact]
    public void ANewAdministratorReadsTheFilesAgain()
    {
        using var folders = new LevelFolders();
        folders.WriteFile(Level.iSys, "reread", "layout", ("s", new[] { "old" }));
        var quick = new Classification();
        Assert.Equal(new[] { "old" }, quick.getClassifiedIds("reread", "s"));

        // A registered classification is answered from the cache, not from the file.
        folders.WriteFile(Level.iSys, "reread", "layout", ("s", new[] { "new" }));
        Assert.Equal(new[] { "old" }, quick.getClassifiedIds("reread", "s"));

        folders.Reload();
        Assert.Equal(new[] { "new" }, quick.getClassifiedIds("reread", "s"));
    }

    [Fact]
    public void TheNativeLibraryTellsItsVersionFromGit()
    {
        // MAJOR.MINOR.PATCH, and between two tags a prerelease such as alpha.0.<height>.
        Assert.Matches(@"^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$", AdminWrapper.sLibraryVersionGet());
    }

    [Fact]
    public void NullDirectoriesAreRejected()
    {
        Assert.Throws<ArgumentNullException>(() => AdminWrapper.vDirectoriesSet("s", null!, "p"));
        var thrown = Assert.Throws<ArgumentNullException>(() => AdminWrapper.vDirectoriesSet("s", new[] { "u", null! }, "p"));
        Assert.Equal("NULLPTR is not supported for this conversion.", thrown.ParamName);
    }

    [Fact]
    public void TheFirstUserDirectoryWithClassificationsIsChosen()
    {
        using var folders = new LevelFolders();
        string second = System.IO.Path.Combine(folders.Root, "second");
        System.IO.Directory.CreateDirectory(System.IO.Path.Combine(second, "Classification"));
        AdminWrapper.vAdminRelease();
        AdminWrapper.vDirectoriesSet(folders.SystemDir, new[] { folders.UserDir, second }, folders.ProjectDir);
        var admin = new Admin(new AdminWrapper());
        Assert.True(admin.boCreateClassification("chosen", "", "", "", "", false, false, Level.iUser));
        Assert.True(System.IO.File.Exists(System.IO.Path.Combine(second, "Classification", "chosen.xml")));
    }
}
