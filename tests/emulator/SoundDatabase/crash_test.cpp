// An emulator killed while it imports leaves whole imports only: each
// request is one transaction, so a database reopened after the kill holds
// every batch that was answered and no part of one that was not.
#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "API/Message/SoundLibraryMessages.rpc.h"
#include "engine_fixture.h"
#include "rpcline/application.h"
#include "support/emulator_process.h"
#include "support/temp_folder.h"

namespace {

constexpr int kBatchSize = 150;

TEST(Crash, KilledMidImportLeavesWholeBatches) {
  TempFolder folder;
  std::random_device seed;
  std::mt19937 random(seed());
  std::atomic<int> answered{-1};
  {
    testsupport::EmulatorProcess emulator(VORNALITH_EMULATOR_PATH, folder.Path());
    rpcline::application client;
    pm::SoundLibraryService_Stub library(client.create_rpc_channel(emulator.endpoint()));
    std::atomic<bool> stop{false};
    std::thread importer([&] {
      for (int batch = 0; !stop; ++batch) {
        pm::ImportFromBufferRequest request;
        for (int i = 0; i < kBatchSize; ++i) {
          request.add_buffer(NewSetListBuffer("Batch " + std::to_string(batch) + " Item " + std::to_string(i)));
        }
        pm::ImportFromBufferResponse response;
        try {
          library.ImportFromBuffer(request, &response, 2000);
        } catch (const std::exception&) {
          return;  // the emulator is gone
        }
        if (response.result() != pm::RESULT_OK) return;
        answered = batch;
      }
    });
    while (answered < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Somewhere inside the next imports.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    emulator.Kill();
    stop = true;
    importer.join();
  }

  SoundDatabase::Options options;
  options.data_folder = folder.File("Database");
  auto db = OpenDatabase(options);
  ASSERT_TRUE(db);
  std::map<int, int> items;  // batch -> items stored
  for (const auto& row : AllRows(*db)) {
    const auto& name = row->info.name();
    if (name.rfind("Batch ", 0) == 0) ++items[std::stoi(name.substr(6))];
  }
  for (int batch = 0; batch <= answered; ++batch) EXPECT_EQ(items[batch], kBatchSize) << "answered batch " << batch;
  for (const auto& [batch, count] : items) EXPECT_EQ(count, kBatchSize) << "batch " << batch;
}

}  // namespace
