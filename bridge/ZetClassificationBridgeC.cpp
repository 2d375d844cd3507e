/*
 * Exposes the classification administrator as a C ABI: UTF-16 arguments become UTF-8, go to
 * AdminWrapper or the quick queries, and answers return as status codes, 0/1 integers, UTF-16 text
 * or ids pushed to a sink. Calls that return a status run inside guarded, which turns exceptions
 * into a code and keeps their description per thread for zet_failure_get. Wrapper and cache
 * handles carry a release count that is checked before use, whereas live edit accesses make
 * zet_admin_release refuse. Text answers share one buffer per thread, so callers copy them before
 * the next text answer.
 */
#include "bridge/ZetClassificationBridgeC.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "Libraries/Classification/ClassificationUiCallbackInterface.h"
#include "Libraries/Classification/ClassificationWriteAccess.h"
#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "bridge/AdminWrapper.h"
#include "bridge/ClassificationNative.h"
#include "external/ZetAssert/ZetAssert.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

// Each handle notes which administrator it belongs to (the holder's count of releases when it was
// made), so that a handle kept across a release is refused instead of reaching freed memory.
struct ZetAdminWrapper {
    // Holds just a pointer to the administrator, so deleting the handle leaves the administrator
    // alone.
    zet::bridge::classification::AdminWrapper wrapper;
    // Must equal the holder's current count for the handle to be usable; see vHandleCheck.
    std::uint64_t releases;
};

// A borrowed view of a cache that belongs to the administrator. The handle is allocated for the
// caller, the cache behind it is not, so deleting the handle frees only these two fields.
struct ZetCache {
    const zet::classification::CacheLevels<zet::cache::Level>* pCache;
    std::uint64_t releases;
};

// Carries no release count: each living object is counted in g_liveWriteAccesses instead, and
// zet_admin_release refuses while that count is above zero.
struct ZetWriteAccess {
    explicit ZetWriteAccess(zet::classification::WriteAccess&& from);
    // Copying is ruled out because an implicit copy would skip the increment but still run the
    // decrement, and the count would reach zero while an access is still alive.
    ZetWriteAccess(const ZetWriteAccess&) = delete;
    ZetWriteAccess& operator=(const ZetWriteAccess&) = delete;
    ~ZetWriteAccess();

    zet::classification::WriteAccess access;
};

// Keeps an installed handler alive. There is no separate unregister call: ending the handler is
// left to the destructor of AssertFunctionOne, which runs when this object is deleted.
struct ZetAssertHandler {
    zet::assert::AssertFunctionOne handler;
};

