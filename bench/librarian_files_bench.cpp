// Export and import of librarian files against large libraries: runs
// `vornalith-emulator --generate 100000` (the source) and a fresh emulator
// (the target) as child processes, connects a client to each and measures,
// in interleaved runs:
//   - the export of 10,000 sounds of the source into one bundle
//     (ExportItemsToFile: the rows' types, the chunked exports, the file
//     written beside its place and renamed) beside the raw ExportToBuffers
//     calls of the same chunks (target: at most 1.3 times);
//   - the import of that bundle into the target: the dry run (the file read
//     a record at a time, the plan kept on disk, the chunked dry runs) beside
//     the raw dry-run ImportFromBuffers calls of the same chunks, and the
//     perform (ImportAction) beside the raw ImportFromBuffers calls of the
//     same chunks (target: at most 1.3 times each); each import is taken
//     back before the next run;
//   - the growth of this process's peak resident memory over each of them
//     (target: under 64 MiB, the file being streamed).
// The last line sums it up as medians and ranges of the ratios.
//
// Usage: librarian_files_bench [--emulator PATH] [--rows N] [--items N] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Oskavel/Storage/LibrarianContainer.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithProduct.h"
#include "bench_client.h"
#include "bench_timing.h"
#include "common/src/JobQueue.h"
#include "librarian/ExportItems.h"
#include "librarian/ImportAction.h"
#include "librarian/ImportScan.h"
#include "support/emulator_process.h"
#include "support/standalone_context.h"

