// Pruning the directories that the member deletions left empty: every empty
// directory below the work area goes, deepest first, with one log line naming
// the path as the directory listing gave it; TEMPDIR and any directory that
// still holds something stay; no scratch list is left behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "repack/prune.h"
#include "repack_test_support.h"

namespace {

using repack_test::RepackDrive;

struct PruneCase {
  const char* name;
  std::vector<std::string> directories;  // below the drive root
  std::vector<std::string> files;
  std::string log;
  std::vector<std::string> kept;
  std::vector<std::string> removed;
};
void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.name; }


class PruneTest : public RepackDrive, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneTest, RemovesEmptyDirectoriesDeepestFirst) {
  const PruneCase& c = GetParam();
  makeDirectory("ZAPSWEEP/TEMPDIR");
  for (const std::string& d : c.directories) makeDirectory(d);
  for (const std::string& f : c.files) writeFile(f, "kept");

  repack::pruneEmptyDirectories();

  EXPECT_EQ(log(), c.log);
  for (const std::string& d : c.kept) EXPECT_TRUE(exists(d)) << d;
  for (const std::string& d : c.removed) EXPECT_FALSE(exists(d)) << d;
  EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR"));
  for (const char* list : {"zapdir1.lst", "zapdir2.lst", "zapdir3.lst"}) {
    EXPECT_FALSE(exists(std::string("ZAPSWEEP/TEMPDIR/") + list)) << list;
    EXPECT_FALSE(exists(std::string("ZAPSWEEP/") + list)) << list;
  }
  EXPECT_EQ(dos::currentDirectory(), "C:\\ZAPSWEEP\\TEMPDIR");
  EXPECT_EQ(screen::console().cursorRow(), 11);
  EXPECT_EQ(screen::console().cursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PruneTest,
    ::testing::Values(
        PruneCase{"NoDirectories", {}, {"ZAPSWEEP/TEMPDIR/GAME.EXE"}, "", {}, {}},
        PruneCase{"NestedChainGoesBottomUp",
                  {"ZAPSWEEP/TEMPDIR/A/B/C"},
                  {"ZAPSWEEP/TEMPDIR/GAME.EXE"},
                  "--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\A\\B\\C\r\n"
                  "--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\A\\B\r\n"
                  "--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\A\r\n",
                  {},
                  {"ZAPSWEEP/TEMPDIR/A"}},
        PruneCase{"DirectoryKeepingAFileLosesOnlyItsEmptySubdirectory",
                  {"ZAPSWEEP/TEMPDIR/DOCS/EMPTY"},
                  {"ZAPSWEEP/TEMPDIR/DOCS/README.TXT"},
                  "--> Kill Empty Dir :C:\\ZAPSWEEP\\TEMPDIR\\DOCS\\EMPTY\r\n",
                  {"ZAPSWEEP/TEMPDIR/DOCS/README.TXT"},
                  {"ZAPSWEEP/TEMPDIR/DOCS/EMPTY"}},
        PruneCase{"EmptyDirectoryOfTheWorkAreaOutsideTempdir",
                  {"ZAPSWEEP/OLD", "ZAPSWEEP/KEEP"},
                  {"ZAPSWEEP/KEEP/NOTES.TXT"},
                  "--> Kill Empty Dir :C:\\ZAPSWEEP\\OLD\r\n",
                  {"ZAPSWEEP/KEEP/NOTES.TXT"},
                  {"ZAPSWEEP/OLD"}}),
    [](const ::testing::TestParamInfo<PruneCase>& info) { return std::string(info.param.name); });

}  // namespace
