// The set-list editor against the emulator (run as a child process):
//   - opening a set list: the editor component made (no window on screen)
//     until its 64 slots are loaded, beside the raw calls the load makes in
//     the same run (one export and 64 record reads by UUID);
//   - the write-back of one slot change: from the timer's callback until the
//     instrument's queue is idle again, beside the raw calls it makes (the
//     pop-up, the panel lock, the record read by UUID, the import, the
//     checkpoint before the active set list is looked at, the pop-up
//     cleared, the panel unlocked);
//   - the longest single step of the message loop during an open (the
//     component's constructor among them; target <= 16 ms: the load runs on
//     the session's read queue).
// Samples are interleaved (editor, raw, editor, ...); medians and ranges,
// and the ratios of the medians. The last line sums it up.
//
// Usage: librarian_set_list_bench [--emulator PATH] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "Oskavel/Storage/SingleItem.h"
#include "Oskavel/Uuid/UuidBytes.h"
#include "Vornal8/MainLib/VornalithClient.h"
#include "common/src/ApplicationConstants.h"
#include "librarian/LibrarianMainComponent.h"
#include "librarian/LibrarianSession.h"
#include "librarian/SetListComponent.h"
#include "librarian/SetListWindowManager.h"
#include "support/emulator_process.h"
#include "support/standalone_context.h"

#include "bench_timing.h"

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool return_if_no_pending_messages);
}  // namespace juce

namespace {

using benchsupport::Clock;
using benchsupport::PortOf;
using benchsupport::Median;
using benchsupport::MillisecondsSince;
namespace v = Oskavel::Vornalith;

double longest_step = 0;

bool PumpUntil(const std::function<bool()>& condition, int timeout_ms = 30000) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (Clock::now() > end) return false;
    const auto start = Clock::now();
    const bool dispatched = juce::dispatchNextMessageOnSystemQueue(true);
    longest_step = std::max(longest_step, MillisecondsSince(start));
    if (!dispatched) juce::Thread::sleep(1);
  }
  return true;
}

struct Sessions : v::SessionProvider {
  v::LibrarianSession* session = nullptr;
  v::LibrarianSession* CurrentSession() const override { return session; }
};

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& raw) {
  auto range = [](const std::vector<double>& x) {
    return std::to_string(*std::min_element(x.begin(), x.end())) + ".." +
           std::to_string(*std::max_element(x.begin(), x.end()));
  };
  std::printf("%-28s editor median %.2f ms (%s), raw median %.2f ms (%s), ratio %.2f\n", what, Median(ours),
              range(ours).c_str(), Median(raw), range(raw).c_str(), Median(ours) / Median(raw));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string executable = benchsupport::Argument(argc, argv, "--emulator", VORNALITH_EMULATOR_PATH);
  const int samples = benchsupport::SampleCount(argc, argv, 9);
  juce::ScopedJuceInitialiser_GUI gui;
  const auto data = std::filesystem::temp_directory_path() / ("vornalith-set-list-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  int status = 0;
  try {
    testsupport::EmulatorProcess emulator(executable, data.string(), {});
    auto* client = new Oskavel::Vornal8::VornalithClient();
    if (client->Connect("Set List Bench", "127.0.0.1", PortOf(emulator.endpoint()), "") != Oskavel::Client::kConnected) {
      throw std::runtime_error("cannot connect to " + emulator.endpoint());
    }
    {
      testsupport::StandaloneContext standalone(data.string());
      auto session = std::make_unique<v::LibrarianSession>(standalone.context, *client);
      Sessions sessions;
      sessions.session = session.get();
      auto manager = std::make_unique<v::SetListWindowManager>(standalone.context, sessions);
      auto library = client->sound_library();
      Oskavel::SoundLibraryBase::RowIdSet ids;
      library->GetIdsMatchingDataTypes({UldaProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST}, &ids);
      if (ids.Count() == 0) throw std::runtime_error("no set list");
      const std::int64_t row = ids.GetValueAtIndex(0);

      std::vector<double> open, open_raw, write, write_raw;
      double open_longest = 0;
      for (int s = 0; s < samples; ++s) {
        // The editor: made, then loaded through the session's read queue.
        juce::DocumentWindow window("Set List", juce::Colours::black, 0, false);
        longest_step = 0;
        auto start = Clock::now();
        auto component = std::make_unique<v::LibrarianSetListComponent>(window, *manager, *session, row);
        longest_step = std::max(longest_step, MillisecondsSince(start));
        if (!PumpUntil([&] { return component->IsLoaded(); })) throw std::runtime_error("no load");
        open.push_back(MillisecondsSince(start));
        open_longest = std::max(open_longest, longest_step);

        // The raw calls of a load.
        start = Clock::now();
        std::string bytes;
        library->ExportToBuffer(row, &bytes);
        UldaProtocolMessage::ObjectInfo info;
        std::array<Poco::UUID, v::kSetListSlotCount> uuids;
        v::ParseSetListBuffer(bytes, &info, &uuids);
        for (const Poco::UUID& uuid : uuids) {
          Oskavel::RemoteSoundLibrary::Record record;
          library->ReadRecordByUuid(uuid, &record);
        }
        open_raw.push_back(MillisecondsSince(start));

        // One slot changed, then the write-back from the timer's callback.
        component->GetCell(s % 64).SetSlot(v::InitSlotEntry());
        start = Clock::now();
        component->timerCallback();
        if (!PumpUntil([&] { return !component->HasUnwrittenEdits() && standalone.instrument.IsIdle(); })) {
          throw std::runtime_error("no write");
        }
        write.push_back(MillisecondsSince(start));

        // The raw calls of a write-back.
        uuids[static_cast<std::size_t>(s % 64)] = v::InitPerformanceUuid;
        start = Clock::now();
        client->ShowPopupMessage("Transferring data", -1);
        client->PreventActivity(true);
        Oskavel::RemoteSoundLibrary::Record record;
        library->ReadRecordByUuid(component->GetSetListUuid(), &record);
        std::string out;
        v::BuildSetListBuffer(record.info(), uuids, &out);
        Oskavel::SoundLibraryBase::ImportResult result;
        library->ImportFromBuffer(out, {}, &result);
        client->Checkpoint(v::kSetListWriteCheckpointMs);
        client->ShowPopupMessage("", -1);
        client->PreventActivity(false);
        write_raw.push_back(MillisecondsSince(start));
        component.reset();
        PumpUntil([] { return false; }, 5);
      }
      std::printf("set list of 64 slots, %d interleaved samples\n", samples);
      Report("open (until loaded)", open, open_raw);
      Report("write-back of one slot", write, write_raw);
      std::printf("longest message-thread step during an open: %.2f ms (target <= 16 ms)\n", open_longest);
      std::printf("summary: open %.2fx raw, write %.2fx raw, longest step %.2f ms: %s\n", Median(open) / Median(open_raw),
                  Median(write) / Median(write_raw), open_longest, open_longest <= 16.0 ? "within target" : "OVER TARGET");
      manager.reset();
      standalone.presenter.CancelRunning();
      session.reset();
      standalone.reaper.WaitIdle(5000);
    }
    client->Disconnect();
    delete client;
  } catch (const std::exception& e) {
    std::cerr << "librarian_set_list_bench: " << e.what() << std::endl;
    status = 1;
  }
  std::filesystem::remove_all(data);
  return status;
}
