using System;
using Microsoft.Extensions.Logging;
using zet.bridge.classification;
using zet.bridge.diagnostics;

namespace zet.bridge.logging;

/// <summary>
/// Sends what the library reports on its own, without an exception to a caller, to an
/// <see cref="ILogger"/>: the assertion records (a violated precondition, after which the library
/// goes on along a fixed fallback) and the refreshes a <see cref="ClassificationWatcher"/> could not
/// do on its thread.
/// </summary>
/// <example>
/// <code>
/// using var records = ClassificationLogging.LogAssertions(logger);
/// using var watcher = new ClassificationWatcher(admin);
/// using var failures = watcher.LogFailures(logger);
/// </code>
/// </example>
public static class ClassificationLogging
{
    /// <summary>The event id of an assertion record.</summary>
    public static readonly EventId AssertionEvent = new(1, "ClassificationAssertion");

    /// <summary>The event id of a refresh that a watcher could not do.</summary>
    public static readonly EventId RefreshFailedEvent = new(2, "ClassificationRefreshFailed");

    /// <summary>
    /// Logs every assertion record of the process until the returned object is disposed (a scope of
    /// <see cref="Assertions.Collect"/>, so it nests with the host's own scopes): a violated
    /// precondition as an error, a warning as a warning, an information as information.
    /// </summary>
    /// <remarks>The logger is called on the thread that made the check, any thread of the process;
    /// it must not call into this library.</remarks>
    /// <param name="logger">Receives the records.</param>
    /// <returns>The scope; dispose it to stop logging.</returns>
    /// <exception cref="ArgumentNullException"><paramref name="logger"/> is null.</exception>
    public static IDisposable LogAssertions(ILogger logger)
    {
        ArgumentNullException.ThrowIfNull(logger);
        return Assertions.Collect(record => logger.Log(LevelOf(record.Type), AssertionEvent,
            "{Message} ({Function}, {FileName}:{LineNo})", record.Message, record.Function, record.FileName, record.LineNo));
    }

    /// <summary>
    /// Logs as an error each refresh that <paramref name="watcher"/> could not do, with its exception,
    /// until the returned object is disposed.
    /// </summary>
    /// <param name="watcher">The watcher whose failures are logged.</param>
    /// <param name="logger">Receives them.</param>
    /// <returns>Dispose it to stop logging.</returns>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    public static IDisposable LogFailures(this ClassificationWatcher watcher, ILogger logger)
    {
        ArgumentNullException.ThrowIfNull(watcher);
        ArgumentNullException.ThrowIfNull(logger);
        EventHandler<ClassificationRefreshFailedEventArgs> handler = (_, e) => logger.LogError(RefreshFailedEvent, e.exception,
            "Could not read the classification '{ClassificationId}' again", e.sClassificationMappingId);
        watcher.RefreshFailed += handler;
        return new Subscription(() => watcher.RefreshFailed -= handler);
    }

    internal static LogLevel LevelOf(AssertionType type) => type switch
    {
        AssertionType.Assert => LogLevel.Error,
        AssertionType.Warning => LogLevel.Warning,
        _ => LogLevel.Information,
    };

    private sealed class Subscription(Action end) : IDisposable
    {
        private Action? m_end = end;

        public void Dispose() => System.Threading.Interlocked.Exchange(ref m_end, null)?.Invoke();
    }
}
