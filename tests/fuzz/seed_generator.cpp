// Writes the fuzz targets' seed inputs, taken from a running emulator:
// every notification it publishes while a client works on its sound
// library and object tree, the reply of every method to an empty request,
// exported single items, and files built from them.
//
//   vornalith_fuzz_seeds <folder>    one sub-folder per fuzz target
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>

#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "Oskavel/Client/Client.h"
#include "Oskavel/Object/Object.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Oskavel/SoundLibrary/RemoteSoundLibrary.h"
#include "Oskavel/Storage/BackupContainer.h"
#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "Oskavel/Storage/LibrarianContainer.h"
#include "emulator/Base/NotificationBuilders.h"
#include "emulator/Emulator/Emulator.h"
#include "fuzz/rpc_service_methods.h"
#include "proto/rpcline.pb.h"
#include "rpcline/application.h"
#include "rpcline/rpc.h"
#include "rpcline/rpc_channel.h"

namespace {

namespace pm = UldaProtocolMessage;

// Starts an emulator inside this process, works on it with a real client, and hands what comes
// back to Seeds, which writes the files. The stages in main depend on their order: the
// subscription opens before the client connects, so the notifications its edits cause wait on the
// socket until Collect reads them after the RPC stage. The client stage fills single_items,
// backup_items and root_digest. The later stages wrap these with the Le32 and Record framing,
// enlarge them with Padded or join them with BackupOf; those that need exported items are skipped
// if there are none.
class SeedClient : public Oskavel::Client {
 public:
  // The session and its thread end while this is still a SeedClient.
  ~SeedClient() override { Disconnect(); }
  std::string GetAPIName() override { return "Oskavel Development"; }
  std::int32_t GetAPIVersion() override { return 1; }
};

// Holds the root folder and one counter shared by every target, so the numbers inside one target's
// sub-folder can have gaps.
class Seeds {
 public:
  // An existing folder makes mkdir fail without effect, so a second run writes into the same
  // place. One level is created here; the parent has to exist.
  explicit Seeds(std::string folder) : folder_(std::move(folder)) { ::mkdir(folder_.c_str(), 0777); }

