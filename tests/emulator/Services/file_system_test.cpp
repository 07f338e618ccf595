// The file-system service over the wire: files confined to the data folder,
// global settings that outlive the emulator, the calibration block.
#include <filesystem>
#include <fstream>
#include <set>

#include "API/Message/FileSystemMessages.rpc.h"
#include "support/services_fixture.h"

namespace servicestest {
namespace {

namespace fs = std::filesystem;

// Exercises the file service from both sides, sending requests over the wire and then looking at
// the host's disk below the test's data folder. Paths in requests are rooted at the Files folder
// in there, while global settings lie beside it in Settings. Restart brings up an emulator on the
// same data folder, so a value that survives it must have been stored. The helpers that write
// return the result code unchecked because some tests expect a refusal.
class FileSystemTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    files_ = MakeStub<pm::FileSystemService_Stub>();
  }

  pm::QueryResult Write(const std::string& path, const std::string& bytes) {
    pm::WriteFileRequest request;
    request.set_file_path(path);
    request.set_buffer(bytes);
    pm::WriteFileResponse response;
    files_->WriteFile(request, &response, kDeadline);
    return response.result();
  }

  // Expects the folder to be listable and keeps the order of the answer, so comparing the whole
  // vector also catches an unexpected extra entry.
  std::vector<std::string> List(const std::string& folder) {
    pm::GetFileListRequest request;
    request.set_folder_path(folder);
    pm::GetFileListResponse response;
    files_->GetFileList(request, &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    std::vector<std::string> names;
    for (const auto& node : response.file_node()) names.push_back(node.name());
    return names;
  }

  std::string Calibration() {
    pm::GetCalibrationDataResponse response;
    files_->GetCalibrationData(pm::GetCalibrationDataRequest(), &response, kDeadline);
    EXPECT_EQ(response.result(), pm::RESULT_OK);
    return response.calibration_data();
  }

  pm::QueryResult SetCalibration(const std::string& block) {
    pm::SetCalibrationDataRequest request;
    request.set_calibration_data(block);
    pm::SetCalibrationDataResponse response;
    files_->SetCalibrationData(request, &response, kDeadline);
    return response.result();
  }

  // Every regular file below the data folder, relative to it.
  std::set<std::string> HostFiles() {
    // A set, because the order of directory iteration is unspecified and two snapshots must
    // compare equal when the same files exist. It holds paths only, not contents.
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(data.Path())) {
      // The generic form uses forward slashes on every platform.
      if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), data.Path()).generic_string());
    }
    return out;
  }

  std::unique_ptr<pm::FileSystemService_Stub> files_;
};

TEST_F(FileSystemTest, FilesAreWrittenListedReadAndDeletedOnlyInsideTheDataFolder) {
  ASSERT_EQ(Write("/Songs/set one.txt", "first"), pm::RESULT_OK);
  EXPECT_EQ(ReadWholeFile(data.File("Files/Songs/set one.txt")), "first");
  EXPECT_EQ(List("/Songs"), std::vector<std::string>{"set one.txt"});

  // An object file is written and read back through the same file system.
  pm::WriteToFileRequest write;
  // The object is saved while Transpose is still 0. It is then set to -5, so reading 0 after the
  // load shows that the value came from the file.
  write.mutable_object_path()->set_path("|System Preferences");
  write.set_file_path("/Songs/prefs.ulda");
  pm::WriteToFileResponse written;
  objects_->WriteToFile(write, &written, kDeadline);
  ASSERT_EQ(written.result(), pm::RESULT_OK);
  ASSERT_EQ(SetValue("|System Preferences|Audio|Transpose", Int(-5)), pm::RESULT_OK);
  pm::ReadFromFileRequest read;
  read.mutable_object_path()->set_path("|System Preferences");
  read.set_file_path("/Songs/prefs.ulda");
  pm::ReadFromFileResponse loaded;
  objects_->ReadFromFile(read, &loaded, kDeadline);
  ASSERT_EQ(loaded.result(), pm::RESULT_OK);
  EXPECT_EQ(ValueOf("|System Preferences|Audio|Transpose").int_value(), 0);

  // Paths that would leave the instrument's files are refused over the wire.
  const auto before = HostFiles();
  // Each path climbs out of Files in its own way: relative, from the root, through an existing
  // folder, and with backslashes. The third would end at Settings/GlobalSettings.ulda, which is
  // inside the data folder but outside Files, so the boundary is Files itself.
  for (const char* escape : {"../escaped.txt", "/../../escaped.txt", "/Songs/../../Settings/GlobalSettings.ulda",
                             "/Songs/..\\..\\escaped.txt"}) {
    SCOPED_TRACE(escape);
    EXPECT_EQ(Write(escape, "outside"), pm::RESULT_WRONG_PARAMETER);
    // Keeps the object path of the request that succeeded, so the file path alone can be the
    // reason for the refusal.
    pm::WriteToFileRequest object_escape = write;
    object_escape.set_file_path(escape);
    objects_->WriteToFile(object_escape, &written, kDeadline);
    EXPECT_EQ(written.result(), pm::RESULT_WRONG_PARAMETER);
  }
  EXPECT_EQ(HostFiles(), before);
  // The snapshot covers the data folder only. "/../../escaped.txt" would climb from Files past it
  // into its parent, so that place is checked separately.
  EXPECT_FALSE(fs::exists(fs::path(data.Path()).parent_path() / "escaped.txt"));

  pm::DeleteFileRequest erase;
  erase.set_file_path("/Songs/set one.txt");
  pm::DeleteFileResponse erased;
  files_->DeleteFile(erase, &erased, kDeadline);
  EXPECT_EQ(erased.result(), pm::RESULT_OK);
  // The file saved through the object service shows up in this service's listing, and deleting its
  // neighbour leaves it alone.
  EXPECT_EQ(List("/Songs"), std::vector<std::string>{"prefs.ulda"});
}

