// The two global-settings objects: their buffers, their defaults and the
// stored global settings across restarts.
#include <algorithm>

#include "Oskavel/Storage/CodedStream.h"
#include "Oskavel/Storage/FileHeader.h"
#include "support/instrument_fixture.h"

namespace emulator_test {
namespace {

// Moves global settings away from their defaults, then loads a buffer, recalls defaults or
// restarts, and checks the values left behind and the notifications returned. ChangeSettings sets
// the starting point, while Buffer and Load from the fixture carry an object's state out and back
// in. PrefsBuffer and Entry build buffers by hand where a test needs contents that Buffer would
// not give, such as a false item count. A changed value is lost on Reopen unless
// WriteGlobalSettings came first.
const std::string kPrefs = "|System Preferences";
const std::string kVornalith = "|vornalith";
const std::string kTune = "|System Preferences|Audio|Master Tune";
const std::string kName = "|System Preferences|Display|Instrument Name";
const std::string kStartup = "|vornalith|Startup Mode";

class SettingsTest : public EnginesTest {
 protected:
  // Two of these values belong to |System Preferences and one to |vornalith, so loading the
  // defaults back publishes two changes for the first object and one for the second.
  void ChangeSettings() {
    Set(kTune, Float(445.0f));
    Set(kName, Text("Stage"));
    Set(kStartup, Int(2));
  }

  // Replaces what n and had held before, so tests can pass the same variables again without
  // clearing them.
  pb::QueryResult Recall(const std::string& path, bool* had, Notifications* n) {
    pb::RecallDefaultSettingsRequest request;
    request.mutable_object_path()->set_id(Id(path));
    pb::RecallDefaultSettingsResponse response;
    *n = e().objects.RecallDefaultSettings(request, &response);
    *had = response.had_default_settings();
    return response.result();
  }

  pb::QueryResult WriteGlobalSettings() {
    pb::WriteGlobalSettingsResponse response;
    e().files.WriteGlobalSettings({}, &response);
    return response.result();
  }
};

// A buffer for "|System Preferences" in the instrument's form, with the
// given header and entries.
std::string PrefsBuffer(std::int32_t version, std::int32_t items, const std::vector<pb::SetValueRequest>& entries) {
  pb::FileInfo info;
  info.set_ulda_file_version(1);
  auto* payload = info.add_payload_info();
  payload->set_type("SystemPreferences");
  payload->set_version(version);
  // The count is taken as given and not from entries.size(), so a test can promise three records
  // and write one.
  payload->set_num_items(items);
  std::string bytes;
  Oskavel::CodedStreamOutput w;
  w.OpenString(&bytes);
  Oskavel::WriteFileHeader(info, w);
  for (const auto& entry : entries) w.WriteMessage(entry);
  // A failed write is reported here; otherwise it could pass as a short buffer that the damage
  // test rejects for the wrong reason.
  EXPECT_TRUE(w.Close());
  return bytes;
}

// The path is relative to the object being loaded: |Audio|Transpose in this buffer reaches |System
// Preferences|Audio|Transpose.
pb::SetValueRequest Entry(const std::string& relative_path, const Value& value) {
  pb::SetValueRequest entry;
  entry.mutable_object_path()->set_path(relative_path);
  *entry.mutable_value() = value;
  return entry;
}

TEST_F(SettingsTest, BuffersOfBothGlobalSettingsObjectsRoundTripAndPublishWhatChanged) {
  // Both buffers are taken before ChangeSettings, so they hold the defaults.
  const std::string prefs = Buffer(kPrefs);
  const std::string vornalith = Buffer(kVornalith);
  EXPECT_EQ(prefs.substr(0, 4), "Ulda");
  ChangeSettings();
  Set("|vornalith|Set List Select", Int64(5));

  Notifications n;
  ASSERT_EQ(Load(kPrefs, prefs, &n), pb::RESULT_OK);
  // Settings that already equal the buffer's value publish nothing. Here the tune and the name
  // differ, and the tune comes first.
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].object_id(), Id(kTune));
  EXPECT_EQ(n[0].object_value_changed().value_as_text(), "440.0");
  EXPECT_EQ(n[1].object_id(), Id(kName));
  EXPECT_EQ(ValueOf(kName).string_value(), "Vornalith");