namespace {

using zet::classification::IdSet;
using zet::classification::IdSetVisitor;
using zet::str::WChar;
using zet::str::WString;
using zet::str::WStringView;

using Cache = zet::classification::CacheLevels<zet::cache::Level>;

// The call ran to its end. This says nothing about the answer itself: a query answering no also
// returns this, with 0 in its result.
constexpr ZetStatus kOk = 0;
// Any exception other than a StatusError, for instance a failed allocation.
constexpr ZetStatus kFailed = 1;
// The handle was made before a release of the administrator; only a new handle helps.
constexpr ZetStatus kReleased = 2;
// The arguments were turned down before the administrator was asked: a null handle or a level out
// of range.
constexpr ZetStatus kRefused = 3;
// Comes from zet_admin_release alone, while edit accesses are alive.
constexpr ZetStatus kBusy = 4;

// Thrown inside a call to answer with a status of its own; its text goes to zet_failure_get.
struct StatusError : std::runtime_error {
    StatusError(ZetStatus status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    // What guarded returns to the caller in place of kFailed.
    ZetStatus m_status;
};

// Edit accesses alive: while there is one, the administrator it works on is not released.
std::atomic<std::int64_t> g_liveWriteAccesses{0};

// The managed side's code units are UTF-16 everywhere; only Windows spells them wchar_t.
WStringView unitsIn(const char16_t* units, int32_t length)
{
    // A null pointer with any length, and any pointer with a zero or negative length, count as
    // empty text, so callers need not special-case missing strings.
    if (units == nullptr || length <= 0) {
        return {};
    }
#ifdef _WIN32
    // wchar_t is 16 bits wide on Windows, so the units are only relabelled and nothing is
    // converted.
    return {reinterpret_cast<const WChar*>(units), static_cast<std::size_t>(length)};
#else
    return {units, static_cast<std::size_t>(length)};
#endif
}

// Gives a pointer into the string itself, so it is valid only until that string is changed or
// destroyed. Callers pass either a thread-local string or a local that outlives the sink call.
const char16_t* unitsOut(const WString& text) noexcept
{
#ifdef _WIN32
    return reinterpret_cast<const char16_t*>(text.data());
#else
    return text.data();
#endif
}

// The length counts UTF-16 units, not characters: one character outside the basic plane takes two
// units. Because a negative length yields empty text here, a caller for which negative means
// something else has to test it first, as zet_directories_set does.
std::string utf8(const char16_t* units, int32_t length)
{
    return zet::str::to_utf8(unitsIn(units, length));
}

// The last failure of a thread. The narrow strings are written when a call fails; the wide ones
// are filled only when zet_failure_get asks, and own the memory its pointers refer to.
struct Failure {
    std::string type;
    std::string message;
    WString wideType;
    WString wideMessage;
};

// A successful call does not clear this, so its content belongs to the last failing call and is
// meaningful only right after a status other than kOk.
thread_local Failure tl_failure;
// The string answer of the thread's last call, until its next one.
thread_local WString tl_result;

// Gives a readable type name where the C++ runtime can demangle, for example std::runtime_error
// for St13runtime_error. Otherwise the implementation's own name is used.
std::string typeName(const std::type_info& type)
{
#if defined(__GNUG__)
    int status = 0;
    // __cxa_demangle returns memory from malloc, which must go back through free and not delete;
    // the unique_ptr does that even if building the returned string throws.
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled) {
        return demangled.get();
    }
#endif
    return type.name();
}

// Called from the handlers of guarded, which is noexcept, so an exception escaping from here would
// end the process. A null pType stands for a thrown object that is not a std::exception.
void vFailureSet(const std::type_info* pType, const char* message) noexcept
{
    try {
        tl_failure.type = pType != nullptr ? typeName(*pType) : "unknown";
        tl_failure.message = message;
    } catch (...) {
        // Out of memory while describing a failure: it is reported without words.
        tl_failure.type.clear();
        // Both strings are cleared together, so that a new type is never paired with the message
        // of an earlier failure.
        tl_failure.message.clear();
    }
}

// Runs one call of the ABI; whatever it throws stays on this side.
template <class Work>
ZetStatus guarded(Work&& work) noexcept
{
    // Outputs are written by the work itself, mostly as its last step, so a call that throws
    // before that leaves the caller's variables as they were.
    try {
        std::forward<Work>(work)();
        return kOk;
    } catch (const StatusError& error) {
        // This handler has to come before the one for std::exception: StatusError derives from it
        // through std::runtime_error, and in the other order its own status would be lost and
        // kFailed returned.
        vFailureSet(&typeid(error), error.what());
        return error.m_status;
    } catch (const std::exception& exception) {
        vFailureSet(&typeid(exception), exception.what());
    } catch (...) {
        vFailureSet(nullptr, "unknown");
    }
    return kFailed;
}

void vResultOut(std::string_view sUtf8, const char16_t** pUnits, int64_t* pLength)
{
    // Converting comes first because it can throw; the two outputs are set only once the buffer
    // holds the new text. The assignment replaces the thread's previous text answer, so pointers
    // given out for that one must no longer be used.
    tl_result = zet::str::to_utfWide(sUtf8);
    *pUnits = unitsOut(tl_result);
    *pLength = static_cast<int64_t>(tl_result.size());
}

// A string answer, converted into the thread's buffer.
template <class Query>
ZetStatus stringOut(const char16_t** pUnits, int64_t* pLength, const Query& query) noexcept
{
    // The query runs inside guarded too, so its exceptions become a status, and the string it
    // returns lives until the conversion is done.
    return guarded([&] { vResultOut(query(), pUnits, pLength); });
}

template <class Query>
ZetStatus boolOut(int32_t* pResult, const Query& query) noexcept
{
    // Normalises the answer to exactly 0 or 1. If the query throws, the result keeps its old
    // value, so callers look at the status first.
    return guarded([&] { *pResult = query() ? 1 : 0; });
}

// A level answer: the level only when the query found one.
template <class Query>
ZetStatus levelOut(int32_t* pLevel, int32_t* pResult, const Query& query) noexcept
{
    return guarded([&] {
        // Only a starting value for the query to overwrite. When nothing is found it is dropped
        // and the caller's level stays untouched, so a result of 0 must not be read as the system
        // level.
        zet::cache::Level level = zet::cache::iSys;
        const bool boFound = query(level);
        if (boFound) {
            *pLevel = static_cast<int32_t>(level);
        }
        *pResult = boFound ? 1 : 0;
    });
}

// Hands the ids to the sink one by one, stopping as soon as it fails.
void vIdsOut(const IdSet& ids, ZetIdSink sink, void* context)
{
    for (const std::string& id : ids) {
        // Lives for one turn of the loop, so the sink has to copy the units before it returns.
        const WString wide = zet::str::to_utfWide(id);
        // Any nonzero answer stops the loop without an error: with three ids and a sink failing on
        // the second, the third is not passed and the call can still return kOk. The sink's owner
        // has to remember the failure on its own side.
        if (sink(context, unitsOut(wide), static_cast<int64_t>(wide.size())) != 0) {
            return;
        }
    }
}

// Captures the sink and its context by value as plain pointers, so the context must stay valid for
// as long as the visitor may be called.
IdSetVisitor idsVisitor(ZetIdSink sink, void* context)
{
    return [sink, context](const IdSet& ids) { vIdsOut(ids, sink, context); };
}

// A set read in place: its lifetime is the caller's business (no lock is taken).
void vIdSetOut(const IdSet* pIds, ZetIdSink sink, void* context, int32_t* pFound)
{
    // The found flag is set after the ids are delivered. If converting an id throws halfway, the
    // sink has already had the earlier ones and the flag is left unset. An existing but empty set
    // gives 1 with no sink call.
    if (pIds != nullptr) {
        vIdsOut(*pIds, sink, context);
    }
    *pFound = pIds != nullptr ? 1 : 0;
}

zet::bridge::ClassificationNative::AdminHolder& holder() noexcept
{
    return zet::bridge::ClassificationNative::adminInstance();
}

// Checks any handle that has a releases field. A handle made at count 0 no longer matches once a
// release has raised the count to 1, and is turned down before its pointer is followed. The handle
// itself must still be allocated, since its field is read.
template <class Handle>
void vHandleCheck(const Handle* pHandle, const char* what)
{
    // Null has to be ruled out first, as the comparison below reads through the pointer.
    if (pHandle == nullptr) {
        throw StatusError(kRefused, std::string("no ") + what + " given (a null handle)");
    }
    if (pHandle->releases != holder().releases()) {
        throw StatusError(kReleased, std::string("the administrator of this ") + what +
                                         " was released (vAdminRelease); bind a new wrapper to the current one");
    }
}

// The const and non-const versions perform the same check; the constness of the handle picks one.
// Queries take the const version.
const zet::bridge::classification::AdminWrapper& wrapperOf(const ZetAdminWrapper* wrapper)
{
    vHandleCheck(wrapper, "administrator wrapper");
    return wrapper->wrapper;
}

// Needed for creating classifications and for edit accesses, which are non-const methods of
// AdminWrapper.
zet::bridge::classification::AdminWrapper& wrapperOf(ZetAdminWrapper* wrapper)
{
    vHandleCheck(wrapper, "administrator wrapper");
    return wrapper->wrapper;
}

// Compares the count copied from the wrapper at creation, so a cache handle expires together with
// the wrapper it came from.
const Cache& cacheOf(const ZetCache* cache)
{
    vHandleCheck(cache, "cache");
    return *cache->pCache;
}

// An edit access keeps its administrator from being released, so only its presence is checked.
zet::classification::WriteAccess& accessOf(ZetWriteAccess* writeAccess)
{
    if (writeAccess == nullptr) {
        throw StatusError(kRefused, "no edit access given (a null handle)");
    }
    return writeAccess->access;
}

zet::cache::Level levelOf(int32_t level)
{
    // Tested before the cast, so a number such as -1 or 3 is answered with kRefused and does not
    // turn into a Level without a meaning.
    if (level < zet::cache::iSys || level > zet::cache::iProject) {
        throw StatusError(kRefused, "level " + std::to_string(level) +
                                        " is none of 0 (system), 1 (user) and 2 (project)");
    }
    return static_cast<zet::cache::Level>(level);
}

// For the quick calls that take no handle. The reference is fetched anew each time, building the
// administrator if the holder is empty, so there is no release count to compare.
zet::classification::Admin& processAdmin()
{
    return holder().adminGet();
}

using Creation = bool (zet::bridge::classification::AdminWrapper::*)(
    const std::string&, const std::string&, const std::string&, const std::string&, const std::string&, bool, bool,
    const zet::cache::Level&);

// Both creations take the same arguments and differ only in whether they may replace a file.
ZetStatus createdOut(Creation creation, ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                     const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                     const char16_t* classDefinitionId, int32_t classDefinitionIdLength, const char16_t* sourceRoot,
                     int32_t sourceRootLength, const char16_t* classificationRoot, int32_t classificationRootLength,
                     int32_t multipleSource, int32_t multipleClassification, int32_t level, int32_t* pResult) noexcept
{
    // The order decides which fault is reported when several arguments are wrong: the level first,
    // then text conversion, and the handle last.
    return boolOut(pResult, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassificationRoot = utf8(classificationRoot, classificationRootLength);
        const std::string sSourceRoot = utf8(sourceRoot, sourceRootLength);
        const std::string sClassDefinitionId = utf8(classDefinitionId, classDefinitionIdLength);
        const std::string sSourceDefinitionId = utf8(sourceDefinitionId, sourceDefinitionIdLength);
        const std::string sId = utf8(id, idLength);
        // Calls the chosen creation method on the checked wrapper. Any nonzero integer counts as
        // true for the two flags.
        return (wrapperOf(wrapper).*creation)(sId, sSourceDefinitionId, sClassDefinitionId, sSourceRoot,
                                            sClassificationRoot, multipleSource != 0, multipleClassification != 0,
                                            nativeLevel);
    });
}

} // namespace

