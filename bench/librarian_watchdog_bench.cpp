// How long the librarian's message thread is ever blocked: the real
// application under a private Xvfb, against `vornalith-emulator --generate
// 100000` (a child process) found through the static DNS-SD source, with a
// watch that asks the message thread every 10 ms to answer and keeps the
// longest wait. Reported per scenario (median and largest of the samples):
//   - start-up: from the end of the application's initialisation (its
//     window made, before it is first painted) to the first rows shown;
//     the initialisation itself, before any window shows, is reported
//     beside it;
//   - a type-filter click with 5,000 rows selected;
//   - Select All, then the Edit menu opened (five times);
//   - a rename in the inspector, until the table shows it;
//   - connecting to an instrument that never answers (five attempts);
//   - scrolling from the top of the table to the bottom a screen at a time.
// Target: at most 16 ms in each. Beside them, one round trip to the
// instrument measured in the same run (none of the scenarios puts one on the
// message thread).
//
// Usage: librarian_watchdog_bench [--emulator PATH] [--rows N] [--samples N]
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

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/Client/OskavelClient.h"
#include "Oskavel/SoundLibrary/RemoteSoundDatabaseView.h"
#include "Oskavel/Thread/DeletedAtShutdown.h"
#include "common/src/CommandIds.h"
#include "common/src/LibrarianApplication.h"
#include "common/src/MainWindow.h"
#include "emulator/Emulator/Emulator.h"
#include "librarian/Librarian.h"
#include "librarian/LibrarianDatabaseListModel.h"
#include "platform/dnssd/DnsSd.h"
#include "platform/dnssd/StaticDnsSd.h"
#include "support/emulator_fixture.h"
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

constexpr double kTargetMs = 16.0;

using benchsupport::BenchApplication;

bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 60000) {
  return testsupport::PumpUntil(condition, timeout_ms);
}

using testsupport::PumpFor;

struct Scenario {
  std::string name;
  std::vector<double> longest_ms;
};

class Bench {
 public:
  explicit Bench(BenchApplication& app) : app_(app) {}

  v::LibrarianMainComponent& Main() {
    return *dynamic_cast<v::LibrarianMainComponent*>(app_.mainWindow->getContentComponent());
  }
  v::LibrarianDatabaseListModel& Model() { return Main().GetListComponent()->GetModel(); }
  juce::TableListBox& Table() { return Main().GetListComponent()->GetTable(); }

  // Until the view's pending work is done, the rows on screen are here and
  // the program is idle.
  void Settle() {
    bool done = false;
    Model().GetView().AfterPendingChanges([&](int) { done = true; });
    if (!PumpUntil([&] { return done; })) throw std::runtime_error("the view never settled");
    if (!PumpUntil([&] { return OnScreenRowsHere() && !app_.State().busy && !Main().GetInspector()->IsReading(); })) {
      throw std::runtime_error("the rows on screen never arrived");
    }
  }

  bool OnScreenRowsHere() {
    if (!Model().GetView().IsCountKnown() || Model().getNumRows() == 0) return false;
    const juce::Viewport* viewport = Table().getViewport();
    const int first = viewport->getViewPositionY() / Table().getRowHeight();
    const int last = std::min(Model().getNumRows() - 1, first + viewport->getViewHeight() / Table().getRowHeight());
    for (int row = first; row <= last; ++row) {
      if (Model().GetRecord(row) == nullptr) return false;
    }
    return true;
  }

