#include "bridge/ClassificationNative.h"

#include <utility>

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

std::string getClassifiedId(std::string_view mappingName, std::string_view sourceId)
{
    return admin().sClassifiedIdGet(mappingName, sourceId);
}

std::string getSourceId(std::string_view mappingName, std::string_view classifiedId)
{
    return admin().sSourceIdGet(mappingName, classifiedId);
}

zet::classification::Admin& AdminHolder::adminGet()
{
    std::lock_guard lock(m_mutex);
    if (!m_pAdmin) {
        // A throwing constructor frees its memory and leaves the holder empty.
        m_pAdmin = std::make_unique<zet::classification::Admin>();
    }
    return *m_pAdmin;
}

void AdminHolder::vRelease()
{
    std::unique_ptr<zet::classification::Admin> pReleased;
    {
        std::lock_guard lock(m_mutex);
        pReleased = std::move(m_pAdmin);
    }
    // Destroyed outside the holder's mutex: a concurrent first call may already build the next one.
}

bool AdminHolder::boHasAdmin() const
{
    std::lock_guard lock(m_mutex);
    return m_pAdmin != nullptr;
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
