// The emulator as a server for a large library: runs `vornalith-emulator` as
// a child process with a generated library of each size asked for (100,000
// and 1,000,000 rows by default) and measures over the wire, as the
// librarian would see it:
//   - start-up on an existing database (spawn until the RPC port answers),
//   - a sorted view (by name) until its first rows: CreateView, then
//     CountResults and the first page of ReadRecords (views are built at
//     their first read): the median, and the first of the order alone
//     (a build; later views copy the order the emulator keeps ready),
//   - a one-row delete and a one-row rename with three sorted views open,
//   - the emulator's resident memory (now and its peak),
//   - at the first size, eight clients that build views and edit at once,
//     beside an idle client that pings and reads one record: its slowest
//     call against its own round trip before the load, over several runs.
// The first size is the baseline: every later size reports how each figure
// grows against it. The last line sums it all up with the targets: at
// 100,000 rows edits <= 20 ms, sorted view <= 100 ms, the idle client's
// slowest call under load <= 10 times its unloaded round trip; at
// 1,000,000 rows a sorted view <= 150 ms.
//
// Usage: emulator_database_bench [--emulator PATH] [--rows N,N,...] [--samples N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "API/Message/ClientMessages.rpc.h"
#include "API/Message/SoundLibraryMessages.rpc.h"
#include "rpcline/application.h"
#include "support/emulator_process.h"

#include "bench_timing.h"

namespace {

namespace pm = UldaProtocolMessage;
namespace sdb = UldaProtocolMessage::SoundDatabase;
using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::MillisecondsSince;

constexpr std::int32_t kNoDeadline = -1;

using testsupport::EmulatorProcess;

// Resident and peak resident memory of a process in MiB.
std::pair<double, double> Memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    double kb = 0;
    in >> key >> kb;
    if (key == "VmRSS:") rss = kb / 1024;
    if (key == "VmHWM:") peak = kb / 1024;
  }
  return {rss, peak};
}

struct Figures {
  std::int64_t rows = 0;
  double first_start_ms = 0;
  double start_ms = 0;
  double create_view_ms = 0;
  double first_view_ms = 0;  // the first view of the order: a build; later ones copy the order kept ready
  double delete_ms = 0;
  double rename_ms = 0;
  double rss_mib = 0;
  double peak_mib = 0;
  // The idle client under load, one entry per run: slowest call / unloaded round trip.
  std::vector<double> load_ratios;
  std::vector<double> load_slowest_ms;
  std::vector<double> load_round_trip_ms;
  std::vector<double> load_calls;  // calls the eight clients made
};

sdb::SortCondition SortBy(std::initializer_list<sdb::SortCondition::Key> keys) {
  sdb::SortCondition sort;
  for (auto key : keys) {
    auto* element = sort.add_sort_key_order();
    element->set_key(key);
    element->set_order(sdb::SortCondition::ORDER_ASCENDING);
  }
  return sort;
}

// Time from spawning until IdentifyServer answers.
double StartUntilServing(const std::string& executable, const std::filesystem::path& data, std::int64_t generate,
                         std::unique_ptr<EmulatorProcess>* process) {
  const auto start = Clock::now();
  std::vector<std::string> extra;
  if (generate > 0) extra = {"--generate", std::to_string(generate)};
  // Stopped (SIGTERM) by the caller; a process left over is killed.
  *process = std::make_unique<EmulatorProcess>(executable, data.string(), extra);
  rpcline::application app;
  pm::ClientService_Stub client(app.create_rpc_channel((*process)->endpoint()));
  pm::ClientIdentifyServerResponse identified;
  client.IdentifyServer(pm::ClientIdentifyServerRequest(), &identified, 60000);
  return MillisecondsSince(start);
}

