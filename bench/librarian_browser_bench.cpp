// The browser's list model against a large library: runs
// `vornalith-emulator --generate 100000` as a child process, connects a
// client and drives LibrarianDatabaseListModel (with its view and its cache
// of 20-record pages, without a table and without painting) as the sound
// table does while the user scrolls from the top to the bottom a screen at
// a time, asking for the cell of every visible column of every visible row:
//   - the time from the view being made (as the browser makes it: sorted
//     by name, filtered to "All Data") to the cells of the first screen
//     (target <= 100 ms), beside the time that making it took;
//   - the longest single cell call on the calling thread, which stands for
//     the message thread (target <= 16 ms);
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
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "Oskavel/Client/Client.h"
#include "librarian/BrowserLogic.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "support/emulator_process.h"

#include "bench_client.h"
#include "bench_timing.h"

namespace {

using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;

using benchsupport::BenchClient;

int PortOf(const std::string& endpoint) { return std::atoi(endpoint.substr(endpoint.rfind(':') + 1).c_str()); }

// The columns a default table shows, left to right.
const int kVisibleColumns[] = {v::Columns::kRowNumber, v::Columns::kWriteProtected, v::Columns::kType,
                               v::Columns::kName,      v::Columns::kCollection,     v::Columns::kCategory,
                               v::Columns::kAuthor,    v::Columns::kNote};
// A 600-pixel table of 15-pixel rows.
constexpr int kScreenRows = 40;

}  // namespace

int main(int argc, char** argv) {
  std::string executable = VORNALITH_EMULATOR_PATH;
  std::int64_t rows = 100000;
  int samples = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--emulator") executable = argv[i + 1];
    if (arg == "--rows") rows = std::atoll(argv[i + 1]);
    if (arg == "--samples") samples = std::max(1, std::atoi(argv[i + 1]));
  }
  // The model's updates go through a message queue; nothing is shown.
  juce::MessageManager::getInstance();

  const auto data =
      std::filesystem::temp_directory_path() / ("vornalith-browser-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  try {
    std::cout << "starting the emulator with " << rows << " generated rows..." << std::endl;
    testsupport::EmulatorProcess emulator(executable, data.string(), {"--generate", std::to_string(rows)});
    BenchClient client;
    if (client.Connect("Browser Bench", "127.0.0.1", PortOf(emulator.endpoint()), "") != Oskavel::Client::kConnected) {
      throw std::runtime_error("cannot connect to " + emulator.endpoint());
    }
    client.set_short_deadline(30000);
    std::size_t checksum = 0;
    auto cells_of_screen = [&](v::LibrarianDatabaseListModel& model, int first, int count, double* longest) {
      for (int row = first; row < first + count; ++row) {
        for (const int column : kVisibleColumns) {
          const auto start = Clock::now();
          const juce::var value = model.GetCellText(row, column);
          const double took = MillisecondsSince(start);
          if (longest != nullptr) *longest = std::max(*longest, took);
          checksum += static_cast<std::size_t>(value.toString().length());
        }
      }
    };

    // 1. The model as the browser makes it (its view on the instrument,
    // the sort by name, the type filter of "All Data"), then the rows of the
    // first screen: the row count and every visible cell.
    std::vector<double> setup, first_screen;
    int view_rows = 0;
    for (int s = 0; s < samples; ++s) {
      auto start = Clock::now();
      v::LibrarianDatabaseListModel model(nullptr, nullptr, &client);
      model.sortOrderChanged(v::Columns::kName, true);
      model.SetTypeFilter(v::TypeFilterForButton(0));
      setup.push_back(MillisecondsSince(start));
      start = Clock::now();
      view_rows = model.getNumRows();
      cells_of_screen(model, 0, std::min(kScreenRows, view_rows), nullptr);
      first_screen.push_back(MillisecondsSince(start));
    }
    const double setup_ms = Median(setup);
    const double first_ms = Median(first_screen);
    std::printf("model + view sorted and filtered on the instrument (%d rows): median %.1f ms\n", view_rows, setup_ms);
    std::printf("then the first screen (row count and %d rows of cells): median %.1f ms (max %.1f)\n", kScreenRows,
                first_ms, *std::max_element(first_screen.begin(), first_screen.end()));

    // 2. Scrolling to the bottom a screen at a time: the longest single call.
    double longest = 0;
    std::vector<double> scroll_runs;
    const int passes = std::max(1, samples / 2);
    for (int s = 0; s < passes; ++s) {
      v::LibrarianDatabaseListModel model(nullptr, nullptr, &client);
      model.sortOrderChanged(v::Columns::kName, true);
      model.SetTypeFilter(v::TypeFilterForButton(0));
      const int total = model.getNumRows();
      const auto start = Clock::now();
      for (int first = 0; first < total; first += kScreenRows) {
        cells_of_screen(model, first, std::min(kScreenRows, total - first), &longest);
      }
      scroll_runs.push_back(MillisecondsSince(start));
    }
    const double scroll_ms = Median(scroll_runs);

    // 3. The same rows read raw, one screen per ReadRecords.
    Oskavel::RemoteSoundDatabaseView raw(&client, nullptr, {}, v::MakeSortCondition(v::Columns::kName, true),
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

    client.Disconnect();
    emulator.Kill();
    std::filesystem::remove_all(data);

    const bool met = first_ms <= 100 && longest <= 16;
    std::printf(
        "summary: %lld rows: first screen after the view %.1f ms (target <= 100; view made, sorted and filtered "
        "%.0f ms before it), longest cell call %.2f ms (target <= 16), scroll through the model %.0f ms vs raw "
        "ReadRecords %.0f ms: %s\n",
        static_cast<long long>(rows), first_ms, setup_ms, longest, scroll_ms, raw_ms,
        met ? "all targets met" : "TARGET MISSED");
    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return 0;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(data);
    std::cerr << "librarian_browser_bench: " << e.what() << std::endl;
    return 1;
  }
}
