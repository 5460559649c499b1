#pragma once

// The figures the typing benchmarks print for a set of run times.

#include <algorithm>
#include <vector>

namespace chatglot::bench {

inline double median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

inline double worst(const std::vector<double>& times) {
  return times.empty() ? 0 : *std::max_element(times.begin(), times.end());
}

}  // namespace chatglot::bench
