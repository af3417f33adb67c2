// Reads that fail on the host part-way through a file: a signature list keeps
// the entries read before the failure, and a member scan ends with the ad
// flag as it was. Each failure costs exactly one trap. The host here fails
// every read of one file from its Nth opening and Nth read on.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "dos/host.h"
#include "inspect/executable_scan.h"
#include "inspect/text_scan.h"
#include "inspect_fixture.h"
#include "lists/signature_lists.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kTrapLines;
using inspect_test::signatureList;
using inspect_test::trapCount;

class FailingReadsHost : public dos::PosixHost {
 public:
  // Reads of files whose host path ends in `name` fail from the read number
  // `read` (from 1) of the opening number `opening` (from 1) on.
  FailingReadsHost(std::string name, int opening, int read) : name_(std::move(name)), opening_(opening), read_(read) {}
  int openFile(const std::string& path, int flags, int mode) override {
    const int fd = PosixHost::openFile(path, flags, mode);
    if (fd >= 0 && path.size() >= name_.size() && path.compare(path.size() - name_.size(), name_.size(), name_) == 0) {
      if (++openings_ == opening_) reads_[fd] = 0;
    }
    return fd;
  }
  int closeFile(int fd) override {
    reads_.erase(fd);
    return PosixHost::closeFile(fd);
  }
  ssize_t readFile(int fd, void* buffer, std::size_t size) override {
    auto watched = reads_.find(fd);
    if (watched != reads_.end() && ++watched->second >= read_) return -EIO;
    return PosixHost::readFile(fd, buffer, size);
  }

 private:
  std::string name_;
  int opening_;
  int read_;
  int openings_ = 0;
  std::map<int, int> reads_;
};

class ReadFaults : public InspectDrive {
 protected:
  ~ReadFaults() override { dos::installHost(nullptr); }
};

TEST_F(ReadFaults, AListKeepsTheEntriesReadBeforeTheFailure) {
  std::string names;
  for (int i = 0; i < 20000; ++i) names += "NAME" + std::to_string(i) + ".TXT\r\n";  // over 64 KB
  writeFile("ZAPSWEEP/zapsweep.bad", "");
  writeFile("ZAPSWEEP/zapswexe.bad", "");
  writeFile("ZAPSWEEP/zapswfn.bad", names);
  writeFile("ZAPSWEEP/zapswvol.bad", "VOL\r\n");
  // Openings: 1 the counting pass, 2 the look at its line ends, 3 the filling pass.
  for (int opening : {1, 2, 3}) {
    SCOPED_TRACE(opening);
    FailingReadsHost host("zapswfn.bad", opening, 2);
    dos::installHost(&host);
    const int trapsBefore = trapCount(log());
    lists::loadSignatureLists();
    dos::installHost(nullptr);
    EXPECT_EQ(trapCount(log()), trapsBefore + 1);
    const run::SignatureList& list = run::state().nameSignatures;
    EXPECT_EQ(list.count, static_cast<float>(list.entries.size()));
    if (opening == 1) {
      EXPECT_EQ(list.entries.size(), 0u);
    }
    if (opening == 2) {
      // Only the look failed: the list loads whole.
      EXPECT_EQ(list.entries.size(), 20000u);
    }
    if (opening == 3) {
      EXPECT_LT(list.entries.size(), 20000u);
      ASSERT_GT(list.entries.size(), 1000u);
      for (std::size_t i = 0; i < list.entries.size(); ++i) {
        ASSERT_EQ(list.entries[i], "NAME" + std::to_string(i) + ".TXT");
      }
    }
    EXPECT_EQ(run::state().volumeSignatures.count, 1);
  }
}

TEST_F(ReadFaults, AMemberScanEndsAtAFailedReadWithTheFlagUnchanged) {
  const std::string signature = "SIGNATURE_1234";
  std::string bytes(inspect::kReadChunk + 100, 'x');
  bytes.replace(inspect::kReadChunk + 10, signature.size(), signature);
  writeFile("ZAPSWEEP/TEMPDIR/TOOL.EXE", bytes);
  run::state().executableSignatures = signatureList({signature});
  FailingReadsHost host("TOOL.EXE", 1, 2);
  dos::installHost(&host);
  member("TOOL.EXE", "100");
  inspect::scanExecutableMember();
  dos::installHost(nullptr);
  EXPECT_EQ(log(), "-> TOOL.EXE was found in GAME.ZIP\r\n" + kTrapLines);
  EXPECT_EQ(run::state().adFlag, 0);
  EXPECT_EQ(row(13).substr(0, 37), " ***** An Error Occured with TOOL.EXE");
  EXPECT_FALSE(dos::isOpen(run::kExecutableMemberFile));

  std::string text;
  for (int i = 0; i < 40; ++i) text += std::string(4000, 'y') + "\r\n";  // value 17 lies after 64 KB
  writeFile("ZAPSWEEP/TEMPDIR/README.TXT", text);
  run::state().textSignatures = signatureList({std::string(80, 'y')});
  for (int opening : {1, 2}) {
    SCOPED_TRACE(opening);
    FailingReadsHost textHost("README.TXT", opening, 2);
    dos::installHost(&textHost);
    member("README.TXT", "100");
    const std::string before = log();
    inspect::scanTextMember();
    dos::installHost(nullptr);
    EXPECT_EQ(log(), before + "-> README.TXT was found in GAME.ZIP\r\n" + kTrapLines);
    EXPECT_EQ(run::state().adFlag, 0);
    EXPECT_FALSE(dos::isOpen(run::kTextMemberFile));
  }
}

}  // namespace
