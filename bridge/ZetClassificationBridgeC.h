#pragma once
/*
 * The C ABI that the managed class library calls; nothing else crosses between the two.
 *
 * Shape of every call:
 * - The result is a ZetStatus (ZET_STATUS_*): 0 when the call succeeded, else why it did not; for
 *   every failure zet_failure_get tells a type and message. ZET_STATUS_FAILED is a C++ exception
 *   caught at this boundary; no exception ever leaves a function of this header.
 * - Every argument is checked before anything is done: a call that breaks one of the rules below
 *   is refused with ZET_STATUS_REFUSED and changes nothing (zet_failure_get names the rule).
 * - Handles are checked: a null one is refused, and so is one whose administrator was released
 *   (zet_admin_release) after the handle was made (ZET_STATUS_RELEASED); such a call touches
 *   nothing of it.
 * - Answers come back through out-parameters, which are written only on success. A null pointer
 *   for an answer is refused.
 * - Strings in are UTF-16 code units and their count, never zero-terminated (embedded zeros are
 *   text like any other). A pointer may be null only when its count is 0; a negative count is
 *   refused (but see zet_directories_set), and so is text that is not UTF-16, a surrogate
 *   without its other half: no id, definition or folder is ever stored or looked up with U+FFFD
 *   in its place. The texts of zet_assert_add alone are taken as they come, such a unit becoming
 *   U+FFFD, so that a report always gets through.
 * - Strings out are UTF-16 code units in a buffer of the calling thread, valid until that thread's
 *   next call into this header: copy them at once.
 * - Id sets go out whole in one call, into a buffer of the caller (`buffer`, room for `capacity`
 *   code units): each id as its length in two code units (the low 16 bits, then the high ones)
 *   followed by its code units. `*pNeeded` tells the code units the whole answer takes and
 *   `*pCount` the ids; when `*pNeeded` exceeds `capacity`, the buffer holds only a beginning and
 *   the caller asks again with room for `*pNeeded` (the set may have changed meanwhile: each answer
 *   is whole in itself). `*pFound` tells whether there was a set at all (an empty set is not none).
 *   `buffer` may be null only when `capacity` is 0, which asks for the room alone; a negative
 *   capacity is refused.
 * - Levels are the values of zet::cache::Level (0 system, 1 user, 2 project); any other value is
 *   refused.
 */

#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

/* A host imports from the DLL; the library's own build exports; a static link does neither. */
#if defined(_WIN32) && defined(ZET_BRIDGE_BUILDING)
#define ZET_BRIDGE_API __declspec(dllexport)
#elif defined(_WIN32) && defined(ZET_BRIDGE_STATIC)
#define ZET_BRIDGE_API
#elif defined(_WIN32)
#define ZET_BRIDGE_API __declspec(dllimport)
#else
#define ZET_BRIDGE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t ZetStatus;

#define ZET_STATUS_OK 0
#define ZET_STATUS_FAILED 1   /* a native exception */
#define ZET_STATUS_RELEASED 2 /* the handle's administrator was released */
#define ZET_STATUS_REFUSED 3  /* an argument broke a rule above: a null handle or pointer, a negative
                                 length, text that is not UTF-16, a level that is none */
#define ZET_STATUS_BUSY 4     /* zet_admin_release while an edit access is alive */

/* Opaque native objects. */
typedef struct ZetAdminWrapper ZetAdminWrapper;         /* zet::bridge::classification::AdminWrapper */
typedef struct ZetCache ZetCache;                       /* const zet::classification::CacheLevels<zet::cache::Level> */
typedef struct ZetWriteAccess ZetWriteAccess;           /* zet::classification::WriteAccess */
typedef struct ZetUiCallback ZetUiCallback;             /* zet::classification::ClassificationUiCallbackInterface */
typedef struct ZetAssertHandler ZetAssertHandler;       /* an installed assertion handler */

/* Receives one assertion record; the texts are valid during the call only. May be called on any
 * thread, at any time while the handler is installed. Must not fail. */
typedef void (*ZetAssertSink)(void* context, int32_t type, const char16_t* message, int64_t messageLength,
                              const char16_t* function, int64_t functionLength, const char16_t* fileName,
                              int64_t fileNameLength, int32_t lineNo);

/* The last failure on the calling thread: the exception's type and message. Writes nothing when
 * any pointer is null. */
