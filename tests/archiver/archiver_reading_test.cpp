// How an archive is read: the listing's opening serves the extraction while
// the file is the one opened, a file changed in between is opened afresh, a
// small archive is read whole in one read, and a large one through its
// descriptor, with the same checks either way.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "archiver/archiver_fixture.h"
#include "dos/host.h"
#include "outside/archiver/opened_archive.h"
#include "support/zip_builder.h"

namespace archiver_test {
namespace {

using testing_support::ZipBuilder;

// Counts the openings of archives (names ending in ".ZIP") and every read at
// an offset, which is how archives are read.
class CountingHost : public dos::HostWrapper {
 public:
  explicit CountingHost(dos::Host& inner) : HostWrapper(inner) {}
  int openAt(int dirFd, const std::string& name, int flags, int mode) override {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0) ++archiveOpens;
    return HostWrapper::openAt(dirFd, name, flags, mode);
  }
  ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) override {
    ++reads;
    return HostWrapper::readAt(fd, buffer, size, offset);
  }
  int archiveOpens = 0;
  int reads = 0;
};

class ReadingTest : public ArchiverTest {
 protected:
  void SetUp() override {
    ArchiverTest::SetUp();
    dos::installHost(&counting_);
  }
  void TearDown() override {
    dos::installHost(nullptr);
    ArchiverTest::TearDown();
  }
  dos::PosixHost posix_;
  CountingHost counting_{posix_};
};

TEST_F(ReadingTest, ListingAndExtractionOfAnUnchangedArchiveOpenAndReadItOnce) {
  writeFile("ARC/GAME.ZIP", ZipBuilder()
                                .addStored("README.TXT", "read me")
                                .addDeflated("DOCS/MANUAL.TXT", std::string(5000, 'm'))
                                .bytes());
  auto listing = list("C:\\ARC\\GAME.ZIP");
  EXPECT_TRUE(hasSeparatorLine(listing.output));
  auto extraction = extract("C:\\ARC\\GAME.ZIP");
  EXPECT_EQ(extraction.error, "");
  EXPECT_EQ(readFile(temp("README.TXT")), "read me");
  EXPECT_EQ(readFile(temp("DOCS/MANUAL.TXT")), std::string(5000, 'm'));
  EXPECT_EQ(counting_.archiveOpens, 1);
  EXPECT_EQ(counting_.reads, 1);

  // Once the program moves on, nothing is kept: the next listing opens the
  // archive again.
  archiver::forgetExtraction();
  list("C:\\ARC\\GAME.ZIP");
  EXPECT_EQ(counting_.archiveOpens, 2);
}

