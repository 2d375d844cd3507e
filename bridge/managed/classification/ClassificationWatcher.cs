using System;
using System.Collections.Generic;
using System.IO;
using System.Threading;
using zet.bridge.cache;

namespace zet.bridge.classification;

/// <summary>Says which classification a <see cref="ClassificationWatcher"/> refreshed.</summary>
public sealed class ClassificationChangedEventArgs : EventArgs
{
    /// <summary>Made by the watcher.</summary>
    /// <param name="sClassificationMappingId">The classification id.</param>
    public ClassificationChangedEventArgs(string sClassificationMappingId)
    {
        this.sClassificationMappingId = sClassificationMappingId;
    }

    /// <summary>The classification that was read again.</summary>
    public string sClassificationMappingId { get; }
}

/// <summary>Says which classification a <see cref="ClassificationWatcher"/> could not read again, and why.</summary>
public sealed class ClassificationRefreshFailedEventArgs : EventArgs
{
    /// <summary>Made by the watcher.</summary>
    /// <param name="sClassificationMappingId">The classification id; empty when the level folders could not be listed.</param>
    /// <param name="exception">What went wrong.</param>
    public ClassificationRefreshFailedEventArgs(string sClassificationMappingId, Exception exception)
    {
        this.sClassificationMappingId = sClassificationMappingId;
        this.exception = exception;
    }

    /// <summary>The classification that could not be read again; empty when the level folders could not be listed.</summary>
    public string sClassificationMappingId { get; }

    /// <summary>What went wrong.</summary>
    public Exception exception { get; }
}

/// <summary>How a <see cref="ClassificationWatcher"/> learns of changes, and of which classifications.</summary>
public sealed class ClassificationWatcherOptions
{
    /// <summary>
    /// The environment variable that .NET's own file watchers read: "1" or "true" turns polling on
    /// for every watcher whose <see cref="usePolling"/> is null. It is read once per process.
    /// </summary>
    public const string PollingVariable = "DOTNET_USE_POLLING_FILE_WATCHER";

    /// <summary>With events: how long to wait after the last change. 100 ms.</summary>
    public TimeSpan debounce { get; set; } = TimeSpan.FromMilliseconds(100);

    /// <summary>With events: how long a change may wait at most while changes go on. 500 ms.</summary>
    public TimeSpan maxDelay { get; set; } = TimeSpan.FromMilliseconds(500);

    /// <summary>
    /// Whether to poll instead of taking the file system's events: true polls, false takes events,
    /// null (the default) polls when <see cref="PollingVariable"/> says so. Events do not arrive for
    /// what another machine saves through its mount of a shared folder, or a container's host through
    /// a mounted volume; polling sees those.
    /// </summary>
    public bool? usePolling { get; set; }

    /// <summary>How often polling looks at the files. 4 s; at least 10 ms.</summary>
    public TimeSpan pollingInterval { get; set; } = TimeSpan.FromSeconds(4);

    /// <summary>The one classification to watch, or null (the default) for all of them.</summary>
    public string? sClassificationMappingId { get; set; }
}

/// <summary>
/// Keeps an administrator's classifications up to date while other editors (the command-line
/// tool, other hosts) save them: it watches the level folders, and when a classification's file
/// changed it refreshes that classification (<see cref="Admin.boRefresh"/>) and then raises
/// <see cref="ClassificationChanged"/>. Opt-in: nothing watches unless a host makes one.
/// </summary>
/// <remarks>
/// <para>The folders are watched, not the files, since every save renames a new file over the old
/// one. Changes are gathered for <c>debounce</c> after the last one (and never longer than
/// <c>maxDelay</c> after the first), so a save, which makes several file system events, gives one
/// refresh, and a burst of saves gives a few; the event comes only when a level was read. A level
/// folder that is made or removed while the watcher runs is followed; temporary files of a save
/// and files that name no classification raise nothing.</para>
/// <para>The refresh and the event run on a thread-pool thread, one at a time. Queries through
/// <see cref="Admin"/> and <see cref="Classification"/> are safe meanwhile; a <see cref="Cache"/>
/// of a watched classification must not be read while it may be refreshed. A classification whose
/// file changes is loaded by the refresh even if the host never asked for it.</para>
/// <para>Polling (<see cref="ClassificationWatcherOptions.usePolling"/>) takes no events: every
/// interval it refreshes each watched classification that has a file at some level, through the change detection of <see cref="Admin.boRefresh"/>, so it reads only a level that
/// changed. It loads every watched classification when it starts, before it returns: limit it to
/// one with <see cref="ClassificationWatcherOptions.sClassificationMappingId"/> where there are many.</para>
/// </remarks>
public sealed class ClassificationWatcher : IDisposable
{
    private static readonly TimeSpan s_defaultDebounce = TimeSpan.FromMilliseconds(100);
    private static readonly TimeSpan s_defaultMaxDelay = TimeSpan.FromMilliseconds(500);

