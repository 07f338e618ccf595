// The instrument's file system through the client, end to end against the
// emulator: every call with its deadline and its failures, chunked uploads,
// the updater upload and start, calibration data and global settings.
#include <filesystem>
#include <fstream>
#include <set>

#include <Poco/File.h>

#include "API/Message/FileSystemMessages.rpc.h"
#include "Oskavel/FileSystem/RemoteFileSystem.h"
#include "client/Client/client_fixture.h"
#include "support/temp_folder.h"

namespace clienttest {
namespace {

using Oskavel::FileSystemBase;
using Oskavel::RemoteFileSystem;
using Oskavel::TransferResult;

// The extra i / 131072 makes each upload chunk differ from the one before, so a chunk written at
// the wrong offset changes the file.
std::string PatternBytes(std::size_t size) {
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 131072) & 0xff));
  return bytes;
}

// Fixed digests of the exact bytes the updater test writes. Changing the pattern, its size or the
// script text means computing them again, or the emulator's check of the update no longer passes.
constexpr char kPatternMd5[] = "e06dc281154afc1172efc22832fe5115";  // PatternBytes(300000)
constexpr char kRunMeMd5[] = "cc2434a9b432326beb99df80d4366d4b";    // "run me"

// Records what a transfer reports and can cancel it after a number of progress steps. With -1 it
// never cancels, and with 0 it does so before the first step.
class Cancelling : public Oskavel::TransferProgressListener {
 public:
  void SetTotalBytes(std::int64_t total) override { totals.push_back(total); }
  void Progress(std::int64_t bytes) override { steps.push_back(bytes); }
  // Stays true once the count is reached, so the answer does not depend on how often or when the
  // transfer asks.
  bool IsCancelled() override { return cancel_after >= 0 && static_cast<int>(steps.size()) >= cancel_after; }
  std::vector<std::int64_t> totals;
  std::vector<std::int64_t> steps;
  int cancel_after = -1;
};

