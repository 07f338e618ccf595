// Deleting selected rows from the browser and undoing it: the real
// application under a private Xvfb, against `vornalith-emulator --generate
// 100000` (a child process). For 1,000 and 10,000 selected rows, the Delete
// command until the program is idle again, then its Undo, against the raw
// calls those edits are made of (ExportToBuffers, DeleteSounds,
// ImportFromBuffers of the same number of rows) in the same run, interleaved.
// Target: the edit at most 1.3 times the raw calls. Beside it, the longest
// wait of a watch that asks the message thread every 10 ms to answer while
// the edit and its undo run. Target: at most 16 ms.
//
// Usage: librarian_edit_bench [--emulator PATH] [--rows N] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianApplication.h"
#include "common/src/MainWindow.h"
#include "librarian/Librarian.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "platform/dnssd/DnsSd.h"
#include "platform/dnssd/StaticDnsSd.h"
#include "support/emulator_process.h"
#include "support/message_thread_watch.h"
#include "support/private_display.h"

#include "bench_application.h"
#include "bench_timing.h"
#include "support/message_pump.h"

namespace {

using benchsupport::Clock;
using benchsupport::PortOf;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;

constexpr double kTargetRatio = 1.3;
constexpr double kTargetBlockMs = 16.0;

using benchsupport::BenchApplication;

bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 300000) {
  return testsupport::PumpUntil(condition, timeout_ms);
}

struct Figures {
  std::vector<double> edit_ms;
  std::vector<double> raw_ms;
  std::vector<double> ratio;
  std::vector<double> longest_block_ms;
  // The longest block while the raw calls change the same rows: what the
  // browser's own following of the database costs, without the edit.
  std::vector<double> raw_block_ms;
};

class Bench {
 public:
  explicit Bench(BenchApplication& app) : app_(app) {}

  v::LibrarianMainComponent& Main() {
    return *dynamic_cast<v::LibrarianMainComponent*>(app_.mainWindow->getContentComponent());
  }
  v::LibrarianDatabaseListModel& Model() { return Main().GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return Main().GetListComponent()->GetTable(); }
  Oskavel::RemoteSoundLibrary& Library() { return *Oskavel::OskavelClient::Instance()->sound_library(); }

  bool Idle() { return !app_.State().busy && app_.Context().presenter.queue().IsIdle(); }

  void Settle() {
    bool done = false;
    Model().GetView().AfterPendingChanges([&](int) { done = true; });
    if (!PumpUntil([&] { return done && Model().GetView().IsCountKnown() && Idle(); })) {
      throw std::runtime_error("the view never settled");
    }
  }

  // The row ids of `count` rows of the table from `first`.
  std::vector<std::int64_t> RowIds(int first, int count) {
    v::LibrarianDatabaseListModel::IndexSet indexes;
    indexes.AddRange(first, first + count);
    std::vector<std::int64_t> ids;
    if (!Model().GetView().View()->GetRowIDVectorOfIndexes(indexes, &ids) || ids.size() != static_cast<std::size_t>(count)) {
      throw std::runtime_error("the rows could not be found");
    }
    return ids;
  }

  // Delete of `count` selected rows from `first`, then Undo, each until
  // the program is idle; the total, and the longest message-thread block.
  void Edit(int first, int count, Figures& figures) {
    Table().deselectAllRows();
    Table().selectRangeOfRows(first, first + count - 1, true);
    Settle();
    if (Model().GetNumSelectedRows() != count) throw std::runtime_error("the rows were not selected");
    const int rows_before = Model().getNumRows();
    testsupport::MessageThreadWatch watch;
    watch.Reset();
    const auto start = Clock::now();
    Main().DoDelete();
    if (!PumpUntil([&] { return Idle(); })) throw std::runtime_error("the delete never ended");
    if (app_.undoManager.getUndoDescription() != "Delete Items") {
      std::string why = "the delete failed";
      juce::Desktop& desktop = juce::Desktop::getInstance();
      for (int i = 0; i < desktop.getNumComponents(); ++i) {
        if (auto* alert = dynamic_cast<juce::AlertWindow*>(desktop.getComponent(i))) {
          why += ": " + alert->getDescription().toStdString();
        }
      }
      throw std::runtime_error(why);
    }
    app_.undoManager.undo();
    if (!PumpUntil([&] { return Idle(); })) throw std::runtime_error("the undo never ended");
    figures.edit_ms.push_back(MillisecondsSince(start));
    figures.longest_block_ms.push_back(watch.LongestWaitMs());
    Settle();
    if (Model().getNumRows() != rows_before) throw std::runtime_error("the undo did not bring every row back");
    app_.undoManager.clearUndoHistory();
  }