    private static readonly bool s_pollingByEnvironment = PollingAsked(
        Environment.GetEnvironmentVariable(ClassificationWatcherOptions.PollingVariable));
    private static readonly TimeSpan s_minimumInterval = TimeSpan.FromMilliseconds(10);
    // File names are compared as the file system compares them.
    private static readonly StringComparer s_fileNames =
        OperatingSystem.IsWindows() ? StringComparer.OrdinalIgnoreCase : StringComparer.Ordinal;

    private readonly Admin m_admin;
    private readonly TimeSpan m_debounce;
    private readonly TimeSpan m_maxDelay;
    private readonly string? m_only;
    private readonly TimeSpan m_interval;
    private readonly object m_lock = new();
    // Held by the one refresh at a time.
    private readonly object m_flushLock = new();
    private int m_flushThread;
    private readonly List<FolderWatch> m_folders = [];
    private readonly HashSet<string> m_pending = new(StringComparer.Ordinal);
    private readonly Timer m_timer;
    private DateTime m_firstPending;
    private bool m_disposed;

    /// <summary>Starts watching the level folders of <paramref name="admin"/>.</summary>
    /// <param name="admin">The administrator whose classifications are refreshed.</param>
    /// <param name="debounce">How long to wait after the last change; 100 ms when null.</param>
    /// <param name="maxDelay">How long a change may wait at most while changes go on; 500 ms when null.</param>
    /// <exception cref="ArgumentNullException"><paramref name="admin"/> is null.</exception>
    /// <exception cref="System.IO.IOException">A level folder that exists cannot be watched (the system's limit of watches was reached).</exception>
    public ClassificationWatcher(Admin admin, TimeSpan? debounce = null, TimeSpan? maxDelay = null)
        : this(admin, new ClassificationWatcherOptions
        {
            debounce = debounce ?? s_defaultDebounce,
            maxDelay = maxDelay ?? s_defaultMaxDelay,
            usePolling = false,
        })
    {
    }

    /// <summary>Starts watching the level folders of <paramref name="admin"/> as <paramref name="options"/> say.</summary>
    /// <param name="admin">The administrator whose classifications are refreshed.</param>
    /// <param name="options">Events or polling, and which classifications.</param>
    /// <exception cref="ArgumentNullException">An argument is null.</exception>
    /// <exception cref="ArgumentException">The polling interval is below 10 ms, or the classification id is not a valid id.</exception>
    /// <exception cref="System.IO.IOException">With events: a level folder that exists cannot be watched (the system's limit of watches was reached).</exception>
    public ClassificationWatcher(Admin admin, ClassificationWatcherOptions options)
    {
        ArgumentNullException.ThrowIfNull(admin);
        ArgumentNullException.ThrowIfNull(options);
        m_admin = admin;
        m_debounce = options.debounce;
        m_maxDelay = options.maxDelay;
        m_interval = options.pollingInterval;
        m_only = options.sClassificationMappingId;
        if (m_only is not null && Admin.sClassificationIdFaultGet(m_only) is { Length: > 0 } fault)
        {
            throw new ArgumentException(fault, nameof(options));
        }
        bool polling = options.usePolling ?? s_pollingByEnvironment;
        if (polling)
        {
            if (m_interval < s_minimumInterval)
            {
                throw new ArgumentException($"The polling interval {m_interval} is below {s_minimumInterval}.", nameof(options));
            }
            isPolling = true;
            // The first round loads what is watched and raises nothing: no handler can be there yet.
            Poll();
            m_timer = new Timer(_ => Flush(), null, m_interval, Timeout.InfiniteTimeSpan);
            return;
        }
        m_timer = new Timer(_ => Flush());
        // Any plain id gives the folder; the file itself need not exist.
        foreach (Level level in new[] { Level.iSys, Level.iUser, Level.iProject })
        {
            string file = admin.sLevelFilePathGet("x", level);
            if (file.Length != 0 && Path.GetDirectoryName(file) is string folder)
            {
                m_folders.Add(new FolderWatch(this, folder));
            }
        }
        lock (m_lock)
        {
            try
            {
                foreach (FolderWatch folder in m_folders)
                {
                    folder.Arm(announce: false);
                }
            }
            catch
            {
                foreach (FolderWatch folder in m_folders)
                {
                    folder.Stop();
                }
                m_timer.Dispose();
                throw;
            }
        }
    }

