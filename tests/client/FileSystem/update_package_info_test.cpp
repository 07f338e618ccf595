// The check of an update package folder: install.info, the files it lists
// and their MD5 digests.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include <Poco/File.h>

#include "Oskavel/FileSystem/UpdatePackageInfo.h"
#include "Oskavel/Storage/TransferProgressListener.h"
#include "support/temp_folder.h"

using namespace Oskavel;

namespace {

// Digest of the text in the quotes, which Package writes into a.bin. Text and digest have to
// change together, or the valid package stops being valid.
constexpr char kFirstMd5[] = "79ffed91dea0b50d7b7fd966672b0d5e";  // "first file"
constexpr char kSecondMd5[] = "a9f0e61a137d86aa9db53465e0801612";  // "second"

// Stands in for the user interface: it keeps the totals and steps it is told and can answer yes to
// a cancel question at a chosen point.
class Listener : public TransferProgressListener {
 public:
  void SetTotalBytes(std::int64_t total) override { totals.push_back(total); }
  void Progress(std::int64_t bytes) override { steps.push_back(bytes); }
  // The counter goes up before the comparison, so cancel_at_question is the number of questions
  // answered with no first: 0 cancels at the first question, 2 at the third, and later answers
  // stay yes. With the default -1 the second condition fails, so nothing is cancelled.
  bool IsCancelled() override { return ++questions > cancel_at_question && cancel_at_question >= 0; }
  std::vector<std::int64_t> totals;
  std::vector<std::int64_t> steps;
  int questions = 0;
  int cancel_at_question = -1;
};

// A temporary folder with both listed files in place. Check rewrites install.info on each call, so
// one Package can serve a whole table of cases.
struct Package {
  TempFolder folder;
  Package() {
    Write("a.bin", "first file");
    Write("VERSION.txt", "second");
  }
  // Binary mode keeps line ends as given, so sizes and digests match the text. The temporary
  // stream closes at the end of the statement, which puts the bytes in the file before the reader
  // opens it.
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(folder.File(name), std::ios::binary) << bytes;
  }
  std::uint64_t Check(const std::string& install_info, std::string* version, int* estimate,
                      TransferProgressListener* listener = nullptr) const {
    Write("install.info", install_info);
    return ReadUpdatePackageInfo(folder.Path(), version, estimate, listener);
  }
};

// The double space and the trailing space are deliberate input: extra blanks around the two parts
// of an entry must not matter.
const std::string kGoodEntries = std::string("a.bin ") + kFirstMd5 + "\nVERSION.txt  " + kSecondMd5 + " \n";

}  // namespace

TEST(UpdatePackageInfo, AValidPackage) {
  Package package;
  std::string version;
  int estimate = 0;
  Listener listener;
  // The result is the size of the listed files, 10 bytes for "first file" plus 6 for "second". The
  // " s" after 120 must not spoil the estimate.
  EXPECT_EQ(package.Check("VERSION=1.0.3\nTIME_EST=120 s\n" + kGoodEntries, &version, &estimate, &listener), 16u);
  EXPECT_EQ(version, "1.0.3");
  EXPECT_EQ(estimate, 120);
  // The total is announced in a single call. The steps below are amounts per call, 6 and then 10,
  // not a running sum of 6 and 16.
  EXPECT_EQ(listener.totals, std::vector<std::int64_t>{16});
  // Files in ascending order of name: "VERSION.txt" before "a.bin".
  EXPECT_EQ(listener.steps, (std::vector<std::int64_t>{6, 10}));

  // Windows line ends, other separators and a repeated entry (the later
  // digest counts) read as well.
  version.clear();
  // If both a.bin lines counted, the result would be 26 instead of 16.
  const std::string crlf = std::string("VERSION:2.0\r\nTIME_EST 5\r\na.bin 00000000000000000000000000000000\r\na.bin ") +
                           kFirstMd5 + "\r\nVERSION.txt " + kSecondMd5 + "\r\n";
  EXPECT_EQ(package.Check(crlf, &version, &estimate), 16u);
  EXPECT_EQ(version, "2.0");
  EXPECT_EQ(estimate, 5);
}

