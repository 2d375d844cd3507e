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
/// (<c>.&lt;name&gt;.tmp-*</c>) and files that name no classification raise nothing.</para>
/// <para>The refresh and the event run on a thread-pool thread, one at a time. Queries through
/// <see cref="Admin"/> and <see cref="Classification"/> are safe meanwhile; a <see cref="Cache"/>
/// of a watched classification must not be read while it may be refreshed. A classification whose
/// file changes is loaded by the refresh even if the host never asked for it.</para>
/// </remarks>
public sealed class ClassificationWatcher : IDisposable
{
    private static readonly TimeSpan s_defaultDebounce = TimeSpan.FromMilliseconds(100);
    private static readonly TimeSpan s_defaultMaxDelay = TimeSpan.FromMilliseconds(500);

    private readonly Admin m_admin;
    private readonly TimeSpan m_debounce;
    private readonly TimeSpan m_maxDelay;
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
    {
        ArgumentNullException.ThrowIfNull(admin);
        m_admin = admin;
        m_debounce = debounce ?? s_defaultDebounce;
        m_maxDelay = maxDelay ?? s_defaultMaxDelay;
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

    // A file name in a level folder: the classification it is the file of, or null.
    private static string? IdOf(string? name)
    {
        const string suffix = ".xml";
        if (name is null || name.Length <= suffix.Length || !name.EndsWith(suffix, StringComparison.Ordinal))
        {
            return null;
        }
        string id = name[..^suffix.Length];
        return Admin.sClassificationIdFaultGet(id).Length == 0 ? id : null;
    }

    private void Changed(string? name)
    {
        if (IdOf(name) is string id)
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
                FlushPending();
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
        foreach (string id in ids)
        {
            bool changed;
            try
            {
                changed = m_admin.boRefresh(id);
            }
            catch (Exception)
            {
                // Nothing may escape a thread-pool thread. A file that could not be read is
                // tried again at its next change, or by the host's own refresh.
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
                    if (IdOf(Path.GetFileName(path)) is string id)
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
