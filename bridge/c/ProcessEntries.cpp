// The entry points of the process as a whole: the quick queries on the process-wide
// administrator (ClassificationNative's, the same functions native callers use), and hosting (its
// release and the folders of the next one).

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Source/Core/Utilities/Cache/PlainFileName.h"
#include "Libraries/CacheAdmin/ReadersWriterLock.h"
#include "ZetVersion.h"
#include "bridge/c/Boundary.h"
#include "external/ZetDirectories/ZetDirectories.h"
#include "external/ZetString/ZetString.h"

using namespace zet::bridge::c;

namespace {

namespace native = zet::bridge::ClassificationNative;

// Takes UTF-16 code units with their count and goes by way of UTF-8, so the conversion to a path
// is the library's own and does not depend on how the platform's path type reads char16_t.
std::filesystem::path pathIn(const char16_t* units, int32_t length)
{
    return zet::str::pathFromUtf8(Utf8(units, length));
}

} // namespace

extern "C" {

// The mapping name and the source id cross as pointer and count; the visiting function is handed
// over as a value, so this entry and its reverse below differ in that function alone.
ZetStatus zet_classification_classified_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                            const char16_t* sourceId, int32_t sourceIdLength, char16_t* buffer,
                                            int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound)
{
    return visitedIdsOut(native::boClassifiedIdsVisit, mappingName, mappingNameLength, sourceId, sourceIdLength, buffer,
                         capacity, pNeeded, pCount, pFound);
}

ZetStatus zet_classification_source_ids(const char16_t* mappingName, int32_t mappingNameLength,
                                        const char16_t* classifiedId, int32_t classifiedIdLength, char16_t* buffer,
                                        int64_t capacity, int64_t* pNeeded, int32_t* pCount, int32_t* pFound)
{
    return visitedIdsOut(native::boSourceIdsVisit, mappingName, mappingNameLength, classifiedId, classifiedIdLength,
                         buffer, capacity, pNeeded, pCount, pFound);
}

ZetStatus zet_classification_classified_id(const char16_t* mappingName, int32_t mappingNameLength,
                                           const char16_t* sourceId, int32_t sourceIdLength,
                                           const char16_t** pUnits, int64_t* pLength)
{
    return idOut(native::getClassifiedId, mappingName, mappingNameLength, sourceId, sourceIdLength, pUnits, pLength);
}

ZetStatus zet_classification_source_id(const char16_t* mappingName, int32_t mappingNameLength,
                                       const char16_t* classifiedId, int32_t classifiedIdLength,
                                       const char16_t** pUnits, int64_t* pLength)
{
    return idOut(native::getSourceId, mappingName, mappingNameLength, classifiedId, classifiedIdLength, pUnits,
                 pLength);
}

// Needs no administrator: the fault of the id is the string answer itself, and the id is converted
// inside the frame.
ZetStatus zet_classification_id_fault(const char16_t* id, int32_t idLength, const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [&] { return zet::utilities::plainFileNameFaultGet(Utf8(id, idLength)); });
}

// Hands out the address of the counter, not its value. One call is enough: the caller keeps the
// pointer and reads the current count through it, without another crossing.
ZetStatus zet_classification_generation(const volatile int64_t** pGeneration)
{
    return guarded([&] {
        vPlacesCheck(pGeneration);
        // The atomic's storage is the integer itself (ReadersWriterLock.h asserts it is lock-free
        // and eight bytes), which is how a caller across the boundary reads it.
        *pGeneration = reinterpret_cast<const volatile int64_t*>(&zet::cache::g_writerTurnsEnded);
    });
}

ZetStatus zet_library_version(const char16_t** pUnits, int64_t* pLength)
{
    return stringOut(pUnits, pLength, [] { return std::string(ZET_VERSION_STRING); });
}

// Releasing is refused with ZET_STATUS_BUSY while an edit access lives. The test stands before the
// release, so a refused call leaves the administrator as it was.
ZetStatus zet_admin_release(void)
{
    return guarded([] {
        if (boAnyWriteAccessAlive()) {
            throw StatusError(ZET_STATUS_BUSY, "An edit access of the administrator is still alive; dispose it "
                                               "before releasing the administrator.");
        }
        zet::bridge::classification::AdminWrapper::vAdminRelease();
    });
}

// A negative length or count keeps the directory or list now in force, while 0 is a value of its
// own: a count of 0 sets an empty list. With lengths -1 for system and project and a count of 2,
// the two user directories are replaced and the others stay.
ZetStatus zet_directories_set(const char16_t* systemDirectory, int32_t systemDirectoryLength,
                              const char16_t* const* userDirectories, const int32_t* userDirectoryLengths,
                              int32_t userDirectoryCount, const char16_t* projectDirectory,
                              int32_t projectDirectoryLength)
{
    return guarded([&] {
        // Refers to the instance that the last step replaces, so what is kept from it must be
        // copied into the locals before then.
        const zet::DirectoriesInterface& current = zet::Directories::getInstance();
        // The arguments are converted from the last to the first: project, users, system. If both
        // project and system are bad, the project is the one reported.
        std::filesystem::path project =
            projectDirectoryLength < 0 ? current.projectDirectory() : pathIn(projectDirectory, projectDirectoryLength);
        std::vector<std::filesystem::path> users;
        if (userDirectoryCount < 0) {
            users = current.userDirectories();
        } else {
            // Null lists are accepted for a count of 0, since the loop below then reads neither of
            // them.
            if (userDirectoryCount > 0 && (userDirectories == nullptr || userDirectoryLengths == nullptr)) {
                throw StatusError(ZET_STATUS_REFUSED, "no user directories given (a null pointer) for a count of " +
                                                          std::to_string(userDirectoryCount));
            }
            users.resize(static_cast<std::size_t>(userDirectoryCount));
            // Testing before decrementing lets an unsigned index run down to 0: three users give
            // 2, 1, 0, and an empty list never enters the body.
            for (std::size_t i = users.size(); i-- > 0;) {
                users[i] = pathIn(userDirectories[i], userDirectoryLengths[i]);
            }
        }
        std::filesystem::path system =
            systemDirectoryLength < 0 ? current.systemDirectory() : pathIn(systemDirectory, systemDirectoryLength);
        // Reached once every path is converted, so a bad argument leaves the present directories
        // untouched. The new instance holds all three parts, kept or given, and its ownership
        // passes to Directories.
        zet::Directories::setInstance(
            std::make_unique<zet::FixedDirectories>(std::move(system), std::move(users), std::move(project)));
    });
}

ZetStatus zet_directories_reset(void)
{
    // The counterpart of zet_directories_set: it passes no instance where that one passes a
    // FixedDirectories.
    return guarded([] { zet::Directories::setInstance(nullptr); });
}

} // extern "C"
