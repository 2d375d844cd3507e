using System;
using System.Collections.Concurrent;
using Xunit;
using zet.bridge.classification;

namespace zet.tool.tests;

// This test process is a host that stays up, with the library loaded, while the tool edits the
// classification in processes of its own.
public sealed class HostTests
{
    [Fact]
    public void AHostSeesTheToolsEditsAfterARefreshAndThroughTheWatcher()
    {
        using LevelDirectories levels = LevelDirectories.FromExamples();
        AdminWrapper.vDirectoriesSet(levels.System, [levels.User], levels.Project);
        try
        {
            var admin = new Admin(new AdminWrapper());
            Assert.Equal(["Acoustic"], admin.classifiedIdsGet("Doors", "D-400"));

            Assert.Equal(0, levels.Tool("set", "Doors", "D-400", "Glazed", "--level", "user").ExitCode);
            Assert.Equal(["Acoustic"], admin.classifiedIdsGet("Doors", "D-400"));
            Assert.True(admin.boRefresh("Doors"));
            Assert.Equal(["Glazed"], admin.classifiedIdsGet("Doors", "D-400"));
            Assert.False(admin.boRefresh("Doors"));

            var events = new BlockingCollection<string>();
            using (var watcher = new ClassificationWatcher(admin))
            {
                watcher.ClassificationChanged += (_, e) => events.Add(e.sClassificationMappingId);
                Assert.Equal(0, levels.Tool("set", "Doors", "D-400", "Tilt", "--level", "project").ExitCode);
                Assert.True(events.TryTake(out string? id, TimeSpan.FromSeconds(10)), "no event");
                Assert.Equal("Doors", id);
                Assert.Equal(["Tilt"], admin.classifiedIdsGet("Doors", "D-400"));
                Assert.False(events.TryTake(out _, TimeSpan.FromMilliseconds(800)), "a second event for one save");
            }
        }
        finally
        {
            AdminWrapper.vAdminRelease();
            AdminWrapper.vDirectoriesReset();
        }
    }
}
