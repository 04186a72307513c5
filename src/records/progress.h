#pragma once

#include <cstdint>
#include <functional>

namespace velmaro {

// How a long step (a search, a scan, an export or import, a comparison, a change of many records)
// says how far it has got: `done` of `total` (records, rows or bytes, as the step says). The
// answer false asks the step to stop; it then says it was cancelled and leaves things as it found
// them. Called on the thread that runs the step, now and then, not for every record.
using ProgressCallback = std::function<bool(std::int64_t done, std::int64_t total)>;

} // namespace velmaro
