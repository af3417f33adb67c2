// Whole runs that must leave what the program with everything on disk and no
// helper threads leaves. With the clock fixed, a reference run goes over a
// copy of a board with ZAPSWEEP_SCRATCH=disk ZAPSWEEP_JOBS=1; then runs over
// fresh copies of the same board with the scratch area at its default and
// ZAPSWEEP_JOBS at 1, 2 and 8, and one with a scratch budget
// (ZAPSWEEP_SCRATCH_BUDGET, bytes held in memory before the scratch area
// spills to disk) small enough to spill on every archive. Each leaves the
// whole drive (every archive, the run log, the work area, the target
// directory, the label), standard output, standard error, the screen and the
// exit status byte for byte as the reference did, and so does a second run
// over the board that the first run cleaned.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/board.h"
#include "support/run_program.h"
#include "support/small_board.h"
#include "support/temp_drive.h"
#include "support/zip_builder.h"
#include "support/zip_reader.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ArchiveMember;
using testing_support::ProgramRun;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

const std::string kAdText = "Downloaded from The Digital Oasis BBS\r\n";

// The lists every board but the small board uses: one signature of each kind.
WorkAreaFiles signatures() {
  WorkAreaFiles files;
  files.textSignatures = kAdText;
  files.executableSignatures = "OASIS BBS AD!!\r\n";
  files.nameSignatures = "OASIS.NFO\r\n";
  files.volumeSignatures = "OASIS_BBS\r\n";
  files.banner = "\xDB\xDB Cleaned by NIGHT OWL \xDB\xDB\r\n";
  return files;
}

std::string program(const std::string& marker, std::size_t size) {
  std::string bytes = "\xB4\x09\xBA\x0C\x01\xCD\x21" + marker;
  while (bytes.size() < size) bytes.push_back(static_cast<char>('A' + bytes.size() % 23));
  return bytes;
}

void writeZip(const TempDrive& d, const std::string& name, const std::vector<ArchiveMember>& members,
              const std::string& label = "") {
  writeArchive(d.hostPath("FILES/" + name), members, label);
}

void advertsOfEachKind(const TempDrive& d) {
  writeWorkArea(d, signatures());
  d.writeFile(".volume-label", "DRIVEC");
  writeZip(d, "GAME.ZIP", {{"README.TXT", "Push the crates.\r\n"}, {"BBSAD.COM", program("OASIS BBS AD!! call", 300)}});
  writeZip(d, "EDITOR.ZIP", {{"EDIT.EXE", program("an editor of text", 5000)}, {"OASIS.TXT", kAdText}});
  writeZip(d, "PAINT.ZIP", {{"PAINT.DOC", "Brushes\r\n"}, {"OASIS.NFO", "x\r\n"}}, "PAINTDISK1");
  writeZip(d, "FONTS.ZIP", {{"FONT.FNT", std::string(900, '\x7E')}, {"MARK.---", ""}});
  writeZip(d, "DOCS.ZIP", {{"MANUAL/INTRO.TXT", "Chapter 1\r\n"}, {"EXTRAS/ADS/BBSLIST.TXT", kAdText}});
  writeZip(d, "TOOLS.ZIP", {{"ASSEMBLYTUTORIAL.TXT", "mov ax,bx\r\n"}, {"MARK.---", ""}}, "TOOLDISK");
  writeZip(d, "ALLADS.ZIP", {{"OASIS.NFO", "x\r\n"}, {"MARK.---", ""}});
  for (int i = 0; i < 5; ++i) {
    writeZip(d, "CLEAN" + std::to_string(i) + ".ZIP",
             {{"README.TXT", "Clean archive " + std::to_string(i) + "\r\n"},
              {"DATA.BIN", std::string(3000 + 500 * i, static_cast<char>(i)), i % 2 == 0}});
  }
}