// Local() prepares files on the client's side, and OnInstrument() reads the emulator's data folder
// directly, so what a call stored is checked without going through the client again.
class RemoteFileSystemTest : public ClientTest {
 protected:
  RemoteFileSystem& files() { return *client_->file_system(); }
  std::string Local(const std::string& name, const std::string& bytes) {
    const std::string path = local_.File(name);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete when the path is returned. Binary mode keeps newline bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // The path is given without a leading slash: joining an absolute path would replace the data
  // folder instead of extending it.
  std::string OnInstrument(const std::string& path) {
    return ReadWholeFile((emulator_->data_folder() / "Files" / path).string());
  }
  // Replaces the emulator's reply to one method with a prepared response, sent as an empty first
  // part and the serialized message. The request is still logged, so Writes() counts chunks
  // answered this way too.
  template <typename Response>
  void Answer(const std::string& method, const Response& response) {
    emulator::MethodBehaviour behaviour;
    behaviour.raw_reply = std::vector<std::string>{std::string(), response.SerializeAsString()};
    emulator_->hooks().SetBehaviour("FileSystemService", method, behaviour);
  }
  // The complete WriteFile log of the test, not just that of the last upload, so the counts
  // checked below keep growing from one upload to the next.
  std::vector<pm::WriteFileRequest> Writes() {
    std::vector<pm::WriteFileRequest> out;
    for (const auto& logged : emulator_->hooks().Requests("FileSystemService", "WriteFile")) {
      out.emplace_back();
      out.back().ParseFromString(logged.request);
    }
    return out;
  }

  TempFolder local_;
};

TEST_F(RemoteFileSystemTest, ServiceCallsAndTheirResults) {
  EXPECT_EQ(files().GetExternalRootPath().toString(Poco::Path::PATH_UNIX), "/External");
  EXPECT_TRUE(files().Synchronize());
  EXPECT_TRUE(files().WriteGlobalSettings());

  ASSERT_TRUE(files().WriteFile(Poco::Path("/Songs/a.txt", Poco::Path::PATH_UNIX), 0, "first"));
  ASSERT_TRUE(files().WriteFile(Poco::Path("/Songs/Deep/b.txt", Poco::Path::PATH_UNIX), 0, "second"));
  EXPECT_EQ(OnInstrument("Songs/a.txt"), "first");

  // Nodes are appended after what the list held; recursion fills children.
  std::vector<FileSystemBase::FileNode> nodes(1);
  nodes[0].name = "kept";
  ASSERT_TRUE(files().GetFileList(Poco::Path("/Songs", Poco::Path::PATH_UNIX), &nodes, true));
  // The kept node, a.txt and Deep. The file b.txt is not counted here because it belongs to Deep's
  // children.
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].name, "kept");
  // Looked up by name, so the test does not depend on the order in which the instrument lists a
  // folder.
  const auto deep = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.name == "Deep"; });
  ASSERT_NE(deep, nodes.end());
  EXPECT_TRUE(deep->is_folder);
  ASSERT_EQ(deep->children.size(), 1u);
  EXPECT_EQ(deep->children[0].name, "b.txt");
  EXPECT_FALSE(files().GetFileList(Poco::Path("/Nowhere", Poco::Path::PATH_UNIX), &nodes, false));
  // A failed listing must add nothing and remove nothing, so the three nodes of the listing before
  // are still there.
  EXPECT_EQ(nodes.size(), 3u);

  ASSERT_TRUE(files().DeleteFile(Poco::Path("/Songs", Poco::Path::PATH_UNIX), true));
  EXPECT_FALSE(Poco::File((emulator_->data_folder() / "Files" / "Songs").string()).exists());
  // The instrument refuses to write or delete its root.
  EXPECT_FALSE(files().WriteFile(Poco::Path("/", Poco::Path::PATH_UNIX), 0, "x"));
  EXPECT_FALSE(files().DeleteFile(Poco::Path("/", Poco::Path::PATH_UNIX), true));

  // A failure result gives an empty path, not the text of the reply.
  pm::GetExternalRootPathResponse refused;
  // The call itself succeeds and the reply carries a path, so only a look at the result field can
  // tell that the path must not be used.
  refused.set_result(pm::RESULT_GENERIC_FAILURE);
  refused.set_root_path("/Elsewhere");
  Answer("GetExternalRootPath", refused);
  EXPECT_EQ(files().GetExternalRootPath().toString(), "");
}

TEST_F(RemoteFileSystemTest, CalibrationDataAndSystemUpdateHandOverTheReplyEvenOnFailure) {
  std::string block;
  ASSERT_TRUE(files().GetCalibrationData(&block));
  EXPECT_FALSE(block.empty());
  EXPECT_TRUE(files().SetCalibrationData(block));
  EXPECT_FALSE(files().SetCalibrationData("not a calibration block"));

  pm::GetCalibrationDataResponse refused;
  refused.set_result(pm::RESULT_FILE_IO_ERROR);
  // The length is given because the block contains a zero byte, where a plain C string would end.
  // The comparison below needs all three bytes to come through.
  refused.set_calibration_data(std::string("\xFF\x00\x01", 3));
  Answer("GetCalibrationData", refused);
  std::string handed;
  EXPECT_FALSE(files().GetCalibrationData(&handed));
  EXPECT_EQ(handed, std::string("\xFF\x00\x01", 3));

  std::string text = "unchanged";
  // Here a reply did arrive, with a failure result, so its text replaces the caller's. The broken
  // calls further down bring no reply message and must leave the text as it was.
  EXPECT_FALSE(files().StartSystemUpdate(Poco::Path("/Updater/None", Poco::Path::PATH_UNIX), &text));
  EXPECT_EQ(text, "No updater found");

  // A call that fails on the way leaves the caller's text and block alone.
  emulator::MethodBehaviour broken;
  broken.fail_code = -5;
  broken.fail_text = "Method StartSystemUpdate() not implemented.";
  emulator_->hooks().SetBehaviour("FileSystemService", "StartSystemUpdate", broken);
  text = "unchanged";
  // The uploaded updater is started through the same StartSystemUpdate method, so the failure set
  // for that method applies to this call as well.
  EXPECT_FALSE(files().StartUploadedUpdater(&text));
  EXPECT_EQ(text, "unchanged");
  broken.fail_text = "Method GetCalibrationData() not implemented.";
  emulator_->hooks().SetBehaviour("FileSystemService", "GetCalibrationData", broken);
  handed = "unchanged";
  EXPECT_FALSE(files().GetCalibrationData(&handed));
  EXPECT_EQ(handed, "unchanged");
}

