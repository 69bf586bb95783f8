// Order statistics of samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Vantu::Bench {

// The `q` quantile (0 to 1) of `samples` by the nearest-rank method;
// reorders `samples`. 0 for no samples.
template <typename T>
double Percentile(std::vector<T>& samples, double q) {
  if (samples.empty()) return 0;
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(samples.size())));
  rank = std::clamp<size_t>(rank, 1, samples.size()) - 1;
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(rank),
                   samples.end());
  return static_cast<double>(samples[rank]);
}

}  // namespace Vantu::Bench
