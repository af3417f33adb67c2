// Archives made to harm the machine that unpacks them, written byte by byte.
// Each one must leave nothing outside the extraction directory, overwrite
// nothing, follow and create no link, say on the console that the extraction
// is incomplete, and make the rebuild of that archive write nothing, so that
// the archive stays as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "archiver/archiver_fixture.h"
#include "support/zip_builder.h"

namespace archiver_test {
namespace {

namespace fs = std::filesystem;
using testing_support::BuiltEntry;
using testing_support::ZipBuilder;

BuiltEntry stored(const std::string& name, const std::string& data) {
  BuiltEntry e;
  e.name = name;
  e.data = data;
  return e;
}

BuiltEntry deflated(const std::string& name, const std::string& plain) {
  BuiltEntry e;
  e.name = name;
  e.plain = plain;
  e.data = testing_support::deflateRaw(plain);
  e.method = 8;
  return e;
}

std::string archiveOf(std::vector<BuiltEntry> entries) {
  ZipBuilder zip;
  for (auto& e : entries) zip.add(e);
  return zip.bytes();
}

struct HostileCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> extracted;  // what TEMPDIR holds afterwards
  bool damaged = false;                // not a complete ZIP archive at all
};

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  auto good = stored("GOOD.TXT", "good");
  for (const char* name :
       {"../OUTSIDE.TXT", "SUB/../../OUTSIDE.TXT", "..\\OUTSIDE.TXT", "/OUTSIDE.TXT",
        "\\OUTSIDE.TXT", "C:OUTSIDE.TXT", "OUT\x07SIDE.TXT", "./GOOD2.TXT", "A//B.TXT",
        "SAY\"HI\".TXT", "DOCS /X.TXT"})
    cases.push_back({name, archiveOf({good, stored(name, "evil")}), {"GOOD.TXT"}});

  BuiltEntry link = stored("LINK", "../../ZAPSWEEP");
  link.versionMadeBy = (3 << 8) | 30;
  link.externalAttributes = 0120777u << 16;
  // The link is not made, so the file lands in a real directory of that name.
  cases.push_back({"symbolic link, then a file through it",
                   archiveOf({link, stored("LINK/OUTSIDE.TXT", "evil")}),
                   {"LINK", "LINK/OUTSIDE.TXT"}});
  cases.push_back({"names equal but for case",
                   archiveOf({stored("README.TXT", "first"), stored("readme.txt", "second")}),
                   {"README.TXT"}});
  cases.push_back({"long names that shorten to one",
                   archiveOf({stored("LONGNAME1.TXT", "first"), stored("LONGNAME2.TXT", "second")}),
                   {"LONGNAME.TXT"}});
  cases.push_back({"a file and a directory of one name",
                   archiveOf({stored("A", "file"), stored("a/B.TXT", "under it")}),
                   {"A"}});
  BuiltEntry badCrc = stored("BADCRC.TXT", "data");
  badCrc.crc = 0x12345678;
  cases.push_back({"CRC mismatch", archiveOf({good, badCrc}), {"GOOD.TXT"}});
  BuiltEntry longer = deflated("LONGER.TXT", std::string(5000, 'x'));
  longer.size = 100;
  longer.crc = testing_support::crc32Of(std::string(100, 'x'));
  cases.push_back({"data longer than the entry says", archiveOf({good, longer}), {"GOOD.TXT"}});
  // Members of over 4 MB stream through the inflater; smaller ones are
  // inflated in one piece. Both refuse the same faults.
  const std::size_t big = (4u << 20) + 100;
  BuiltEntry bigLonger = deflated("BIGLONG.TXT", std::string(big + 5000, 'y'));
  bigLonger.size = big;
  bigLonger.crc = testing_support::crc32Of(std::string(big, 'y'));
  cases.push_back({"large member longer than the entry says", archiveOf({good, bigLonger}),
                   {"GOOD.TXT"}});
  BuiltEntry invalid = deflated("INVALID.TXT", "some text");
  invalid.data = "\xff\xff\xff\xff\xff\xff";
  cases.push_back({"deflated data that are not valid", archiveOf({good, invalid}), {"GOOD.TXT"}});
  std::string varied;
  for (std::size_t i = 0; varied.size() < big; ++i) varied += std::to_string(i * 7919 % 100003);
  BuiltEntry bigCut = deflated("BIGCUT.TXT", varied);
  bigCut.data.resize(bigCut.data.size() / 2);
  cases.push_back({"large member whose deflated data end early", archiveOf({good, bigCut}),
                   {"GOOD.TXT"}});
  BuiltEntry secret = stored("SECRET.TXT", "encrypted bytes");
  secret.flags = 1;
  cases.push_back({"encrypted member", archiveOf({good, secret}), {"GOOD.TXT"}});
  BuiltEntry unknown = stored("ODD.BIN", "data");
  unknown.method = 7;
  cases.push_back({"unknown method", archiveOf({good, unknown}), {"GOOD.TXT"}});

