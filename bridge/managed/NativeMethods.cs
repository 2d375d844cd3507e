// Written by bridge/generator/ZetOperations.cpp from bridge/ZetOperations.txt: change the table,
// then rebuild (the native build says the command that rewrites this file).
using System.Runtime.InteropServices;

namespace zet.bridge;

/// <summary>
/// The C ABI of the native library (bridge/ZetClassificationBridgeC.h), and nothing else: every
/// call into native code is declared here, with the header's names, parameters and types (a test
/// compares the two), and made only from <see cref="Boundary"/>. Each function returns a status
/// (<see cref="Native.Check"/> turns a failure into its exception); strings go in as UTF-16 code
/// units and their count, string answers come back as code units in a per-thread native buffer,
/// id sets whole into a buffer of ours (<see cref="IdAnswer"/>).
/// </summary>
internal static unsafe partial class NativeMethods
{
    internal const string Library = "ZetClassificationNative";

    [LibraryImport(Library)]
    internal static partial void zet_failure_get(out char* pType, out long pTypeLength, out char* pMessage,
        out long pMessageLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_has(string mappingName, int mappingNameLength, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_classified_ids(string mappingName, int mappingNameLength,
        string sourceId, int sourceIdLength, char* buffer, long capacity, out long pNeeded, out int pCount,
        out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_source_ids(string mappingName, int mappingNameLength,
        string classifiedId, int classifiedIdLength, char* buffer, long capacity, out long pNeeded, out int pCount,
        out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_classified_id(string mappingName, int mappingNameLength,
        string sourceId, int sourceIdLength, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_source_id(string mappingName, int mappingNameLength,
        string classifiedId, int classifiedIdLength, out char* pUnits, out long pLength);

    [LibraryImport(Library)]
    internal static partial int zet_classification_generation(out long* pGeneration);

    [LibraryImport(Library)]
    internal static partial int zet_admin_release();

    [LibraryImport(Library)]
    internal static partial int zet_directories_set(char* systemDirectory, int systemDirectoryLength,
        char** userDirectories, int* userDirectoryLengths, int userDirectoryCount, char* projectDirectory,
        int projectDirectoryLength);

    [LibraryImport(Library)]
    internal static partial int zet_directories_reset();

    [LibraryImport(Library)]
    internal static partial int zet_admin_wrapper_new(out nint pWrapper);

    [LibraryImport(Library)]
    internal static partial void zet_admin_wrapper_delete(nint wrapper);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_has_classification(AdminWrapperHandle wrapper, string id, int idLength,
        out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_create_classification(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceDefinitionId, int sourceDefinitionIdLength, string classDefinitionId, int classDefinitionIdLength,
        string sourceRoot, int sourceRootLength, string classificationRoot, int classificationRootLength,
        int multipleSource, int multipleClassification, int level, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_cache_get(AdminWrapperHandle wrapper, string id, int idLength,
        out nint pCache);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_source_definition(AdminWrapperHandle wrapper, string id, int idLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_classified_definition(AdminWrapperHandle wrapper, string id, int idLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_layout_type(AdminWrapperHandle wrapper, string id, int idLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_source_root(AdminWrapperHandle wrapper, string id, int idLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_classified_root(AdminWrapperHandle wrapper, string id, int idLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_mapping_exists(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceId, int sourceIdLength, string classId, int classIdLength, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_classified_ids(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceId, int sourceIdLength, char* buffer, long capacity, out long pNeeded, out int pCount,
        out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_source_ids(AdminWrapperHandle wrapper, string id, int idLength,
        string classId, int classIdLength, char* buffer, long capacity, out long pNeeded, out int pCount,
        out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_classified_id(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceId, int sourceIdLength, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_source_id(AdminWrapperHandle wrapper, string id, int idLength, string classId,
        int classIdLength, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_write_access_get(AdminWrapperHandle wrapper, string id, int idLength,
        out WriteAccessHandle pWriteAccess);

    [LibraryImport(Library)]
    internal static partial void zet_cache_delete(nint cache);

    [LibraryImport(Library)]
    internal static partial int zet_cache_layout_type(CacheHandle cache, out char* pUnits, out long pLength);

    [LibraryImport(Library)]
    internal static partial int zet_cache_classification_filter(CacheHandle cache, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_classified_ids(CacheHandle cache, string sourceId, int sourceIdLength,
        char* buffer, long capacity, out long pNeeded, out int pCount, out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_classified_id(CacheHandle cache, string sourceId, int sourceIdLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_source_ids(CacheHandle cache, string classifiedId, int classifiedIdLength,
        char* buffer, long capacity, out long pNeeded, out int pCount, out int pFound);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_source_id(CacheHandle cache, string classifiedId, int classifiedIdLength,
        out char* pUnits, out long pLength);

    [LibraryImport(Library)]
    internal static partial int zet_cache_all_source_ids(CacheHandle cache, char* buffer, long capacity,
        out long pNeeded, out int pCount);

    [LibraryImport(Library)]
    internal static partial int zet_cache_all_classified_ids(CacheHandle cache, char* buffer, long capacity,
        out long pNeeded, out int pCount);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_mapping_exists(CacheHandle cache, string sourceId, int sourceIdLength,
        string classId, int classIdLength, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_move(WriteAccessHandle from, out WriteAccessHandle pWriteAccess);

    [LibraryImport(Library)]
    internal static partial void zet_write_access_delete(nint writeAccess);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock(WriteAccessHandle writeAccess, int level, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock_refusal(WriteAccessHandle writeAccess, out int pRefusal);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock_same_file(WriteAccessHandle writeAccess, out int pLevel,
        out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_add_mapping(WriteAccessHandle writeAccess, string sourceId,
        int sourceIdLength, string classId, int classIdLength, int level, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_set_mapping(WriteAccessHandle writeAccess, string sourceId,
        int sourceIdLength, string classId, int classIdLength, int level, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_hide_source(WriteAccessHandle writeAccess, string sourceId,
        int sourceIdLength, int level, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_mapping_remove(WriteAccessHandle writeAccess, string sourceId,
        int sourceIdLength, string classId, int classIdLength, int level);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_mapped_to_source_remove(WriteAccessHandle writeAccess, string sourceId,
        int sourceIdLength, int level);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_write_access_mapped_to_classified_remove(WriteAccessHandle writeAccess,
        string classId, int classIdLength, int level);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_save(WriteAccessHandle writeAccess, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_save_failure(WriteAccessHandle writeAccess, out int pFailure);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_save_reason(WriteAccessHandle writeAccess, int level, out int pCode,
        out char* pUnits, out long pLength);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock_reason(WriteAccessHandle writeAccess, out int pCode,
        out char* pUnits, out long pLength);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock_wait(WriteAccessHandle writeAccess, int level,
        int timeoutMilliseconds, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_lock_with_refusal(WriteAccessHandle writeAccess, int level,
        int timeoutMilliseconds, out int pRefusal, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_write_access_discard(WriteAccessHandle writeAccess);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_winning_level(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceId, int sourceIdLength, out int pLevel, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_level_file_path(AdminWrapperHandle wrapper, string id, int idLength,
        int level, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_cache_winning_level(CacheHandle cache, string sourceId, int sourceIdLength,
        out int pLevel, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_cache_has_level(CacheHandle cache, int level, out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_classification_id_fault(string id, int idLength, out char* pUnits,
        out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_refresh(AdminWrapperHandle wrapper, string id, int idLength, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_admin_refresh_all(AdminWrapperHandle wrapper, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_admin_classification_ids(AdminWrapperHandle wrapper, char* buffer, long capacity,
        out long pNeeded, out int pCount);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_classification_id_of_file(AdminWrapperHandle wrapper, string fileName,
        int fileNameLength, out char* pUnits, out long pLength);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_file_levels(AdminWrapperHandle wrapper, string id, int idLength,
        out int pLevelMask);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_multiple_source(AdminWrapperHandle wrapper, string id, int idLength,
        out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_multiple_classification(AdminWrapperHandle wrapper, string id, int idLength,
        out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_admin_create_classification_new(AdminWrapperHandle wrapper, string id, int idLength,
        string sourceDefinitionId, int sourceDefinitionIdLength, string classDefinitionId, int classDefinitionIdLength,
        string sourceRoot, int sourceRootLength, string classificationRoot, int classificationRootLength,
        int multipleSource, int multipleClassification, int level, out int pResult);

    [LibraryImport(Library)]
    internal static partial int zet_ui_callback_apply(nint callback);

    [LibraryImport(Library)]
    internal static partial int zet_ui_callback_post_stop(nint callback);

    [LibraryImport(Library)]
    internal static partial int zet_assert_is_enabled(out int pResult);

    [LibraryImport(Library, StringMarshalling = StringMarshalling.Utf16)]
    internal static partial int zet_assert_add(int type, string message, int messageLength, string function,
        int functionLength, string fileName, int fileNameLength, int lineNo);

    [LibraryImport(Library)]
    internal static partial int zet_assert_handler_install(
        delegate* unmanaged[Cdecl]<nint, int, char*, long, char*, long, char*, long, int, void> sink, nint context,
        out nint pHandler);

    [LibraryImport(Library)]
    internal static partial void zet_assert_handler_remove(nint handler);

    [LibraryImport(Library)]
    internal static partial int zet_library_version(out char* pUnits, out long pLength);
}