// Eight clients building views (sorted, some with a keyword) and editing
// rows of their own for `seconds`, beside an idle client that pings
// (IdentifyServer) and reads one record every 20 ms. The idle client's
// slowest call, and its median round trip before the load.
void MeasureLoad(const std::string& endpoint, std::int64_t rows, double seconds, Figures* f) {
  rpcline::application idle_app;
  pm::ClientService_Stub idle_session(idle_app.create_rpc_channel(endpoint));
  pm::SoundLibraryService_Stub idle_library(idle_app.create_rpc_channel(endpoint));
  const auto idle_call = [&](int i) {
    const auto start = Clock::now();
    if (i % 2) {
      pm::ClientIdentifyServerResponse identified;
      idle_session.IdentifyServer(pm::ClientIdentifyServerRequest(), &identified, 60000);
    } else {
      pm::ReadRecordRequest read;
      read.set_row_id(1 + i % 500);
      pm::ReadRecordResponse record;
      idle_library.ReadRecord(read, &record, 60000);
    }
    return MillisecondsSince(start);
  };
  std::vector<double> unloaded;
  for (int i = 0; i < 200; ++i) unloaded.push_back(idle_call(i));
  const double round_trip = Median(unloaded);

  std::atomic<bool> stop{false};
  std::atomic<long> calls{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&, c] {
      rpcline::application app;
      pm::SoundLibraryService_Stub library(app.create_rpc_channel(endpoint));
      const char* keywords[] = {"", "pad", "", "lead", "", "bass", "", "keys"};
      std::int64_t edited = 1000 + rows / 4 + c * 1000;
      for (int round = 0; !stop.load(); ++round) {
        pm::CreateViewRequest request;
        *request.mutable_sort_condition() =
            SortBy({round % 2 ? sdb::SortCondition::KEY_AUTHOR : sdb::SortCondition::KEY_NAME});
        request.mutable_search_condition()->set_keyword(keywords[c]);
        pm::CreateViewResponse created;
        library.CreateView(request, &created, 60000);
        pm::CountResultsRequest count;
        count.set_view_id(created.view_id());
        pm::CountResultsResponse counted;
        library.CountResults(count, &counted, 60000);
        pm::ReadRecordsRequest read;
        read.set_view_id(created.view_id());
        read.set_limit(20);
        pm::ReadRecordsResponse records;
        library.ReadRecords(read, &records, 60000);
        // A rename of a row of its own.
        pm::ReadRecordRequest one;
        one.set_row_id(edited + round % 1000);
        pm::ReadRecordResponse record;
        library.ReadRecord(one, &record, 60000);
        if (record.result() == pm::RESULT_OK) {
          pm::UpdateObjectInfoRequest rename;
          *rename.add_object_info() = record.record().info();
          rename.mutable_object_info(0)->set_name("Load " + std::to_string(c) + " " + std::to_string(round));
          pm::UpdateObjectInfoResponse renamed;
          library.UpdateObjectInfo(rename, &renamed, 60000);
        }
        pm::DeleteViewRequest remove;
        remove.set_view_id(created.view_id());
        pm::DeleteViewResponse removed;
        library.DeleteView(remove, &removed, 60000);
        calls += 7;
      }
    });
  }
  double slowest = 0;
  std::vector<double> pings, reads;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (int i = 0; Clock::now() < until; ++i) {
    const double t = idle_call(i);
    (i % 2 ? pings : reads).push_back(t);
    slowest = std::max(slowest, t);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop = true;
  for (auto& client : clients) client.join();
  // Where the slowest call stands among the others, per kind.
  for (auto* v : {&pings, &reads}) {
    if (v->empty()) continue;
    std::sort(v->begin(), v->end());
    std::printf("  idle client under load, %zu %s: median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms\n",
                v->size(), v == &pings ? "pings" : "record reads", (*v)[v->size() / 2], (*v)[v->size() * 99 / 100],
                v->back());
  }
  f->load_ratios.push_back(slowest / round_trip);
  f->load_slowest_ms.push_back(slowest);
  f->load_round_trip_ms.push_back(round_trip);
  f->load_calls.push_back(static_cast<double>(calls.load()));
}

