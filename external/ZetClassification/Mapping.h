#pragma once
// The document of one classification at one level.

#include <string>
#include <string_view>

#include "external/ZetClassification/FlatIdMap.h"
#include "external/ZetClassification/IdTypes.h"

namespace zet::classification {

class Mapping {
public:
    std::string m_sId;
    std::string m_sSourceDefinitionId;
    std::string m_sClassDefinitionId;
    std::string m_sSourceRoot;
    std::string m_sClassificationRoot;
    std::string m_sLayoutType;
    std::string m_sClassificationFilter;
    bool m_boMultipleSource = false;
    bool m_boMultipleClassification = false;
    // Source id to its classified ids: the only map the merged view reads, which points into it.
    FlatIdMap m_sourceToClassified;
    // Carried, never derived: the system does not read it, our documents leave it empty, and a
    // file that holds entries here keeps them through a read and a write.
    IdMap m_secondMap;

    Mapping() = default;
    Mapping(const Mapping&) = default;
    Mapping(Mapping&&) noexcept = default;
    Mapping& operator=(const Mapping&) = default;
    Mapping& operator=(Mapping&&) noexcept = default;
    ~Mapping() = default;

    bool operator==(const Mapping&) const = default;

    const std::string& sLayoutType() const noexcept { return m_sLayoutType; }
    const std::string& sClassificationFilter() const noexcept { return m_sClassificationFilter; }

    // sClassId joins the set of sSourceId; the source id is inserted when absent.
    void vMappingAdd(std::string_view sSourceId, std::string_view sClassId);
    // The set of sSourceId becomes exactly {sClassId}.
    void vMappingSet(std::string_view sSourceId, std::string_view sClassId);
    // The source id stays listed with an empty set: a level that lists it so hides the sets of
    // the levels below it for that source id.
    void vSourceHide(std::string_view sSourceId);
    // The removals erase a source id whose set becomes empty, so that a lower level's set for it
    // shows again: removing a value at one level reverts to the inherited one.
    void vRemoveMapping(std::string_view sSourceId, std::string_view sClassId);
    void vRemoveFromSource(std::string_view sSourceId);
    void vRemoveFromClassified(std::string_view sClassId);
    // Makes this document equal to `other`; vSet(*this) changes nothing.
    void vSet(const Mapping& other);
};

} // namespace zet::classification
