using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge;

/// <summary>
/// The boundary, described once: one method per function of the C ABI (<see cref="NativeMethods"/>),
/// each doing what every crossing does, in this order: the level converted first, the string
/// arguments checked from the last to the first, a released object refused, the call, the owner
/// kept alive until the call is back, and a failure turned into its exception. The public classes
/// only name the method they need. The methods of the table's regular rows are written from it
/// (Boundary.Operations.cs); this file holds the crossings of other shapes.
/// </summary>
[SkipLocalsInit]
internal static unsafe partial class Boundary
{
    // ---- The process: quick queries and hosting ----------------------------------------------

    /// <summary>A null directory, or a null list of user directories, keeps that level's directories.</summary>
    internal static void DirectoriesSet(string? systemDirectory, string[]? users, string? projectDirectory)
    {
        string joined = users is null ? string.Empty : string.Concat(users);
        int[] lengths = new int[users?.Length ?? 0];
        char*[] starts = new char*[lengths.Length];
        fixed (char* pSystem = systemDirectory)
        fixed (char* pProject = projectDirectory)
        fixed (char* pJoined = joined)
        fixed (int* pLengths = lengths)
        fixed (char** pStarts = starts)
        {
            char* next = pJoined;
            for (int i = 0; i < lengths.Length; ++i)
            {
                starts[i] = next;
                lengths[i] = users![i].Length;
                next += lengths[i];
            }
            Native.Check(NativeMethods.zet_directories_set(pSystem, systemDirectory?.Length ?? -1, pStarts, pLengths,
                users?.Length ?? -1, pProject, projectDirectory?.Length ?? -1));
        }
    }

    // The two id-set queries of the process, answered from KeptAnswers while no writer has had a
    // turn since the set was found. The count is read before the call, so that an answer is kept
    // as of a count no later than the state it was read from.
    internal static List<string> ClassificationClassifiedIds(string mappingName, string sourceId) =>
        QuickIds(KeptAnswers.Classified, mappingName, sourceId, &NativeMethods.zet_classification_classified_ids);

    internal static List<string> ClassificationSourceIds(string mappingName, string classifiedId) =>
        QuickIds(KeptAnswers.Sources, mappingName, classifiedId, &NativeMethods.zet_classification_source_ids);

