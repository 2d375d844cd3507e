// Written by bridge/generator/ZetOperations.cpp from bridge/ZetOperations.txt: change the table,
// then rebuild (the native build says the command that rewrites this file).
using System;
using System.Collections.Generic;
using zet.bridge.cache;
using zet.bridge.classification;

namespace zet.bridge;

// The crossings of the regular rows of the table, one method per function; Boundary.cs holds the
// others, and what they share.
internal static unsafe partial class Boundary
{
    internal static bool ClassificationHas(string mappingName)
    {
        Native.In(mappingName);
        int status = NativeMethods.zet_classification_has(mappingName, mappingName.Length, out int result);
        return Native.BoolAnswer(status, result);
    }

    internal static string ClassificationClassifiedId(string mappingName, string sourceId)
    {
        Native.In(sourceId);
        Native.In(mappingName);
        int status = NativeMethods.zet_classification_classified_id(mappingName, mappingName.Length, sourceId,
            sourceId.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    internal static string ClassificationSourceId(string mappingName, string classifiedId)
    {
        Native.In(classifiedId);
        Native.In(mappingName);
        int status = NativeMethods.zet_classification_source_id(mappingName, mappingName.Length, classifiedId,
            classifiedId.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    internal static void AdminRelease()
    {
        int status = NativeMethods.zet_admin_release();
        Native.Check(status);
    }

    internal static void DirectoriesReset()
    {
        int status = NativeMethods.zet_directories_reset();
        Native.Check(status);
    }

    internal static bool AdminHasClassification(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_has_classification(wrapper.Handle, id, id.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static bool AdminCreateClassification(AdminWrapper wrapper, string id, string sourceDefinitionId,
                                                   string classDefinitionId, string sourceRoot,
                                                   string classificationRoot, bool multipleSource,
                                                   bool multipleClassification, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classificationRoot);
        Native.In(sourceRoot);
        Native.In(classDefinitionId);
        Native.In(sourceDefinitionId);
        Native.In(id);
        int status = NativeMethods.zet_admin_create_classification(wrapper.Handle, id, id.Length, sourceDefinitionId,
            sourceDefinitionId.Length, classDefinitionId, classDefinitionId.Length, sourceRoot, sourceRoot.Length,
            classificationRoot, classificationRoot.Length, multipleSource ? 1 : 0, multipleClassification ? 1 : 0,
            nativeLevel, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static string AdminSourceDefinition(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_source_definition(wrapper.Handle, id, id.Length, out char* units,
            out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string AdminClassifiedDefinition(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_classified_definition(wrapper.Handle, id, id.Length, out char* units,
            out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string AdminLayoutType(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_layout_type(wrapper.Handle, id, id.Length, out char* units,
            out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string AdminSourceRoot(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_source_root(wrapper.Handle, id, id.Length, out char* units,
            out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string AdminClassifiedRoot(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_classified_root(wrapper.Handle, id, id.Length, out char* units,
            out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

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

    internal static List<string> AdminClassifiedIds(AdminWrapper wrapper, string id, string sourceId)
    {
        Native.In(sourceId);
        Native.In(id);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_admin_classified_ids(wrapper.Handle, id, id.Length, sourceId,
                sourceId.Length, answer.Units, answer.Capacity, out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(wrapper);
        return answer.List();
    }

    internal static List<string> AdminSourceIds(AdminWrapper wrapper, string id, string classId)
    {
        Native.In(classId);
        Native.In(id);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_admin_source_ids(wrapper.Handle, id, id.Length, classId, classId.Length,
                answer.Units, answer.Capacity, out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(wrapper);
        return answer.List();
    }

    internal static string AdminClassifiedId(AdminWrapper wrapper, string id, string sourceId)
    {
        Native.In(sourceId);
        Native.In(id);
        int status = NativeMethods.zet_admin_classified_id(wrapper.Handle, id, id.Length, sourceId, sourceId.Length,
            out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string AdminSourceId(AdminWrapper wrapper, string id, string classId)
    {
        Native.In(classId);
        Native.In(id);
        int status = NativeMethods.zet_admin_source_id(wrapper.Handle, id, id.Length, classId, classId.Length,
            out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static string CacheLayoutType(CacheLevels cache)
    {
        int status = NativeMethods.zet_cache_layout_type(cache.Handle, out char* units, out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    internal static string CacheClassificationFilter(CacheLevels cache)
    {
        int status = NativeMethods.zet_cache_classification_filter(cache.Handle, out char* units, out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    internal static List<string>? CacheClassifiedIds(CacheLevels cache, string sourceId)
    {
        Native.In(sourceId);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_cache_classified_ids(cache.Handle, sourceId, sourceId.Length,
                answer.Units, answer.Capacity, out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(cache);
        return answer.ListOrNull();
    }

    internal static string CacheClassifiedId(CacheLevels cache, string sourceId)
    {
        Native.In(sourceId);
        int status = NativeMethods.zet_cache_classified_id(cache.Handle, sourceId, sourceId.Length, out char* units,
            out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    internal static List<string>? CacheSourceIds(CacheLevels cache, string classifiedId)
    {
        Native.In(classifiedId);
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_cache_source_ids(cache.Handle, classifiedId, classifiedId.Length,
                answer.Units, answer.Capacity, out answer.Needed, out answer.Count, out answer.Found)))
        {
        }
        GC.KeepAlive(cache);
        return answer.ListOrNull();
    }

    internal static string CacheSourceId(CacheLevels cache, string classifiedId)
    {
        Native.In(classifiedId);
        int status = NativeMethods.zet_cache_source_id(cache.Handle, classifiedId, classifiedId.Length, out char* units,
            out long length);
        GC.KeepAlive(cache);
        return Native.StringAnswer(status, units, length);
    }

    internal static List<string> CacheAllSourceIds(CacheLevels cache)
    {
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_cache_all_source_ids(cache.Handle, answer.Units, answer.Capacity,
                out answer.Needed, out answer.Count)))
        {
        }
        GC.KeepAlive(cache);
        return answer.List();
    }

    internal static List<string> CacheAllClassifiedIds(CacheLevels cache)
    {
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_cache_all_classified_ids(cache.Handle, answer.Units, answer.Capacity,
                out answer.Needed, out answer.Count)))
        {
        }
        GC.KeepAlive(cache);
        return answer.List();
    }

    internal static bool CacheMappingExists(CacheLevels cache, string sourceId, string classId)
    {
        Native.In(classId);
        Native.In(sourceId);
        int status = NativeMethods.zet_cache_mapping_exists(cache.Handle, sourceId, sourceId.Length, classId,
            classId.Length, out int result);
        GC.KeepAlive(cache);
        return Native.BoolAnswer(status, result);
    }

    internal static bool WriteAccessLockSameFile(object owner, WriteAccessHandle access, out Level level)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_lock_same_file(access, out int nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.LevelAnswer(status, result, nativeLevel, out level);
    }

    internal static bool WriteAccessAddMapping(object owner, WriteAccessHandle access, string sourceId, string classId,
                                               Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classId);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_add_mapping(access, sourceId, sourceId.Length, classId,
            classId.Length, nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
    }

    internal static bool WriteAccessSetMapping(object owner, WriteAccessHandle access, string sourceId, string classId,
                                               Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classId);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_set_mapping(access, sourceId, sourceId.Length, classId,
            classId.Length, nativeLevel, out int result);
        GC.KeepAlive(owner);
        return Native.BoolAnswer(status, result);
    }

    internal static bool WriteAccessHideSource(object owner, WriteAccessHandle access, string sourceId, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(sourceId);
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_hide_source(access, sourceId, sourceId.Length, nativeLevel,
            out int result);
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

    internal static void WriteAccessDiscard(object owner, WriteAccessHandle access)
    {
        ObjectDisposedException.ThrowIf(access.IsClosed, owner);
        int status = NativeMethods.zet_write_access_discard(access);
        GC.KeepAlive(owner);
        Native.Check(status);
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

    internal static bool CacheWinningLevel(CacheLevels cache, string sourceId, out Level level)
    {
        Native.In(sourceId);
        int status = NativeMethods.zet_cache_winning_level(cache.Handle, sourceId, sourceId.Length, out int nativeLevel,
            out int result);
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

    internal static string ClassificationIdFault(string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_classification_id_fault(id, id.Length, out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }

    internal static bool AdminRefresh(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_refresh(wrapper.Handle, id, id.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static bool AdminRefreshAll(AdminWrapper wrapper)
    {
        int status = NativeMethods.zet_admin_refresh_all(wrapper.Handle, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static List<string> AdminClassificationIds(AdminWrapper wrapper)
    {
        char* stack = stackalloc char[IdAnswer.StackUnits];
        var answer = new IdAnswer(stack);
        while (answer.Retry(NativeMethods.zet_admin_classification_ids(wrapper.Handle, answer.Units, answer.Capacity,
                out answer.Needed, out answer.Count)))
        {
        }
        GC.KeepAlive(wrapper);
        return answer.List();
    }

    internal static string AdminClassificationIdOfFile(AdminWrapper wrapper, string fileName)
    {
        Native.In(fileName);
        int status = NativeMethods.zet_admin_classification_id_of_file(wrapper.Handle, fileName, fileName.Length,
            out char* units, out long length);
        GC.KeepAlive(wrapper);
        return Native.StringAnswer(status, units, length);
    }

    internal static bool AdminMultipleSource(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_multiple_source(wrapper.Handle, id, id.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static bool AdminMultipleClassification(AdminWrapper wrapper, string id)
    {
        Native.In(id);
        int status = NativeMethods.zet_admin_multiple_classification(wrapper.Handle, id, id.Length, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static bool AdminCreateClassificationNew(AdminWrapper wrapper, string id, string sourceDefinitionId,
                                                      string classDefinitionId, string sourceRoot,
                                                      string classificationRoot, bool multipleSource,
                                                      bool multipleClassification, Level level)
    {
        int nativeLevel = ClassificationLevel.levelConvert(level);
        Native.In(classificationRoot);
        Native.In(sourceRoot);
        Native.In(classDefinitionId);
        Native.In(sourceDefinitionId);
        Native.In(id);
        int status = NativeMethods.zet_admin_create_classification_new(wrapper.Handle, id, id.Length,
            sourceDefinitionId, sourceDefinitionId.Length, classDefinitionId, classDefinitionId.Length, sourceRoot,
            sourceRoot.Length, classificationRoot, classificationRoot.Length, multipleSource ? 1 : 0,
            multipleClassification ? 1 : 0, nativeLevel, out int result);
        GC.KeepAlive(wrapper);
        return Native.BoolAnswer(status, result);
    }

    internal static string LibraryVersion()
    {
        int status = NativeMethods.zet_library_version(out char* units, out long length);
        return Native.StringAnswer(status, units, length);
    }
}
