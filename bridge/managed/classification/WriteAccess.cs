using System;
using zet.bridge.cache;

namespace zet.bridge.classification;

/// <summary>
/// Edit access to one classification: lock the user or project level, then insert, set and remove
/// mappings there (lookups see them at once), then dispose. Disposing writes every locked level
/// back to its file, crash-safely, and releases the locks. Until then the locked levels are locked
/// against every other edit access, in this process and in others.
/// </summary>
/// <remarks>
/// An edit access that is not disposed is released by the finaliser, on the finaliser thread, at a
/// time nobody controls, or at the latest when the process exits normally (.NET runs no finalisers
/// then); dispose it. One edit access is used by one thread at a time. It must be
/// released before its administrator (see <see cref="AdminWrapper.vAdminRelease"/>). After
/// <see cref="Dispose()"/>, every member but <see cref="Dispose()"/> throws
/// <see cref="ObjectDisposedException"/>.
/// </remarks>
public class WriteAccess : IDisposable
{
    private readonly WriteAccessHandle m_pWriteAccess;

    // Why the last lock took none, as that lock answered it; unknown before any and after a lock
    // that failed, when the native side is asked instead.
    private const int UnknownRefusal = -1;
    private int m_lockRefusal = UnknownRefusal;

    /// <summary>
    /// Moves the native edit access into an object of its own; <paramref name="writeAccess"/> keeps
    /// no lock afterwards.
    /// </summary>
    /// <param name="writeAccess">The native edit access, as <see cref="Admin.writeAccessGet"/> gets it.</param>
    /// <exception cref="ArgumentNullException"><paramref name="writeAccess"/> is null.</exception>
    /// <exception cref="ObjectDisposedException"><paramref name="writeAccess"/> was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public WriteAccess(NativeWriteAccess writeAccess)
    {
        ArgumentNullException.ThrowIfNull(writeAccess);
        m_pWriteAccess = Boundary.WriteAccessMove(writeAccess);
    }

    /// <summary>Releases the edit access if <see cref="Dispose()"/> was not called.</summary>
    ~WriteAccess()
    {
        Dispose(false);
    }

    /// <summary>
    /// Locks the level's file for this edit access. A level without a file gets one first, copied
    /// from the highest level that has one. Locking the system level is reported to the assertion
    /// sink and tried all the same; an illegal level value is reported and taken as the project level.
    /// </summary>
    /// <param name="level">The level to lock.</param>
    /// <returns>true when this call took the lock; false when this edit access held it already,
    /// another editor holds it, the file system failed (<see cref="boLockFailedForError"/>, <see cref="sLockFailureReason"/>), or the file is
    /// another level's too (<see cref="boLockRefusedForSameFile"/>).</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boLock(Level level) => Locked(level, TimeSpan.Zero);

    /// <summary>
    /// Locks the level's file as <see cref="boLock(Level)"/> does, trying again while another editor
    /// holds it, in this process or another, until the lock is taken or <paramref name="timeout"/>
    /// has passed; every other refusal answers at once. It sleeps between tries (a little longer
    /// each time, at most 50 ms), and other threads' queries of the administrator go on meanwhile.
    /// </summary>
    /// <param name="level">The level to lock.</param>
    /// <param name="timeout">How long to wait at most; <see cref="TimeSpan.Zero"/> tries once.</param>
    /// <returns>true when this call took the lock; false as <see cref="boLock(Level)"/> answers, and
    /// when the other editor still held the file at the end (<see cref="sLockFailureReason"/> says so).</returns>
    /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeout"/> is negative.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boLock(Level level, TimeSpan timeout) => Locked(level, timeout);

    private bool Locked(Level level, TimeSpan timeout)
    {
        m_lockRefusal = UnknownRefusal;
        bool locked = Boundary.WriteAccessLockWithRefusal(this, m_pWriteAccess, level, timeout, out int refusal);
        m_lockRefusal = refusal;
        return locked;
    }

    private int LockRefusal()
    {
        ObjectDisposedException.ThrowIf(m_pWriteAccess.IsClosed, this);
        return m_lockRefusal != UnknownRefusal ? m_lockRefusal : Boundary.WriteAccessLockRefusal(this, m_pWriteAccess);
    }