 private:
  BenchApplication& app_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const std::int64_t rows = benchsupport::IntArgument(argc, argv, "--rows", 100000);
  const int samples = benchsupport::SampleCount(argc, argv, 3);
  const auto data = std::filesystem::temp_directory_path() / ("vornalith-watchdog-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  try {
    testsupport::PrivateDisplay display;
    std::cout << "starting the emulator with " << rows << " generated rows..." << std::endl;
    testsupport::EmulatorProcess emulator(executable, data.string(), {"--generate", std::to_string(rows)});
    // An instrument that never answers its identification, in this process.
    emulator::EmulatorOptions silent_options = testsupport::TestEmulatorOptions();
    silent_options.announce = false;
    emulator::Emulator silent(silent_options);
    silent.Start();
    emulator::MethodBehaviour never;
    never.silent = true;
    silent.hooks().SetBehaviour("ClientService", "IdentifyServer", never);

    const platform::StaticService library{"Ulda vornalith Library", "127.0.0.1",
                                          static_cast<std::uint16_t>(PortOf(emulator.endpoint()))};
    const platform::StaticService mute{"Ulda vornalith Silent", "127.0.0.1",
                                       static_cast<std::uint16_t>(silent.rpc_port())};
    // Both are listed from the start: with two, the program waits for the
    // user's choice, which the bench makes.
    platform::SetStaticServices({library, mute});
    platform::SetDnsSd(&platform::StaticDnsSd());

    std::vector<Scenario> scenarios{{"start-up to the first rows", {}},
                                    {"type-filter click with 5,000 rows selected", {}},
                                    {"Select All, then the Edit menu opened", {}},
                                    {"rename of one entry", {}},
                                    {"connecting to an instrument that never answers", {}},
                                    {"scrolling from the top to the bottom", {}}};
    std::vector<double> round_trips;
    std::vector<double> initialisations;

    for (int s = 0; s < samples; ++s) {
      juce::ScopedJuceInitialiser_GUI juce_initialiser;
      juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(new BenchApplication()); };
      auto* app = new BenchApplication();
      Bench bench(*app);
      testsupport::MessageThreadWatch watch;
      const auto initialising = Clock::now();
      if (!app->initialiseApp()) throw std::runtime_error("the application did not start");
      initialisations.push_back(std::chrono::duration<double, std::milli>(Clock::now() - initialising).count());
      app->mainWindow->setSize(1100, 800);

      // 1. Start-up: the application finds the instruments, the library is
      // chosen in the Device menu, connected, and its first rows shown.
      watch.Reset();
      if (!PumpUntil([&] { return app->GetDevices().size() == 2; })) throw std::runtime_error("nothing found");
      int library_item = v::kFirstDeviceMenuItem;
      if (app->GetDevices()[0].service_name != juce::String(library.name)) ++library_item;
      app->MenuItemSelected(library_item);
      if (!PumpUntil([&] { return app->State().connected; })) throw std::runtime_error("never connected");
      bench.Settle();
      scenarios[0].longest_ms.push_back(watch.LongestWaitMs());

      // One round trip, for comparison, off the message thread.
      {
        std::shared_ptr<Oskavel::RemoteSoundDatabaseView> view = bench.Model().GetView().View();
        const auto start = Clock::now();
        bool ok = false;
        view->CountResults(&ok);
        round_trips.push_back(MillisecondsSince(start));
      }

      // 2. A filter click with 5,000 rows selected.
      bench.Table().selectRangeOfRows(0, 4999, true);
      bench.Settle();
      watch.Reset();
      bench.Main().GetSelectButtons()->GetButton(1).triggerClick();
      PumpFor(10);
      bench.Settle();
      scenarios[1].longest_ms.push_back(watch.LongestWaitMs());
      bench.Main().GetSelectButtons()->GetButton(0).triggerClick();
      PumpFor(10);
      bench.Settle();

      // 3. Select All, then the Edit menu, five times.
      watch.Reset();
      app->commandManager->invokeDirectly(v::kSelectAll, false);
      PumpFor(10);
      for (int i = 0; i < 5; ++i) {
        juce::PopupMenu menu = app->mainMenuModel->getMenuForIndex(1, "Edit");
        app->commandManager->commandStatusChanged();
        PumpFor(20);
      }
      bench.Settle();
      scenarios[2].longest_ms.push_back(watch.LongestWaitMs());

      // 4. A rename of one entry, until the table shows it.
      bench.Table().selectRow(3);
      bench.Settle();
      watch.Reset();
      v::InspectorComponent& inspector = *bench.Main().GetInspector();
      const juce::String name = "Watched " + juce::String(s);
      inspector.GetEditor("Name").setText(name, false);
      inspector.UpdateMetadata("Name");
      PumpUntil([&] { return !app->State().busy; });
      bench.Settle();
      scenarios[3].longest_ms.push_back(watch.LongestWaitMs());

      // 5. Scrolling from the top to the bottom, a screen at a time.
      bench.Table().selectRow(0);
      bench.Settle();
      watch.Reset();
      const int screen_rows = bench.Table().getViewport()->getViewHeight() / bench.Table().getRowHeight();
      const int total = bench.Model().getNumRows();
      for (int first = 0; first < total; first += screen_rows) {
        bench.Table().getViewport()->setViewPosition(0, first * bench.Table().getRowHeight());
        if (!PumpUntil([&] { return bench.OnScreenRowsHere(); })) throw std::runtime_error("a screen never arrived");
      }
      scenarios[5].longest_ms.push_back(watch.LongestWaitMs());

      // 6. Switching to an instrument that never answers: the old session
      // closes, five attempts run, the failure's box shows.
      watch.Reset();
      app->MenuItemSelected(library_item == v::kFirstDeviceMenuItem ? library_item + 1 : v::kFirstDeviceMenuItem);
      if (!PumpUntil([&] { return !app->State().busy && !app->State().connecting && !app->State().connected; })) {
        throw std::runtime_error("the silent instrument's attempts never ended");
      }
      scenarios[4].longest_ms.push_back(watch.LongestWaitMs());

      app->shutdown();
      delete app;
    }
    Oskavel::DeletedAtShutdown::DeleteAll();
    emulator.Kill();
    std::filesystem::remove_all(data);

    bool met = true;
    std::string summary;
    for (const Scenario& scenario : scenarios) {
      const double median = Median(scenario.longest_ms);
      const double largest = *std::max_element(scenario.longest_ms.begin(), scenario.longest_ms.end());
      std::printf("%-48s longest block: median %6.1f ms, largest %6.1f ms\n", scenario.name.c_str(), median, largest);
      met = met && median <= kTargetMs;
      char part[96];
      std::snprintf(part, sizeof part, "%s%.1f", summary.empty() ? "" : "/", median);
      summary += part;
    }
    std::printf("the application's initialisation, before its window shows: median %.1f ms\n", Median(initialisations));
    std::printf("one round trip to the instrument (CountResults), for comparison: median %.2f ms\n", Median(round_trips));
    std::printf("summary: %lld rows, %d samples: longest message-thread block per scenario (median ms) %s, target <= "
                "%.0f ms each: %s\n",
                static_cast<long long>(rows), samples, summary.c_str(), kTargetMs,
                met ? "all targets met" : "TARGET MISSED");
    return 0;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(data);
    std::cerr << "librarian_watchdog_bench: " << e.what() << std::endl;
    return 1;
  }
}
