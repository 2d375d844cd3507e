/*
 * Stores unique ids in one of three states, told apart by m_pSet: null for empty, the inline
 * marker for a single id kept in m_one, or an owned heap set. Adding a second id, or asking for
 * set(), moves the object to the heap state. Edits and copy assignment then reuse that set, even
 * when it becomes empty, and the destructor frees it. Const readers may run together, but an edit
 * needs the object to itself.
 */
#include "external/ZetClassification/EntryIds.h"

#include <algorithm>
#include <memory>

namespace zet::classification {

IdSet EntryIds::s_inlineMark;

EntryIds::EntryIds(std::initializer_list<std::string> ids)
{
    for (const std::string& id : ids) {
        emplace(id);
    }
}

EntryIds::EntryIds(const IdSet& ids)
{
    vAssign(ids);
}

EntryIds::EntryIds(const EntryIds& other)
{
    vAssign(other);
}

EntryIds::EntryIds(EntryIds&& other) noexcept
    : m_one(std::move(other.m_one)), m_pSet(other.m_pSet.exchange(nullptr, std::memory_order_relaxed))
{
}

EntryIds& EntryIds::operator=(const EntryIds& other)
{
    if (this != &other) {
        vAssign(other);
    }
    return *this;
}

EntryIds& EntryIds::operator=(EntryIds&& other) noexcept
{
    if (this == &other) {
        return *this;
    }
    IdSet* const pMine = pHeld();
    IdSet* const pTheirs = other.pHeld();
    if (pMine != nullptr && pMine != pInline()) {
        if (pTheirs != nullptr && pTheirs != pInline()) {
            // Contents are exchanged rather than pointers, so references to either set object stay
            // valid; the old ids are dropped by the clear below.
            pMine->swap(*pTheirs);
        } else {
            pMine->clear();
            if (pTheirs == pInline()) {
                pMine->emplace(std::move(other.m_one));
            }
        }
    } else {
        m_one = std::move(other.m_one);
        m_pSet.store(other.m_pSet.exchange(nullptr, std::memory_order_relaxed), std::memory_order_release);
    }
    other.clear();
    return *this;
}

EntryIds::~EntryIds()
{
    if (IdSet* const pSet = m_pSet.load(std::memory_order_relaxed); pSet != pInline()) {
        delete pSet;
    }
}

// Any range of ids in order, held as compactly as it allows, unless a set is made already.
template <class Ids>
void EntryIds::vAssign(Ids&& ids)
{
    // The new set is built completely before it replaces the contents, so a failure while copying
    // leaves the old ids in place.
    if (IdSet* const pSet = pHeld(); pSet != nullptr && pSet != pInline()) {
        *pSet = IdSet(ids.begin(), ids.end());
        return;
    }
    clear();
    for (const std::string& id : ids) {
        emplace(id);
    }
}

EntryIds::const_iterator EntryIds::begin() const noexcept
{
    IdSet* const pSet = pHeld();
    if (pSet == nullptr) {
        return {};
    }
    return pSet == pInline() ? const_iterator(m_one) : const_iterator(*pSet, pSet->begin());
}

EntryIds::const_iterator EntryIds::end() const noexcept
{
    // One default iterator ends every state, so find and loops rely on an iterator at the heap
    // set's own end comparing equal to it.
    return {};
}

EntryIds::size_type EntryIds::size() const noexcept
{
    IdSet* const pSet = pHeld();
    return pSet == nullptr ? 0 : pSet == pInline() ? 1 : pSet->size();
}

EntryIds::const_iterator EntryIds::find(std::string_view id) const noexcept
{
    IdSet* const pSet = pHeld();
    if (pSet == nullptr) {
        return {};
    }
    if (pSet == pInline()) {
        return m_one == id ? const_iterator(m_one) : const_iterator();
    }
    return const_iterator(*pSet, pSet->find(id));
}

bool EntryIds::contains(std::string_view id) const noexcept
{
    return find(id) != end();
}

// Const, yet it may change the state from empty or inline to heap. m_one is left intact because
// other readers may still be using it.
const IdSet& EntryIds::set() const
{
    IdSet* pSet = pHeld();
    if (pSet != nullptr && pSet != pInline()) {
        return *pSet;
    }
    auto pMade = std::make_unique<IdSet>();
    if (pSet == pInline()) {
        pMade->emplace(m_one);
    }
    // Readers may race to make it; the first one published is the set, the others drop theirs.
    if (m_pSet.compare_exchange_strong(pSet, pMade.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        return *pMade.release();
    }
    // The failed exchange has loaded the winner's pointer into pSet.
    return *pSet;
}

IdSet& EntryIds::owned()
{
    IdSet& ids = const_cast<IdSet&>(set());
    // Only an edit gets here, with no reader beside it: the inline id is the set's now.
    std::string().swap(m_one);
    return ids;
}

bool EntryIds::emplace(std::string_view id)
{
    IdSet* const pSet = pHeld();
    if (pSet == nullptr) {
        m_one.assign(id);
        // Stored after the text, so a reader that sees the marker also sees the id, and a failed
        // assign leaves the object empty.
        m_pSet.store(pInline(), std::memory_order_release);
        return true;
    }
    // A repeated id must not force a heap set: adding "a" twice stays inline, and adding "b" then
    // makes a set of both.
    if (pSet == pInline() && m_one == id) {
        return false;
    }
    return owned().emplace(id).second;
}

std::pair<EntryIds::const_iterator, bool> EntryIds::insert(std::string_view id)
{
    const bool boAdded = emplace(id);
    return {find(id), boAdded};
}

EntryIds::size_type EntryIds::erase(std::string_view id)
{
    IdSet* const pSet = pHeld();
    if (pSet == nullptr) {
        return 0;
    }
    if (pSet != pInline()) {
        const auto position = pSet->find(id);
        if (position == pSet->end()) {
            return 0;
        }
        // The heap state remains even if one id or none is left.
        pSet->erase(position);
        return 1;
    }
    if (m_one != id) {
        return 0;
    }
    clear();
    return 1;
}

void EntryIds::clear() noexcept
{
    IdSet* const pSet = pHeld();
    if (pSet != nullptr && pSet != pInline()) {
        pSet->clear();
        return;
    }
    m_pSet.store(nullptr, std::memory_order_release);
    // Swapping with a temporary releases the text's buffer, which m_one.clear() could keep.
    std::string().swap(m_one);
}

namespace {

template <class Ids>
bool boSameIds(const EntryIds& left, const Ids& right) noexcept
{
    // Sizes are compared first because std::equal has no end for the right side. Only contents
    // count, so an inline "a" equals a heap set holding just "a".
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin());
}

} // namespace

bool operator==(const EntryIds& left, const EntryIds& right) noexcept
{
    return boSameIds(left, right);
}

bool operator==(const EntryIds& left, const IdSet& right) noexcept
{
    return boSameIds(left, right);
}

} // namespace zet::classification