    /// <summary>
    /// Why the last <see cref="boLock(Level)"/> took no lock, in words a person can act on: the
    /// system's reason with the file (<c>Permission denied (/home/a/Doors.xml)</c>) where the file
    /// system failed or the level's file could not be made, else ours (another editor holds it).
    /// </summary>
    /// <returns>Empty after a lock that was taken (or held already), and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sLockFailureReason() => Boundary.WriteAccessLockReason(this, m_pWriteAccess, out _);

    /// <summary>
    /// The system's error code of the last <see cref="boLock(Level)"/> that failed for one (errno on
    /// Linux, the Windows error code on Windows): what <see cref="sLockFailureReason"/> words.
    /// </summary>
    /// <returns>0 where the refusal is none of the system's, after a lock that was taken, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public int iLockFailureCode()
    {
        Boundary.WriteAccessLockReason(this, m_pWriteAccess, out int code);
        return code;
    }

    /// <summary>
    /// Whether the last <see cref="boLock(Level)"/> took no lock because the file system failed or cannot
    /// lock the file (an I/O error; a network mount without a lock manager answers so), rather than
    /// because another editor holds it or there is no file.
    /// </summary>
    /// <returns>false after a <see cref="boLock(Level)"/> that took the lock, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boLockFailedForError() => LockRefusal() == 3;

    /// <summary>
    /// Whether the last <see cref="boLock(Level)"/> took no lock because the level's file is also the file
    /// of another level: a hard link, a symbolic link, or one folder for both. Such a file is never
    /// locked, since an edit of one level would be an edit of the other, and a save, which replaces
    /// the file's name as every crash-safe writer does, would part them.
    /// </summary>
    /// <param name="otherLevel">The other level whose file it is; <see cref="Level.iSys"/> when false.</param>
    /// <returns>false after a <see cref="boLock(Level)"/> that took the lock or was refused for another reason, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boLockRefusedForSameFile(out Level otherLevel)
    {
        // Only that refusal has a level to ask for.
        if (LockRefusal() != 4)
        {
            otherLevel = Level.iSys;
            return false;
        }
        return Boundary.WriteAccessLockSameFile(this, m_pWriteAccess, out otherLevel);
    }

    /// <summary>
    /// Whether the last <see cref="boLock(Level)"/> took no lock because the file that the level's path
    /// finds carries another name: a file system that ignores case finds <c>Doors.xml</c> for the
    /// id <c>doors</c>. Ids keep their case, so that file is another classification's; it was
    /// neither locked nor replaced, and no file was created beside it.
    /// </summary>
    /// <returns>false after a <see cref="boLock(Level)"/> that took the lock, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boLockFailedForOtherName() => LockRefusal() == 5;

    /// <summary>Adds the classified id to the source id's set at the level, which must be locked.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <param name="level">The level to change.</param>
    /// <returns>false, and reported, when the level is not locked by this edit access.</returns>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boAddMapping(string sSourceId, string sClassId, Level level) =>
        Boundary.WriteAccessAddMapping(this, m_pWriteAccess, sSourceId, sClassId, level);

    /// <summary>Makes the source id's set at the level exactly the classified id; the level must be locked.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <param name="level">The level to change.</param>
    /// <returns>false, and reported, when the level is not locked by this edit access.</returns>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boSetMapping(string sSourceId, string sClassId, Level level) =>
        Boundary.WriteAccessSetMapping(this, m_pWriteAccess, sSourceId, sClassId, level);

    /// <summary>
    /// Lists the source id with no classified id at the level, which must be locked: the merged view then gives it
    /// an empty set, whatever the levels below list for it (a level hides their sets so).
    /// </summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="level">The level to change.</param>
    /// <returns>false, and reported, when the level is not locked by this edit access.</returns>
    /// <exception cref="ArgumentNullException">The source id is null.</exception>
    /// <exception cref="ArgumentException">The source id is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boHideSource(string sSourceId, Level level) =>
        Boundary.WriteAccessHideSource(this, m_pWriteAccess, sSourceId, level);

    /// <summary>
    /// Removes one pair at the level, which must be locked (else it is reported and nothing changes).
    /// A source id whose set becomes empty is dropped, so a lower level's set for it shows again.
    /// </summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="sClassId">The classified id.</param>
    /// <param name="level">The level to change.</param>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public void vMappingRemove(string sSourceId, string sClassId, Level level) =>
        Boundary.WriteAccessMappingRemove(this, m_pWriteAccess, sSourceId, sClassId, level);

