using System;
using System.Collections.Concurrent;
using System.Linq;
using Microsoft.Extensions.Logging;
using Xunit;
using zet.bridge.cache;
using zet.bridge.classification;
using zet.bridge.logging;

namespace zet.bridge.tests;

public sealed class LoggingTests
{
    private sealed class Collecting : ILogger
    {
        public ConcurrentQueue<(LogLevel Level, EventId Event, string Text)> Entries { get; } = new();

        public IDisposable? BeginScope<TState>(TState state) where TState : notnull => null;

        public bool IsEnabled(LogLevel logLevel) => true;

        public void Log<TState>(LogLevel logLevel, EventId eventId, TState state, Exception? exception,
                                Func<TState, Exception?, string> formatter) =>
            Entries.Enqueue((logLevel, eventId, formatter(state, exception)));
    }

    [Fact]
    public void AViolatedPreconditionIsLoggedAsAnErrorWhileTheScopeLives()
    {
        using var folders = new LevelFolders();
        folders.Create("c", Level.iUser, ("s", "x"));
        using WriteAccess unlocked = folders.Admin.writeAccessGet("c");
        var logger = new Collecting();
        using (ClassificationLogging.LogAssertions(logger))
        {
            Assert.False(unlocked.boAddMapping("s", "y", Level.iUser));
        }
        Assert.False(unlocked.boAddMapping("s", "z", Level.iUser));

        var (level, id, text) = Assert.Single(logger.Entries);
        Assert.Equal(LogLevel.Error, level);
        Assert.Equal(ClassificationLogging.AssertionEvent, id);
        // The record's place comes with it: a reader finds the check from the log alone.
        Assert.Matches(@"\(.+, .+\.cpp:\d+\)$", text);
    }
}
