// The client's database view and its read-ahead cache against a large
// library: runs `vornalith-emulator --generate 100000` as a child process,
// connects a client and measures, as the librarian's table would see them:
//   - creating a view sorted by name and getting its first 40 rows through
//     the cache (pages of 20, 10 buffers), from nothing (target <= 100 ms);
//   - GetRecord of a row that is cached (target <= 1 us);
//   - reading the whole view row by row through the cache, against a raw
//     loop of ReadRecords over the same pages in the same run (target: the
//     cache within 1.5 times the raw loop).
// The last line sums it up against the targets.
//
// Usage: sound_library_bench [--emulator PATH] [--rows N] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "Oskavel/Client/Client.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/SoundDatabaseViewCache.h"
#include "support/emulator_process.h"

#include "bench_client.h"
#include "bench_timing.h"

namespace {

namespace sdb = UldaProtocolMessage::SoundDatabase;
using benchsupport::Clock;
using benchsupport::PortOf;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
using Oskavel::RemoteSoundDatabaseView;
using View = Oskavel::SoundDatabaseViewBase;

using benchsupport::BenchClient;

sdb::SortCondition ByName() {
  sdb::SortCondition sort;
  auto* key = sort.add_sort_key_order();
  key->set_key(sdb::SortCondition::KEY_NAME);
  key->set_order(sdb::SortCondition::ORDER_ASCENDING);
  return sort;
}

// The browser's view: every row, sorted by name, whole records.
std::unique_ptr<RemoteSoundDatabaseView> MakeView(Oskavel::Client* client) {
  return std::make_unique<RemoteSoundDatabaseView>(client, nullptr, View::ReadColumns{}, ByName(),
                                                   sdb::SearchCondition());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const int samples = benchsupport::SampleCount(argc, argv, 7);

  const auto data =
      std::filesystem::temp_directory_path() / ("vornalith-library-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  try {
    std::cout << "starting the emulator with " << rows << " generated rows..." << std::endl;
    testsupport::EmulatorProcess emulator(executable, data.string(), {"--generate", std::to_string(rows)});
    BenchClient client;
    if (client.Connect("Library Bench", "127.0.0.1", PortOf(emulator.endpoint()), "") != Oskavel::Client::kConnected) {
      throw std::runtime_error("cannot connect to " + emulator.endpoint());
    }
    client.set_short_deadline(30000);

    // 1. A sorted view and its first 40 rows through the cache, from nothing.
    std::vector<double> first_rows;
    int view_rows = 0;
    for (int s = 0; s < samples; ++s) {
      const auto start = Clock::now();
      auto view = MakeView(&client);
      auto* cache = view->EnableCache(20, 10);
      for (int row = 0; row < 40; ++row) {
        if (!cache->GetRecord(row)) throw std::runtime_error("row " + std::to_string(row) + " missing");
      }
      first_rows.push_back(MillisecondsSince(start));
      view_rows = cache->GetNumRecords();
    }
    const double first_ms = Median(first_rows);
    std::printf("view sorted by name (%d rows) + first 40 rows through the cache: median %.1f ms (min %.1f)\n",
                view_rows, first_ms, *std::min_element(first_rows.begin(), first_rows.end()));

    // 2. A cached row, as the table asks for it while painting.
    auto view = MakeView(&client);
    auto* cache = view->EnableCache(20, 10);
    if (!cache->GetRecord(0)) throw std::runtime_error("row 0 missing");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the read-ahead is done
    constexpr int kLookups = 1000000;
    std::vector<double> per_lookup;
    std::size_t checksum = 0;
    for (int s = 0; s < samples; ++s) {
      const auto start = Clock::now();
      for (int i = 0; i < kLookups; ++i) {
        auto record = cache->GetRecord(i % 20);
        checksum += record ? record->info().name().size() : 0;
      }
      per_lookup.push_back(MillisecondsSince(start) * 1e6 / kLookups);
    }
    const double lookup_ns = Median(per_lookup);
    View::Record reused;
    const auto reuse_start = Clock::now();
    for (int i = 0; i < kLookups; ++i) checksum += cache->GetRecord(i % 20, &reused) ? reused.id() : 0;
    const double reuse_ns = MillisecondsSince(reuse_start) * 1e6 / kLookups;
    std::printf("GetRecord of a cached row: median %.0f ns (a copy into a kept record: %.0f ns)\n", lookup_ns, reuse_ns);

    // 3. The whole view: page by page through the cache, and the raw loop.
    std::vector<double> raw_runs;
    std::vector<double> cache_runs;
    const int passes = std::max(1, samples / 2);
    for (int s = 0; s < passes; ++s) {
      View::RecordList page;
      auto start = Clock::now();
      for (int offset = 0; offset < view_rows; offset += 20) {
        if (!view->ReadRecords(&page, 20, offset)) throw std::runtime_error("ReadRecords failed");
        checksum += static_cast<std::size_t>(page.size());
      }
      raw_runs.push_back(MillisecondsSince(start));

      auto whole = MakeView(&client);
      auto* whole_cache = whole->EnableCache(20, 10);
      start = Clock::now();
      for (int row = 0; row < view_rows; ++row) {
        auto record = whole_cache->GetRecord(row);
        if (!record) throw std::runtime_error("row " + std::to_string(row) + " missing");
        checksum += static_cast<std::size_t>(record->id());
      }
      cache_runs.push_back(MillisecondsSince(start));
    }
    const double raw_ms = Median(raw_runs);
    const double cached_ms = Median(cache_runs);
    const double ratio = cached_ms / raw_ms;
    std::printf("whole view (%d rows): raw ReadRecords loop %.0f ms, through the cache %.0f ms (%.2fx)\n", view_rows,
                raw_ms, cached_ms, ratio);
    if (checksum == 0) std::printf("(no data)\n");

    view.reset();
    client.Disconnect();
    emulator.Kill();
    std::filesystem::remove_all(data);

    const bool met = first_ms <= 100 && lookup_ns <= 1000 && ratio <= 1.5;
    std::printf(
        "summary: %lld rows: view + 40 rows %.1f ms (target <= 100), cached GetRecord %.0f ns (target <= 1000), "
        "whole view through the cache %.2fx the raw loop (target <= 1.5): %s\n",
        static_cast<long long>(rows), first_ms, lookup_ns, ratio, met ? "all targets met" : "TARGET MISSED");
    return 0;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(data);
    std::cerr << "sound_library_bench: " << e.what() << std::endl;
    return 1;
  }
}