    /// <summary>
    /// Raised after a classification was read again because one of its level files changed, on a
    /// thread-pool thread. An exception thrown by a handler is not caught.
    /// </summary>
    public event EventHandler<ClassificationChangedEventArgs>? ClassificationChanged;

    /// <summary>
    /// Raised when a classification could not be read again (the refresh threw), on the thread of the
    /// refresh. The watcher goes on: the classification is tried again at its next change (with
    /// events) or at the next round (polling). An exception thrown by a handler is swallowed.
    /// </summary>
    public event EventHandler<ClassificationRefreshFailedEventArgs>? RefreshFailed;

    /// <summary>Whether this watcher polls instead of taking the file system's events.</summary>
    public bool isPolling { get; }

    /// <summary>Stops watching; waits for a refresh that is running. No event is raised afterwards.</summary>
    public void Dispose()
    {
        lock (m_lock)
        {
            if (m_disposed)
            {
                return;
            }
            m_disposed = true;
            foreach (FolderWatch folder in m_folders)
            {
                folder.Stop();
            }
            m_pending.Clear();
        }
        // From a handler of the event, the refresh that runs is the caller's own: nothing to wait for.
        if (Volatile.Read(ref m_flushThread) == Environment.CurrentManagedThreadId)
        {
            m_timer.Dispose();
            return;
        }
        using var done = new ManualResetEvent(false);
        if (m_timer.Dispose(done))
        {
            done.WaitOne();
        }
    }

    // A file name in a level folder: the classification it is the file of, or null. Asked on the
    // threads of file system events, where nothing may escape: a failure (the administrator
    // released) is reported as a listing's is.
    private string? IdOf(string? name)
    {
        if (name is null)
        {
            return null;
        }
        try
        {
            string id = m_admin.ClassificationIdOfFile(name);
            return id.Length == 0 ? null : id;
        }
        catch (Exception exception)
        {
            Failed("", exception);
            return null;
        }
    }

    private static bool PollingAsked(string? value) =>
        value is not null && (value.Trim() == "1" || value.Trim().Equals("true", StringComparison.OrdinalIgnoreCase));

    private bool Watched(string id) => m_only is null || s_fileNames.Equals(id, m_only);

    private void Failed(string id, Exception exception)
    {
        try
        {
            RefreshFailed?.Invoke(this, new ClassificationRefreshFailedEventArgs(id, exception));
        }
        catch (Exception)
        {
            // Nothing may escape a thread-pool thread.
        }
    }

    private void Changed(string? name)
    {
        if (IdOf(name) is string id && Watched(id))
        {
            Pending([id]);
        }
    }

    private void Pending(IEnumerable<string> ids)
    {
        lock (m_lock)
        {
            if (m_disposed)
            {
                return;
            }
            if (m_pending.Count == 0)
            {
                m_firstPending = DateTime.UtcNow;
            }
            m_pending.UnionWith(ids);
            if (m_pending.Count == 0)
            {
                return;
            }
            TimeSpan left = m_maxDelay - (DateTime.UtcNow - m_firstPending);
            TimeSpan wait = left < m_debounce ? (left > TimeSpan.Zero ? left : TimeSpan.Zero) : m_debounce;
            m_timer.Change(wait, Timeout.InfiniteTimeSpan);
        }
    }

    // Runs on a thread-pool thread. The timer may fire again while a refresh runs; the second one
    // waits and then takes what gathered meanwhile.
    private void Flush()
    {
        lock (m_flushLock)
        {
            Volatile.Write(ref m_flushThread, Environment.CurrentManagedThreadId);
            try
            {
                if (isPolling)
                {
                    PollAndRearm();
                }
                else
                {
                    FlushPending();
                }
            }
            finally
            {
                Volatile.Write(ref m_flushThread, 0);
            }
        }
    }

    private void FlushPending()
    {
        string[] ids;
        lock (m_lock)
        {
            if (m_disposed)
            {
                return;
            }
            ids = [.. m_pending];
            m_pending.Clear();
        }
        Array.Sort(ids, StringComparer.Ordinal);
        Refresh(ids);
    }

    private void PollAndRearm()
    {
        Poll();
        lock (m_lock)
        {
            if (!m_disposed)
            {
                // Counted from the end of a round, so that a slow round is not followed by a pile of them.
                m_timer.Change(m_interval, Timeout.InfiniteTimeSpan);
            }
        }
    }