  // The same number of rows exported, deleted and imported again by hand.
  void Raw(int first, int count, Figures& figures) {
    const std::vector<std::int64_t> ids = RowIds(first, count);
    Oskavel::RemoteSoundLibrary::RowIdSet set;
    for (const std::int64_t id : ids) set.AddValue(id);
    testsupport::MessageThreadWatch watch;
    watch.Reset();
    // On a thread of its own, as the edit's body runs: the message loop
    // meanwhile only follows the changes.
    std::atomic<bool> done{false};
    std::string failure;
    double raw_ms = 0;
    std::thread raw([&] {
      const auto start = Clock::now();
      std::vector<std::string> buffers;
      Oskavel::SoundLibraryBase::ImportResult result;
      if (!Library().ExportToBuffers(ids, &buffers)) {
        failure = "raw export failed";
      } else if (!Library().DeleteSounds(set)) {
        failure = "raw delete failed";
      } else if (!Library().ImportFromBuffers(buffers, Oskavel::SoundLibraryBase::ImportOptions(), &result)) {
        failure = "raw import failed";
      }
      raw_ms = MillisecondsSince(start);
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    raw.join();
    if (!failure.empty()) throw std::runtime_error(failure);
    figures.raw_ms.push_back(raw_ms);
    // The browser follows the changes while the message loop runs.
    Settle();
    figures.raw_block_ms.push_back(watch.LongestWaitMs());
  }

 private:
  BenchApplication& app_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const int samples = benchsupport::SampleCount(argc, argv, 3);
  const auto data = std::filesystem::temp_directory_path() / ("vornalith-edit-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  try {
    testsupport::PrivateDisplay display;
    std::cout << "starting the emulator with " << rows << " generated rows..." << std::endl;
    testsupport::EmulatorProcess emulator(executable, data.string(), {"--generate", std::to_string(rows)});
    const platform::StaticService library{"Ulda vornalith Library", "127.0.0.1",
                                          static_cast<std::uint16_t>(PortOf(emulator.endpoint()))};
    platform::SetStaticServices({library});
    platform::SetDnsSd(&platform::StaticDnsSd());

    const std::vector<int> counts{1000, 10000};
    std::vector<Figures> figures(counts.size());
    {
      juce::ScopedJuceInitialiser_GUI juce_initialiser;
      juce::JUCEApplicationBase::createInstance = [] {
        return static_cast<juce::JUCEApplicationBase*>(new BenchApplication());
      };
      auto* app = new BenchApplication();
      if (!app->initialiseApp()) throw std::runtime_error("the application did not start");
      app->mainWindow->setSize(1100, 800);
      if (!PumpUntil([&] { return app->State().connected; })) throw std::runtime_error("never connected");
      Bench bench(*app);
      bench.Settle();
      // Generated rows, away from the factory content (some of it protected).
      const int first = bench.Model().getNumRows() / 3;
      for (int s = 0; s < samples; ++s) {
        for (std::size_t c = 0; c < counts.size(); ++c) {
          // Alternating which goes first, so a drift of the machine falls on both.
          if (s % 2 == 0) {
            bench.Edit(first, counts[c], figures[c]);
            bench.Raw(first, counts[c], figures[c]);
          } else {
            bench.Raw(first, counts[c], figures[c]);
            bench.Edit(first, counts[c], figures[c]);
          }
          figures[c].ratio.push_back(figures[c].edit_ms.back() / figures[c].raw_ms.back());
          std::printf("sample %d, %5d rows: delete + undo %8.1f ms, raw calls %8.1f ms, ratio %.2f, longest block %.1f ms "
                      "(%.1f ms while the browser follows the raw calls)\n",
                      s + 1, counts[c], figures[c].edit_ms.back(), figures[c].raw_ms.back(), figures[c].ratio.back(),
                      figures[c].longest_block_ms.back(), figures[c].raw_block_ms.back());
          std::fflush(stdout);
        }
      }
      app->shutdown();
      delete app;
    }
    Oskavel::DeletedAtShutdown::DeleteAll();
    emulator.Kill();
    std::filesystem::remove_all(data);

    bool met = true;
    std::string summary;
    for (std::size_t c = 0; c < counts.size(); ++c) {
      const Figures& f = figures[c];
      const auto [ratio_min, ratio_max] = std::minmax_element(f.ratio.begin(), f.ratio.end());
      const double block_max = *std::max_element(f.longest_block_ms.begin(), f.longest_block_ms.end());
      std::printf("%5d rows: delete + undo median %.1f ms, raw calls median %.1f ms, ratio median %.2f (%.2f-%.2f); "
                  "longest message-thread block median %.1f ms (largest %.1f); while the browser follows the raw "
                  "calls median %.1f ms\n",
                  counts[c], Median(f.edit_ms), Median(f.raw_ms), Median(f.ratio), *ratio_min, *ratio_max,
                  Median(f.longest_block_ms), block_max, Median(f.raw_block_ms));
      met = met && Median(f.ratio) <= kTargetRatio && Median(f.longest_block_ms) <= kTargetBlockMs;
      char part[128];
      std::snprintf(part, sizeof part, "%s%d rows %.2fx/%.1f ms", summary.empty() ? "" : ", ", counts[c],
                    Median(f.ratio), Median(f.longest_block_ms));
      summary += part;
    }
    std::printf("summary: %lld rows, %d samples: delete + undo against the raw calls (median ratio / longest block) %s; "
                "targets <= %.1fx and <= %.0f ms: %s\n",
                static_cast<long long>(rows), samples, summary.c_str(), kTargetRatio, kTargetBlockMs,
                met ? "all targets met" : "TARGET MISSED");
    return 0;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(data);
    std::cerr << "librarian_edit_bench: " << e.what() << std::endl;
    return 1;
  }
}
