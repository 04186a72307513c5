#pragma once

// The resident memory of the benchmark process, as /proc/self/status reports it.

#include <cstring>
#include <fstream>
#include <string>

namespace velmaro::bench {

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
inline double statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(std::string(key) + ":", 0) == 0) {
            return std::stod(line.substr(std::strlen(key) + 1));
        }
    }
    return 0;
}

// Starts a measurement: gives the resident memory now, in KiB, and sets the peak back to it.
inline double startPeak() {
    const double now = statusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    return now;
}

// The peak resident memory since startPeak() gave `start`, above it, in KiB.
inline double peakAbove(double start) {
    return statusKiB("VmHWM") - start;
}

} // namespace velmaro::bench
