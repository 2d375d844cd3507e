/*
 * Edits one level's map, in which a source id is absent, listed with ids, or listed with none,
 * which hides lower levels. Adding and setting list an absent source id first. Removing an id
 * erases the entry only if that very removal emptied it, so a hidden source id stays hidden.
 */
#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

void Mapping::vMappingAdd(std::string_view sSourceId, std::string_view sClassId)
{
    auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        source = m_sourceToClassified.emplace(sSourceId, EntryIds{}).first;
    }
    // On a hidden source id this ends the hiding; an id already there changes nothing.
    source->second.emplace(sClassId);
}

void Mapping::vMappingSet(std::string_view sSourceId, std::string_view sClassId)
{
    auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        source = m_sourceToClassified.emplace(sSourceId, EntryIds{}).first;
    }
    // Assigned within the entry, so a set already handed out shows the new id.
    source->second = EntryIds{std::string(sClassId)};
}

void Mapping::vSourceHide(std::string_view sSourceId)
{
    const auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        m_sourceToClassified.emplace(sSourceId, EntryIds{});
    } else {
        source->second.clear();
    }
}

void Mapping::vRemoveMapping(std::string_view sSourceId, std::string_view sClassId)
{
    const auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        return;
    }
    // Returning here keeps an entry that was empty before.
    if (source->second.erase(sClassId) == 0) {
        return;
    }
    if (source->second.empty()) {
        m_sourceToClassified.erase(source);
    }
}

void Mapping::vRemoveFromSource(std::string_view sSourceId)
{
    const auto source = m_sourceToClassified.find(sSourceId);
    if (source != m_sourceToClassified.end()) {
        m_sourceToClassified.erase(source);
    }
}

void Mapping::vRemoveFromClassified(std::string_view sClassId)
{
    for (auto source = m_sourceToClassified.begin(); source != m_sourceToClassified.end();) {
        // Removing C1 from S1 {C1}, S2 {C1, C2} and S3 {} leaves S2 {C2} and S3 {}.
        if (source->second.erase(sClassId) != 0 && source->second.empty()) {
            source = m_sourceToClassified.erase(source);
            continue;
        }
        ++source;
    }
}

void Mapping::vSet(const Mapping& other)
{
    // The copy replaces the map's entries, so earlier pointers into them do not survive.
    if (this != &other) {
        *this = other;
    }
}

} // namespace zet::classification