TEST(UpdatePackageInfo, InvalidPackagesGiveZero) {
  Package package;
  package.Write("outside.bin", "first file");
  // The folder has to exist, so that the entries "sub" and "sub/../a.bin" are refused for what
  // they are and not because nothing is found there.
  Poco::File(package.folder.File("sub")).createDirectories();
  // A valid head, so that the cases built on it can fail only through what follows it.
  const std::string head = "VERSION=1.0.3\nTIME_EST=120\n";
  // Each case breaks one thing and leaves the rest valid. The path out of the folder, for
  // instance, leads back to the real a.bin and carries its right digest, so only the form of the
  // path can be the reason for 0.
  const struct {
    const char* what;
    std::string install_info;
  } cases[] = {
      {"digest of 31 characters", head + "a.bin " + std::string(kFirstMd5).substr(1) + "\n"},
      {"digest in capitals", head + "a.bin 79FFED91DEA0B50D7B7FD966672B0D5E\n"},
      {"wrong digest", head + "a.bin " + kSecondMd5 + "\n"},
      {"empty line", head + "\n" + kGoodEntries},
      {"three parts", head + "a.bin " + kFirstMd5 + " extra\n"},
      {"key not at the start", "MYVERSION=1.0.3\nTIME_EST=120\n" + kGoodEntries},
      {"key without a value", "VERSION=\nTIME_EST=120\n" + kGoodEntries},
      {"no version", "TIME_EST=120\n" + kGoodEntries},
      {"no time estimate", "VERSION=1.0.3\n" + kGoodEntries},
      {"time estimate not a number", "VERSION=1.0.3\nTIME_EST=soon\n" + kGoodEntries},
      {"time estimate 0", "VERSION=1.0.3\nTIME_EST=0\n" + kGoodEntries},
      {"no files", head},
      {"missing file", head + "gone.bin " + kFirstMd5 + "\n"},
      {"a folder", head + "sub " + kFirstMd5 + "\n"},
      {"a path out of the folder", head + "../" + Poco::Path(package.folder.Path()).getFileName() + "/a.bin " +
                                       kFirstMd5 + "\n"},
      {"a path into a folder", head + "sub/../a.bin " + kFirstMd5 + "\n"},
      {"parent folder", head + ".. " + kFirstMd5 + "\n"},
  };
  for (const auto& c : cases) {
    std::string version = "kept";
    int estimate = 0;
    EXPECT_EQ(package.Check(c.install_info, &version, &estimate), 0u) << c.what;
  }
  std::string version;
  int estimate = 0;
  // Called directly, because Check would first try to write install.info into the folder, and this
  // folder does not exist.
  EXPECT_EQ(ReadUpdatePackageInfo(package.folder.File("none"), &version, &estimate, nullptr), 0u);
}

TEST(UpdatePackageInfo, ACancelledCheckIsNoValidPackage) {
  Package package;
  // The package is valid, so 0 can come only from the cancelling. The listener is new for each
  // round because its question counter has to start at 0.
  for (int question : {0, 2, 3}) {  // in the size pass, before the first digest, inside it
    SCOPED_TRACE(question);
    std::string version;
    int estimate = 0;
    Listener listener;
    listener.cancel_at_question = question;
    EXPECT_EQ(package.Check("VERSION=1.0.3\nTIME_EST=120\n" + kGoodEntries, &version, &estimate, &listener), 0u);
  }
}

TEST(UpdatePackageInfo, PauseSpreadsTwoSecondsOverTheChunks) {
  // The pause is 2000 ms divided by the number of 131072-byte chunks: 1 << 20 bytes are 8 chunks,
  // which gives 250 ms, and 100 chunks give 20 ms. With 250 chunks the quotient would be 8 ms, and
  // the expected pause is 0. Less than one full chunk gives 0 too, so there is no division by
  // zero.
  const struct {
    std::uint64_t total;
    int pause_ms;
  } cases[] = {
      {0, 0}, {100 * 1024, 0}, {131072, 2000}, {1 << 20, 250}, {131072 * 100, 20}, {131072 * 250, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdatePackagePauseMs(c.total), c.pause_ms) << c.total;
}