    private static List<string> QuickIds(KeptAnswers kept, string mappingName, string id,
                                         delegate*<string, int, string, int, char*, long, out long, out int, out int, int> query)
    {
        Native.In(id);
        Native.In(mappingName);
        long generation = KeptAnswers.Generation;
        if (kept.Find(mappingName, id, generation) is string[] ids)
        {
            // Not List's constructor from a collection: its calls through the array's interface
            // cost more than copying the few ids a kept set has.
            var list = new List<string>(ids.Length);
            foreach (string one in ids)
            {
                list.Add(one);
            }
            return list;
        }
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(query(mappingName, mappingName.Length, id, id.Length, answer.Units, answer.Capacity,
                                  out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        List<string> found = answer.List();
        if (answer.Found != 0)
        {
            kept.Keep(mappingName, id, generation, found);
        }
        return found;
    }

    // ---- An administrator wrapper --------------------------------------------------------------

    internal static AdminWrapperHandle AdminWrapperNew()
    {
        Native.Check(NativeMethods.zet_admin_wrapper_new(out nint wrapper));
        return new AdminWrapperHandle(wrapper);
    }

    internal static CacheLevels AdminCacheGet(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_cache_get(wrapper.Handle, id, id.Length, out nint cache);
        GC.KeepAlive(wrapper);
        Native.Check(status);
        return new CacheLevels(new CacheHandle(cache));
    }

    /// <summary>The native edit access as the administrator hands it out, counted as alive.</summary>
    internal static WriteAccessHandle AdminWriteAccessGet(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_write_access_get(wrapper.Handle, id, id.Length,
                                                              out WriteAccessHandle handle);
        GC.KeepAlive(wrapper);
        Native.Check(status);
        return handle.Counted();
    }

    /// <summary>The levels with a file, lowest first.</summary>
    internal static List<Level> AdminFileLevels(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_file_levels(wrapper.Handle, id, id.Length, out int mask);
        GC.KeepAlive(wrapper);
        Native.Check(status);
        var levels = new List<Level>();
        foreach (Level level in new[] { Level.iSys, Level.iUser, Level.iProject })
        {
            if ((mask & (1 << (int)level)) != 0)
            {
                levels.Add(level);
            }
        }
        return levels;
    }

    // ---- An edit access ------------------------------------------------------------------------
    // The owner is the managed object disposed of, named by the exception of a call after that.

    internal static WriteAccessHandle WriteAccessMove(NativeWriteAccess from)
    {
        int status = NativeMethods.zet_write_access_move(from.Handle, out WriteAccessHandle handle);
        GC.KeepAlive(from);
        Native.Check(status);
        return handle.Counted();
    }

    // Why the last lock took none: 0 it did, 1 another editor holds the file, 2 no file, 3 the file
    // system failed or cannot lock, 4 the file is another level's too (WriteAccessLockSameFile).
    internal static int WriteAccessLockRefusal(object owner, WriteAccessHandle access) =>
        WriteAccessReason(&NativeMethods.zet_write_access_lock_refusal, owner, access);

    // Why the last save left a level unwritten: 0 it did not, 1 the write failed, 2 a program that
    // takes no lock changed the locked file.
    internal static int WriteAccessSaveFailure(object owner, WriteAccessHandle access) =>
        WriteAccessReason(&NativeMethods.zet_write_access_save_failure, owner, access);

    private static int WriteAccessReason(delegate*<WriteAccessHandle, out int, int> query, object owner,
                                         WriteAccessHandle access)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = query(access, out int reason);
        GC.KeepAlive(owner);
        Native.Check(status);
        return reason;
    }

    // The lock, tried again while another editor holds the file until the timeout (zero: one try,
    // the plain lock), and in the same call why it took none (as WriteAccessLockRefusal answers).
    // Every lock of an edit access crosses here, so that a refusal costs no second call.
    internal static bool WriteAccessLockWithRefusal(object owner, WriteAccessHandle access, Level level, TimeSpan timeout,
                                                    out int refusal)
    {
        ArgumentOutOfRangeException.ThrowIfLessThan(timeout, TimeSpan.Zero);
        int nativeLevel = ClassificationLevel.levelConvert(level);
        int milliseconds = (int)Math.Min(Math.Ceiling(timeout.TotalMilliseconds), int.MaxValue);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock_with_refusal(access, nativeLevel, milliseconds, out refusal,
                                                                      out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
    }

    // Why the last save left the level unwritten, in words with the file; `code` the system's error
    // code, 0 for a refusal of ours. Empty when it did not.
    internal static string WriteAccessSaveReason(object owner, WriteAccessHandle access, Level level, out int code)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_save_reason(access, nativeLevel, out code, out char* units,
                                                                out long length);
        GC.KeepAlive(owner);
        return Native.StringAnswer(status, units, length);
    }

    // The same of the last lock.
    internal static string WriteAccessLockReason(object owner, WriteAccessHandle access, out int code)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock_reason(access, out code, out char* units, out long length);
        GC.KeepAlive(owner);
        return Native.StringAnswer(status, units, length);
    }

    // ---- Services: the user-interface callback and the assertion sink -------------------------

    internal static void UiCallbackApply(nint callback) => Native.Check(NativeMethods.zet_ui_callback_apply(callback));

    internal static void UiCallbackPostStop(nint callback) =>
        Native.Check(NativeMethods.zet_ui_callback_post_stop(callback));

    /// <summary>Whether the sink is on; false also when the question fails, since a report is never an error.</summary>
    internal static bool AssertIsEnabled() => NativeMethods.zet_assert_is_enabled(out int result) == 0 && result != 0;

    /// <summary>Hands one record to the sink; never throws, as a report must not change an operation.</summary>
    internal static void AssertAdd(int type, string message, string function, string fileName, int lineNo) =>
        _ = NativeMethods.zet_assert_add(type, message, message.Length, function, function.Length, fileName,
                                         fileName.Length, lineNo);

    internal static nint AssertHandlerInstall(
        delegate* unmanaged[Cdecl]<nint, int, char*, long, char*, long, char*, long, int, void> sink)
    {
        Native.Check(NativeMethods.zet_assert_handler_install(sink, 0, out nint handler));
        return handler;
    }

    internal static void AssertHandlerRemove(nint handler) => NativeMethods.zet_assert_handler_remove(handler);
}