TEST_F(FileSystemTest, WrittenGlobalSettingsSurviveARestartAndUnwrittenChangesDoNot) {
  ASSERT_EQ(SetValue("|System Preferences|Audio|Transpose", Int(5)), pm::RESULT_OK);
  ASSERT_EQ(SetValue("|vornalith|Startup Mode", Int(2)), pm::RESULT_OK);
  pm::WriteGlobalSettingsResponse stored;
  files_->WriteGlobalSettings(pm::WriteGlobalSettingsRequest(), &stored, kDeadline);
  ASSERT_EQ(stored.result(), pm::RESULT_OK);
  // Changed after the write, so the restart must bring back the default of 80 and not 10.
  ASSERT_EQ(SetValue("|System Preferences|Display|Brightness", Int(10)), pm::RESULT_OK);

  Restart();
  EXPECT_TRUE(emulator_->stored_settings_intact());
  EXPECT_EQ(ValueOf("|System Preferences|Audio|Transpose").int_value(), 5);
  EXPECT_EQ(ValueOf("|vornalith|Startup Mode").int_value(), 2);
  EXPECT_EQ(ValueOf("|System Preferences|Display|Brightness").int_value(), 80);

  // Damaged settings are set aside, reported, and the defaults served.
  emulator_.reset();
  const std::string settings = data.File("Settings/GlobalSettings.ulda");
  const std::string stored_bytes = ReadWholeFile(settings);
  {
    // The inner scope closes the stream, which flushes the shortened file before the restart reads
    // it. Binary mode keeps the bytes as they were.
    std::ofstream out(settings, std::ios::binary | std::ios::trunc);
    out << stored_bytes.substr(0, stored_bytes.size() - 5);
  }
  Restart();
  EXPECT_FALSE(emulator_->stored_settings_intact());
  // The default 0 and not the stored 5: nothing is salvaged from the shortened file.
  EXPECT_EQ(ValueOf("|System Preferences|Audio|Transpose").int_value(), 0);
  // The copy set aside holds the damaged bytes exactly as they were found.
  EXPECT_EQ(ReadWholeFile(settings + ".damaged"), stored_bytes.substr(0, stored_bytes.size() - 5));
}

TEST_F(FileSystemTest, CalibrationDataIsTakenBackOnlyWholeAndKeptAcrossARestart) {
  const std::string block = Calibration();
  ASSERT_GT(block.size(), 16u);
  EXPECT_EQ(SetCalibration(block), pm::RESULT_OK);

  std::string damaged = block;
  // Flipping one bit guarantees a different byte whatever was there, with the length unchanged.
  // The cast is needed because the XOR is computed as int.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x40);
  // Covers a changed byte at full length, a block one byte short, and an empty block.
  for (const auto& bad : {damaged, block.substr(0, block.size() - 1), std::string()}) {
    EXPECT_EQ(SetCalibration(bad), pm::RESULT_FILE_CONTENT_ERROR);
  }
  // A refused block must leave the one accepted earlier in place.
  EXPECT_EQ(Calibration(), block);

  Restart();
  // The stub from SetUp was made for the emulator that ran before the restart, so a new one is
  // made before the next call.
  files_ = MakeStub<pm::FileSystemService_Stub>();
  EXPECT_EQ(Calibration(), block);
}

}  // namespace
}  // namespace servicestest
