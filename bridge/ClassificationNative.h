#pragma once
// The quick queries: the most common questions about a classification, answered by the one
// administrator of the process without the caller holding any object.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "Libraries/Classification/ZetClassificationAdmin.h"
#include "external/ZetClassification/Mapping.h"

namespace zet::bridge::ClassificationNative {

// Each passes its views unchanged to the process-wide administrator and returns its answer. The
// sets point into the administrator's cache and are to be copied at once.
bool hasClassification(std::string_view mappingName);
const zet::classification::IdSet* getClassifiedIds(std::string_view mappingName, std::string_view sourceId);
const zet::classification::IdSet* getSourceIds(std::string_view mappingName, std::string_view classifiedId);
// The same sets, handed to `visitor` under the administrator's lock, for callers that copy them
// while other threads may refresh or edit (the C ABI's quick queries); false, and no call, when
// there is no set.
bool boClassifiedIdsVisit(std::string_view mappingName, std::string_view sourceId,
                          const zet::classification::IdSetVisitor& visitor);
bool boSourceIdsVisit(std::string_view mappingName, std::string_view classifiedId,
                      const zet::classification::IdSetVisitor& visitor);
std::string getClassifiedId(std::string_view mappingName, std::string_view sourceId);
std::string getSourceId(std::string_view mappingName, std::string_view classifiedId);

// Owns the process-wide administrator. Creation and release run under the holder's own mutex, so
// concurrent first calls build exactly one administrator; a construction that throws leaves the
// holder empty and the next call tries again. Once built, the administrator is reached without
// that mutex (every query of the process passes here); it serialises its own operations.
class AdminHolder {
public:
    AdminHolder() noexcept = default;
    AdminHolder(const AdminHolder&) = delete;
    AdminHolder& operator=(const AdminHolder&) = delete;
    // At library unload: destroys the administrator, if any.
    ~AdminHolder();

    // The administrator, built with its default constructor when the holder is empty.
    zet::classification::Admin& adminGet();
    // Empties the holder and destroys the administrator it held. Nothing may use that
    // administrator afterwards, nor concurrently: sets, caches, wrappers and edit accesses from
    // it dangle.
    void vRelease();
    bool boHasAdmin() const;
    // How many administrators were released so far. Whoever keeps a reference to the
    // administrator notes this first (before adminGet) and knows the reference dangles once the
    // number changed.
    std::uint64_t releases() const noexcept { return m_releases.load(std::memory_order_acquire); }

private:
    mutable std::mutex m_mutex;
    std::atomic<zet::classification::Admin*> m_pAdmin{nullptr};
    std::atomic<std::uint64_t> m_releases{0};
};

// The holder; empty until the first call asks it for the administrator.
AdminHolder& adminInstance();
// Destroys the process-wide administrator; the next call of an entry point builds a new one.
void vAdminRelease();

} // namespace zet::bridge::ClassificationNative