ZetWriteAccess::ZetWriteAccess(zet::classification::WriteAccess&& from) : access(std::move(from))
{
    // Runs after the access has been moved in. Should that move throw, neither this increment nor
    // the destructor runs, and the count stays balanced.
    g_liveWriteAccesses.fetch_add(1, std::memory_order_acq_rel);
}

// Takes back the one increment of the constructor, also for an object whose access was moved on to
// another handle.
ZetWriteAccess::~ZetWriteAccess()
{
    g_liveWriteAccesses.fetch_sub(1, std::memory_order_acq_rel);
}

extern "C" {

// Returns no status and reports on the calling thread only, so it must be called on the thread
// whose call failed. The pointers stay valid until that thread calls it again; other calls change
// only the narrow strings.
void zet_failure_get(const char16_t** pType, int64_t* pTypeLength, const char16_t** pMessage,
                     int64_t* pMessageLength)
{
    try {
        tl_failure.wideType = zet::str::to_utfWide(tl_failure.type);
        tl_failure.wideMessage = zet::str::to_utfWide(tl_failure.message);
    } catch (...) {
        // Both texts become empty if either conversion throws, so the outputs are always set to
        // usable pointers with lengths of 0.
        tl_failure.wideType.clear();
        tl_failure.wideMessage.clear();
    }
    *pType = unitsOut(tl_failure.wideType);
    *pTypeLength = static_cast<int64_t>(tl_failure.wideType.size());
    *pMessage = unitsOut(tl_failure.wideMessage);
    *pMessageLength = static_cast<int64_t>(tl_failure.wideMessage.size());
}

// Needs no wrapper: the process-wide administrator is built on the first such call if there is
// none, so a failure to build it shows up here as a status.
ZetStatus zet_classification_has(const char16_t* mappingName, int32_t mappingNameLength, int32_t* pResult)
{
    return boolOut(pResult, [&] {
        return zet::bridge::ClassificationNative::hasClassification(utf8(mappingName, mappingNameLength));
    });
}

// Goes through the visiting query rather than getClassifiedIds, so the ids are converted and
// handed to the sink while the administrator's lock is held. The sink should therefore just copy
// and return.
ZetStatus zet_classification_classified_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                            const char16_t* sourceId, int32_t sourceIdLength, ZetIdSink sink,
                                            void* context, int32_t* pFound)
{
    return boolOut(pFound, [&] {
        // Both texts are decoded before the administrator is entered, which keeps this work
        // outside its lock.
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sMappingName = utf8(mappingName, mappingNameLength);
        return processAdmin().boClassifiedIdsVisit(sMappingName, sSourceId, idsVisitor(sink, context));
    });
}