  ASSERT_EQ(Load(kVornalith, vornalith, &n), pb::RESULT_OK);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(ValueOf(kStartup).int_value(), 0);
  // The active set list is the database's business, not a setting.
  EXPECT_EQ(ValueOf("|vornalith|Set List Select").int_64_value(), 5);

  // The values now match the buffer, so a second load succeeds without a notification and leaves
  // the reused list empty.
  ASSERT_EQ(Load(kPrefs, prefs, &n), pb::RESULT_OK);
  EXPECT_TRUE(n.empty());

  // Entries this instrument does not have are skipped; the rest is taken.
  const std::string newer_firmware =
      PrefsBuffer(1, 2, {Entry("|Audio|Reverb", Int(3)), Entry("|Audio|Transpose", Int(-5))});
  // The item count of 2 includes the unknown entry, which neither fails the load nor stops the
  // entry after it from being applied.
  ASSERT_EQ(Load(kPrefs, newer_firmware, &n), pb::RESULT_OK);
  EXPECT_EQ(ValueOf("|System Preferences|Audio|Transpose").int_value(), -5);
}

TEST_F(SettingsTest, DamagedShortOrForeignBuffersChangeNothing) {
  // Taken before the change, so the buffer and the object disagree. If they held the same values,
  // a load that applied part of a damaged buffer would go unnoticed.
  const std::string good = Buffer(kPrefs);
  ChangeSettings();
  const std::string changed = Buffer(kPrefs);

  std::vector<std::pair<std::string, std::string>> cases;
  // Stops one byte short of the full length, since the whole buffer is valid.
  for (std::size_t length = 0; length < good.size(); ++length) {
    cases.emplace_back("first " + std::to_string(length) + " bytes", good.substr(0, length));
  }
  std::string magic = good;
  magic[3] = 'b';
  cases.emplace_back("another magic", magic);
  cases.emplace_back("the other object's buffer", Buffer(kVornalith));
  cases.emplace_back("a newer version", PrefsBuffer(2, 0, {}));
  // The one record present is valid and comes first, yet it must not be applied when the records
  // after it are missing.
  cases.emplace_back("fewer records than items", PrefsBuffer(1, 3, {Entry("|Audio|Transpose", Int(1))}));
  cases.emplace_back("a negative item count", PrefsBuffer(1, -1, {}));
  cases.emplace_back("a huge item count", PrefsBuffer(1, 1 << 30, {}));
  // The tune is a float, so the second entry is refused, and the valid first entry must be dropped
  // with it.
  cases.emplace_back("a value of the wrong kind",
                     PrefsBuffer(1, 2, {Entry("|Audio|Transpose", Int(1)), Entry("|Audio|Master Tune", Int(440))}));
  // Names the tune by object id, with a value that would otherwise fit; entries in a buffer must
  // carry a path.
  pb::SetValueRequest by_id;
  by_id.mutable_object_path()->set_id(Id(kTune));
  *by_id.mutable_value() = Float(441.0f);
  cases.emplace_back("an entry without a path", PrefsBuffer(1, 1, {by_id}));
  std::string huge_record = PrefsBuffer(1, 1, {});
  huge_record += std::string("\xFF\xFF\xFF\xFF", 4) + "tail";
  cases.emplace_back("a record longer than the buffer", huge_record);

  for (const auto& [what, buffer] : cases) {
    SCOPED_TRACE(what);
    Notifications n;
    EXPECT_NE(Load(kPrefs, buffer, &n), pb::RESULT_OK);
    EXPECT_TRUE(n.empty());
    // Comparing whole buffers catches a change to any setting they hold, not just to those set
    // above.
    EXPECT_EQ(Buffer(kPrefs), changed);
  }
}

