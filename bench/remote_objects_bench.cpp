// Resolving object paths against the emulator (in this process, over
// loopback): 1000 paths through the client's object directory in one
// Client::GetMultipleObjects, against 1000 single ObjectService.GetDigest
// round trips measured in the same run, and the directory's lookups one by
// one for reference. Runs alternate; medians are reported, with their
// ratio. The last line is the summary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "API/Message/ObjectMessages.rpc.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Client/StubCall.h"
#include "emulator/Emulator/Emulator.h"

#include "bench_client.h"
#include "bench_timing.h"

namespace {

namespace pm = UldaProtocolMessage;
using clock_type = benchsupport::Clock;
using benchsupport::Median;
using benchsupport::MillisecondsSince;

// Both the number of parameters created and the number of paths resolved. The per-run line spells
// out 1000 in its text, so a change here has to be carried there too.
constexpr int kPaths = 1000;
constexpr int kDescriptors = 8;
constexpr int kRuns = 7;

using benchsupport::BenchClient;

// Every released object deleted and every descriptor gone, so the next run
// starts from an empty directory and an empty descriptor cache.
void Settle(BenchClient& client) {
  for (int i = 0; i < 3; ++i) client.Checkpoint(2000);
}

}  // namespace

int main() {
  emulator::EmulatorOptions options;
  // Port 0 leaves the choice of a free port to the system; the client takes the actual one from
  // rpc_port() after Start.
  options.rpc_port = 0;
  options.announce = false;
  emulator::Emulator instrument(options);
  // A group of 1000 parameters over 8 descriptors, beside the instrument's own objects.
  auto& tree = instrument.instrument().tree();
  auto& descriptors = instrument.instrument().descriptors();
  emulator::ObjectDefinition group;
  group.name = "Bench";
  const emulator::ObjectId parent = tree.AddObject(tree.root(), group);
  std::vector<emulator::DescriptorId> kinds;
  for (int k = 0; k < kDescriptors; ++k) {
    kinds.push_back(descriptors.Add(emulator::IntParameter("Bench " + std::to_string(k), 0, 127)));
  }
  std::vector<std::string> paths;
  for (int i = 0; i < kPaths; ++i) {
    emulator::ObjectDefinition parameter;
    parameter.name = "Parameter " + std::to_string(i);
    // Descriptors are dealt out in turn, so parameters share them: parameter 10 gets kinds[2], as
    // do 2 and 18.
    parameter.descriptor = kinds[static_cast<std::size_t>(i % kDescriptors)];
    // Wraps at 128 to stay within the descriptors' range of 0 to 127: parameter 130 holds 2.
    parameter.value.set_int_value(i % 128);
    tree.AddObject(parent, parameter);
    // The path repeats the group's name, so it must change together with group.name or nothing
    // resolves.
    paths.push_back("|Bench|" + parameter.name);
  }
  // The group is complete before serving starts, so no request can meet a half-filled tree.
  instrument.Start();

  // Declared after the emulator and so destroyed before it, on the early error returns as well.
  BenchClient client;
  client.set_short_deadline(10000);
  if (client.Connect("remote_objects_bench", "127.0.0.1", instrument.rpc_port(), "") != Oskavel::Client::kConnected) {
    std::printf("remote_objects_bench: the emulator did not accept the client\n");
    return 1;
  }
  // Gives the first run the same starting state as the later ones, which follow a Settle of their
  // own.
  Settle(client);
  const auto stub = client.object_service();

  std::vector<double> batch_ms, single_ms, directory_ms;
  std::size_t batch_requests = 0;
  for (int run = 0; run < kRuns; ++run) {
    {
      instrument.hooks().SetLogging(true);
      // Cleared just before the call, so that the count read after it leaves out the earlier runs'
      // requests.
      instrument.hooks().ClearLog();
      // Scoped to this block: the references are released at its end, before Settle is asked to
      // clear them away.
      std::vector<Oskavel::ObjectRef> objects;
      const auto start = clock_type::now();
      const bool ok = client.GetMultipleObjects(paths, &objects);
      batch_ms.push_back(MillisecondsSince(start));
      // Overwritten by each run; the summary shows the last run's count.
      batch_requests = instrument.hooks().Requests().size();
      instrument.hooks().SetLogging(false);
      const auto resolved = std::count_if(objects.begin(), objects.end(), [](const auto& o) { return o != nullptr; });
      // Null entries are counted out as well, since the time of a partly resolved batch would not
      // compare with 1000 round trips.
      if (!ok || resolved != kPaths) {
        std::printf("remote_objects_bench: the batch resolved %ld of %d paths\n", static_cast<long>(resolved), kPaths);
        return 1;
      }
    }
    Settle(client);
    {
      const auto start = clock_type::now();
      // Strictly one after another: each call has its reply before the next request is built, so
      // the round trips add up.
      for (const auto& path : paths) {
        pm::GetDigestRequest request;
        request.mutable_object_path()->set_path(path);
        pm::GetDigestResponse response;
        if (!Oskavel::CallStubOk(stub, &pm::ObjectService_Stub::GetDigest, request, &response, 10000)) {
          std::printf("remote_objects_bench: GetDigest of %s failed\n", path.c_str());
          return 1;
        }
      }
      single_ms.push_back(MillisecondsSince(start));
    }
    {
      std::vector<Oskavel::ObjectRef> objects;
      const auto start = clock_type::now();
      // The references are kept until the block ends, so no object is released while the lookups
      // are being timed.
      for (const auto& path : paths) objects.push_back(client.GetObjectByPath(path));
      directory_ms.push_back(MillisecondsSince(start));
    }
    Settle(client);
    std::printf("run %d: GetMultipleObjects %7.2f ms, 1000 GetDigest %7.2f ms, GetObjectByPath one by one %7.2f ms\n",
                run + 1, batch_ms.back(), single_ms.back(), directory_ms.back());
  }
  client.Disconnect();

  const double batch = Median(batch_ms);
  const double single = Median(single_ms);
  const double directory = Median(directory_ms);
  // The ratio is single over batch, so above 1 the batch is faster: 50 ms against 10 ms prints
  // 5.0x.
  std::printf(
      "remote_objects_bench: %d paths: GetMultipleObjects %.2f ms (%zu requests), %d single GetDigest round trips "
      "%.2f ms, ratio %.1fx; directory lookups one by one %.2f ms (medians of %d runs)\n",
      kPaths, batch, batch_requests, kPaths, single, single / batch, directory, kRuns);
  return 0;
}
