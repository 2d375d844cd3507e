#pragma once

namespace zet::cache {

// The numeric order is the order of precedence; it keys every per-level map.
enum Level : int {
    iSys = 0,
    iUser = 1,
    iProject = 2,
};

} // namespace zet::cache