TEST_F(RemoteFileSystemTest, UploadsGoInChunksAtTheirOffsets) {
  const std::string bytes = PatternBytes(300000);
  Cancelling progress;
  ASSERT_EQ(files().UploadFile(Local("big.bin", bytes), Poco::Path("/Up/big.bin", Poco::Path::PATH_UNIX), &progress),
            TransferResult::kComplete);
  EXPECT_EQ(OnInstrument("Up/big.bin"), bytes);
  const auto writes = Writes();
  ASSERT_EQ(writes.size(), 3u);
  const std::uint64_t offsets[] = {0, 131072, 262144};
  const std::size_t sizes[] = {131072, 131072, 37856};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writes[i].file_path(), "/Up/big.bin");
    EXPECT_EQ(writes[i].file_offset_bytes(), offsets[i]);
    EXPECT_EQ(writes[i].buffer().size(), sizes[i]);
  }
  // Each step is the size of one chunk, not a running total; a listener that wants the total so
  // far has to add them up.
  EXPECT_EQ(progress.steps, (std::vector<std::int64_t>{131072, 131072, 37856}));

  // An empty file sends nothing and is complete.
  EXPECT_EQ(files().UploadFile(Local("empty.bin", ""), Poco::Path("/Up/empty.bin", Poco::Path::PATH_UNIX), nullptr),
            TransferResult::kComplete);
  EXPECT_EQ(Writes().size(), 3u);

  // A cancel is reported as such, not as success.
  Cancelling cancel;
  // One chunk goes out and reports its progress, and the next question about cancelling is
  // answered with yes. That makes one more write after the three of the full upload.
  cancel.cancel_after = 1;
  EXPECT_EQ(files().UploadFile(Local("big.bin", bytes), Poco::Path("/Up/cut.bin", Poco::Path::PATH_UNIX), &cancel),
            TransferResult::kCancelled);
  EXPECT_EQ(Writes().size(), 4u);

  // A missing file and a refused chunk fail.
  EXPECT_EQ(files().UploadFile(local_.File("none"), Poco::Path("/Up/x", Poco::Path::PATH_UNIX), nullptr),
            TransferResult::kFailed);
  // Well-formed replies with a failure result, so the upload has to look at the result and not
  // only at whether the call went through.
  pm::WriteFileResponse full;
  full.set_result(pm::RESULT_FILE_IO_ERROR);
  Answer("WriteFile", full);
  EXPECT_EQ(files().UploadFile(Local("big.bin", bytes), Poco::Path("/Up/full.bin", Poco::Path::PATH_UNIX), nullptr),
            TransferResult::kFailed);
  // Four writes from before plus the refused chunk; the missing file added none.
  EXPECT_EQ(Writes().size(), 5u);  // stopped at the first chunk
}

