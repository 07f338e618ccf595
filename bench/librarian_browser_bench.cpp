// The browser's list model against a large library: runs
// `vornalith-emulator --generate 100000` as a child process, connects a
// client and drives LibrarianDatabaseListModel (with its view and its cache
// of 20-record pages, without a table and without painting) as the sound
// table does while the user scrolls from the top to the bottom a screen at
// a time, asking for the cell of every visible column of every visible row
// and letting the message loop run until the screen's rows are there:
//   - the time from the view being asked for (as the browser makes it:
//     sorted by name, filtered to "All Data") to the cells of the first
//     screen (target <= 100 ms);
//   - the longest single cell call on the calling thread, which stands for
//     the message thread (target <= 16 ms; a cell never waits for the
//     instrument);
//   - beside it, in the same run, the raw ReadRecords of the same rows one
//     screen per request.
// The last line sums it up against the targets.
//
// Usage: librarian_browser_bench [--emulator PATH] [--rows N] [--samples N]
#include <unistd.h>

#include <algorithm>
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

#include <juce_events/juce_events.h>

#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "librarian/LibrarianSession.h"
#include "support/emulator_process.h"
#include "support/standalone_context.h"

#include "bench_timing.h"
#include "support/message_pump.h"

namespace {

using benchsupport::Clock;
using benchsupport::PortOf;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;

// Runs the message loop until the condition holds (false after the time).
bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 30000) {
  return testsupport::PumpUntil(condition, timeout_ms);
}

// The columns a default table shows, left to right.
const int kVisibleColumns[] = {v::Columns::kRowNumber, v::Columns::kWriteProtected, v::Columns::kType,
                               v::Columns::kName,      v::Columns::kCollection,     v::Columns::kCategory,
                               v::Columns::kAuthor,    v::Columns::kNote};