// The reverse direction of the call above, with the same locking and the same demands on the sink.
ZetStatus zet_classification_source_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                        const char16_t* classifiedId, int32_t classifiedIdLength, ZetIdSink sink,
                                        void* context, int32_t* pFound)
{
    return boolOut(pFound, [&] {
        const std::string sClassifiedId = utf8(classifiedId, classifiedIdLength);
        const std::string sMappingName = utf8(mappingName, mappingNameLength);
        return processAdmin().boSourceIdsVisit(sMappingName, sClassifiedId, idsVisitor(sink, context));
    });
}

ZetStatus zet_classification_classified_id(const char16_t* mappingName, int32_t mappingNameLength,
                                           const char16_t* sourceId, int32_t sourceIdLength,
                                           const char16_t** pUnits, int64_t* pLength)
{
    // The id comes back as a string by value, so no set has to be kept under a lock while it is
    // converted.
    return stringOut(pUnits, pLength, [&] {
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sMappingName = utf8(mappingName, mappingNameLength);
        return zet::bridge::ClassificationNative::getClassifiedId(sMappingName, sSourceId);
    });
}

ZetStatus zet_classification_source_id(const char16_t* mappingName, int32_t mappingNameLength,
                                       const char16_t* classifiedId, int32_t classifiedIdLength,
                                       const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const std::string sClassifiedId = utf8(classifiedId, classifiedIdLength);
        const std::string sMappingName = utf8(mappingName, mappingNameLength);
        return zet::bridge::ClassificationNative::getSourceId(sMappingName, sClassifiedId);
    });
}

// Destroys the process-wide administrator unless an edit access is alive. A refused call changes
// nothing, so it can be repeated once the accesses are deleted. With no administrator built it
// does nothing and returns kOk.
ZetStatus zet_admin_release(void)
{
    return guarded([] {
        if (g_liveWriteAccesses.load(std::memory_order_acquire) > 0) {
            throw StatusError(kBusy, "An edit access of the administrator is still alive; dispose it before "
                                     "releasing the administrator.");
        }
        // Raises the release count if there was an administrator, after which older wrapper and
        // cache handles answer kReleased. A later quick query or new wrapper builds the next one.
        zet::bridge::classification::AdminWrapper::vAdminRelease();
    });
}