TEST_F(RemoteFileSystemTest, AnUpdaterIsUploadedCheckedAndStarted) {
  // Something left from an earlier upload is removed first.
  ASSERT_TRUE(files().WriteFile(Poco::Path("/Updater/CurrentUpdater/stale.bin", Poco::Path::PATH_UNIX), 0, "old"));

  Local("payload.bin", PatternBytes(300000));
  Local("run.sh", "run me");
  // The package description has KEY=value lines first, then one line per file with its name and
  // MD5. The digests must belong to the two files written just above.
  Local("install.info", std::string("VERSION=2.1.0\nTIME_EST=60\npayload.bin ") + kPatternMd5 + "\nrun.sh " +
                            kRunMeMd5 + "\n");
  Poco::File(local_.File("sub")).createDirectories();  // folders are skipped

  std::string version;
  int estimate = 0;
  // 300000 bytes of payload plus the 6 of "run me"; install.info itself is not counted.
  EXPECT_EQ(files().ReadUpdatePackageInfo(local_.Path(), &version, &estimate, nullptr), 300006u);
  EXPECT_EQ(version, "2.1.0");

  Cancelling progress;
  ASSERT_EQ(files().UploadUpdater(local_.Path(), &progress), TransferResult::kComplete);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(emulator_->data_folder() / "Files/Updater/CurrentUpdater")) {
    names.insert(entry.path().filename().string());
  }
  // The stale file is gone, the empty folder "sub" was not carried over, and install.info is
  // uploaded along with the files it lists.
  EXPECT_EQ(names, (std::set<std::string>{"install.info", "payload.bin", "run.sh"}));
  const auto deletes = emulator_->hooks().Requests("FileSystemService", "DeleteFile");
  // One recursive delete of the whole folder clears it, rather than a delete for each file. It has
  // to come before the first write, or it would take the new files with it.
  ASSERT_EQ(deletes.size(), 1u);
  pm::DeleteFileRequest cleared;
  ASSERT_TRUE(cleared.ParseFromString(deletes[0].request));
  EXPECT_EQ(cleared.file_path(), "/Updater/CurrentUpdater");
  EXPECT_TRUE(cleared.recursive());

  std::string text;
  // On failure the instrument's own text is printed, as the return value alone does not say why
  // the update was refused.
  ASSERT_TRUE(files().StartUploadedUpdater(&text)) << text;
  EXPECT_EQ(text, "Update 2.1.0 verified");
  ASSERT_TRUE(emulator_->instrument().files().accepted_update().has_value());

  // A cancel stops the updater upload and says so.
  Cancelling cancel;
  // No step is needed to reach 0, so the very first question about cancelling is answered with
  // yes.
  cancel.cancel_after = 0;
  EXPECT_EQ(files().UploadUpdater(local_.Path(), &cancel), TransferResult::kCancelled);
  EXPECT_EQ(files().UploadUpdater(local_.File("none"), nullptr), TransferResult::kFailed);
}

TEST_F(RemoteFileSystemTest, EveryCallEndsAtItsDeadline) {
  // Short values keep the test quick, as every silenced call below waits its deadline out in full.
  client_->set_short_deadline(150);
  client_->set_long_deadline(250);
  for (const char* method : {"GetExternalRootPath", "GetFileList", "Synchronize", "WriteGlobalSettings",
                             "WriteFile", "DeleteFile", "GetCalibrationData", "SetCalibrationData"}) {
    Silence("FileSystemService", method);
  }
  const auto start = Clock::now();
  std::vector<FileSystemBase::FileNode> nodes;
  std::string block = "kept";
  EXPECT_EQ(files().GetExternalRootPath().toString(), "");
  EXPECT_FALSE(files().GetFileList(Poco::Path("/", Poco::Path::PATH_UNIX), &nodes, false));
  EXPECT_FALSE(files().Synchronize());
  EXPECT_FALSE(files().WriteGlobalSettings());
  EXPECT_FALSE(files().WriteFile(Poco::Path("/a", Poco::Path::PATH_UNIX), 0, "a"));
  EXPECT_FALSE(files().DeleteFile(Poco::Path("/a", Poco::Path::PATH_UNIX), false));
  EXPECT_FALSE(files().GetCalibrationData(&block));
  EXPECT_FALSE(files().SetCalibrationData(block));
  // No reply came for GetCalibrationData, so the caller's block keeps its old value, unlike after
  // a reply that reports a failure.
  EXPECT_EQ(block, "kept");
  // Seven times 150 ms and once 250 ms make 1300 ms. The wide limit allows for a slow machine and
  // still catches a call that ignores its deadline.
  EXPECT_LT(MillisecondsSince(start), 5000);  // 7 short and 1 long deadline, with room

  // Without a session nothing is sent and nothing hangs.
  client_->Disconnect();
  EXPECT_FALSE(files().Synchronize());
}

}  // namespace
}  // namespace clienttest
