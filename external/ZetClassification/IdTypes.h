#pragma once
// The id collections of a classification's documents.

#include <map>
#include <set>
#include <string>

namespace zet::classification {

// Ids are UTF-8 byte strings, ordered byte by byte; lookups take a string_view.
using IdSet = std::set<std::string, std::less<>>;
using IdMap = std::map<std::string, IdSet, std::less<>>;

} // namespace zet::classification