// Replaces the system, user and project directories together. A negative length or count keeps the
// current value, while zero sets an empty path or an empty list. If any conversion throws, nothing
// is replaced.
ZetStatus zet_directories_set(const char16_t* systemDirectory, int32_t systemDirectoryLength,
                              const char16_t* const* userDirectories, const int32_t* userDirectoryLengths,
                              int32_t userDirectoryCount, const char16_t* projectDirectory,
                              int32_t projectDirectoryLength)
{
    return guarded([&] {
        // Used only to read the values being kept; all of them are taken before setInstance puts
        // another object in place.
        const zet::DirectoriesInterface& current = zet::Directories::getInstance();
        std::filesystem::path project = projectDirectoryLength < 0
                                            ? current.projectDirectory()
                                            : zet::str::pathFromUtf8(utf8(projectDirectory, projectDirectoryLength));
        std::vector<std::filesystem::path> users;
        // The sign is tested before the resize, as a negative count cast to size_t would ask for
        // an enormous vector.
        if (userDirectoryCount < 0) {
            users = current.userDirectories();
        } else {
            users.resize(static_cast<std::size_t>(userDirectoryCount));
            // Counts down without letting the unsigned index wrap: for two entries it visits 1,
            // then 0. Each path is stored at its own index, so the caller's order is kept.
            for (std::size_t i = users.size(); i-- > 0;) {
                users[i] = zet::str::pathFromUtf8(utf8(userDirectories[i], userDirectoryLengths[i]));
            }
        }
        std::filesystem::path system = systemDirectoryLength < 0
                                           ? current.systemDirectory()
                                           : zet::str::pathFromUtf8(utf8(systemDirectory, systemDirectoryLength));
        // The new object owns its paths, so the caller's arrays are not needed after the call.
        zet::Directories::setInstance(
            std::make_unique<zet::FixedDirectories>(std::move(system), std::move(users), std::move(project)));
    });
}

ZetStatus zet_directories_reset(void)
{
    return guarded([] { zet::Directories::setInstance(nullptr); });
}

// Builds the administrator if the holder is empty, so a constructor that throws is reported here
// and the output stays unset. On success the caller owns the handle and frees it with
// zet_admin_wrapper_delete.
ZetStatus zet_admin_wrapper_new(ZetAdminWrapper** pWrapper)
{
    return guarded([&] {
        // The count first: a release between the two leaves the wrapper refused, never dangling.
        const std::uint64_t releases = holder().releases();
        *pWrapper = new ZetAdminWrapper{zet::bridge::classification::AdminWrapper(), releases};
    });
}

// A null handle is accepted, and so is one made before a release, because the administrator is not
// touched.
void zet_admin_wrapper_delete(ZetAdminWrapper* wrapper)
{
    delete wrapper;
}

ZetStatus zet_admin_has_classification(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                       int32_t* pResult)
{
    // The handle is checked before the id is decoded, since the object of a member call is
    // evaluated before its arguments.
    return boolOut(pResult, [&] { return wrapperOf(wrapper).boHasClassification(utf8(id, idLength)); });
}

ZetStatus zet_admin_create_classification(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                          const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                                          const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
                                          const char16_t* sourceRoot, int32_t sourceRootLength,
                                          const char16_t* classificationRoot, int32_t classificationRootLength,
                                          int32_t multipleSource, int32_t multipleClassification, int32_t level,
                                          int32_t* pResult)
{
    return createdOut(&zet::bridge::classification::AdminWrapper::boCreateClassification, wrapper, id, idLength, sourceDefinitionId,
                      sourceDefinitionIdLength, classDefinitionId, classDefinitionIdLength, sourceRoot,
                      sourceRootLength, classificationRoot, classificationRootLength, multipleSource,
                      multipleClassification, level, pResult);
}

// Gives a handle for reading one cache repeatedly without looking it up by id each time. It is
// separate from the wrapper handle and may outlive it, but not a release of the administrator.
ZetStatus zet_admin_cache_get(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                              const ZetCache** pCache)
{
    return guarded([&] {
        // The new handle takes the wrapper's count rather than reading the holder's again: if a
        // release came in between, the cache handle is then refused instead of matching the newer
        // count.
        const Cache& cache = wrapperOf(wrapper).cacheGet(utf8(id, idLength));
        *pCache = new ZetCache{&cache, wrapper->releases};
    });
}

ZetStatus zet_admin_source_definition(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                      const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return wrapperOf(wrapper).sSourceDefinitionGet(utf8(id, idLength)); });
}

ZetStatus zet_admin_classified_definition(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                          const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return wrapperOf(wrapper).sClassifiedDefinitionGet(utf8(id, idLength)); });
}

ZetStatus zet_admin_layout_type(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return wrapperOf(wrapper).sLayoutType(utf8(id, idLength)); });
}

ZetStatus zet_admin_source_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return wrapperOf(wrapper).sSourceRoot(utf8(id, idLength)); });
}

ZetStatus zet_admin_classified_root(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                    const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return wrapperOf(wrapper).sClassifiedRoot(utf8(id, idLength)); });
}

ZetStatus zet_admin_mapping_exists(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                   const char16_t* sourceId, int32_t sourceIdLength, const char16_t* classId,
                                   int32_t classIdLength, int32_t* pResult)
{
    // The texts are decoded before the handle is checked, so a conversion error wins over a null
    // or expired handle.
    return boolOut(pResult, [&] {
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).boMappingExists(sId, sSourceId, sClassId);
    });
}

// Like zet_classification_classified_ids, but for the administrator the wrapper is bound to, and
// refused after a release instead of building a new one. The sink again runs under the
// administrator's lock.
ZetStatus zet_admin_classified_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                   const char16_t* sourceId, int32_t sourceIdLength, ZetIdSink sink, void* context,
                                   int32_t* pFound)
{
    return boolOut(pFound, [&] {
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).boClassifiedIdsVisit(sId, sSourceId, idsVisitor(sink, context));
    });
}