/* The rows of bridge/ZetOperations.txt, group failure */
ZET_BRIDGE_API void zet_failure_get(const char16_t** pType, int64_t* pTypeLength, const char16_t** pMessage,
                                    int64_t* pMessageLength);
/* End of the rows. */

/* Quick queries on the process-wide administrator. The sets are copied into the caller's buffer
 * under the administrator's mutex, so no other thread can change them meanwhile. */
/* The rows of bridge/ZetOperations.txt, group quick */
ZET_BRIDGE_API ZetStatus zet_classification_has(const char16_t* mappingName, int32_t mappingNameLength,
                                                int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_classification_classified_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                                           const char16_t* sourceId, int32_t sourceIdLength,
                                                           char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                                           int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_classification_source_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                                       const char16_t* classifiedId, int32_t classifiedIdLength,
                                                       char16_t* buffer, int64_t capacity, int64_t* pNeeded,
                                                       int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_classification_classified_id(const char16_t* mappingName, int32_t mappingNameLength,
                                                          const char16_t* sourceId, int32_t sourceIdLength,
                                                          const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_classification_source_id(const char16_t* mappingName, int32_t mappingNameLength,
                                                      const char16_t* classifiedId, int32_t classifiedIdLength,
                                                      const char16_t** pUnits, int64_t* pLength);
/* A count that moves whenever what any administrator of the process answers may have changed
 * (an edit, a load, a creation, a reset, a release). While it reads the same, an id set that
 * zet_classification_classified_ids or zet_classification_source_ids found is still the answer,
 * since a classification once found stays registered; read it with a 64-bit atomic load. */
ZET_BRIDGE_API ZetStatus zet_classification_generation(const volatile int64_t** pGeneration);
/* End of the rows. */

/* Hosting: the process-wide administrator and the folders of the next one built. Releasing is
 * refused (ZET_STATUS_BUSY) while an edit access is alive; afterwards every wrapper and cache made
 * before is refused (ZET_STATUS_RELEASED). In zet_directories_set a negative length (a negative
 * count, for the user directories) keeps that level's directories as they are now: set before, or
 * from the environment; a user directory of negative length is refused. */
/* The rows of bridge/ZetOperations.txt, group hosting */
ZET_BRIDGE_API ZetStatus zet_admin_release(void);
ZET_BRIDGE_API ZetStatus zet_directories_set(const char16_t* systemDirectory, int32_t systemDirectoryLength,
                                             const char16_t* const* userDirectories,
                                             const int32_t* userDirectoryLengths, int32_t userDirectoryCount,
                                             const char16_t* projectDirectory, int32_t projectDirectoryLength);
ZET_BRIDGE_API ZetStatus zet_directories_reset(void);
/* End of the rows. */

/* The administrator wrapper: bound to the process-wide administrator, built if needed. */
/* The rows of bridge/ZetOperations.txt, group wrapper */
ZET_BRIDGE_API ZetStatus zet_admin_wrapper_new(ZetAdminWrapper** pWrapper);
ZET_BRIDGE_API void zet_admin_wrapper_delete(ZetAdminWrapper* wrapper);
ZET_BRIDGE_API ZetStatus zet_admin_has_classification(const ZetAdminWrapper* wrapper, const char16_t* id,
                                                      int32_t idLength, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_create_classification(
    ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength, const char16_t* sourceDefinitionId,
    int32_t sourceDefinitionIdLength, const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
    const char16_t* sourceRoot, int32_t sourceRootLength, const char16_t* classificationRoot,
    int32_t classificationRootLength, int32_t multipleSource, int32_t multipleClassification, int32_t level,
    int32_t* pResult);
/* A new handle of the classification's cache, owned by the caller (zet_cache_delete); the cache
 * itself belongs to the administrator. */
ZET_BRIDGE_API ZetStatus zet_admin_cache_get(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                             const ZetCache** pCache);
ZET_BRIDGE_API ZetStatus zet_admin_source_definition(const ZetAdminWrapper* wrapper, const char16_t* id,
                                                     int32_t idLength, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_classified_definition(const ZetAdminWrapper* wrapper, const char16_t* id,
                                                         int32_t idLength, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_layout_type(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                               const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_source_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                               const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_classified_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                   const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_mapping_exists(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                  const char16_t* sourceId, int32_t sourceIdLength,
                                                  const char16_t* classId, int32_t classIdLength, int32_t* pResult);
/* Copied under the administrator's mutex, like the quick queries. */
ZET_BRIDGE_API ZetStatus zet_admin_classified_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                  const char16_t* sourceId, int32_t sourceIdLength, char16_t* buffer,
                                                  int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_admin_source_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                              const char16_t* classId, int32_t classIdLength, char16_t* buffer,
                                              int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_admin_classified_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                 const char16_t* sourceId, int32_t sourceIdLength,
                                                 const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_source_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                             const char16_t* classId, int32_t classIdLength, const char16_t** pUnits,
                                             int64_t* pLength);
/* A new edit access, owned by the caller (zet_write_access_delete). */
ZET_BRIDGE_API ZetStatus zet_admin_write_access_get(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                    ZetWriteAccess** pWriteAccess);
/* End of the rows. */

/* One classification's cache. Each read takes the administrator's guard, which every change of a
 * cache takes too (an edit, zet_admin_write_access_get, a lock, a creation, a refresh), so reads
 * may run on any thread beside them: each answers the cache as it was before or after a change. */
/* The rows of bridge/ZetOperations.txt, group cache */
ZET_BRIDGE_API void zet_cache_delete(const ZetCache* cache);
ZET_BRIDGE_API ZetStatus zet_cache_layout_type(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_cache_classification_filter(const ZetCache* cache, const char16_t** pUnits,
                                                         int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_cache_classified_ids(const ZetCache* cache, const char16_t* sourceId,
                                                  int32_t sourceIdLength, char16_t* buffer, int64_t capacity,
                                                  int64_t* pNeeded, int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_cache_classified_id(const ZetCache* cache, const char16_t* sourceId,
                                                 int32_t sourceIdLength, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_cache_source_ids(const ZetCache* cache, const char16_t* classifiedId,
                                              int32_t classifiedIdLength, char16_t* buffer, int64_t capacity,
                                              int64_t* pNeeded, int32_t* pCount, int32_t* pFound);
ZET_BRIDGE_API ZetStatus zet_cache_source_id(const ZetCache* cache, const char16_t* classifiedId,
                                             int32_t classifiedIdLength, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_cache_all_source_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity,
                                                  int64_t* pNeeded, int32_t* pCount);
ZET_BRIDGE_API ZetStatus zet_cache_all_classified_ids(const ZetCache* cache, char16_t* buffer, int64_t capacity,
                                                      int64_t* pNeeded, int32_t* pCount);
ZET_BRIDGE_API ZetStatus zet_cache_mapping_exists(const ZetCache* cache, const char16_t* sourceId,
                                                  int32_t sourceIdLength, const char16_t* classId,
                                                  int32_t classIdLength, int32_t* pResult);
/* End of the rows. */

/* Edit access. Deleting writes every locked level edited since its last save and releases the
 * locks; it may run on any thread. The source of a move keeps its references and holds no lock
 * afterwards. */
/* The rows of bridge/ZetOperations.txt, group write_access */
ZET_BRIDGE_API ZetStatus zet_write_access_move(ZetWriteAccess* from, ZetWriteAccess** pWriteAccess);
ZET_BRIDGE_API void zet_write_access_delete(ZetWriteAccess* writeAccess);
ZET_BRIDGE_API ZetStatus zet_write_access_lock(ZetWriteAccess* writeAccess, int32_t level, int32_t* pResult);
/* Why the last zet_write_access_lock took no lock: 0 it did (or this edit access held the level
 * already), 1 another editor holds the file, 2 there is no file to lock, 3 the file system failed
 * or cannot lock (an I/O error; a network mount without a lock manager answers so), 4 the file is
 * also the file of another level (a hard link, a symbolic link, or one folder for both), which is
 * never locked, since an edit of one would be an edit of both and a save parts them, 5 the file
 * that the level's path finds carries another name (a file system that ignores case finds
 * "Doors.xml" for the id "doors"; ids keep their case): it is another classification's, and it was
 * neither locked nor replaced. */
ZET_BRIDGE_API ZetStatus zet_write_access_lock_refusal(ZetWriteAccess* writeAccess, int32_t* pRefusal);
/* After refusal 4: *pResult 1 and *pLevel the other level whose file it is; else *pResult 0 and
 * *pLevel untouched. */
ZET_BRIDGE_API ZetStatus zet_write_access_lock_same_file(ZetWriteAccess* writeAccess, int32_t* pLevel,
                                                         int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_write_access_add_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                      int32_t sourceIdLength, const char16_t* classId,
                                                      int32_t classIdLength, int32_t level, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_write_access_set_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                      int32_t sourceIdLength, const char16_t* classId,
                                                      int32_t classIdLength, int32_t level, int32_t* pResult);
/* Lists the source id with no classified id at the level, which hides the lower levels' sets for it;
 * *pResult 0 when the level is not locked by this edit access. */
ZET_BRIDGE_API ZetStatus zet_write_access_hide_source(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                      int32_t sourceIdLength, int32_t level, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_write_access_mapping_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                         int32_t sourceIdLength, const char16_t* classId,
                                                         int32_t classIdLength, int32_t level);
ZET_BRIDGE_API ZetStatus zet_write_access_mapped_to_source_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                                  int32_t sourceIdLength, int32_t level);
ZET_BRIDGE_API ZetStatus zet_write_access_mapped_to_classified_remove(ZetWriteAccess* writeAccess,
                                                                      const char16_t* classId, int32_t classIdLength,
                                                                      int32_t level);
ZET_BRIDGE_API ZetStatus zet_write_access_save(ZetWriteAccess* writeAccess, int32_t* pResult);
/* Why the last zet_write_access_save (or the delete) left a level unwritten: 0 it wrote every
 * level, 1 the write failed (the disk, the folder's rights), 2 a program that takes no lock (a
 * checkout, a sync client, a copy) replaced or rewrote the locked file, whose content is kept; the
 * edits stay in the edit access. */
ZET_BRIDGE_API ZetStatus zet_write_access_save_failure(ZetWriteAccess* writeAccess, int32_t* pFailure);
/* Why the last zet_write_access_save left the level unwritten, or the last zet_write_access_lock
 * took no lock, in words a person can act on: the system's text with the file, as in "No space left
 * on device (/home/a/Doors.xml)", and *pCode the system's error code (errno; GetLastError() on
 * Windows), or 0 where the refusal is ours (another editor's lock, an outsider's change), which
 * the text then words. Empty text and *pCode 0 when that save wrote the level or had nothing to
 * write there, or that lock was taken, and before any. */
ZET_BRIDGE_API ZetStatus zet_write_access_save_reason(ZetWriteAccess* writeAccess, int32_t level, int32_t* pCode,
                                                      const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_write_access_lock_reason(ZetWriteAccess* writeAccess, int32_t* pCode,
                                                      const char16_t** pUnits, int64_t* pLength);
/* zet_write_access_lock, tried again while another editor holds the file, until the lock is taken
 * or timeoutMilliseconds have passed (a negative timeout counts as 0: one try); every other refusal
 * answers at once. It sleeps between tries and keeps no other caller of the administrator
 * waiting meanwhile. */
ZET_BRIDGE_API ZetStatus zet_write_access_lock_wait(ZetWriteAccess* writeAccess, int32_t level,
                                                    int32_t timeoutMilliseconds, int32_t* pResult);
/* zet_write_access_lock_wait (a timeout of 0: zet_write_access_lock) that also answers at once what
 * zet_write_access_lock_refusal would answer after it, so that a refused lock costs one call. */
ZET_BRIDGE_API ZetStatus zet_write_access_lock_with_refusal(ZetWriteAccess* writeAccess, int32_t level,
                                                            int32_t timeoutMilliseconds, int32_t* pRefusal,
                                                            int32_t* pResult);
/* Ends the edit without writing: every level edited since its last save goes back to what its file
 * holds, and every lock is released; what a save wrote stays. Deleting the edit access afterwards
 * writes nothing; it may lock again. */
ZET_BRIDGE_API ZetStatus zet_write_access_discard(ZetWriteAccess* writeAccess);
/* End of the rows. */

/* For hosts and tools that explain answers and failures.
 * - *_winning_level: the level whose document decides the source id in the merged view (the
 *   highest that lists it, an empty set included); *pResult 0, and *pLevel untouched, when none.
 * - zet_admin_level_file_path: the path of the classification's file at the level, whether or not
 *   a file is there; empty when the id names no file.
 * - zet_cache_has_level: whether the cache holds a document of the level.
 * - zet_classification_id_fault: the rule an id breaks so that it names no file; empty if none. */
/* The rows of bridge/ZetOperations.txt, group explaining */
ZET_BRIDGE_API ZetStatus zet_admin_winning_level(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                 const char16_t* sourceId, int32_t sourceIdLength, int32_t* pLevel,
                                                 int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_level_file_path(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                   int32_t level, const char16_t** pUnits, int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_cache_winning_level(const ZetCache* cache, const char16_t* sourceId,
                                                 int32_t sourceIdLength, int32_t* pLevel, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_cache_has_level(const ZetCache* cache, int32_t level, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_classification_id_fault(const char16_t* id, int32_t idLength, const char16_t** pUnits,
                                                     int64_t* pLength);
/* End of the rows. */

/* For hosts that stay up while other editors save, and for tools that list what there is.
 * - zet_admin_refresh: reads again the classification's level files that changed since they were
 *   read; *pResult 1 when a level was read (caches and sets handed out before are then stale).
 *   zet_admin_refresh_all: the same for every registered classification.
 * - zet_admin_classification_ids: every id that has a file (<id>.xml, a regular file) at a level.
 * - zet_admin_classification_id_of_file: the classification whose level file a file of that name
 *   in a level folder would be (the id before ".xml", a plain file name); empty for any other name,
 *   a save's temporary file among them. Looks at no file.
 * - zet_admin_file_levels: the levels with a regular file of the classification, as a mask with
 *   bit (1 << level) set for each.
 * - zet_admin_multiple_source, zet_admin_multiple_classification: the flags of the top mapping.
 * - zet_admin_create_classification_new: as zet_admin_create_classification, but *pResult 0, with
 *   nothing written, when anything has the level file's name already. */
/* The rows of bridge/ZetOperations.txt, group listing */
ZET_BRIDGE_API ZetStatus zet_admin_refresh(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                           int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_refresh_all(const ZetAdminWrapper* wrapper, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_classification_ids(const ZetAdminWrapper* wrapper, char16_t* buffer,
                                                      int64_t capacity, int64_t* pNeeded, int32_t* pCount);
ZET_BRIDGE_API ZetStatus zet_admin_classification_id_of_file(const ZetAdminWrapper* wrapper, const char16_t* fileName,
                                                             int32_t fileNameLength, const char16_t** pUnits,
                                                             int64_t* pLength);
ZET_BRIDGE_API ZetStatus zet_admin_file_levels(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                               int32_t* pLevelMask);
ZET_BRIDGE_API ZetStatus zet_admin_multiple_source(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                                   int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_multiple_classification(const ZetAdminWrapper* wrapper, const char16_t* id,
                                                           int32_t idLength, int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_admin_create_classification_new(
    ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength, const char16_t* sourceDefinitionId,
    int32_t sourceDefinitionIdLength, const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
    const char16_t* sourceRoot, int32_t sourceRootLength, const char16_t* classificationRoot,
    int32_t classificationRootLength, int32_t multipleSource, int32_t multipleClassification, int32_t level,
    int32_t* pResult);
/* End of the rows. */

/* The user-interface callback, implemented outside this library. */
/* The rows of bridge/ZetOperations.txt, group ui_callback */
ZET_BRIDGE_API ZetStatus zet_ui_callback_apply(ZetUiCallback* callback);
ZET_BRIDGE_API ZetStatus zet_ui_callback_post_stop(ZetUiCallback* callback);
/* End of the rows. */

/* The assertion sink. A handler installed here receives every record until it is removed;
 * handlers nest, the last installed receiving, and are removed in reverse order. A null sink is
 * refused, and so is a report type other than 0 (assert), 1 (warning) and 2 (info). */
/* The rows of bridge/ZetOperations.txt, group assert */
ZET_BRIDGE_API ZetStatus zet_assert_is_enabled(int32_t* pResult);
ZET_BRIDGE_API ZetStatus zet_assert_add(int32_t type, const char16_t* message, int32_t messageLength,
                                        const char16_t* function, int32_t functionLength, const char16_t* fileName,
                                        int32_t fileNameLength, int32_t lineNo);
ZET_BRIDGE_API ZetStatus zet_assert_handler_install(ZetAssertSink sink, void* context, ZetAssertHandler** pHandler);
ZET_BRIDGE_API void zet_assert_handler_remove(ZetAssertHandler* handler);
/* End of the rows. */

/* The version of this library, taken from git as the packages' is: MAJOR.MINOR.PATCH, with a
 * prerelease suffix between two tags (0.3.1-alpha.0.4). */
/* The rows of bridge/ZetOperations.txt, group version */
ZET_BRIDGE_API ZetStatus zet_library_version(const char16_t** pUnits, int64_t* pLength);
/* End of the rows. */

#ifdef __cplusplus
}
#endif