namespace {

using benchsupport::Clock;
using benchsupport::Ratio;
using benchsupport::PortOf;
using benchsupport::ResetPeak;
using benchsupport::StatusKiB;
using benchsupport::PeakGrowthMiB;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;
namespace sdb = UldaProtocolMessage::SoundDatabase;

std::unique_ptr<benchsupport::BenchClient> Connect(const testsupport::EmulatorProcess& emulator, const char* name) {
  auto client = std::make_unique<benchsupport::BenchClient>();
  if (client->Connect(name, "127.0.0.1", PortOf(emulator.endpoint()), "") != Oskavel::Client::kConnected) {
    throw std::runtime_error("cannot connect to " + emulator.endpoint());
  }
  client->set_short_deadline(30000);
  client->set_long_deadline(120000);
  return client;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const auto items = static_cast<std::size_t>(benchsupport::IntArgument(argc, argv, "--items", 10000));
  const int samples = benchsupport::SampleCount(argc, argv, 9);
  juce::MessageManager::getInstance();
  const auto base = std::filesystem::temp_directory_path() / ("vornalith-files-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  int status = 0;
  try {
    std::cout << "starting the emulators (" << rows << " generated rows, and a fresh one)..." << std::endl;
    testsupport::EmulatorProcess source_process(executable, (base / "source").string(),
                                                {"--generate", std::to_string(rows)});
    testsupport::EmulatorProcess target_process(executable, (base / "target").string());
    auto source = Connect(source_process, "Files Bench Source");
    auto target = Connect(target_process, "Files Bench Target");
    auto source_library = source->sound_library();
    auto target_library = target->sound_library();

    // The sounds: every row but the set lists, the first `items` of them.
    Oskavel::SoundLibraryBase::RowIdSet sounds;
    std::vector<sdb::DataType> types;
    for (int t = 0; t <= 17; ++t) {
      if (t != sdb::DATA_TYPE_SOUND_LIST) types.push_back(static_cast<sdb::DataType>(t));
    }
    if (!source_library->GetIdsMatchingDataTypes(types, &sounds)) throw std::runtime_error("no ids");
    std::vector<std::int64_t> ids;
    sounds.ForEachRange([&](std::int64_t b, std::int64_t e) {
      for (auto id = b; id < e && ids.size() < items; ++id) ids.push_back(id);
    });
    if (ids.size() < items) throw std::runtime_error("fewer sounds than asked for");
    const std::size_t chunk = v::ExportChunkSize(ids.size());

    v::ExportEnvironment environment;
    environment.library = source_library;
    environment.connected = [&] { return source->IsConnected(); };
    environment.info.product_version = v::ReadProductVersion(*source);
    environment.info.creation_unix_time = v::UnixTimeNow();
    const std::string bundle = (base / "bench.vnbundle").string();

    // 1. Export, interleaved with the raw calls of the same chunks.
    Ratio exporting;
    double export_growth = 0;
    auto raw_export = [&] {
      const auto start = Clock::now();
      std::vector<std::string> buffers;
      std::size_t bytes = 0;
      for (std::size_t at = 0; at < ids.size(); at += chunk) {
        const std::vector<std::int64_t> part(ids.begin() + static_cast<long>(at),
                                             ids.begin() + static_cast<long>(std::min(ids.size(), at + chunk)));
        if (!source_library->ExportToBuffers(part, &buffers)) throw std::runtime_error("raw export");
        for (const auto& b : buffers) bytes += b.size();
      }
      if (bytes == 0) std::printf("(no data)\n");
      return MillisecondsSince(start);
    };
    auto our_export = [&] {
      v::ExportMessage failure;
      const auto start = Clock::now();
      int written = 0;
      export_growth = std::max(export_growth, PeakGrowthMiB([&] {
        written = v::ExportItemsToFile(environment, ids, bundle, "Bundle", &failure);
      }));
      const double took = MillisecondsSince(start);
      if (written != static_cast<int>(ids.size())) throw std::runtime_error("export: " + failure.message.toStdString());
      return took;
    };
    for (int s = 0; s < samples; ++s) {
      // Which goes first alternates, so neither has the warmer caches.
      if (s % 2 == 0) {
        const double ours = our_export();
        exporting.Add(ours, raw_export());
      } else {
        const double raw = raw_export();
        exporting.Add(our_export(), raw);
      }
    }
    std::printf("export of %zu sounds to a bundle of %.1f MiB: %s; peak growth %.1f MiB\n", ids.size(),
                static_cast<double>(std::filesystem::file_size(bundle)) / (1 << 20), exporting.Text().c_str(),
                export_growth);

    // The bundle's records in the chunks the import sends, for the raw calls.
    std::vector<std::vector<std::string>> chunks;
    {
      Oskavel::ContainerReader reader;
      if (!reader.Open(bundle, {"Bundle"}, 1, Oskavel::Vornal8::kProductName)) throw std::runtime_error("reread");
      std::string record;
      while (reader.ReadRecord(&record)) {
        if (chunks.empty() || chunks.back().size() >= chunk) chunks.emplace_back();
        chunks.back().push_back(std::move(record));
      }
    }

    // 2. Import into the fresh library: dry run and perform, each beside
    // the raw calls; every import is taken back before the next.
    testsupport::StandaloneContext standalone((base / "settings").string());
    Ratio dry_running;
    Ratio performing;
    double import_growth = 0;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    v::JobContext job(cancelled);
    auto our_dry_run = [&](std::shared_ptr<v::ImportPlan>* plan) {
      const auto start = Clock::now();
      import_growth = std::max(import_growth, PeakGrowthMiB([&] {
        v::ImportScan scan({bundle}, target_library);
        if (scan.Run(job) != v::ImportScan::Step::kDone || !scan.changes()) {
          throw std::runtime_error("dry run: " + scan.failure().message.toStdString());
        }
        *plan = scan.plan();
      }));
      return MillisecondsSince(start);
    };
    auto raw_dry_run = [&] {
      const auto start = Clock::now();
      for (const auto& part : chunks) {
        Oskavel::SoundLibraryBase::ImportOptions options;
        options.dryRun = true;
        Oskavel::SoundLibraryBase::ImportResult result;
        if (!target_library->ImportFromBuffers(part, options, &result)) throw std::runtime_error("raw dry run");
      }
      return MillisecondsSince(start);
    };
    // Each perform is taken back before the next one (not timed).
    auto our_perform = [&](const std::shared_ptr<v::ImportPlan>& plan) {
      auto action = std::make_shared<v::ImportAction>(
          "Import File",
          v::UndoRedoThreadAction::Environment{standalone.presenter, nullptr, standalone.undo}, target_library, plan,
          nullptr);
      const auto start = Clock::now();
      bool performed = false;
      import_growth = std::max(import_growth, PeakGrowthMiB([&] { performed = action->PerformOnThread(); }));
      const double took = MillisecondsSince(start);
      if (!performed) throw std::runtime_error("perform failed");
      if (!action->UndoOnThread()) throw std::runtime_error("undo failed");
      return took;
    };
    auto raw_perform = [&] {
      std::vector<Poco::UUID> imported;
      const auto start = Clock::now();
      for (const auto& part : chunks) {
        Oskavel::SoundLibraryBase::ImportResult result;
        if (!target_library->ImportFromBuffers(part, {}, &result)) throw std::runtime_error("raw import");
        for (const auto& record : result.importedRecords) {
          // What the fresh library had already (its factory content) stays.
          if (!record.alreadyExisted && !record.isUpdated) imported.push_back(record.uuid);
        }
      }
      const double took = MillisecondsSince(start);
      std::vector<std::int64_t> row_ids;
      Oskavel::SoundLibraryBase::RowIdSet remove;
      if (!target_library->GetRowIdsForUuids(imported, &row_ids)) throw std::runtime_error("lookup");
      for (auto id : row_ids) remove.AddValue(id);
      if (!target_library->DeleteSounds(remove)) throw std::runtime_error("delete");
      return took;
    };
    for (int s = 0; s < samples; ++s) {
      std::shared_ptr<v::ImportPlan> plan;
      if (s % 2 == 0) {
        const double ours = our_dry_run(&plan);
        dry_running.Add(ours, raw_dry_run());
        const double ours_perform = our_perform(plan);
        performing.Add(ours_perform, raw_perform());
      } else {
        const double raw = raw_dry_run();
        dry_running.Add(our_dry_run(&plan), raw);
        const double raw_performed = raw_perform();
        performing.Add(our_perform(plan), raw_performed);
      }
    }
    std::printf("dry run of the bundle: %s\n", dry_running.Text().c_str());
    std::printf("import of the bundle: %s\n", performing.Text().c_str());
    std::printf("peak growth: export %.1f MiB, import %.1f MiB\n", export_growth, import_growth);

    const bool met = Median(exporting.ratios) <= 1.3 && Median(dry_running.ratios) <= 1.3 &&
                     Median(performing.ratios) <= 1.3 && export_growth < 64 && import_growth < 64;
    std::printf("SUMMARY export x%.2f, dry run x%.2f, import x%.2f of the raw calls (target <= 1.3); "
                "peak growth %.1f / %.1f MiB (target < 64): %s\n",
                Median(exporting.ratios), Median(dry_running.ratios), Median(performing.ratios), export_growth,
                import_growth, met ? "met" : "NOT met");
    std::fflush(stdout);
    // The libraries go before the clients they listen to.
    environment.library.reset();
    source_library.reset();
    target_library.reset();
    target.reset();
    source.reset();
    standalone.reaper.WaitIdle(10000);
  } catch (const std::exception& e) {
    std::cerr << "librarian_files_bench: " << e.what() << std::endl;
    status = 1;
  }
  std::filesystem::remove_all(base);
  Oskavel::DeletedAtShutdown::DeleteAll();
  return status;
}