ZetStatus zet_admin_source_ids(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                               const char16_t* classId, int32_t classIdLength, ZetIdSink sink, void* context,
                               int32_t* pFound)
{
    // Here classId is the key and the ids delivered are source ids, the opposite of the call
    // above.
    return boolOut(pFound, [&] {
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).boSourceIdsVisit(sId, sClassId, idsVisitor(sink, context));
    });
}

ZetStatus zet_admin_classified_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                  const char16_t* sourceId, int32_t sourceIdLength, const char16_t** pUnits,
                                  int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).sClassifiedIdGet(sId, sSourceId);
    });
}

ZetStatus zet_admin_source_id(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                              const char16_t* classId, int32_t classIdLength, const char16_t** pUnits,
                              int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] {
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).sSourceIdGet(sId, sClassId);
    });
}

// The caller owns the handle and must delete it: as long as it exists, zet_admin_release answers
// kBusy.
ZetStatus zet_admin_write_access_get(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                     ZetWriteAccess** pWriteAccess)
{
    // The handle is counted only once it is fully built, so an exception from writeAccessGet
    // leaves no count behind and the output unset.
    return guarded([&] { *pWriteAccess = new ZetWriteAccess(wrapperOf(wrapper).writeAccessGet(utf8(id, idLength))); });
}

// May be called after a release as well, because it frees the handle without following its cache
// pointer.
void zet_cache_delete(const ZetCache* cache)
{
    delete cache;
}

ZetStatus zet_cache_layout_type(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    // Reads the cache directly, without a lock taken here; this holds for the other zet_cache
    // calls too, so the caller keeps refreshes and edits away meanwhile.
    return stringOut(pUnits, pLength, [&] { return cacheOf(cache).sLayoutType(); });
}

ZetStatus zet_cache_classification_filter(const ZetCache* cache, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return cacheOf(cache).sClassificationFilter(); });
}

ZetStatus zet_cache_classified_ids(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   ZetIdSink sink, void* context, int32_t* pFound)
{
    // Uses guarded rather than boolOut because vIdSetOut writes the found flag itself.
    return guarded([&] {
        vIdSetOut(cacheOf(cache).pClassifiedIdsGet(utf8(sourceId, sourceIdLength)), sink, context, pFound);
    });
}

ZetStatus zet_cache_classified_id(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return cacheOf(cache).sClassifiedIdGet(utf8(sourceId, sourceIdLength)); });
}

ZetStatus zet_cache_source_ids(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                               ZetIdSink sink, void* context, int32_t* pFound)
{
    // The sink works on the set in place, so it must not trigger anything that changes this cache.
    return guarded([&] {
        vIdSetOut(cacheOf(cache).pSourceIdsGet(utf8(classifiedId, classifiedIdLength)), sink, context, pFound);
    });
}

ZetStatus zet_cache_source_id(const ZetCache* cache, const char16_t* classifiedId, int32_t classifiedIdLength,
                              const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength,
                     [&] { return cacheOf(cache).sSourceIdGet(utf8(classifiedId, classifiedIdLength)); });
}

// There is no found flag: an empty set simply produces no sink call and kOk.
ZetStatus zet_cache_all_source_ids(const ZetCache* cache, ZetIdSink sink, void* context)
{
    return guarded([&] { vIdsOut(cacheOf(cache).allSourceIdsGet(), sink, context); });
}

ZetStatus zet_cache_all_classified_ids(const ZetCache* cache, ZetIdSink sink, void* context)
{
    return guarded([&] { vIdsOut(cacheOf(cache).allClassifiedIdsGet(), sink, context); });
}

ZetStatus zet_cache_mapping_exists(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                   const char16_t* classId, int32_t classIdLength, int32_t* pResult)
{
    // No classification id is needed, since the cache handle already stands for one
    // classification.
    return boolOut(pResult, [&] {
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        return cacheOf(cache).boMappingExists(sSourceId, sClassId);
    });
}

// Moves the access into a new handle without freeing the old one. Both count as alive: starting
// from one handle the count becomes 2, and both must be deleted before zet_admin_release succeeds.
ZetStatus zet_write_access_move(ZetWriteAccess* from, ZetWriteAccess** pWriteAccess)
{
    return guarded([&] { *pWriteAccess = new ZetWriteAccess(std::move(accessOf(from))); });
}

// Lowers the live count, which is what lets a waiting zet_admin_release go through. Null is
// accepted.
void zet_write_access_delete(ZetWriteAccess* writeAccess)
{
    delete writeAccess;
}

ZetStatus zet_write_access_lock(ZetWriteAccess* writeAccess, int32_t level, int32_t* pResult)
{
    // The handle is checked before the level here, so with both wrong the missing handle is
    // reported. The mapping calls below check the level first.
    return boolOut(pResult, [&] { return accessOf(writeAccess).boLock(levelOf(level)); });
}

