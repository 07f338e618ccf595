#pragma once
// Timing, memory and endpoint helpers every benchmark shares.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace benchsupport {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle of the samples (0 for none): steadier than the mean against
// scheduling stalls.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Samples of our side and the raw calls taken in turn, and their ratios.
struct Ratio {
  std::vector<double> ours;
  std::vector<double> raw;
  std::vector<double> ratios;
  void Add(double a, double b) {
    ours.push_back(a);
    raw.push_back(b);
    ratios.push_back(a / b);
  }
  std::string Text() const {
    char text[160];
    std::snprintf(text, sizeof text, "median %.0f ms vs raw %.0f ms: ratio %.2f (%.2f-%.2f)", Median(ours),
                  Median(raw), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return text;
  }
};

// The value after `name` among the arguments ("--rows 1000"), the last one
// given; `fallback` without one.
inline std::string Argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
  std::string value = fallback;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (name == argv[i]) value = argv[i + 1];
  }
  return value;
}
inline std::int64_t IntArgument(int argc, char** argv, const std::string& name, std::int64_t fallback) {
  const std::string value = Argument(argc, argv, name, std::string());
  return value.empty() ? fallback : std::atoll(value.c_str());
}
// "--samples", at least one.
inline int SampleCount(int argc, char** argv, int fallback) {
  return static_cast<int>(std::max<std::int64_t>(1, IntArgument(argc, argv, "--samples", fallback)));
}

// The port of an endpoint "tcp://host:port".
inline int PortOf(const std::string& endpoint) {
  return std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str());
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
inline long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return 0;
}

// Starts a new peak: the kernel sets the high-water mark to the current size.
inline void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// How far this process's peak resident memory rose over `work`, in MiB.
template <typename Work>
double PeakGrowthMiB(Work work) {
  ResetPeak();
  const long before = StatusKiB("VmRSS");
  work();
  return static_cast<double>(StatusKiB("VmHWM") - before) / 1024.0;
}

}  // namespace benchsupport