Figures Measure(const std::string& executable, std::int64_t rows, int samples, int load_runs) {
  Figures f;
  f.rows = rows;
  const auto data = std::filesystem::temp_directory_path() /
                    ("vornalith-bench-" + std::to_string(getpid()) + "-" + std::to_string(rows));
  std::filesystem::remove_all(data);
  std::unique_ptr<EmulatorProcess> process;
  f.first_start_ms = StartUntilServing(executable, data, rows, &process);
  process->Stop();
  std::vector<double> starts;
  for (int i = 0; i < 2; ++i) {
    starts.push_back(StartUntilServing(executable, data, 0, &process));
    if (i == 0) process->Stop();
  }
  f.start_ms = *std::min_element(starts.begin(), starts.end());

  rpcline::application app;
  pm::SoundLibraryService_Stub library(app.create_rpc_channel(process->endpoint()));

  std::vector<double> creates;
  for (int i = 0; i < samples; ++i) {
    pm::CreateViewRequest request;
    *request.mutable_sort_condition() = SortBy({sdb::SortCondition::KEY_NAME});
    pm::CreateViewResponse created;
    const auto start = Clock::now();
    library.CreateView(request, &created, kNoDeadline);
    pm::CountResultsRequest count;
    count.set_view_id(created.view_id());
    pm::CountResultsResponse counted;
    library.CountResults(count, &counted, kNoDeadline);
    pm::ReadRecordsRequest read;
    read.set_view_id(created.view_id());
    read.set_limit(20);
    pm::ReadRecordsResponse records;
    library.ReadRecords(read, &records, kNoDeadline);
    creates.push_back(MillisecondsSince(start));
    if (created.result() != pm::RESULT_OK || counted.count() < rows || records.record_size() != 20) {
      throw std::runtime_error("sorted view failed");
    }
    pm::DeleteViewRequest remove;
    remove.set_view_id(created.view_id());
    pm::DeleteViewResponse removed;
    library.DeleteView(remove, &removed, kNoDeadline);
  }
  f.create_view_ms = Median(creates);
  f.first_view_ms = creates.front();

  // The browser's three usual orders, open while editing.
  const sdb::SortCondition orders[] = {
      SortBy({sdb::SortCondition::KEY_NAME}),
      SortBy({sdb::SortCondition::KEY_AUTHOR, sdb::SortCondition::KEY_NAME}),
      SortBy({sdb::SortCondition::KEY_DATA_TYPE, sdb::SortCondition::KEY_ADDITIONAL_TYPE, sdb::SortCondition::KEY_NAME}),
  };
  for (const auto& order : orders) {
    pm::CreateViewRequest request;
    *request.mutable_sort_condition() = order;
    pm::CreateViewResponse created;
    library.CreateView(request, &created, kNoDeadline);
    if (created.result() != pm::RESULT_OK) throw std::runtime_error("CreateView failed");
  }

  // Generated rows sit after the factory content; edit rows in the middle of
  // the library, a different one each time.
  const std::int64_t first = 1000 + rows / 2;
  std::vector<double> deletes, renames;
  for (int i = 0; i < samples; ++i) {
    pm::DeleteSoundRequest remove;
    remove.add_id_range(first + 2 * i);
    remove.add_id_range(first + 2 * i + 1);
    pm::DeleteSoundResponse removed;
    auto start = Clock::now();
    library.DeleteSound(remove, &removed, kNoDeadline);
    deletes.push_back(MillisecondsSince(start));
    if (removed.result() != pm::RESULT_OK) throw std::runtime_error("DeleteSound failed");

    pm::ReadRecordRequest read;
    read.set_row_id(first + 2 * i + 1);
    pm::ReadRecordResponse record;
    library.ReadRecord(read, &record, kNoDeadline);
    if (record.result() != pm::RESULT_OK) throw std::runtime_error("ReadRecord failed");
    pm::UpdateObjectInfoRequest rename;
    *rename.add_object_info() = record.record().info();
    rename.mutable_object_info(0)->set_name("Renamed " + std::to_string(i));
    pm::UpdateObjectInfoResponse renamed;
    start = Clock::now();
    library.UpdateObjectInfo(rename, &renamed, kNoDeadline);
    renames.push_back(MillisecondsSince(start));
    if (renamed.result() != pm::RESULT_OK) throw std::runtime_error("UpdateObjectInfo failed");
  }
  f.delete_ms = Median(deletes);
  f.rename_ms = Median(renames);
  for (int run = 0; run < load_runs; ++run) MeasureLoad(process->endpoint(), rows, 5.0, &f);
  std::tie(f.rss_mib, f.peak_mib) = Memory(process->pid());
  process->Stop();
  std::filesystem::remove_all(data);
  return f;
}

std::string Fixed(double value, int digits = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string RowsText(std::int64_t rows) {
  return rows % 1000000 == 0 ? std::to_string(rows / 1000000) + "M"
                             : (rows % 1000 == 0 ? std::to_string(rows / 1000) + "k" : std::to_string(rows));
}

}  // namespace

