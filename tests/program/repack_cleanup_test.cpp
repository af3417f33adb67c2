// The work area cleanup: every file below TEMPDIR goes (a read-only one too,
// so that nothing of one archive reaches the next), then every directory below
// the work area, deepest first, TEMPDIR included; the scratch lists go and no
// log line is written unless something could not be removed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "repack/cleanup.h"
#include "repack_test_support.h"

namespace {

using repack_test::RepackDrive;
using repack_test::trapCount;

struct CleanupCase {
  const char* name;
  std::vector<std::string> directories;  // below the drive root
  std::vector<std::string> files;
  std::vector<std::string> readOnly;  // among files
  std::vector<std::string> kept;
  int traps;
};
void PrintTo(const CleanupCase& c, std::ostream* out) { *out << c.name; }


class CleanupTest : public RepackDrive, public ::testing::WithParamInterface<CleanupCase> {};

TEST_P(CleanupTest, EmptiesAndRemovesTheWorkDirectory) {
  const CleanupCase& c = GetParam();
  writeFile("ZAPSWEEP/zapsweep.cfg", "config\r\n");
  makeDirectory("ZAPSWEEP/TEMPDIR");
  for (const std::string& d : c.directories) makeDirectory(d);
  for (const std::string& f : c.files) writeFile(f, "member " + f);
  for (const std::string& f : c.readOnly) ::chmod(hostPath(f).c_str(), 0444);
  screen::moveCursor(11, 1);
  screen::writeLine("Cleaning Up Temp Work Area..");

  repack::cleanWorkArea();

  EXPECT_EQ(trapCount(log()), c.traps);
  EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR"));
  for (const std::string& k : c.kept) EXPECT_TRUE(exists(k)) << k;
  EXPECT_EQ(readFile("ZAPSWEEP/zapsweep.cfg"), "config\r\n");
  EXPECT_FALSE(exists("ZAPSWEEP/zap1.lst"));
  EXPECT_FALSE(exists("ZAPSWEEP/zap2.lst"));
  EXPECT_EQ(screen::console().rowText(11), std::string(79, ' ') + " ");
  EXPECT_EQ(screen::console().cursorRow(), 11);
  EXPECT_EQ(screen::console().cursorColumn(), 1);
  // The next archive's work directory can be made.
  EXPECT_NO_THROW(dos::makeDirectory("TEMPDIR"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupTest,
    ::testing::Values(
        CleanupCase{"EmptyWorkDirectory", {}, {}, {}, {}, 0},
        CleanupCase{"FilesAtEveryLevel",
                    {},
                    {"ZAPSWEEP/TEMPDIR/GAME.EXE", "ZAPSWEEP/TEMPDIR/A/LEVEL1.DAT", "ZAPSWEEP/TEMPDIR/A/B/LEVEL2.DAT",
                     "ZAPSWEEP/TEMPDIR/avextra.txt"},
                    {},
                    {},
                    0},
        CleanupCase{"ReadOnlyMember",
                    {},
                    {"ZAPSWEEP/TEMPDIR/A/READ.ME", "ZAPSWEEP/TEMPDIR/GAME.EXE"},
                    {"ZAPSWEEP/TEMPDIR/A/READ.ME"},
                    {},
                    0},
        // A directory of the work area outside TEMPDIR: removed when empty; one
        // holding files stays, with one logged failure.
        CleanupCase{"OtherDirectoriesOfTheWorkArea",
                    {"ZAPSWEEP/EMPTY"},
                    {"ZAPSWEEP/TEMPDIR/GAME.EXE", "ZAPSWEEP/KEEP/NOTES.TXT"},
                    {},
                    {"ZAPSWEEP/KEEP/NOTES.TXT"},
                    1}),
    [](const ::testing::TestParamInfo<CleanupCase>& info) { return std::string(info.param.name); });

}  // namespace