ZetStatus zet_write_access_add_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                       const char16_t* classId, int32_t classIdLength, int32_t level,
                                       int32_t* pResult)
{
    // An invalid level is turned down before any text is decoded or the access is touched.
    return boolOut(pResult, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        return accessOf(writeAccess).boAddMapping(sSourceId, sClassId, nativeLevel);
    });
}

ZetStatus zet_write_access_set_mapping(ZetWriteAccess* writeAccess, const char16_t* sourceId, int32_t sourceIdLength,
                                       const char16_t* classId, int32_t classIdLength, int32_t level,
                                       int32_t* pResult)
{
    return boolOut(pResult, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        return accessOf(writeAccess).boSetMapping(sSourceId, sClassId, nativeLevel);
    });
}

// Has no result output, because the underlying removal returns nothing: kOk tells only that it did
// not throw.
ZetStatus zet_write_access_mapping_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                          int32_t sourceIdLength, const char16_t* classId, int32_t classIdLength,
                                          int32_t level)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        const std::string sClassId = utf8(classId, classIdLength);
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        accessOf(writeAccess).vMappingRemove(sSourceId, sClassId, nativeLevel);
    });
}

// Takes only a source id, in contrast to the removal above, which names both sides of a mapping.
ZetStatus zet_write_access_mapped_to_source_remove(ZetWriteAccess* writeAccess, const char16_t* sourceId,
                                                   int32_t sourceIdLength, int32_t level)
{
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        accessOf(writeAccess).vMappedToSourceRemove(utf8(sourceId, sourceIdLength), nativeLevel);
    });
}

ZetStatus zet_write_access_mapped_to_classified_remove(ZetWriteAccess* writeAccess, const char16_t* classId,
                                                       int32_t classIdLength, int32_t level)
{
    // The counterpart keyed by the classified id, with the level again checked first.
    return guarded([&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        accessOf(writeAccess).vMappedToClassifiedRemove(utf8(classId, classIdLength), nativeLevel);
    });
}

// Two answers have to be looked at: the status tells whether saving threw, the result whether
// boSave reported success. A return of kOk with a result of 0 is not a successful save.
ZetStatus zet_write_access_save(ZetWriteAccess* writeAccess, int32_t* pResult)
{
    return boolOut(pResult, [&] { return accessOf(writeAccess).boSave(); });
}

ZetStatus zet_admin_winning_level(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                  const char16_t* sourceId, int32_t sourceIdLength, int32_t* pLevel, int32_t* pResult)
{
    // The lambda fills the local level of levelOut; the caller's variable is written only after a
    // true answer.
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        const std::string sSourceId = utf8(sourceId, sourceIdLength);
        const std::string sId = utf8(id, idLength);
        return wrapperOf(wrapper).boWinningLevelGet(sId, sSourceId, level);
    });
}

ZetStatus zet_admin_level_file_path(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                    int32_t level, const char16_t** pUnits, int64_t* pLength)
{
    // The level is checked before the wrapper, so an invalid one is refused even with an expired
    // handle.
    return stringOut(pUnits, pLength, [&] {
        const zet::cache::Level nativeLevel = levelOf(level);
        return wrapperOf(wrapper).sLevelFilePathGet(utf8(id, idLength), nativeLevel);
    });
}

ZetStatus zet_cache_winning_level(const ZetCache* cache, const char16_t* sourceId, int32_t sourceIdLength,
                                  int32_t* pLevel, int32_t* pResult)
{
    // Asks the cache the handle points to, without going through the administrator as
    // zet_admin_winning_level does.
    return levelOut(pLevel, pResult, [&](zet::cache::Level& level) {
        return cacheOf(cache).boWinningLevelGet(utf8(sourceId, sourceIdLength), level);
    });
}

ZetStatus zet_cache_has_level(const ZetCache* cache, int32_t level, int32_t* pResult)
{
    return boolOut(pResult, [&] { return cacheOf(cache).boHasLevel(levelOf(level)); });
}

// A pure check of the text: it needs no handle and builds no administrator. The finding comes back
// as text, so kOk means only that the check ran.
ZetStatus zet_classification_id_fault(const char16_t* id, int32_t idLength, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return zet::utilities::plainFileNameFaultGet(utf8(id, idLength)); });
}

// Takes a const wrapper although it may change cached data, since only the wrapper's pointer is
// const. Cache handles are not renewed by it, and their release count stays the same.
ZetStatus zet_admin_refresh(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength, int32_t* pResult)
{
    return boolOut(pResult, [&] { return wrapperOf(wrapper).boRefresh(utf8(id, idLength)); });
}

ZetStatus zet_admin_refresh_all(const ZetAdminWrapper* wrapper, int32_t* pResult)
{
    return boolOut(pResult, [&] { return wrapperOf(wrapper).boRefreshAll(); });
}

ZetStatus zet_admin_classification_ids(const ZetAdminWrapper* wrapper, ZetIdSink sink, void* context)
{
    // The wrapper returns the set by value, so the sink works on a copy that lives until the last
    // id is delivered, with no lock held here.
    return guarded([&] { vIdsOut(wrapperOf(wrapper).allClassificationIdsGet(), sink, context); });
}