    /// <summary>Removes the source id with its whole set at the level, which must be locked.</summary>
    /// <param name="sSourceId">The source id.</param>
    /// <param name="level">The level to change.</param>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public void vMappedToSourceRemove(string sSourceId, Level level) =>
        Boundary.WriteAccessMappedToSourceRemove(this, m_pWriteAccess, sSourceId, level);

    /// <summary>Removes the classified id from every set at the level, which must be locked.</summary>
    /// <param name="sClassId">The classified id.</param>
    /// <param name="level">The level to change.</param>
    /// <exception cref="ArgumentNullException">A string argument is null.</exception>
    /// <exception cref="ArgumentException">A string argument is not UTF-16: it holds a surrogate without its other half.</exception>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public void vMappedToClassifiedRemove(string sClassId, Level level) =>
        Boundary.WriteAccessMappedToClassifiedRemove(this, m_pWriteAccess, sClassId, level);

    /// <summary>
    /// Writes every locked level now, crash-safely, and keeps the locks. A level whose write failed
    /// keeps its old file and is reported; its edits stay in the cache.
    /// </summary>
    /// <returns>true when every locked level was written.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boSave() =>
        Boundary.WriteAccessSave(this, m_pWriteAccess);

    /// <summary>
    /// Whether the last <see cref="boSave"/> left a level unwritten because a program that takes no
    /// lock (a version-control checkout, a sync client, a copy) replaced or rewrote the locked file
    /// meanwhile. That file keeps the other program's content and the edits stay in this edit
    /// access; end it and edit again on the new content (the end tries to write once more, and is
    /// refused the same way).
    /// </summary>
    /// <returns>false after a save that wrote every level, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public bool boSaveFailedForOutsideChange() => Boundary.WriteAccessSaveFailure(this, m_pWriteAccess) == 2;

    /// <summary>
    /// Why the last <see cref="boSave"/> left the level unwritten, in words a person can act on: the
    /// system's reason with the file (<c>No space left on device (/home/a/Doors.xml)</c>), or ours
    /// where a program that takes no lock changed the file.
    /// </summary>
    /// <param name="level">The level asked about.</param>
    /// <returns>Empty when that save wrote the level or had nothing to write there, and before any.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public string sSaveFailureReason(Level level) => Boundary.WriteAccessSaveReason(this, m_pWriteAccess, level, out _);

    /// <summary>
    /// The system's error code of the call that failed in the last <see cref="boSave"/> at the level
    /// (errno on Linux, the Windows error code on Windows): what <see cref="sSaveFailureReason"/> words.
    /// </summary>
    /// <param name="level">The level asked about.</param>
    /// <returns>0 where the failure is none of the system's, when nothing failed there, and before any save.</returns>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public int iSaveFailureCode(Level level)
    {
        Boundary.WriteAccessSaveReason(this, m_pWriteAccess, level, out int code);
        return code;
    }

    /// <summary>
    /// Ends the edit without writing: every level edited since its last <see cref="boSave"/> goes
    /// back to what its file holds (lookups see that at once), and every lock is released. What a
    /// save wrote stays. <see cref="Dispose()"/> then writes nothing; until then the edit access may
    /// lock again. The way out of an edit that failed half way:
    /// <code>
    /// using var access = new WriteAccess(admin.writeAccessGet(id));
    /// try { ... } catch { access.vDiscard(); throw; }
    /// </code>
    /// </summary>
    /// <exception cref="ObjectDisposedException">The edit access was disposed.</exception>
    /// <exception cref="System.Runtime.InteropServices.SEHException">The native side failed.</exception>
    public void vDiscard() => Boundary.WriteAccessDiscard(this, m_pWriteAccess);

    /// <summary>
    /// Writes every locked level to its file and releases the locks. A second call does nothing.
    /// Whether the writes succeeded is not told: call <see cref="boSave"/> first to know.
    /// </summary>
    public void Dispose()
    {
        Dispose(true);
        GC.SuppressFinalize(this);
    }

    /// <summary>Releases the native edit access, once, from <see cref="Dispose()"/> or the finaliser.</summary>
    /// <param name="disposing">true from <see cref="Dispose()"/>, false from the finaliser.</param>
    protected virtual void Dispose(bool disposing)
    {
        // Also from the finaliser: the handle is a critical finaliser object, finalised after this
        // one, so it is still there; and it releases the native object exactly once either way.
        m_pWriteAccess?.Dispose();
    }
}
