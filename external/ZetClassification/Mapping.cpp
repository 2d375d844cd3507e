#include "external/ZetClassification/Mapping.h"

namespace zet::classification {

void Mapping::vMappingAdd(std::string_view sSourceId, std::string_view sClassId)
{
    auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        source = m_sourceToClassified.emplace(std::string(sSourceId), IdSet{}).first;
    }
    if (source->second.find(sClassId) == source->second.end()) {
        source->second.emplace(sClassId);
    }
}

void Mapping::vMappingSet(std::string_view sSourceId, std::string_view sClassId)
{
    auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        source = m_sourceToClassified.emplace(std::string(sSourceId), IdSet{}).first;
    }
    IdSet single;
    single.emplace(sClassId);
    source->second = std::move(single);
}

void Mapping::vSourceHide(std::string_view sSourceId)
{
    const auto source = m_sourceToClassified.find(sSourceId);
    if (source == m_sourceToClassified.end()) {
        m_sourceToClassified.emplace(std::string(sSourceId), IdSet{});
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
    const auto classified = source->second.find(sClassId);
    if (classified == source->second.end()) {
        return;
    }
    source->second.erase(classified);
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
        const auto classified = source->second.find(sClassId);
        if (classified != source->second.end()) {
            source->second.erase(classified);
            if (source->second.empty()) {
                source = m_sourceToClassified.erase(source);
                continue;
            }
        }
        ++source;
    }
}

void Mapping::vSet(const Mapping& other)
{
    if (this != &other) {
        *this = other;
    }
}

} // namespace zet::classification