  std::string truncated = archiveOf({good, stored("MORE.TXT", std::string(200, 'm'))});
  truncated.resize(truncated.size() - 30);
  cases.push_back({"truncated archive", truncated, {}, true});
  cases.push_back({"not a ZIP", "MZ\x90\x00 this is a program, not an archive", {}, true});
  BuiltEntry first = stored("FIRST.TXT", "first");
  first.overlapsNext = true;
  cases.push_back(
      {"overlapping entries", archiveOf({first, stored("SECOND.TXT", "second")}), {}, true});
  BuiltEntry bomb = deflated("BOMB.TXT", std::string(1000, 'b'));
  bomb.size = 0xfffffff0u;
  cases.push_back({"absurd declared size", archiveOf({good, bomb}), {}});
  return cases;
}

class HostileArchiveTest : public ArchiverTest {
 protected:
  // The drive without TEMPDIR's contents.
  std::vector<std::string> outsideTree() {
    std::vector<std::string> out;
    for (const std::string& p : treeOf(root()))
      if (p.rfind("ZAPSWEEP/TEMPDIR/", 0) != 0) out.push_back(p);
    return out;
  }
};

TEST_F(HostileArchiveTest, NothingLeavesTheExtractionDirectoryAndTheRebuildWritesNothing) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.what);
    fs::remove_all(hostPath(temp("")));
    makeDirectory(temp(""));
    fs::remove(hostPath("ARC/ZAPWORK.ZIP"));
    writeFile("ARC/H.ZIP", c.bytes);
    std::vector<std::string> before = outsideTree();

    EXPECT_EQ(archiver::isCompleteZip(hostPath("ARC/H.ZIP")), !c.damaged);
    // The same through a descriptor of ours, which stays open either way.
    const int fd = ::open(hostPath("ARC/H.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(archiver::isCompleteZipFile(fd), !c.damaged);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
    auto streams = extract("C:\\ARC\\H.ZIP");
    EXPECT_NE(streams.error, "");
    EXPECT_EQ(outsideTree(), before);
    std::vector<std::string> inside = treeOf(hostPath(temp("")));
    EXPECT_EQ(inside, c.extracted);
    for (const std::string& p : inside) EXPECT_FALSE(fs::is_symlink(hostPath(temp(p)))) << p;

    moveAside("H.ZIP");
    streams = rebuild("C:\\ARC\\H.ZIP", "banner");
    EXPECT_NE(streams.error, "");
    EXPECT_EQ(treeOf(hostPath("ARC")), std::vector<std::string>{"ZAPWORK.ZIP"});
    EXPECT_EQ(readFile("ARC/ZAPWORK.ZIP"), c.bytes);
  }
}

TEST_F(HostileArchiveTest, TheFirstOfTwoClashingMembersKeepsItsData) {
  writeFile("ARC/H.ZIP",
            archiveOf({stored("LONGNAME1.TXT", "first"), stored("longname2.txt", "second")}));
  extract("C:\\ARC\\H.ZIP");
  EXPECT_EQ(readFile(temp("LONGNAME.TXT")), "first");
}

TEST_F(HostileArchiveTest, ACompleteExtractionOfAnotherArchiveClearsTheRefusal) {
  writeFile("ARC/H.ZIP", archiveOf({stored("../OUTSIDE.TXT", "evil")}));
  extract("C:\\ARC\\H.ZIP");
  writeFile("ARC/OK.ZIP", archiveOf({stored("FINE.TXT", "fine")}));
  fs::remove_all(hostPath(temp("")));
  makeDirectory(temp(""));
  EXPECT_EQ(extract("C:\\ARC\\OK.ZIP").error, "");
  moveAside("OK.ZIP");
  EXPECT_EQ(rebuild("C:\\ARC\\OK.ZIP", "banner").error, "");
  EXPECT_TRUE(exists("ARC/OK.ZIP"));
}

}  // namespace
}  // namespace archiver_test