// Packs the set of levels into one integer, a bit for each level. Files at system (0) and project
// (2) give 1 | 4 = 5, and no files at all give 0.
ZetStatus zet_admin_file_levels(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                int32_t* pLevelMask)
{
    return guarded([&] {
        int32_t mask = 0;
        // The loop keeps the returned set alive; the decoded id is gone after the call, which is
        // harmless as the set is a value of its own.
        for (const zet::cache::Level level : wrapperOf(wrapper).allFileLevelsGet(utf8(id, idLength))) {
            mask |= int32_t{1} << static_cast<int32_t>(level);
        }
        *pLevelMask = mask;
    });
}

ZetStatus zet_admin_multiple_source(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                    int32_t* pResult)
{
    return boolOut(pResult, [&] { return wrapperOf(wrapper).boMultipleSourceGet(utf8(id, idLength)); });
}

ZetStatus zet_admin_multiple_classification(const ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                            int32_t* pResult)
{
    return boolOut(pResult, [&] { return wrapperOf(wrapper).boMultipleClassificationGet(utf8(id, idLength)); });
}

// Shares its whole path with zet_admin_create_classification, including the order of checks; only
// the member pointer handed to createdOut differs.
ZetStatus zet_admin_create_classification_new(ZetAdminWrapper* wrapper, const char16_t* id, int32_t idLength,
                                              const char16_t* sourceDefinitionId, int32_t sourceDefinitionIdLength,
                                              const char16_t* classDefinitionId, int32_t classDefinitionIdLength,
                                              const char16_t* sourceRoot, int32_t sourceRootLength,
                                              const char16_t* classificationRoot, int32_t classificationRootLength,
                                              int32_t multipleSource, int32_t multipleClassification, int32_t level,
                                              int32_t* pResult)
{
    return createdOut(&zet::bridge::classification::AdminWrapper::boCreateClassificationNew, wrapper, id, idLength, sourceDefinitionId,
                      sourceDefinitionIdLength, classDefinitionId, classDefinitionIdLength, sourceRoot,
                      sourceRootLength, classificationRoot, classificationRootLength, multipleSource,
                      multipleClassification, level, pResult);
}

ZetStatus zet_ui_callback_apply(ZetUiCallback* callback)
{
    // The cast adjusts no address, so the handle must hold exactly the address of the
    // ClassificationUiCallbackInterface part of a living object, not that of a derived class where
    // the two differ.
    return guarded([&] { reinterpret_cast<zet::classification::ClassificationUiCallbackInterface*>(callback)->vApply(); });
}

ZetStatus zet_ui_callback_post_stop(ZetUiCallback* callback)
{
    return guarded(
        [&] { reinterpret_cast<zet::classification::ClassificationUiCallbackInterface*>(callback)->vPostStop(); });
}

// Lets the caller ask first and spare itself the building of assert texts when asserts are off.
ZetStatus zet_assert_is_enabled(int32_t* pResult)
{
    return boolOut(pResult, [] { return zet::assert::Assert::isEnabled(); });
}

// The type number is cast as given, so the caller must pass a value of zet::assert::Type. Texts
// are converted to UTF-8 before the assert is built.
ZetStatus zet_assert_add(int32_t type, const char16_t* message, int32_t messageLength, const char16_t* function,
                         int32_t functionLength, const char16_t* fileName, int32_t fileNameLength, int32_t lineNo)
{
    return guarded([&] {
        const std::string sFileName = utf8(fileName, fileNameLength);
        const std::string sFunction = utf8(function, functionLength);
        const std::string sMessage = utf8(message, messageLength);
        zet::assert::Assert::addAssert(
            zet::assert::AssertInfo(static_cast<zet::assert::Type>(type), sMessage, sFunction, sFileName, lineNo));
    });
}

// Installs a sink for asserts and returns the handle that keeps it. The sink and its context are
// captured as plain pointers, so both must stay valid until the handle is removed.
ZetStatus zet_assert_handler_install(ZetAssertSink sink, void* context, ZetAssertHandler** pHandler)
{
    return guarded([&] {
        *pHandler = new ZetAssertHandler{zet::assert::AssertFunctionOne([sink, context](const zet::assert::AssertInfo& info) {
            // The three wide strings are locals of one notification: their pointers are good only
            // during the sink call, and the sink copies what it wants to keep.
            const WString message = zet::str::to_utfWide(info.message());
            const WString function = zet::str::to_utfWide(info.function());
            const WString fileName = zet::str::to_utfWide(info.fileName());
            sink(context, static_cast<int32_t>(info.type()), unitsOut(message), static_cast<int64_t>(message.size()),
                 unitsOut(function), static_cast<int64_t>(function.size()), unitsOut(fileName),
                 static_cast<int64_t>(fileName.size()), info.lineNo());
        })};
    });
}

// The context may be freed only after this returns, since the handler object still holds it until
// then.
void zet_assert_handler_remove(ZetAssertHandler* handler)
{
    delete handler;
}

} // extern "C"
