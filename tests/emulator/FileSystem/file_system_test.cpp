// The file system as a peer reaches it: confinement to the data folder,
// file writes and lists, the system-update check, object files and the
// calibration data.
#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <fstream>
#include <sstream>

#include "Oskavel/FileSystem/FileUpload.h"
#include "support/instrument_fixture.h"
#include "support/file_size_limit.h"

namespace emulator_test {
namespace {

// Writes straight to the host disk without going through the emulator, so a test can place files
// where a peer could not.
void WriteHostFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Returns the digest as lower-case hex, the form the update check accepts; the same digest in
// upper case is among the refused inputs further down.
std::string Md5(const std::string& bytes) {
  Poco::MD5Engine md5;
  md5.update(bytes.data(), static_cast<unsigned>(bytes.size()));
  return Poco::DigestEngine::digestToHex(md5.digest());
}

// Each request helper fills a request, calls the engine directly and hands back the result or the
// whole response. Plain files go through the files engine and object files through the objects
// engine, so both ways to the disk can be given the same paths.
class FileSystemTest : public EnginesTest {
 protected:
  pb::QueryResult WriteFile(const std::string& path, std::uint64_t offset, const std::string& bytes) {
    pb::WriteFileResponse response;
    e().files.WriteFile(Oskavel::MakeWriteFileRequest(path, offset, bytes), &response);
    return response.result();
  }
  pb::QueryResult DeleteFile(const std::string& path, bool recursive) {
    pb::DeleteFileRequest request;
    request.set_file_path(path);
    request.set_recursive(recursive);
    pb::DeleteFileResponse response;
    e().files.DeleteFile(request, &response);
    return response.result();
  }
  pb::GetFileListResponse List(const std::string& path, bool recurse) {
    pb::GetFileListRequest request;
    request.set_folder_path(path);
    request.set_recurse_directories(recurse);
    pb::GetFileListResponse response;
    e().files.GetFileList(request, &response);
    return response;
  }
  pb::StartSystemUpdateResponse StartUpdate(const std::string& path) {
    pb::StartSystemUpdateRequest request;
    request.set_updater_path(path);
    pb::StartSystemUpdateResponse response;
    e().files.StartSystemUpdate(request, &response);
    return response;
  }
  pb::QueryResult WriteObjectFile(const std::string& object, const std::string& path) {
    pb::WriteToFileRequest request;
    request.mutable_object_path()->set_path(object);
    request.set_file_path(path);
    pb::WriteToFileResponse response;
    e().objects.WriteToFile(request, &response);
    return response.result();
  }
  // Pass n to receive the notifications that the read produced; with the default null they are
  // dropped.
  pb::QueryResult ReadObjectFile(const std::string& object, const std::string& path, Notifications* n = nullptr) {
    pb::ReadFromFileRequest request;
    request.mutable_object_path()->set_path(object);
    request.set_file_path(path);
    pb::ReadFromFileResponse response;
    Notifications out = e().objects.ReadFromFile(request, &response);
    if (n) *n = out;
    return response.result();
  }
  // Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a
  // failed result the caller still gets whatever block the response holds.
  std::string Calibration() {
    pb::GetCalibrationDataResponse response;
    e().files.GetCalibrationData({}, &response);
    EXPECT_EQ(response.result(), pb::RESULT_OK);
    return response.calibration_data();
  }
  pb::QueryResult SetCalibration(const std::string& block) {
    pb::SetCalibrationDataRequest request;
    request.set_calibration_data(block);
    pb::SetCalibrationDataResponse response;
    e().files.SetCalibrationData(request, &response);
    return response.result();
  }
  fs::path files() { return e().data.files_root(); }
};

// Builds two links that lead out of the file system, then sends a list of bad paths through six
// operations. The checks at the end matter as much as the result codes: they show that no refused
// call had an effect on disk.
TEST_F(FileSystemTest, PathsNamedByAPeerNeverLeaveTheFileSystem) {
  const fs::path outside = fs::path(folder_.Path()) / "outside";
  fs::create_directories(outside);
  WriteHostFile(outside / "victim", "keep me");
  fs::create_directory_symlink(outside, files() / "link");
  fs::create_symlink(outside / "victim", files() / "External" / "filelink");
  WriteObjectFile("|System Preferences", "/prefs.ulda");  // a real object file to aim at through the links

  // Forty nested names, each of them valid, so that depth is the reason for the refusal.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "/d";
  // Covers parent and current-folder steps, backslashes, a control character, links to a folder
  // and to a file, overlong paths and names, and bytes that are not UTF-8. The string with an
  // embedded zero needs its explicit length 3, or it would end after "a".
  const std::string unsafe[] = {
      "../outside/victim", "/../outside/x", "a/../../outside/x", "./x", "a/./x", "a\\..\\x", "x\x01y",
      std::string("a\0b", 3), "link/victim", "/link", "link/../x", "External/filelink", deep,
      "/" + std::string(1100, 'n'), "\xFF\xFE", "/a/" + std::string(300, 'c'),
  };
  for (const std::string& path : unsafe) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WriteFile(path, 0, "data"), pb::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(DeleteFile(path, true), pb::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(List(path, true).result(), pb::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(StartUpdate(path).result(), pb::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(WriteObjectFile("|System Preferences", path), pb::RESULT_WRONG_PARAMETER);
    EXPECT_EQ(ReadObjectFile("|System Preferences", path), pb::RESULT_WRONG_PARAMETER);
  }
  // The root in its various spellings and the External folder are valid places but may not be
  // deleted, even recursively.
  for (const std::string root : {"", "/", "//", "/External", "External/"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(DeleteFile(root, true), pb::RESULT_WRONG_PARAMETER);
  }
  EXPECT_EQ(WriteFile("/", 0, "data"), pb::RESULT_WRONG_PARAMETER);

  EXPECT_EQ(ReadWholeFile(outside / "victim"), "keep me");
  // Counts the entries of the outside folder: the victim file alone, so nothing was created next
  // to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(files() / "External"));
  // Still there after the recursive deletes of the root were refused.
  EXPECT_TRUE(fs::exists(files() / "prefs.ulda"));
  // A link that is there is neither listed nor followed.
  const auto listed = List("/", true);
  for (const auto& node : listed.file_node()) EXPECT_NE(node.name(), "link");
  EXPECT_EQ(listed.file_node(0).name(), "External");
  // External holds the link to the victim file, yet it lists as empty.
  EXPECT_EQ(listed.file_node(0).child_node_size(), 0);
}

TEST_F(FileSystemTest, UploadsArriveWholeAndFilesAreListedAndDeleted) {
  std::string image(300000, '\0');
  // Neighbouring bytes differ by 7 (3, 10, 17 and so on, wrapping at 256), so a lost or shifted
  // byte shows up in the comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  const std::string path = Oskavel::UpdaterFilePath("image.bin");
  // The chunks have to be sent in order of offset, because a write that starts beyond the current
  // end of the file is refused.
  for (const auto& chunk : Oskavel::PlanUploadChunks(image.size())) {
    ASSERT_EQ(WriteFile(path, chunk.offset, image.substr(chunk.offset, chunk.length)), pb::RESULT_OK);
  }
  const fs::path host = files() / "Updater" / "CurrentUpdater" / "image.bin";
  EXPECT_EQ(ReadWholeFile(host), image);

  // Offset 300001 would leave a gap of one byte after the 300000 already written.
  EXPECT_EQ(WriteFile(path, image.size() + 1, "gap"), pb::RESULT_WRONG_PARAMETER);
  // One byte more than 1 MiB in a single request.
  EXPECT_EQ(WriteFile(path, 0, std::string((1 << 20) + 1, 'x')), pb::RESULT_WRONG_PARAMETER);
  // An offset of 2^63 does not fit a signed 64-bit file position.
  EXPECT_EQ(WriteFile(path, std::uint64_t{1} << 63, "x"), pb::RESULT_WRONG_PARAMETER);
  // The path is well formed but names a folder, so the failure is an I/O error and not a wrong
  // parameter.
  EXPECT_EQ(WriteFile("/Updater", 0, "x"), pb::RESULT_FILE_IO_ERROR);
  EXPECT_EQ(ReadWholeFile(host), image);
  ASSERT_EQ(WriteFile(path, 0, "short"), pb::RESULT_OK);  // a new upload replaces the old file
  // The comparison covers the whole file: a write at offset 0 must cut off the old 300000 bytes,
  // not just overwrite the first five.
  EXPECT_EQ(ReadWholeFile(host), "short");

  const auto flat = List("/", false);
  ASSERT_EQ(flat.result(), pb::RESULT_OK);
  // External and Updater. Without recursion a folder is reported with no children, although
  // Updater does have some.
  ASSERT_EQ(flat.file_node_size(), 2);
  EXPECT_EQ(flat.file_node(1).name(), "Updater");
  EXPECT_TRUE(flat.file_node(1).is_folder());
  EXPECT_EQ(flat.file_node(1).child_node_size(), 0);
  const auto deep = List("/Updater", true);
  ASSERT_EQ(deep.file_node_size(), 1);
  ASSERT_EQ(deep.file_node(0).child_node_size(), 1);
  EXPECT_EQ(deep.file_node(0).child_node(0).name(), "image.bin");
  EXPECT_FALSE(deep.file_node(0).child_node(0).is_folder());
  EXPECT_EQ(List("/Nowhere", false).result(), pb::RESULT_NO_OBJECT);
  // Listing a regular file is a wrong parameter, while a folder that does not exist is reported as
  // no object.
  EXPECT_EQ(List(path, false).result(), pb::RESULT_WRONG_PARAMETER);

  // A folder with content needs the recursive flag; without it the call fails and the uploaded
  // file stays.
  EXPECT_EQ(DeleteFile(Oskavel::kUpdaterFolder, false), pb::RESULT_FILE_IO_ERROR);
  EXPECT_TRUE(fs::exists(host));
  EXPECT_EQ(DeleteFile(Oskavel::kUpdaterFolder, true), pb::RESULT_OK);
  EXPECT_FALSE(fs::exists(host.parent_path()));
  EXPECT_EQ(DeleteFile(Oskavel::kUpdaterFolder, true), pb::RESULT_OK);  // already gone
}

TEST_F(FileSystemTest, ASystemUpdateIsCheckedAndRecordedButNeverRun) {
  const std::string firmware = "firmware image";
  // The ASSERT leaves just this lambda when an upload fails; the test itself carries on.
  auto upload = [&](const std::string& name, const std::string& bytes) {
    ASSERT_EQ(WriteFile(Oskavel::UpdaterFilePath(name), 0, bytes), pb::RESULT_OK);
  };
  upload("firmware.bin", firmware);
  // The list has a version, a time estimate and then one line per file with its name and MD5
  // digest. The files must be uploaded before the update is started, since the check reads them.
  const std::string good = "VERSION=1.0.4\nTIME_EST=120\nfirmware.bin " + Md5(firmware) + "\n";
  upload("install.info", good);
  const auto accepted = StartUpdate(Oskavel::kUpdaterFolder);
  EXPECT_EQ(accepted.result(), pb::RESULT_OK);
  EXPECT_NE(accepted.result_string().find("1.0.4"), std::string::npos);
  // Guards the dereferences below, which need an accepted update to exist.
  ASSERT_TRUE(e().files.accepted_update());
  EXPECT_EQ(e().files.accepted_update()->version, "1.0.4");
  EXPECT_EQ(e().files.accepted_update()->time_estimate_seconds, 120);

  // Files whose names begin like a key are files all the same.
  upload("VERSION.txt", "notes");
  upload("TIME_EST.log", "log");
  // Here the time comes before the version, and the version is separated by a space where the
  // first list used "=". Key words count as whole words, so VERSION.txt is a file to verify and
  // not a version.
  upload("install.info", "TIME_EST=90\nVERSION.txt " + Md5("notes") + "\nVERSION 1.0.5\nTIME_EST.log " + Md5("log") +
                             "\nfirmware.bin " + Md5(firmware) + "\n");
  ASSERT_EQ(StartUpdate(Oskavel::kUpdaterFolder).result(), pb::RESULT_OK);
  EXPECT_EQ(e().files.accepted_update()->version, "1.0.5");
  EXPECT_EQ(e().files.accepted_update()->time_estimate_seconds, 90);
  // The names are returned in byte order, not in the order of the list: upper case sorts before
  // lower case.
  EXPECT_EQ(e().files.accepted_update()->files,
            (std::vector<std::string>{"TIME_EST.log", "VERSION.txt", "firmware.bin"}));

  std::string upper = Md5(firmware);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each entry departs from a valid list in one respect: digest in upper case, digest one digit
  // short, blank line, no time estimate, path leading upwards, absent file, wrong digest, a file
  // listed twice with the first digest wrong, and no version. In the last one VERSION.txt has a
  // correct digest but must not stand in for the version.
  const std::string broken[] = {
      "VERSION=1.0.4\nTIME_EST=120\nfirmware.bin " + upper + "\n",
      "VERSION=1.0.4\nTIME_EST=120\nfirmware.bin " + Md5(firmware).substr(1) + "\n",
      "VERSION=1.0.4\nTIME_EST=120\n\nfirmware.bin " + Md5(firmware) + "\n",
      "VERSION=1.0.4\nfirmware.bin " + Md5(firmware) + "\n",
      "VERSION=1.0.4\nTIME_EST=120\n../firmware.bin " + Md5(firmware) + "\n",
      "VERSION=1.0.4\nTIME_EST=120\nmissing.bin " + Md5(firmware) + "\n",
      "VERSION=1.0.4\nTIME_EST=120\nfirmware.bin " + Md5("another image") + "\n",
      "VERSION=1.0.4\nTIME_EST=120\nfirmware.bin " + Md5("another image") + "\nfirmware.bin " + Md5(firmware) + "\n",
      "VERSION.txt " + Md5("notes") + "\nTIME_EST=120\nfirmware.bin " + Md5(firmware) + "\n",
  };
  for (const auto& info : broken) {
    SCOPED_TRACE(info);
    upload("install.info", info);
    const auto refused = StartUpdate(Oskavel::kUpdaterFolder);
    EXPECT_EQ(refused.result(), pb::RESULT_FILE_CONTENT_ERROR);
    // A refusal also carries a text for the peer, not just the result code.
    EXPECT_FALSE(refused.result_string().empty());
  }
  EXPECT_EQ(StartUpdate("/Updater/Elsewhere").result(), pb::RESULT_NO_OBJECT);
}

TEST_F(FileSystemTest, ObjectFilesAreWrittenAndReadBackInsideTheFileSystem) {
  const std::string tune = "|System Preferences|Audio|Master Tune";
  // The Backups folder does not exist yet, so the write has to create it.
  ASSERT_EQ(WriteObjectFile("|System Preferences", "/Backups/prefs.ulda"), pb::RESULT_OK);
  EXPECT_TRUE(fs::is_regular_file(files() / "Backups" / "prefs.ulda"));
  // Changes the value after the backup, so that reading 440 again proves the file was applied. The
  // single notification is for this one changed value.
  Set(tune, Float(450.0f));
  Notifications n;
  ASSERT_EQ(ReadObjectFile("|System Preferences", "/Backups/prefs.ulda", &n), pb::RESULT_OK);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(ValueOf(tune).float_value(), 440.0f);
  // A file saved from one object is refused by another as a content error; a missing file is an
  // I/O error instead.
  EXPECT_EQ(ReadObjectFile("|vornalith", "/Backups/prefs.ulda"), pb::RESULT_FILE_CONTENT_ERROR);
  EXPECT_EQ(ReadObjectFile("|System Preferences", "/Backups/none.ulda"), pb::RESULT_FILE_IO_ERROR);
  EXPECT_EQ(WriteObjectFile("|Current Performance", "/perf"), pb::RESULT_NOT_IMPLEMENTED);
}

TEST_F(FileSystemTest, CalibrationDataIsStableCheckedWhenWrittenBackAndPersistent) {
  const std::string original = Calibration();
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(Calibration(), original);
  // Opens the engines again on the same folder, so the block must come from disk and not from
  // memory.
  Reopen();
  EXPECT_EQ(Calibration(), original);

  std::string flipped = original;
  // Flips the lowest bit of one byte in the middle. The length stays right, so the change must be
  // found by checking the content.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string damaged[] = {
      std::string(), original.substr(0, original.size() - 1), original + "x", flipped, "VCAL", "not calibration",
  };
  for (const auto& block : damaged) {
    EXPECT_EQ(SetCalibration(block), pb::RESULT_FILE_CONTENT_ERROR);
  }
  // None of the refused blocks may have replaced the stored one.
  EXPECT_EQ(Calibration(), original);

  // A block of another unit, as a backup carries it, is taken and kept.
  TempFolder other_folder;
  ObjectEngines other(other_folder.Path());
  pb::GetCalibrationDataResponse theirs;
  other.files.GetCalibrationData({}, &theirs);
  // Two folders must yield different blocks, or the check after reopening could not tell the new
  // block from the old.
  ASSERT_NE(theirs.calibration_data(), original);
  EXPECT_EQ(SetCalibration(theirs.calibration_data()), pb::RESULT_OK);
  Reopen();
  EXPECT_EQ(Calibration(), theirs.calibration_data());

  // A damaged file on disk is set aside and a new block made.
  const fs::path file = e().data.calibration_file();
  // Cuts the file to 10 bytes. The size also marks this copy, so that it can be told from the
  // 12-byte one made later.
  fs::resize_file(file, 10);
  Reopen();
  EXPECT_FALSE(e().stored_state_intact());
  // concat appends to the file name without a separator, so the copy lies beside the original.
  EXPECT_TRUE(fs::exists(fs::path(file).concat(".damaged")));
  EXPECT_FALSE(Calibration().empty());
  EXPECT_NE(Calibration(), theirs.calibration_data());

  // Damaged again: the copy set aside before stays.
  fs::resize_file(file, 12);
  Reopen();
  EXPECT_EQ(fs::file_size(fs::path(file).concat(".damaged")), 10u);
  // The second damaged file gets a numbered name, which leaves the first copy untouched.
  EXPECT_EQ(fs::file_size(fs::path(file).concat(".damaged.2")), 12u);
}

TEST(FileSystemStart, CalibrationDataThatCannotBeStoredStopTheStart) {
  TempFolder folder;
  FileSizeLimit full(64);  // a new calibration block is larger
  // The constructor must throw instead of carrying on with a block that would be gone at the next
  // start.
  EXPECT_THROW(ObjectEngines engines(folder.Path()), std::runtime_error);
}

}  // namespace
}  // namespace emulator_test

namespace emulator_test {
namespace {

// Whatever a peer may write, it may list: one depth for both.
TEST_F(FileSystemTest, WritingAndListingShareOneDepth) {
  std::string deepest;
  // The file itself counts as a level: kMaxDepth names are kMaxDepth - 1 folders and the file at
  // the end. One name more is refused.
  for (std::size_t i = 0; i < emulator::DataFolder::kMaxDepth; ++i) deepest += "/d";
  EXPECT_EQ(WriteFile(deepest, 0, "bottom"), pb::RESULT_OK);
  EXPECT_EQ(WriteFile(deepest + "/e", 0, "below"), pb::RESULT_WRONG_PARAMETER);
  const auto listed = List("/", true);
  ASSERT_EQ(listed.result(), pb::RESULT_OK);
  // Down the "d" folders to the file at the bottom.
  const pb::GetFileListResponse::FileNode* node = nullptr;
  // A pointer, so that it can be moved to the children of the current node at each step. It points
  // into the response, which has to stay alive during the walk.
  auto nodes = &listed.file_node();
  for (std::size_t depth = 1; depth <= emulator::DataFolder::kMaxDepth; ++depth) {
    // Reset at each level, so that a missing folder fails the check below instead of passing with
    // the node from the level above.
    node = nullptr;
    for (const auto& n : *nodes) {
      if (n.name() == "d") node = &n;
    }
    ASSERT_NE(node, nullptr) << "depth " << depth;
    nodes = &node->child_node();
  }
  // The last "d" is the file with the text "bottom", so the listing reached the deepest level that
  // can be written.
  EXPECT_FALSE(node->is_folder());
}

// The confinement starts at the data folder: "Files" that leads out of it
// is never followed, whether found at start or put there later.
TEST_F(FileSystemTest, AFilesFolderThatLeadsOutIsNotFollowed) {
  const fs::path outside = fs::path(folder_.Path()) / "elsewhere";
  fs::create_directories(outside);
  // Moves the real folder away while the engines are running and puts a link in its place. This
  // shows that the folder is checked on use and not just when the engines start.
  fs::rename(files(), fs::path(folder_.Path()) / "files-moved");
  fs::create_directory_symlink(outside, files());
  EXPECT_EQ(WriteFile("/x", 0, "data"), pb::RESULT_WRONG_PARAMETER);
  EXPECT_EQ(List("/", true).result(), pb::RESULT_WRONG_PARAMETER);
  EXPECT_TRUE(fs::is_empty(outside));

  // The same state met at start: opening the data folder must fail, and the check after it shows
  // that no folder was created through the link.
  EXPECT_THROW(emulator::DataFolder(fs::path(folder_.Path()) / "data"), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(outside));
}

}  // namespace
}  // namespace emulator_test

namespace emulator_test {
namespace {

TEST(FileSystemStart, TemporariesOfAKilledRunAreRemoved) {
  TempFolder folder;
  const fs::path settings = fs::path(folder.Path()) / "Settings";
  fs::create_directories(settings);
  // A temporary is recognised by a leading dot, the target name and a suffix of 16 hex digits. The
  // second file shares the beginning but not the form of the suffix, so it must be kept.
  const fs::path leftover = settings / ".GlobalSettings.ulda.0123456789abcdef";
  const fs::path other = settings / ".GlobalSettings.ulda.not-a-temporary";
  // Each stream is a temporary object that closes at the end of its statement, so both files are
  // complete before the folder is opened.
  for (const auto& path : {leftover, other}) std::ofstream(path) << "half";
  // Constructing the data folder is enough to clean up; no further call is made.
  emulator::DataFolder data(folder.Path());
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace emulator_test