TEST_F(SettingsTest, RecallReturnsToFactoryDefaultsOrToDefaultsWrittenBefore) {
  ChangeSettings();
  bool had = false;
  Notifications n;
  ASSERT_EQ(Recall(kPrefs, &had, &n), pb::RESULT_OK);
  EXPECT_TRUE(had);
  EXPECT_EQ(n.size(), 2u);
  EXPECT_EQ(ValueOf(kTune).float_value(), 440.0f);
  EXPECT_EQ(ValueOf(kName).string_value(), "Vornalith");
  ASSERT_EQ(Recall(kVornalith, &had, &n), pb::RESULT_OK);
  EXPECT_TRUE(had);
  EXPECT_EQ(ValueOf(kStartup).int_value(), 0);

  // An object without defaults is no error: the result is OK, and only the flag tells that nothing
  // was recalled.
  ASSERT_EQ(Recall("|Current Performance", &had, &n), pb::RESULT_OK);
  EXPECT_FALSE(had);
  EXPECT_TRUE(n.empty());

  // Three different values show which one is recalled: 450 is written as the default, 430 is
  // current and 440 is the factory's.
  Set(kTune, Float(450.0f));
  pb::WriteAsDefaultsRequest write;
  write.mutable_object_path()->set_id(Id(kPrefs));
  pb::WriteAsDefaultsResponse written;
  e().objects.WriteAsDefaults(write, &written);
  ASSERT_EQ(written.result(), pb::RESULT_OK);
  Set(kTune, Float(430.0f));
  ASSERT_EQ(Recall(kPrefs, &had, &n), pb::RESULT_OK);
  EXPECT_EQ(ValueOf(kTune).float_value(), 450.0f);
}

TEST_F(SettingsTest, GlobalSettingsSurviveARestartOnlyOnceWritten) {
  ChangeSettings();
  // Nothing was written, so the restart brings back 440.
  Reopen();
  EXPECT_EQ(ValueOf(kTune).float_value(), 440.0f);

  ChangeSettings();
  // The startup mode is 2 at this point, so 2 replaces the factory's 0 as the default.
  pb::WriteAsDefaultsRequest write;
  write.mutable_object_path()->set_id(Id(kVornalith));
  pb::WriteAsDefaultsResponse written;
  e().objects.WriteAsDefaults(write, &written);
  ASSERT_EQ(WriteGlobalSettings(), pb::RESULT_OK);
  Set(kTune, Float(430.0f));  // after the write: not stored
  Reopen();
  EXPECT_TRUE(e().stored_state_intact());
  EXPECT_EQ(ValueOf(kTune).float_value(), 445.0f);
  EXPECT_EQ(ValueOf(kName).string_value(), "Stage");
  EXPECT_EQ(ValueOf(kStartup).int_value(), 2);
  // The defaults written before the restart are still the ones recalled.
  Set(kStartup, Int(1));
  bool had = false;
  Notifications n;
  Recall(kVornalith, &had, &n);
  EXPECT_EQ(ValueOf(kStartup).int_value(), 2);

  // Nothing but the two files: no temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(e().data.settings_file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives its entries in no fixed order, so the names are sorted before the
  // comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Calibration.bin", "GlobalSettings.ulda"}));
}

TEST_F(SettingsTest, ADamagedSettingsFileIsSetAsideAndTheDefaultsServed) {
  ChangeSettings();
  ASSERT_EQ(WriteGlobalSettings(), pb::RESULT_OK);
  const fs::path file = e().data.settings_file();
  // Half a file stands for a write that was cut off.
  fs::resize_file(file, fs::file_size(file) / 2);
  Reopen();
  EXPECT_FALSE(e().stored_state_intact());
  EXPECT_EQ(ValueOf(kTune).float_value(), 440.0f);
  EXPECT_TRUE(fs::exists(fs::path(file).concat(".damaged")));
  ChangeSettings();
  // Writing must still work after the damaged file was set aside, and the next start must count
  // the new file as intact.
  ASSERT_EQ(WriteGlobalSettings(), pb::RESULT_OK);
  Reopen();
  EXPECT_TRUE(e().stored_state_intact());
  EXPECT_EQ(ValueOf(kTune).float_value(), 445.0f);
}

}  // namespace
}  // namespace emulator_test