// Whatever changed between the listing and the extraction - another file under
// the name, the bytes rewritten in place at the same size, only the file's
// status - the extraction opens the file afresh and takes what it holds now.
TEST_F(ReadingTest, AnArchiveChangedSinceTheListingIsOpenedAfresh) {
  const std::string before = ZipBuilder().addStored("A.TXT", "first").bytes();
  const std::string after = ZipBuilder().addStored("A.TXT", "later").bytes();
  ASSERT_EQ(before.size(), after.size());
  const std::string path = hostPath("ARC/GAME.ZIP");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string content;
  } cases[] = {
      {"replaced under its name",
       [&] {
         writeFile("ARC/NEW.ZIP", after);
         std::filesystem::rename(hostPath("ARC/NEW.ZIP"), path);
       },
       "later"},
      {"rewritten in place",
       [&] {
         const int fd = ::open(path.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
         ::close(fd);
       },
       "later"},
      {"its status changed", [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(hostPath("ZAPSWEEP/TEMPDIR/A.TXT"));
    writeFile("ARC/GAME.ZIP", before);
    counting_.archiveOpens = 0;
    EXPECT_TRUE(hasSeparatorLine(list("C:\\ARC\\GAME.ZIP").output));
    // The file's times move on by the clock's tick, which may be coarse.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    EXPECT_EQ(extract("C:\\ARC\\GAME.ZIP").error, "");
    EXPECT_EQ(readFile(temp("A.TXT")), c.content);
    EXPECT_EQ(counting_.archiveOpens, 2);
    archiver::forgetExtraction();
  }
}

// The listing opens an archive that fails libzip's consistency check without
// it; the extraction still makes it, through the listing's opening, and
// refuses as it would alone.
TEST_F(ReadingTest, TheExtractionChecksConsistencyAfterALenientListing) {
  std::string bytes = ZipBuilder().addStored("GOOD.TXT", "good").bytes();
  bytes[30] = 'X';  // the local header's name no longer matches the central entry's
  writeFile("ARC/LISTED.ZIP", bytes);
  writeFile("ARC/ALONE.ZIP", bytes);
  EXPECT_TRUE(hasSeparatorLine(list("C:\\ARC\\LISTED.ZIP").output));
  const std::string listed = extract("C:\\ARC\\LISTED.ZIP").error;
  archiver::forgetExtraction();
  const std::string alone = extract("C:\\ARC\\ALONE.ZIP").error;
  EXPECT_NE(listed.find("not a ZIP archive or unreadable"), std::string::npos) << listed;
  std::string expected = alone;
  expected.replace(expected.find("ALONE"), 5, "LISTED");
  EXPECT_EQ(listed, expected);
  EXPECT_TRUE(treeOf(hostPath("ZAPSWEEP/TEMPDIR")).empty());
}

// An archive above the limit is read through its descriptor: extracted and
// rebuilt whole all the same.
TEST_F(ReadingTest, ALargeArchiveIsReadThroughItsDescriptor) {
  std::string big(static_cast<std::size_t>(archiver::kWholeReadLimit) + 1000, '\0');
  std::uint32_t x = 12345;
  for (char& c : big) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  writeLibzipArchive(hostPath("ARC/BIG.ZIP"), {{"BIG.BIN", big, true, 0x20}, {"AVEXTRA.TXT", "ad", false, 0x20}});
  writeFile("ARC/SMALL.ZIP", ZipBuilder().addStored("A.TXT", "abc").bytes());
  EXPECT_FALSE(archiver::OpenedArchive(hostPath("ARC/BIG.ZIP"), archiver::Consistency::Checked).heldWhole());
  EXPECT_TRUE(archiver::OpenedArchive(hostPath("ARC/SMALL.ZIP"), archiver::Consistency::Checked).heldWhole());

  list("C:\\ARC\\BIG.ZIP");
  counting_.reads = 0;
  EXPECT_EQ(extract("C:\\ARC\\BIG.ZIP").error, "");
  EXPECT_GT(counting_.reads, 1);
  EXPECT_EQ(readFile(temp("BIG.BIN")), big);
  EXPECT_EQ(rebuild("C:\\ARC\\BIG.ZIP", "").error, "");
  auto entries = readRawEntries(hostPath("ARC/BIG.ZIP"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entry.name, "BIG.BIN");
  EXPECT_EQ(entries[0].raw, big);
}

// An archive of many entries is read through libzip's views of a window of
// entries at a time once it was checked whole: a member past the first window
// in a method that only libzip decodes (bzip2) comes out whole, and so do the
// members around it.
TEST_F(ReadingTest, AMemberPastTheFirstWindowOfManyIsReadThroughItsView) {
  const std::string packed = std::string(3000, 'z') + " packed with bzip2";
  int error = 0;
  zip_t* zip = zip_open(hostPath("ARC/MANY.ZIP").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  auto add = [&](const std::string& name, const std::string& data, zip_int32_t method) {
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_CP437);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0), 0);
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("member " + std::to_string(i));
  for (int i = 0; i < 3000; ++i) add("F" + std::to_string(i) + ".TXT", texts[static_cast<std::size_t>(i)], ZIP_CM_STORE);
  add("PACKED.TXT", packed, ZIP_CM_BZIP2);
  const std::string last = "last";  // libzip reads the data at its close
  add("LAST.TXT", last, ZIP_CM_STORE);
  ASSERT_EQ(zip_close(zip), 0);
  EXPECT_EQ(extract("C:\\ARC\\MANY.ZIP").error, "");
  EXPECT_EQ(readFile(temp("PACKED.TXT")), packed);
  EXPECT_EQ(readFile(temp("F2999.TXT")), "member 2999");
  EXPECT_EQ(readFile(temp("LAST.TXT")), "last");
}

}  // namespace
}  // namespace archiver_test