    // One round of polling: each id that has a file now, refreshed through the administrator's own
    // change detection (a level whose file went keeps what it holds, as with events).
    private void Poll()
    {
        string[] ids = [];
        if (m_only is not null)
        {
            ids = [m_only];
        }
        else
        {
            try
            {
                ids = [.. m_admin.allClassificationIdsGet()];
            }
            catch (Exception exception)
            {
                Failed("", exception);
            }
        }
        Refresh(ids);
    }

    private void Refresh(string[] ids)
    {
        foreach (string id in ids)
        {
            bool changed;
            try
            {
                changed = m_admin.boRefresh(id);
            }
            catch (Exception exception)
            {
                // Nothing may escape a thread-pool thread. A file that could not be read is
                // tried again at its next change, or by the host's own refresh.
                Failed(id, exception);
                continue;
            }
            lock (m_lock)
            {
                if (m_disposed)
                {
                    return;
                }
            }
            if (changed)
            {
                ClassificationChanged?.Invoke(this, new ClassificationChangedEventArgs(id));
            }
        }
    }

    // One level folder: watched itself while it exists, and through its nearest existing ancestor
    // for being made or removed.
    private sealed class FolderWatch(ClassificationWatcher owner, string folder)
    {
        private FileSystemWatcher? m_files;
        private FileSystemWatcher? m_anchor;
        private string? m_anchorPath;

        // Called with the owner's lock held.
        public void Arm(bool announce)
        {
            if (owner.m_disposed)
            {
                return;
            }
            string? anchor = Path.GetDirectoryName(folder);
            while (anchor is not null && !Directory.Exists(anchor))
            {
                anchor = Path.GetDirectoryName(anchor);
            }
            if (anchor != m_anchorPath)
            {
                m_anchor?.Dispose();
                m_anchor = null;
                m_anchorPath = anchor;
                if (anchor is not null && Watch(anchor, NotifyFilters.DirectoryName, announce) is FileSystemWatcher watcher)
                {
                    m_anchor = watcher;
                    watcher.Created += (_, _) => Rearm();
                    watcher.Deleted += (_, _) => Rearm();
                    watcher.Renamed += (_, _) => Rearm();
                    watcher.Error += (_, _) => Rearm();
                }
            }
            bool exists = Directory.Exists(folder);
            if (exists && m_files is null
                && Watch(folder, NotifyFilters.FileName | NotifyFilters.LastWrite | NotifyFilters.Size, announce) is FileSystemWatcher files)
            {
                m_files = files;
                files.Created += (_, e) => owner.Changed(e.Name);
                files.Changed += (_, e) => owner.Changed(e.Name);
                files.Deleted += (_, e) => owner.Changed(e.Name);
                files.Renamed += (_, e) =>
                {
                    owner.Changed(e.OldName);
                    owner.Changed(e.Name);
                };
                files.Error += (_, _) =>
                {
                    // Events were lost (the buffer overflowed) or the folder went: what it holds
                    // now is looked at again.
                    owner.Pending(Files());
                    Rearm();
                };
                if (announce)
                {
                    // A folder that arrives may bring files with it.
                    owner.Pending(Files());
                }
            }
            else if (!exists && m_files is not null)
            {
                m_files.Dispose();
                m_files = null;
            }
        }

        public void Stop()
        {
            m_files?.Dispose();
            m_anchor?.Dispose();
            m_files = null;
            m_anchor = null;
        }

        private void Rearm()
        {
            lock (owner.m_lock)
            {
                // The old watcher of a removed folder may have died with it: start afresh.
                if (m_files is not null && !Directory.Exists(folder))
                {
                    m_files.Dispose();
                    m_files = null;
                }
                Arm(announce: true);
            }
        }

        private IEnumerable<string> Files()
        {
            var ids = new List<string>();
            try
            {
                foreach (string path in Directory.EnumerateFiles(folder))
                {
                    if (owner.IdOf(Path.GetFileName(path)) is string id)
                    {
                        ids.Add(id);
                    }
                }
            }
            catch (IOException)
            {
            }
            catch (UnauthorizedAccessException)
            {
            }
            return ids;
        }

        // Null when the folder went away before it could be watched: its ancestor's watcher then
        // tells when it is back. A folder that is there and cannot be watched (the system's limit
        // of watches) fails the watcher's construction, so that a host does not believe it
        // watches; later, on an event's thread, it is left to the next event.
        private static FileSystemWatcher? Watch(string path, NotifyFilters filters, bool later)
        {
            try
            {
                return new FileSystemWatcher(path)
                {
                    NotifyFilter = filters,
                    IncludeSubdirectories = false,
                    EnableRaisingEvents = true,
                };
            }
            catch (Exception) when (later || !Directory.Exists(path))
            {
                return null;
            }
        }
    }
}