void smallMembersInFolders(const TempDrive& d) {
  writeWorkArea(d, signatures());
  for (int a = 0; a < 8; ++a) {
    std::vector<ArchiveMember> members;
    for (int m = 0; m < 40; ++m) {
      static const char* const folders[] = {"", "SRC/", "DOC/SUB/", "DOC/"};
      std::string data(100 + (a * 37 + m * 53) % 2900, static_cast<char>('a' + (a + m) % 26));
      data += "\r\nline " + std::to_string(m) + "\r\n";
      members.push_back({folders[m % 4] + std::string("F") + std::to_string(m) + ".TXT", data, m % 5 == 0});
    }
    if (a % 2 == 0) {
      members.push_back({"EXTRA/ADS/OASIS.TXT", kAdText});
      members.push_back({"DOC/MARK.---", ""});
    }
    writeZip(d, "SET" + std::to_string(a) + ".ZIP", members);
  }
}

void memberFailingItsCrc(const TempDrive& d) {
  writeWorkArea(d, signatures());
  writeZip(d, "A.ZIP", {{"A.TXT", "alpha\r\n"}, {"OASIS.NFO", "x\r\n"}});
  testing_support::BuiltEntry corrupt;
  corrupt.name = "BAD.TXT";
  corrupt.data = "these bytes do not match their CRC";
  corrupt.crc = 0x12345678;
  d.writeFile("FILES/B.ZIP", testing_support::ZipBuilder()
                                 .addStored("KEEP.TXT", "keep me\r\n")
                                 .add(corrupt)
                                 .addDeflated("OASIS.NFO", "ad\r\n")
                                 .bytes());
  writeZip(d, "C.ZIP", {{"C.TXT", "gamma\r\n"}, {"OASIS.TXT", kAdText}});
  writeZip(d, "D.ZIP", {{"D.TXT", "delta\r\n"}});
}

void readOnlyMembers(const TempDrive& d) {
  writeWorkArea(d, signatures());
  const std::uint32_t readOnly = 0x21, hiddenSystem = 0x27;
  writeZip(d, "RO.ZIP", {{"README.TXT", "read me, do not change me\r\n", false, readOnly},
                         {"OASIS.NFO", "x\r\n", false, readOnly}});
  writeZip(d, "SYS.ZIP", {{"IO.SYS", std::string(2000, '\x90'), true, hiddenSystem},
                          {"DOCS/NOTE.TXT", "note\r\n", false, readOnly},
                          {"OASIS.TXT", kAdText}});
  writeZip(d, "PLAIN.ZIP", {{"PLAIN.TXT", "plain\r\n"}});
}

void advertisingVolumeLabels(const TempDrive& d) {
  writeWorkArea(d, signatures());
  d.writeFile(".volume-label", "DRIVEC");
  writeZip(d, "LABEL1.ZIP", {{"ONE.TXT", "one\r\n"}}, "OASIS_BBS");
  writeZip(d, "LABEL2.ZIP", {{"TWO.TXT", "two\r\n"}, {"OASIS.TXT", kAdText}}, "OASIS_BBS");
  writeZip(d, "OWN.ZIP", {{"OWN.TXT", "own\r\n"}, {"MARK.---", ""}}, "MYDISK");
  writeZip(d, "NONE.ZIP", {{"NONE.TXT", "none\r\n"}});
}

void theSmallBoard(const TempDrive& d) { testing_support::SmallBoard(24).copyOnto(d); }

struct Board {
  const char* name;
  std::function<void(const TempDrive&)> write;
  int exitStatus;                        // of the reference's first run
  std::vector<std::string> leftAsFound;  // archives in FILES the reference's first run leaves as they were
};

// A row shows as its name in the test's listing.
void PrintTo(const Board& board, std::ostream* out) { *out << board.name; }

const std::vector<Board>& boards() {
  static const std::vector<Board> all = {
      {"AdvertsOfEachKind", advertsOfEachKind, 1, {"ALLADS.ZIP"}},
      {"SmallMembersInFolders", smallMembersInFolders, 0, {}},
      {"MemberFailingItsCrc", memberFailingItsCrc, 1, {"B.ZIP"}},
      {"ReadOnlyMembers", readOnlyMembers, 0, {}},
      {"AdvertisingVolumeLabels", advertisingVolumeLabels, 0, {}},
      {"TheSmallBoard", theSmallBoard, 0, {}},
  };
  return all;
}