  // The number is the counter's next value, and WriteNamed then moves the counter: the first file
  // of a run is seed-1.
  void Write(const std::string& target, const std::string& bytes) {
    WriteNamed(target, "seed-" + std::to_string(count_ + 1), bytes);
  }
  // Named files move the counter too: after seed-9 and one named file, the next numbered one is
  // seed-11. Writing the same target and name again replaces the file.
  void WriteNamed(const std::string& target, const std::string& name, const std::string& bytes) {
    const std::string dir = folder_ + "/" + target;
    ::mkdir(dir.c_str(), 0777);
    ++count_;
    // Binary mode keeps the bytes as they are on platforms that translate line ends. The stream is
    // a temporary, so the file is flushed and closed when this statement ends.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  int count() const { return count_; }

 private:
  std::string folder_;
  int count_ = 0;
};

// Low byte first: 0x0102 becomes 02 01. The braces build a string of exactly two characters, so a
// zero byte is kept.
std::string Le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
// Shifting fixes the byte order whatever the host's own is: 300 becomes 2C 01 00 00.
std::string Le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}
// Length first, then the bytes: "abc" becomes 03 00 00 00 61 62 63.
std::string Record(const std::string& bytes) { return Le32(static_cast<std::uint32_t>(bytes.size())) + bytes; }

// `count` empty entries of a repeated message or string field: its tag, then length 0.
std::string EmptyFields(char tag, std::size_t count) {
  std::string out;
  // The braces matter: with parentheses the tag would be taken as a repeat count. Each entry is
  // two bytes, so 33000 entries make 66000. A one-byte tag can name protobuf fields 1 to 15.
  for (std::size_t i = 0; i < count; ++i) out += std::string{tag, '\0'};
  return out;
}

// An exported item with `padding` after its own FileInfo's fields, or its
// ObjectInfo record replaced.
std::string Padded(const std::string& item, const std::string& file_info_padding, const std::string* object_info) {
  Oskavel::CodedStreamInput in;
  pm::FileInfo info;
  // An item that can't be read comes back unchanged, here and when its records run short below, so
  // the caller still has something to write.
  if (!in.OpenBuffer(item) || !Oskavel::ReadFileHeader(&info, in)) return item;
  std::string body;
  // Protobuf parses concatenated encodings as one merged message, so the padding adds entries
  // while the payload list before it stays intact. The length is taken over both parts.
  std::string out = "Ulda" + Record(info.SerializeAsString() + file_info_padding);
  // Records carry no type of their own; the header's payload list and its counts tell which is
  // which. With one "Item" and one "ObjectInfo" listed, the second record read is the ObjectInfo.
  for (int entry = 0; entry < info.payload_info_size(); ++entry) {
    for (int k = 0; k < info.payload_info(entry).num_items(); ++k) {
      // The record is read even when it is to be replaced, since that moves the stream on to the
      // next one.
      if (!in.ReadBytes(&body)) return item;
      out += Record(object_info && info.payload_info(entry).type() == "ObjectInfo" ? *object_info : body);
    }
  }
  return out;
}

// A backup of these records per database item (entries 1 to 7), the
// settings and the calibration data after them.
std::string BackupOf(const std::vector<std::vector<std::string>>& items) {
  std::string backup;
  Oskavel::CodedStreamOutput out;
  // The stream writes into `backup` through this pointer, so it is closed before the string is
  // returned.
  out.OpenString(&backup);
  auto info = Oskavel::InitContainerFileInfo();
  for (int entry = 1; entry <= Oskavel::kBackupPayloads; ++entry) {
    // Entries count from 1 and the vector from 0, so `items` needs a list for each database entry;
    // main checks that before calling. An empty list gives a count of 0, and the entries after the
    // database items have one record each.
    const std::size_t count = entry <= Oskavel::kBackupDatabaseItems ? items[static_cast<std::size_t>(entry - 1)].size() : 1;
    Oskavel::AddPayloadInfo(info, Oskavel::BackupPayloadName(entry), 0, static_cast<int>(count));
  }
  pm::ExtendedFileInfo extended;
  extended.set_file_type("Backup");
  extended.set_product_name("vornalith");
  extended.set_product_version("1.0.3");
  extended.set_user_notes("Seed");
  Oskavel::WriteContainerHeader(info, extended, out);
  // The same order as the header's entries, because position alone ties a record to its entry.
  for (const auto& records : items) {
    for (const auto& record : records) out.WriteBytes(record);
  }
  // One record for each entry after the database items, matching the count of 1 given to them
  // above.
  for (const char* bytes : {"system preferences", "product", "calibration"}) out.WriteBytes(bytes);
  out.Close();
  return backup;
}

// The notifications that arrive within `period`, pings but one left out.
std::vector<std::string> Collect(zmq::socket_t& sub, std::chrono::milliseconds period) {
  std::vector<std::string> frames;
  bool had_ping = false;
  // The end is fixed once, so a steady flow of frames can't prolong the wait, and the steady clock
  // ignores changes to the system time.
  const auto until = std::chrono::steady_clock::now() + period;
  for (;;) {
    // The cast drops fractions, so less than a millisecond left counts as 0 and ends the loop.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return frames;
    zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
    // Waiting for what is left of the period keeps a quiet socket from spinning.
    zmq::poll(&item, 1, left);
    zmq::message_t frame;
    // A timeout comes back here with no event set; the next round then finds the time used up and
    // returns.
    if (!(item.revents & ZMQ_POLLIN) || !sub.recv(frame, zmq::recv_flags::dontwait)) continue;
    pm::ServerPublishMessage message;
    // A frame is dropped only if it parses as a ping and one was kept before; a frame that doesn't
    // parse is kept as it came.
    if (message.ParseFromArray(frame.data(), static_cast<int>(frame.size())) && message.has_server_ping()) {
      if (had_ping) continue;
      had_ping = true;
    }
    frames.push_back(frame.to_string());
  }
}

}  // namespace

