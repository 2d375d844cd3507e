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
/// only name the method they need.
/// </summary>
[SkipLocalsInit]
internal static unsafe partial class Boundary
{
    // ---- The process: quick queries and hosting ----------------------------------------------

    internal static bool ClassificationHas(string mappingName)
    {
        Native.In(mappingName);
        return Native.BoolAnswer(NativeMethods.zet_classification_has(mappingName, mappingName.Length, out int result),
                                 result);
    }

    internal static List<string> ClassificationClassifiedIds(string mappingName, string sourceId) =>
        QuickIds(&NativeMethods.zet_classification_classified_ids, mappingName, sourceId);

    internal static List<string> ClassificationSourceIds(string mappingName, string classifiedId) =>
        QuickIds(&NativeMethods.zet_classification_source_ids, mappingName, classifiedId);

    internal static string ClassificationClassifiedId(string mappingName, string sourceId) =>
        QuickId(&NativeMethods.zet_classification_classified_id, mappingName, sourceId);

    internal static string ClassificationSourceId(string mappingName, string classifiedId) =>
        QuickId(&NativeMethods.zet_classification_source_id, mappingName, classifiedId);

    internal static string ClassificationIdFault(string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_classification_id_fault(id, id.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    internal static string LibraryVersion()
    {
        int status = NativeMethods.zet_library_version(out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    internal static void AdminRelease() => Native.Check(NativeMethods.zet_admin_release());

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

    internal static void DirectoriesReset() => Native.Check(NativeMethods.zet_directories_reset());

    // ---- An administrator wrapper --------------------------------------------------------------

    internal static AdminWrapperHandle AdminWrapperNew()
    {
        Native.Check(NativeMethods.zet_admin_wrapper_new(out nint wrapper));
        return new AdminWrapperHandle(wrapper);
    }

    internal static bool AdminHasClassification(AdminWrapper wrapper, string id) =>
        AdminBool(&NativeMethods.zet_admin_has_classification, wrapper, id);

    internal static bool AdminCreateClassification(AdminWrapper wrapper, string id, string sourceDefinitionId,
        string classDefinitionId, string sourceRoot, string classificationRoot, bool multipleSource,
        bool multipleClassification, Level level) =>
        AdminCreation(&NativeMethods.zet_admin_create_classification, wrapper, id, sourceDefinitionId,
                      classDefinitionId, sourceRoot, classificationRoot, multipleSource, multipleClassification, level);

    internal static bool AdminCreateClassificationNew(AdminWrapper wrapper, string id, string sourceDefinitionId,
        string classDefinitionId, string sourceRoot, string classificationRoot, bool multipleSource,
        bool multipleClassification, Level level) =>
        AdminCreation(&NativeMethods.zet_admin_create_classification_new, wrapper, id, sourceDefinitionId,
                      classDefinitionId, sourceRoot, classificationRoot, multipleSource, multipleClassification, level);

    internal static CacheLevels AdminCacheGet(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_cache_get(wrapper.Handle, id, id.Length, out nint cache);
        GC.KeepAlive(wrapper);
        Native.Check(status);
        return new CacheLevels(new CacheHandle(cache));
    }

    internal static string AdminSourceDefinition(AdminWrapper wrapper, string id) =>
        AdminString(&NativeMethods.zet_admin_source_definition, wrapper, id);

    internal static string AdminClassifiedDefinition(AdminWrapper wrapper, string id) =>
        AdminString(&NativeMethods.zet_admin_classified_definition, wrapper, id);

    internal static string AdminLayoutType(AdminWrapper wrapper, string id) =>
        AdminString(&NativeMethods.zet_admin_layout_type, wrapper, id);

    internal static string AdminSourceRoot(AdminWrapper wrapper, string id) =>
        AdminString(&NativeMethods.zet_admin_source_root, wrapper, id);

    internal static string AdminClassifiedRoot(AdminWrapper wrapper, string id) =>
        AdminString(&NativeMethods.zet_admin_classified_root, wrapper, id);

    internal static bool AdminMappingExists(AdminWrapper wrapper, string id, string sourceId, string classId)
    {
        Native.In(classId);
        Native.In(sourceId);
        Native.In(id);
        int status = NativeMethods.zet_admin_mapping_exists(wrapper.Handle, id, id.Length, sourceId, sourceId.Length,
                                                            classId, classId.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static List<string> AdminClassifiedIds(AdminWrapper wrapper, string id, string sourceId) =>
        AdminIds(&NativeMethods.zet_admin_classified_ids, wrapper, id, sourceId);

    internal static List<string> AdminSourceIds(AdminWrapper wrapper, string id, string classId) =>
        AdminIds(&NativeMethods.zet_admin_source_ids, wrapper, id, classId);

    internal static string AdminClassifiedId(AdminWrapper wrapper, string id, string sourceId) =>
        AdminId(&NativeMethods.zet_admin_classified_id, wrapper, id, sourceId);

    internal static string AdminSourceId(AdminWrapper wrapper, string id, string classId) =>
        AdminId(&NativeMethods.zet_admin_source_id, wrapper, id, classId);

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

    internal static bool AdminWinningLevel(AdminWrapper wrapper, string id, string sourceId, out Level level)
    {
        Native.In(sourceId);
        Native.In(id);
        int status = NativeMethods.zet_admin_winning_level(wrapper.Handle, id, id.Length, sourceId, sourceId.Length,
                                                           out int nativeLevel, out int result);
        GC.KeepAlive(wrapper);
        return Native.LevelAnswer(status, result, nativeLevel, out level);
    }

    internal static string AdminLevelFilePath(AdminWrapper wrapper, string id, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(id);
        int status = NativeMethods.zet_admin_level_file_path(wrapper.Handle, id, id.Length, nativeLevel,
                                                             out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static bool AdminRefresh(AdminWrapper wrapper, string id) =>
        AdminBool(&NativeMethods.zet_admin_refresh, wrapper, id);

    internal static bool AdminRefreshAll(AdminWrapper wrapper)
    {
        int status = NativeMethods.zet_admin_refresh_all(wrapper.Handle, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static List<string> AdminClassificationIds(AdminWrapper wrapper) =>
        AllIds(&NativeMethods.zet_admin_classification_ids, wrapper.Handle, wrapper);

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

    internal static bool AdminMultipleSource(AdminWrapper wrapper, string id) =>
        AdminBool(&NativeMethods.zet_admin_multiple_source, wrapper, id);

    internal static bool AdminMultipleClassification(AdminWrapper wrapper, string id) =>
        AdminBool(&NativeMethods.zet_admin_multiple_classification, wrapper, id);

    // ---- A classification's cache --------------------------------------------------------------

    internal static string CacheLayoutType(CacheLevels cache) =>
        CacheString(&NativeMethods.zet_cache_layout_type, cache);

    internal static string CacheClassificationFilter(CacheLevels cache) =>
        CacheString(&NativeMethods.zet_cache_classification_filter, cache);

    internal static List<string>? CacheClassifiedIds(CacheLevels cache, string sourceId) =>
        CacheIds(&NativeMethods.zet_cache_classified_ids, cache, sourceId);

    internal static string CacheClassifiedId(CacheLevels cache, string sourceId) =>
        CacheId(&NativeMethods.zet_cache_classified_id, cache, sourceId);

    internal static List<string>? CacheSourceIds(CacheLevels cache, string classifiedId) =>
        CacheIds(&NativeMethods.zet_cache_source_ids, cache, classifiedId);

    internal static string CacheSourceId(CacheLevels cache, string classifiedId) =>
        CacheId(&NativeMethods.zet_cache_source_id, cache, classifiedId);

    internal static List<string> CacheAllSourceIds(CacheLevels cache) =>
        AllIds(&NativeMethods.zet_cache_all_source_ids, cache.Handle, cache);

    internal static List<string> CacheAllClassifiedIds(CacheLevels cache) =>
        AllIds(&NativeMethods.zet_cache_all_classified_ids, cache.Handle, cache);

    internal static bool CacheMappingExists(CacheLevels cache, string sourceId, string classId)
    {
        Native.In(classId);
        Native.In(sourceId);
        int status = NativeMethods.zet_cache_mapping_exists(cache.Handle, sourceId, sourceId.Length, classId,
                                                            classId.Length, out int result);
        GC.KeepAlive(cache);
        return Native.BoolAnswer(status, result);
    }

    internal static bool CacheWinningLevel(CacheLevels cache, string sourceId, out Level level)
    {
        Native.In(sourceId);
        int status = NativeMethods.zet_cache_winning_level(cache.Handle, sourceId, sourceId.Length,
                                                           out int nativeLevel, out int result);
        GC.KeepAlive(cache);
        return Native.LevelAnswer(status, result, nativeLevel, out level);
    }

    internal static bool CacheHasLevel(CacheLevels cache, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        int status = NativeMethods.zet_cache_has_level(cache.Handle, nativeLevel, out int result);
        GC.KeepAlive(cache);
        return Native.BoolAnswer(status, result);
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

    internal static bool WriteAccessLock(object owner, WriteAccessHandle access, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock(access, nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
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

    internal static bool WriteAccessLockWait(object owner, WriteAccessHandle access, Level level, TimeSpan timeout)
    {
        ArgumentOutOfRangeException.ThrowIfLessThan(timeout, TimeSpan.Zero);
        int nativeLevel = ClassificationLevel.levelConvert(level);
        int milliseconds = (int)Math.Min(Math.Ceiling(timeout.TotalMilliseconds), int.MaxValue);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock_wait(access, nativeLevel, milliseconds, out int result);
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

    internal static void WriteAccessDiscard(object owner, WriteAccessHandle access)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_discard(access);
        GC.KeepAlive(owner);
        Native.Check(status);
    }

    internal static bool WriteAccessLockSameFile(object owner, WriteAccessHandle access, out Level level)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock_same_file(access, out int nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.LevelAnswer(status, result, nativeLevel, out level);
    }

    internal static bool WriteAccessAddMapping(object owner, WriteAccessHandle access, string sourceId, string classId,
                                               Level level) =>
        WriteAccessPair(&NativeMethods.zet_write_access_add_mapping, owner, access, sourceId, classId, level);

    internal static bool WriteAccessSetMapping(object owner, WriteAccessHandle access, string sourceId, string classId,
                                               Level level) =>
        WriteAccessPair(&NativeMethods.zet_write_access_set_mapping, owner, access, sourceId, classId, level);

    internal static bool WriteAccessHideSource(object owner, WriteAccessHandle access, string sourceId, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_hide_source(access, sourceId, sourceId.Length, nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
    }

    internal static void WriteAccessMappingRemove(object owner, WriteAccessHandle access, string sourceId,
                                                  string classId, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classId);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_mapping_remove(access, sourceId, sourceId.Length, classId,
                                                                   classId.Length, nativeLevel);
        GC.KeepAlive(owner);
        Native.Check(status);
    }

    internal static void WriteAccessMappedToSourceRemove(object owner, WriteAccessHandle access, string sourceId,
                                                         Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_mapped_to_source_remove(access, sourceId, sourceId.Length,
                                                                            nativeLevel);
        GC.KeepAlive(owner);
        Native.Check(status);
    }

    internal static void WriteAccessMappedToClassifiedRemove(object owner, WriteAccessHandle access, string classId,
                                                             Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_mapped_to_classified_remove(access, classId, classId.Length,
                                                                                nativeLevel);
        GC.KeepAlive(owner);
        Native.Check(status);
    }

    internal static bool WriteAccessSave(object owner, WriteAccessHandle access)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_save(access, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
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

    // ---- The shapes that several functions share: the function differs, the frame is the same.

    private static List<string> QuickIds(
        delegate*<string, int, string, int, char*, long, out long, out int, out int, int> query, string mappingName,
        string key)
    {
        Native.In(key);
        Native.In(mappingName);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(query(mappingName, mappingName.Length, key, key.Length, answer.Units, answer.Capacity,
                                  out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        return answer.List();
    }

    private static string QuickId(delegate*<string, int, string, int, out char*, out long, int> query,
                                  string mappingName, string key)
    {
        Native.In(key);
        Native.In(mappingName);
        int status = query(mappingName, mappingName.Length, key, key.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    private static bool AdminBool(delegate*<AdminWrapperHandle, string, int, out int, int> query, AdminWrapper wrapper,
                                  string id)
    {
        Native.In(id);
        int status = query(wrapper.Handle, id, id.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    private static string AdminString(delegate*<AdminWrapperHandle, string, int, out char*, out long, int> query,
                                      AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = query(wrapper.Handle, id, id.Length, out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    private static List<string> AdminIds(
        delegate*<AdminWrapperHandle, string, int, string, int, char*, long, out long, out int, out int, int> query,
        AdminWrapper wrapper, string id, string key)
    {
        Native.In(key);
        Native.In(id);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(query(wrapper.Handle, id, id.Length, key, key.Length, answer.Units, answer.Capacity,
                                  out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(wrapper);
        return answer.List();
    }

    private static string AdminId(
        delegate*<AdminWrapperHandle, string, int, string, int, out char*, out long, int> query, AdminWrapper wrapper,
        string id, string key)
    {
        Native.In(key);
        Native.In(id);
        int status = query(wrapper.Handle, id, id.Length, key, key.Length, out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    private static bool AdminCreation(
        delegate*<AdminWrapperHandle, string, int, string, int, string, int, string, int, string, int, int, int, int,
                  out int, int> creation,
        AdminWrapper wrapper, string id, string sourceDefinitionId, string classDefinitionId, string sourceRoot,
        string classificationRoot, bool multipleSource, bool multipleClassification, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classificationRoot);
        Native.In(sourceRoot);
        Native.In(classDefinitionId);
        Native.In(sourceDefinitionId);
        Native.In(id);
        int status = creation(wrapper.Handle, id, id.Length, sourceDefinitionId, sourceDefinitionId.Length,
            classDefinitionId, classDefinitionId.Length, sourceRoot, sourceRoot.Length, classificationRoot,
            classificationRoot.Length, multipleSource ? 1 : 0, multipleClassification ? 1 : 0, nativeLevel,
            out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    private static string CacheString(delegate*<CacheHandle, out char*, out long, int> query, CacheLevels cache)
    {
        int status = query(cache.Handle, out char* units, out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    private static List<string>? CacheIds(
        delegate*<CacheHandle, string, int, char*, long, out long, out int, out int, int> query, CacheLevels cache,
        string key)
    {
        Native.In(key);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(query(cache.Handle, key, key.Length, answer.Units, answer.Capacity, out answer.Needed,
                                  out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(cache);
        return answer.ListOrNull();
    }

    private static string CacheId(delegate*<CacheHandle, string, int, out char*, out long, int> query,
                                  CacheLevels cache, string key)
    {
        Native.In(key);
        int status = query(cache.Handle, key, key.Length, out char* units, out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    // A whole list: every registered classification, every id of a merged view.
    private static List<string> AllIds<THandle>(delegate*<THandle, char*, long, out long, out int, int> query,
                                                THandle handle, object owner)
    {
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(query(handle, answer.Units, answer.Capacity, out answer.Needed, out answer.Count)))
        {
        }
        GC.KeepAlive(owner);
        return answer.List();
    }

    private static bool WriteAccessPair(
        delegate*<WriteAccessHandle, string, int, string, int, int, out int, int> edit, object owner,
        WriteAccessHandle access, string sourceId, string classId, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classId);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = edit(access, sourceId, sourceId.Length, classId, classId.Length, nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
    }
}