int main(int argc, char** argv) {
  std::string executable = VORNALITH_EMULATOR_PATH;
  std::vector<std::int64_t> sizes = {100000, 1000000};
  int samples = 9;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--emulator") {
      executable = argv[i + 1];
    } else if (arg == "--rows") {
      sizes.clear();
      std::istringstream list(argv[i + 1]);
      std::string item;
      while (std::getline(list, item, ',')) sizes.push_back(std::stoll(item));
    } else if (arg == "--samples") {
      samples = std::max(1, std::atoi(argv[i + 1]));
    }
  }

  std::vector<Figures> all;
  try {
    for (auto rows : sizes) {
      std::cout << "measuring " << rows << " rows..." << std::endl;
      all.push_back(Measure(executable, rows, samples, all.empty() ? 3 : 0));
    }
  } catch (const std::exception& e) {
    std::cerr << "emulator_database_bench: " << e.what() << std::endl;
    return 1;
  }

  std::printf("%10s %12s %10s %14s %12s %10s %10s %9s %9s\n", "rows", "first start", "start", "sorted view",
              "(first)", "delete", "rename", "rss MiB", "peak MiB");
  for (const auto& f : all) {
    std::printf("%10lld %9.0f ms %7.0f ms %11.1f ms %9.1f ms %7.1f ms %7.1f ms %9.0f %9.0f\n",
                static_cast<long long>(f.rows), f.first_start_ms, f.start_ms, f.create_view_ms, f.first_view_ms,
                f.delete_ms, f.rename_ms, f.rss_mib, f.peak_mib);
  }
  const Figures& base = all.front();
  const auto range = [](const std::vector<double>& v, int digits) {
    return Fixed(Median(v), digits) + " (" + Fixed(*std::min_element(v.begin(), v.end()), digits) + "-" +
           Fixed(*std::max_element(v.begin(), v.end()), digits) + ")";
  };
  if (!base.load_ratios.empty()) {
    std::printf("eight clients building views and editing at %lld rows, %zu runs of 5 s: idle client's slowest call "
                "%s ms against its unloaded round trip %s ms: x%s (median, range); calls per run %s\n",
                static_cast<long long>(base.rows), base.load_ratios.size(), range(base.load_slowest_ms, 2).c_str(),
                range(base.load_round_trip_ms, 3).c_str(), range(base.load_ratios, 1).c_str(),
                range(base.load_calls, 0).c_str());
  }
  for (std::size_t i = 1; i < all.size(); ++i) {
    const Figures& f = all[i];
    std::printf("growth %s -> %s: start x%.1f, sorted view x%.1f, delete x%.1f, rename x%.1f, memory x%.1f\n",
                RowsText(base.rows).c_str(), RowsText(f.rows).c_str(), f.start_ms / base.start_ms,
                f.create_view_ms / base.create_view_ms, f.delete_ms / base.delete_ms, f.rename_ms / base.rename_ms,
                f.rss_mib / base.rss_mib);
  }
  const bool load_met = base.load_ratios.empty() || Median(base.load_ratios) <= 10;
  const bool large_met = all.size() < 2 || all.back().rows < 1000000 || all.back().create_view_ms <= 150;
  const bool met = base.delete_ms <= 20 && base.rename_ms <= 20 && base.create_view_ms <= 100 && load_met && large_met;
  std::string summary = "emulator_database_bench: " + RowsText(base.rows) + " rows: delete " + Fixed(base.delete_ms) +
                        " ms, rename " + Fixed(base.rename_ms) + " ms, sorted view " + Fixed(base.create_view_ms) +
                        " ms, start " + Fixed(base.start_ms, 0) + " ms, " + Fixed(base.rss_mib, 0) + " MiB";
  if (all.size() > 1) {
    const Figures& last = all.back();
    summary += "; " + RowsText(last.rows) + " rows: delete " + Fixed(last.delete_ms) + " ms, rename " +
               Fixed(last.rename_ms) + " ms, sorted view " + Fixed(last.create_view_ms) + " ms (first " +
               Fixed(last.first_view_ms) + " ms), start " +
               Fixed(last.start_ms, 0) + " ms, " + Fixed(last.rss_mib, 0) + " MiB";
  }
  if (!base.load_ratios.empty()) summary += "; idle client under load x" + Fixed(Median(base.load_ratios));
  summary += met ? "; targets met" : "; targets missed";
  std::cout << summary << std::endl;
  return 0;
}