// What one run left: its streams, screen and status with the drive's host
// directory written as <drive>, and everything on the drive.
struct Outcome {
  ProgramRun run;
  std::map<std::string, std::string> drive;
};

std::string withoutRoot(std::string text, const std::string& root) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
    text.replace(at, root.size(), "<drive>");
  }
  return text;
}

// A first run and a second one over what it left, on a fresh copy of the board.
std::vector<Outcome> firstAndSecond(const TempDrive& board, const std::vector<std::string>& settings) {
  TempDrive drive;
  fs::copy(board.root(), drive.root(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::vector<std::string> environment = {"ZAPSWEEP_FIXED_TIME=946684800", "TZ=UTC"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<Outcome> outcomes;
  for (int i = 0; i < 2; ++i) {
    Outcome o;
    o.run = runZapsweep(drive.root(), environment);
    for (std::string* text : {&o.run.output, &o.run.errors, &o.run.screen}) *text = withoutRoot(*text, drive.root());
    o.drive = drive.snapshot(false);
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

// Files and folders that one drive has and the other has not, or holds other
// bytes in.
std::string driveDifferences(const std::map<std::string, std::string>& reference,
                             const std::map<std::string, std::string>& other) {
  std::string found;
  for (const auto& [path, content] : reference) {
    const auto there = other.find(path);
    if (there == other.end()) {
      found += " missing:" + path;
    } else if (there->second != content) {
      found += " differs:" + path;
    }
  }
  for (const auto& entry : other) {
    if (reference.count(entry.first) == 0) found += " left:" + entry.first;
  }
  return found;
}

void expectSame(const Outcome& reference, const Outcome& got) {
  EXPECT_TRUE(got.run.ended);
  EXPECT_EQ(got.run.exitStatus, reference.run.exitStatus);
  EXPECT_EQ(got.run.output, reference.run.output);
  EXPECT_EQ(got.run.errors, reference.run.errors);
  EXPECT_EQ(got.run.screen, reference.run.screen);
  EXPECT_EQ(got.run.cursorLine, reference.run.cursorLine);
  const std::string log = "ZAPSWEEP/RUN.LOG";
  if (reference.drive.count(log) && got.drive.count(log)) {
    EXPECT_EQ(got.drive.at(log), reference.drive.at(log));
  }
  EXPECT_EQ(driveDifferences(reference.drive, got.drive), "");
}

class SameBytes : public ::testing::TestWithParam<Board> {};

TEST_P(SameBytes, EveryWayOfRunningLeavesWhatTheRunOnDiskLeaves) {
  const Board& board = GetParam();
  TempDrive master;
  board.write(master);
  const std::map<std::string, std::string> before = master.snapshot(false);

  const std::vector<Outcome> reference = firstAndSecond(master, {"ZAPSWEEP_SCRATCH=disk", "ZAPSWEEP_JOBS=1"});
  // The board does what its row says: the reference run ends as expected,
  // changes archives, and leaves the ones named as they were.
  ASSERT_TRUE(reference[0].run.ended);
  EXPECT_EQ(reference[0].run.exitStatus, board.exitStatus) << reference[0].run.errors;
  EXPECT_NE(driveDifferences(before, reference[0].drive), "");
  for (const std::string& name : board.leftAsFound) {
    EXPECT_EQ(reference[0].drive.at("FILES/" + name), before.at("FILES/" + name)) << name;
  }

  const std::vector<std::pair<const char*, std::vector<std::string>>> ways = {
      {"one job", {"ZAPSWEEP_JOBS=1"}},
      {"two jobs", {"ZAPSWEEP_JOBS=2"}},
      {"eight jobs", {"ZAPSWEEP_JOBS=8"}},
      {"a scratch budget of 4096 bytes", {"ZAPSWEEP_SCRATCH_BUDGET=4096"}},
  };
  for (const auto& [way, settings] : ways) {
    const std::vector<Outcome> got = firstAndSecond(master, settings);
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(std::string(way) + (i == 0 ? ", first run" : ", second run"));
      expectSame(reference[i], got[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, SameBytes, ::testing::ValuesIn(boards()),
                         [](const ::testing::TestParamInfo<Board>& info) { return std::string(info.param.name); });

}  // namespace
