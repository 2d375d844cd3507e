#include "bridge/ClassificationNative.h"

#include <memory>
#include <utility>

#include "Libraries/CacheAdmin/ReadersWriterLock.h"

namespace zet::bridge::ClassificationNative {

namespace {

zet::classification::AdminInterface& admin()
{
    return adminInstance().adminGet();
}

} // namespace

bool hasClassification(std::string_view mappingName)
{
    return admin().boHasClassification(mappingName);
}

const zet::classification::IdSet* getClassifiedIds(std::string_view mappingName, std::string_view sourceId)
{
    return admin().pClassifiedIdsGet(mappingName, sourceId);
}

const zet::classification::IdSet* getSourceIds(std::string_view mappingName, std::string_view classifiedId)
{
    return admin().pSourceIdsGet(mappingName, classifiedId);
}

bool boClassifiedIdsVisit(std::string_view mappingName, std::string_view sourceId,
                          const zet::classification::IdSetVisitor& visitor)
{
    return adminInstance().adminGet().boClassifiedIdsVisit(mappingName, sourceId, visitor);
}

bool boSourceIdsVisit(std::string_view mappingName, std::string_view classifiedId,
                      const zet::classification::IdSetVisitor& visitor)
{
    return adminInstance().adminGet().boSourceIdsVisit(mappingName, classifiedId, visitor);
}

std::string getClassifiedId(std::string_view mappingName, std::string_view sourceId)
{
    return admin().sClassifiedIdGet(mappingName, sourceId);
}

std::string getSourceId(std::string_view mappingName, std::string_view classifiedId)
{
    return admin().sSourceIdGet(mappingName, classifiedId);
}

AdminHolder::~AdminHolder()
{
    delete m_pAdmin.load(std::memory_order_relaxed);
}

zet::classification::Admin& AdminHolder::adminGet()
{
    if (zet::classification::Admin* pAdmin = m_pAdmin.load(std::memory_order_acquire)) {
        return *pAdmin;
    }
    std::lock_guard lock(m_mutex);
    zet::classification::Admin* pAdmin = m_pAdmin.load(std::memory_order_relaxed);
    if (pAdmin == nullptr) {
        // A throwing constructor frees its memory and leaves the holder empty.
        pAdmin = new zet::classification::Admin();
        m_pAdmin.store(pAdmin, std::memory_order_release);
    }
    return *pAdmin;
}

void AdminHolder::vRelease()
{
    std::unique_ptr<zet::classification::Admin> pReleased;
    {
        std::lock_guard lock(m_mutex);
        pReleased.reset(m_pAdmin.exchange(nullptr, std::memory_order_acq_rel));
        if (pReleased) {
            m_releases.fetch_add(1, std::memory_order_acq_rel);
            // The next administrator reads the files again: answers kept of this one no longer hold.
            zet::cache::vWriterTurnEnd();
        }
    }
    // Destroyed outside the holder's mutex: a concurrent first call may already build the next one.
}

bool AdminHolder::boHasAdmin() const
{
    return m_pAdmin.load(std::memory_order_acquire) != nullptr;
}

AdminHolder& adminInstance()
{
    // Constant-initialised: no code runs for it at load time; its destructor, registered at the
    // first call, destroys the administrator when the library is unloaded.
    static AdminHolder holder;
    return holder;
}

void vAdminRelease()
{
    adminInstance().vRelease();
}

} // namespace zet::bridge::ClassificationNative