// A 600-pixel table of 15-pixel rows.
constexpr int kScreenRows = 40;

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const int samples = benchsupport::SampleCount(argc, argv, 5);
  // The model's updates go through a message queue; nothing is shown.
  juce::MessageManager::getInstance();

  const auto data =
      std::filesystem::temp_directory_path() / ("vornalith-browser-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  try {
    std::cout << "starting the emulator with " << rows << " generated rows..." << std::endl;
    testsupport::EmulatorProcess emulator(executable, data.string(), {"--generate", std::to_string(rows)});
    auto* client = new Oskavel::Vornal8::VornalithClient();  // the process-wide client
    if (client->Connect("Browser Bench", "127.0.0.1", PortOf(emulator.endpoint()), "") != Oskavel::Client::kConnected) {
      throw std::runtime_error("cannot connect to " + emulator.endpoint());
    }
    client->set_short_deadline(30000);
    testsupport::StandaloneContext standalone(data.string());
    auto session = std::make_unique<v::LibrarianSession>(standalone.context, *client);
    std::size_t checksum = 0;
    // Every cell of the rows, once; false when a row's record is not here
    // yet (it is then fetched: a cell never waits).
    auto cells_of_screen = [&](v::LibrarianDatabaseListModel& model, int first, int count, double* longest) {
      bool all_here = true;
      for (int row = first; row < first + count; ++row) {
        for (const int column : kVisibleColumns) {
          const auto start = Clock::now();
          const juce::var value = model.GetCellText(row, column);
          const double took = MillisecondsSince(start);
          if (longest != nullptr) *longest = std::max(*longest, took);
          if (column != v::Columns::kRowNumber && column != v::Columns::kWriteProtected && value.isVoid()) {
            all_here = false;
          }
          checksum += static_cast<std::size_t>(value.toString().length());
        }
      }
      return all_here;
    };
    auto make_model = [&] {
      auto model = std::make_unique<v::LibrarianDatabaseListModel>(nullptr, nullptr, *session, nullptr);
      model->sortOrderChanged(v::Columns::kName, true);
      model->SetTypeFilter(v::TypeFilterForButton(0));
      return model;
    };
    auto counted = [](v::LibrarianDatabaseListModel& model) {
      return PumpUntil([&] { return model.GetView().IsCountKnown() && model.getNumRows() > 0; });
    };

    // 1. The model as the browser makes it (its view on the instrument,
    // the sort by name, the type filter of "All Data"), then the rows of the
    // first screen: the row count and every visible cell, the message loop
    // running until they are there.
    std::vector<double> first_screen;
    double first_longest = 0;
    int view_rows = 0;
    for (int s = 0; s < samples; ++s) {
      const auto start = Clock::now();
      auto model = make_model();
      if (!counted(*model)) throw std::runtime_error("the view was never counted");
      view_rows = model->getNumRows();
      const int screen = std::min(kScreenRows, view_rows);
      if (!PumpUntil([&] { return cells_of_screen(*model, 0, screen, &first_longest); })) {
        throw std::runtime_error("the first screen never arrived");
      }
      first_screen.push_back(MillisecondsSince(start));
    }
    const double first_ms = Median(first_screen);
    std::printf("view asked for, sorted and filtered, to the first screen (%d rows of cells, %d rows in all): "
                "median %.1f ms (max %.1f), longest cell call %.2f ms\n",
                kScreenRows, view_rows, first_ms, *std::max_element(first_screen.begin(), first_screen.end()),
                first_longest);

    // 2. Scrolling to the bottom a screen at a time: the longest single call.
    double longest = 0;
    std::vector<double> scroll_runs;
    const int passes = std::max(1, samples / 2);
    for (int s = 0; s < passes; ++s) {
      auto model = make_model();
      if (!counted(*model)) throw std::runtime_error("the view was never counted");
      const int total = model->getNumRows();
      const auto start = Clock::now();
      for (int first = 0; first < total; first += kScreenRows) {
        const int count = std::min(kScreenRows, total - first);
        if (!PumpUntil([&] { return cells_of_screen(*model, first, count, &longest); })) {
          throw std::runtime_error("a screen never arrived");
        }
      }
      scroll_runs.push_back(MillisecondsSince(start));
    }
    const double scroll_ms = Median(scroll_runs);

    // 3. The same rows read raw, one screen per ReadRecords.
    Oskavel::RemoteSoundDatabaseView raw(client, nullptr, {}, v::MakeSortCondition(v::Columns::kName, true),
                                         v::WithTypeFilter({}, v::TypeFilterForButton(0)));
    std::vector<double> raw_runs;
    double raw_longest = 0;
    for (int s = 0; s < passes; ++s) {
      Oskavel::SoundDatabaseViewBase::RecordList page;
      const auto start = Clock::now();
      for (int first = 0; first < view_rows; first += kScreenRows) {
        const auto call = Clock::now();
        if (!raw.ReadRecords(&page, kScreenRows, first)) throw std::runtime_error("ReadRecords failed");
        raw_longest = std::max(raw_longest, MillisecondsSince(call));
        checksum += static_cast<std::size_t>(page.size());
      }
      raw_runs.push_back(MillisecondsSince(start));
    }
    const double raw_ms = Median(raw_runs);
    std::printf("scrolling %d rows a screen at a time: %.0f ms, longest single cell call %.2f ms\n", view_rows,
                scroll_ms, longest);
    std::printf("raw ReadRecords of the same rows, a screen per request: %.0f ms, longest request %.2f ms\n", raw_ms,
                raw_longest);
    if (checksum == 0) std::printf("(no data)\n");

    session.reset();
    standalone.reaper.WaitIdle(10000);
    client->Disconnect();
    emulator.Kill();
    std::filesystem::remove_all(data);

    const bool met = first_ms <= 100 && std::max(longest, first_longest) <= 16;
    std::printf(
        "summary: %lld rows: first screen %.1f ms from asking for the view (target <= 100), longest cell call "
        "%.2f ms (target <= 16), scroll through the model %.0f ms vs raw ReadRecords %.0f ms: %s\n",
        static_cast<long long>(rows), first_ms, std::max(longest, first_longest), scroll_ms, raw_ms,
        met ? "all targets met" : "TARGET MISSED");
    Oskavel::DeletedAtShutdown::DeleteAll();
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(data);
    std::cerr << "librarian_browser_bench: " << e.what() << std::endl;
    return 1;
  }
}