// Returns 2 for wrong arguments, 1 if the client can't connect or no seed was counted, and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  Seeds seeds(argv[1]);

  emulator::EmulatorOptions options;
  // With port 0 the number isn't known beforehand, so the client and the RPC channel below ask the
  // running emulator for its port and endpoint.
  options.rpc_port = 0;
  options.announce = false;
  // The edits below take the last 12 rows of a query and need them to be generated ones.
  options.generated_rows = 40;
  emulator::Emulator instrument(options);
  instrument.Start();

  zmq::context_t context;
  zmq::socket_t sub(context, zmq::socket_type::sub);
  // Without this, closing the context could wait for messages still queued on the socket.
  sub.set(zmq::sockopt::linger, 0);
  sub.set(zmq::sockopt::subscribe, "");
  // The endpoint is asked of the emulator, so this comes after Start.
  sub.connect(instrument.notification_endpoint());
  // A publisher drops what it sends before it knows its subscriber, hence the wait before the
  // client starts. The frames of this period are thrown away.
  Collect(sub, std::chrono::milliseconds(1200));  // the subscription is in place once pings arrive

  // A client at work: connecting, checkpoints, library edits, the tree.
  std::vector<std::string> single_items;
  // One exported item of each data type of each backup item, in backup order.
  std::vector<std::vector<std::string>> backup_items;
  // Stays empty if the digest can't be fetched; the object_notification seeds then begin with a
  // length of 0.
  std::string root_digest;
  {
    // The block ends the client's session before the RPC stage calls the methods directly.
    SeedClient client;
    if (client.Connect("Seeds", "127.0.0.1", instrument.rpc_port(), "") != Oskavel::Client::kConnected) {
      std::fprintf(stderr, "the emulator did not take the client\n");
      return 1;
    }
    client.Checkpoint(2000);
    auto library = client.sound_library();
    namespace sdb = pm::SoundDatabase;
    Oskavel::SoundLibraryBase::RowIdSet all;
    library->GetIdsMatchingDataTypes({sdb::DATA_TYPE_PERFORMANCE, sdb::DATA_TYPE_PROGRAM}, &all);
    std::vector<std::int64_t> ids;
    // The generated rows come last; the factory's own are read-only.
    for (std::int64_t k = std::max<std::int64_t>(0, all.Count() - 12); k < all.Count(); ++k) {
      // With 50 matches k runs from 38 to 49; with fewer than 12 it starts at 0 and takes them
      // all.
      ids.push_back(all.GetValueAtIndex(k));
    }
    Oskavel::SoundLibraryBase::RowIdSet rows;
    // The first five ids get the tags and the author; the bounds check covers a shorter list.
    for (std::size_t k = 0; k < ids.size() && k < 5; ++k) rows.AddValue(ids[k]);
    const bool tagged = library->AddTags(rows, {"seed", "fuzz"});
    sdb::Record values;
    values.mutable_info()->set_author("Seed");
    // The column list names the one field set in `values`.
    library->UpdateMetadata(rows, {sdb::COLUMN_AUTHOR}, values);
    for (std::int64_t row : ids) {
      std::string buffer;
      // The size is tested first, so nothing more is exported once there are six. A row that fails
      // to export is passed over.
      if (single_items.size() < 6 && library->ExportToBuffer(row, &buffer)) single_items.push_back(buffer);
    }
    Oskavel::SoundLibraryBase::RowIdSet doomed;
    // With 12 ids this picks indexes 8 and 10, clear of the five rows edited and the first six
    // exported.
    for (std::size_t k = 8; k < ids.size(); k += 2) doomed.AddValue(ids[k]);
    const bool deleted = library->DeleteSounds(doomed);
    Oskavel::SoundLibraryBase::ImportResult imported;
    Oskavel::SoundLibraryBase::ImportOptions import_options;
    // Imports an item exported a moment ago. The empty test has to come first, since front() needs
    // an element.
    const bool imported_one =
        !single_items.empty() && library->ImportFromBuffer(single_items.front(), import_options, &imported);
    std::printf("tagged %d, exported %zu, deleted %d, imported %d\n", tagged, single_items.size(), deleted,
                imported_one);
    // The order has to be that of the backup's entries, because BackupOf finds a list by its
    // index. The fourth kind covers three data types and so can give up to three records.
    const std::vector<std::vector<sdb::DataType>> backup_types{
        {sdb::DATA_TYPE_PERFORMANCE},
        {sdb::DATA_TYPE_PROGRAM},
        {sdb::DATA_TYPE_WAVE_SEQUENCER},
        {sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_MASTER_CONTROL, sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_TIMING_LANE,
         sdb::DATA_TYPE_RHYTHMIC_STEP_GENERATOR_VALUE_LANE},
        {sdb::DATA_TYPE_EFFECT},
        {sdb::DATA_TYPE_SCALE},
        {sdb::DATA_TYPE_SOUND_LIST}};
    for (const auto& types : backup_types) {
      // The list is added before anything is exported, so a kind without rows leaves an empty list
      // and the kinds after it keep their index.
      backup_items.emplace_back();
      for (const sdb::DataType type : types) {
        Oskavel::SoundLibraryBase::RowIdSet of_type;
        std::string buffer;
        // The first row of the type is enough; a type without rows, or whose export fails, adds
        // nothing.
        if (library->GetIdsMatchingDataTypes({type}, &of_type) && of_type.Count() > 0 &&
            library->ExportToBuffer(of_type.GetValueAtIndex(0), &buffer)) {
          backup_items.back().push_back(buffer);
        }
      }
    }

    pm::GetDigestRequest request;
    request.mutable_object_path()->set_path("|");
    pm::GetDigestResponse digest;
    if (auto stub = client.object_service()) {
      // A failed call leaves root_digest empty and the run goes on, as the other seeds don't need
      // it.
      try {
        stub->GetDigest(request, &digest, 2000);
        root_digest = digest.SerializeAsString();
      } catch (const std::exception&) {
      }
    }
    if (auto root = client.GetObjectByPath("|")) {
      // The children aren't kept; they are asked for so that the client works on the tree. Four at
      // most.
      for (std::int32_t i = 0; i < root->GetNumChildren() && i < 4; ++i) root->GetChild(i);
    }
    client.Checkpoint(2000);
  }

  // The reply of every method to an empty request, as the client's channel
  // receives it; the methods that would end the instrument are left out.
  {
    rpcline::application application;
    auto channel = application.create_rpc_channel(instrument.rpc_endpoint());
    const auto& methods = fuzzsupport::ServiceMethods();
    // The index goes into the seeds, so a method's number is its place in ServiceMethods. Skipped
    // methods still use up theirs.
    for (std::size_t i = 0; i < methods.size(); ++i) {
      const auto* method = methods[i];
      if (method->name() == "Quit" || method->name() == "Remove") continue;
      rpcline::rpc call;
      call.set_deadline_ms(2000);
      std::string payload;
      channel->call_method0(method->service()->name(), method->name(), std::string(), &payload, &call, nullptr);
      // `payload` and `call` belong to this round, so the reply must be in before the status is
      // read and before they go out of scope.
      call.wait();
      rpcline::rpc_response_header header;
      // The response header is rebuilt from the call's result. Every status but OK becomes an
      // application error with the call's code and message.
      if (call.get_status() == rpcline::status::OK) {
        header.set_status(rpcline::rpc_response_header::OK);
      } else {
        header.set_status(rpcline::rpc_response_header::APPLICATION_ERROR);
        header.set_application_error(call.get_application_error_code());
        header.set_error(call.get_error_message());
      }
      const std::string header_frame = header.SerializeAsString();
      // Layout: method index in two bytes, header length in four, the header, then the reply.
      // Method 3 with a 12-byte header begins 03 00 0C 00 00 00.
      seeds.Write("rpc_envelope", Le16(static_cast<std::uint16_t>(i)) + Le32(static_cast<std::uint32_t>(header_frame.size())) +
                                      header_frame + payload);
      rpcline::rpc_request_header request_header;
      // Event ids start at 1: the method at index 0 gets 1.
      request_header.set_event_id(static_cast<std::int64_t>(i) + 1);
      request_header.set_deadline(2000);
      request_header.set_service(method->service()->name());
      request_header.set_method(method->name());
      const std::string request_frame = request_header.SerializeAsString();
      // The same envelope around a request header, with nothing after it because the request is
      // empty.
      seeds.Write("rpc_envelope", Le16(static_cast<std::uint16_t>(i)) + Le32(static_cast<std::uint32_t>(request_frame.size())) +
                                      request_frame);
      // The bare headers are kept for indexes 0, 8, 16 and so on, without index or length in
      // front. A skipped method at such an index leaves none.
      if (i % 8 == 0) {
        seeds.Write("rpc_header", request_frame);
        seeds.Write("rpc_header", header_frame);
      }
    }
  }

  // And one of each kind the instrument's object tree builds.
  std::vector<std::string> frames = Collect(sub, std::chrono::milliseconds(1000));
  {
    pm::Value value;
    value.set_int_value(42);
    pm::ObjectInfo info;
    info.set_name("Seed");
    info.add_tag("fuzz");
    pm::UndoStatus status;
    // These follow the live frames in the same list and so reach both notification targets.
    for (const auto& made : {emulator::MakeValueChanged(7, value, "42"), emulator::MakeObjectDeleted(7),
                             emulator::MakeObjectRenamed(7, "Renamed"), emulator::MakeChildAdded(3, 1, {11, 12, 13}),
                             emulator::MakeChildRemoved(3, 2, 3), emulator::MakeChildRearranged(3, {2, 0, 1, 3}),
                             emulator::MakeChildChanged(3, 1, 14, 12), emulator::MakeObjectInfoChanged(7, info),
                             emulator::MakeDescriptorChanged(9), emulator::MakeUndoStatusChanged(5, status)}) {
      frames.push_back(made.SerializeAsString());
    }
  }
  for (const std::string& frame : frames) {
    seeds.Write("notification", frame);
    // The digest's length lets a reader find where the digest ends and the frame begins. Every
    // frame is paired with the same digest.
    seeds.Write("object_notification", Le32(static_cast<std::uint32_t>(root_digest.size())) + root_digest + frame);
  }

  // Single items, and files of several records built from them.
  for (const std::string& item : single_items) {
    seeds.Write("single_item", item);
    seeds.Write("file_header", item);
    // The explicit length 8 is needed because the literal begins with a zero byte and would
    // otherwise end there. substr(4) leaves out the four bytes "Ulda" that open an item.
    seeds.Write("coded_stream", std::string("\x00\x01\x02\x03\x04\x05\x00\x01", 8) + item.substr(4));
  }
  // All that follows in this block reads at least the first exported item.
  if (!single_items.empty()) {
    std::string collection;
    Oskavel::CodedStreamOutput out;
    out.OpenString(&collection);
    auto info = Oskavel::InitFileInfo();
    // The count has to equal the number of item records written below, and the ObjectInfo entry
    // comes second because its record is written last.
    Oskavel::AddPayloadInfo(info, "Item", 1, static_cast<int>(single_items.size()));
    Oskavel::AddPayloadInfo(info, "ObjectInfo", 0, 1);
    Oskavel::WriteFileHeader(info, out);
    for (const std::string& item : single_items) out.WriteBytes(item);
    pm::ObjectInfo object_info;
    object_info.set_name("Seed");
    out.WriteMessage(object_info);
    out.Close();
    seeds.Write("collection_file", collection);
    seeds.Write("file_header", collection);

    // The containers export writes: one item, and a bundle of them.
    for (const bool bundle : {false, true}) {
      std::string file;
      Oskavel::CodedStreamOutput container;
      container.OpenString(&file);
      auto header = Oskavel::InitContainerFileInfo();
      // A bundle takes every exported item, a single-item file just the first; the header's count
      // and the write loop both use this number.
      const std::size_t count = bundle ? single_items.size() : 1;
      Oskavel::AddPayloadInfo(header, bundle ? "Items" : "Item", 0, static_cast<int>(count));
      pm::ExtendedFileInfo extended;
      extended.set_file_type(bundle ? "Bundle" : "SingleItem");
      extended.set_product_name("vornalith");
      extended.set_product_version("1.0.3");
      // A constant instead of the clock, so this field doesn't differ from run to run.
      extended.set_creation_unix_time(1583420829);
      Oskavel::WriteContainerHeader(header, extended, container);
      for (std::size_t i = 0; i < count; ++i) container.WriteBytes(single_items[i]);
      container.Close();
      seeds.Write("librarian_container", file);
    }

    // Readers made to cost: a FileInfo, an ExtendedFileInfo and an item's
    // ObjectInfo just longer than their readers take, each of empty entries.
    seeds.WriteNamed("file_header", "hostile-file-info",
                     "Ulda" + Record(Oskavel::InitFileInfo().SerializeAsString() + EmptyFields('\x12', 33000)));
    pm::FileInfo bundle_info = Oskavel::InitContainerFileInfo();
    // One item is announced and one is written, so the size of the second record is what sets this
    // file apart.
    Oskavel::AddPayloadInfo(bundle_info, "Items", 0, 1);
    pm::ExtendedFileInfo bundle;
    bundle.set_file_type("Bundle");
    bundle.set_product_name("vornalith");
    // The first record is an ordinary FileInfo, which lets a reader get as far as the
    // ExtendedFileInfo, with its 132000 bytes of empty entries.
    seeds.WriteNamed("librarian_container", "hostile-extended-file-info",
                     "Ulda" + Record(bundle_info.SerializeAsString()) +
                         Record(bundle.SerializeAsString() + EmptyFields('\x32', 66000)) + Record(single_items.front()));
    // 66000 bytes that take the place of the item's ObjectInfo record; the item's own header gets
    // no padding.
    const std::string costly_metadata = EmptyFields('\x72', 33000);
    seeds.WriteNamed("single_item", "hostile-object-info", Padded(single_items.front(), "", &costly_metadata));
  }

  // Backups: one item of each kind in its entry (a set list among them),
  // two settings buffers and the calibration data; the first byte chooses
  // the items a restore imports. Then a program counted among the
  // performances, and a scale whose own header costs its reader.
  if (backup_items.size() == static_cast<std::size_t>(Oskavel::kBackupDatabaseItems) &&
      !backup_items[0].empty() && !backup_items[1].empty() && !backup_items[5].empty()) {
    // Built once for the three files below, which differ in their first byte alone.
    const std::string backup = BackupOf(backup_items);
    for (const auto& [choice, name] : std::vector<std::pair<char, std::string>>{
             {'\x00', "seed-none"}, {'\x7f', "seed-all"}, {'\x41', "seed-some"}}) {
      // The count-and-character constructor keeps the byte even when it is zero.
      seeds.WriteNamed("backup_file", name, std::string(1, choice) + backup);
    }
    auto shifted = backup_items;
    // The program is copied before it is erased from its own list. BackupOf counts the lists
    // afresh, so counts of 1 and 1 become 2 and 0 and still agree with the records.
    shifted[0].push_back(shifted[1].front());
    shifted[1].erase(shifted[1].begin());
    seeds.WriteNamed("backup_file", "shifted-types", std::string(1, '\x7f') + BackupOf(shifted));
    auto costly = backup_items;
    // Index 5 is the scale in backup_types. Its FileInfo gets 66000 bytes of padding, and nullptr
    // leaves its ObjectInfo as it was.
    costly[5].front() = Padded(costly[5].front(), EmptyFields('\x12', 33000), nullptr);
    seeds.WriteNamed("backup_file", "hostile-item-header", std::string(1, '\x7f') + BackupOf(costly));
  }

  instrument.Stop();
  std::printf("%d seeds in %s\n", seeds.count(), argv[1]);
  return seeds.count() > 0 ? 0 : 1;
}
