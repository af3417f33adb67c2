// Loading the four signature lists: every value of a list file is one entry,
// entries of fewer than two characters become the never-match text, text
// signatures are cut to 80 characters, and each count lands on the panel. A
// list file that cannot be opened costs one trap and leaves its list empty.
#include <gtest/gtest.h>

#include "inspect_fixture.h"
#include "lists/signature_lists.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kTrapLines;
using inspect_test::trapCount;

const std::string kSentinel = "fuckyouthisadschemeshit";
const char* const kFiles[] = {"zapsweep.bad", "zapswexe.bad", "zapswfn.bad", "zapswvol.bad"};

class ListLoading : public InspectDrive {
 protected:
  void writeLists(const std::string& text, const std::string& executable, const std::string& names,
                  const std::string& volumes) {
    writeFile("ZAPSWEEP/zapsweep.bad", text);
    writeFile("ZAPSWEEP/zapswexe.bad", executable);
    writeFile("ZAPSWEEP/zapswfn.bad", names);
    writeFile("ZAPSWEEP/zapswvol.bad", volumes);
  }
  static const run::SignatureList& list(int i) {
    const run::RunState& s = run::state();
    const run::SignatureList* lists[] = {&s.textSignatures, &s.executableSignatures, &s.nameSignatures,
                                         &s.volumeSignatures};
    return *lists[i];
  }
};

struct ListCase {
  const char* what;
  std::string file;
  std::vector<std::string> textEntries;   // as the text signatures
  std::vector<std::string> otherEntries;  // as the other three lists
};

TEST_F(ListLoading, EveryValueIsOneEntryAfterTheLengthRules) {
  const std::string x80(80, 'x');
  const std::string y200(200, 'y');
  const std::vector<ListCase> cases = {
      {"empty file", "", {}, {}},
      {"empty second line", "one\r\n\r\nthree\r\n", {"one", kSentinel, "three"}, {"one", kSentinel, "three"}},
      {"one and two characters", "a\r\nab\r\n", {kSentinel, "ab"}, {kSentinel, "ab"}},
      {"one character and 80 blanks", "a" + std::string(80, ' ') + "\r\n", {kSentinel}, {kSentinel}},
      {"81 characters", x80 + "z\r\n", {x80}, {x80 + "z"}},
      {"exactly 80 characters", x80 + "\r\n", {x80}, {x80}},
      {"200 characters", y200 + "\r\n", {std::string(80, 'y')}, {y200}},
      {"81 blanks then one character", std::string(81, ' ') + "q\r\n", {kSentinel}, {kSentinel}},
      {"blanks around, blanks inside", "   BBS  ad line   \r\n", {"BBS  ad line"}, {"BBS  ad line"}},
      {"a comma", "ab,cd\r\n", {"ab", "cd"}, {"ab", "cd"}},
      {"a quoted comma", "\"ab,cd\"\r\n", {"ab,cd"}, {"ab,cd"}},
      {"line feeds alone", "ab\ncd\nef\n", {"abcdef"}, {"abcdef"}},
      {"last line without a line end", "ab\r\ncd", {"ab", "cd"}, {"ab", "cd"}},
      {"end mark", "ab\r\n\x1a" "cd\r\n", {"ab"}, {"ab"}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.what);
    writeLists(c.file, c.file, c.file, c.file);
    lists::loadSignatureLists();
    for (int i = 0; i < 4; ++i) {
      const auto& expected = i == 0 ? c.textEntries : c.otherEntries;
      EXPECT_EQ(list(i).entries, expected) << kFiles[i];
      EXPECT_EQ(list(i).count, static_cast<float>(expected.size())) << kFiles[i];
    }
  }
  EXPECT_EQ(log(), "");
}

TEST_F(ListLoading, CountsGoOnThePanelAndEachListHasItsOwnSize) {
  screen::moveCursor(1, 73);
  screen::writeCountLine(12);
  writeLists("a1\r\na2\r\na3\r\n", "", std::string(1500, 'x') + "\r\n" + std::string(2000, 'e'),
             [] {
               std::string many;
               for (int i = 0; i < 1234; ++i) many += "VOL" + std::to_string(i) + "\r\n";
               return many;
             }());
  lists::loadSignatureLists();
  EXPECT_EQ(row(3).substr(72), " 3      ");
  EXPECT_EQ(row(4).substr(72), " 0      ");
  EXPECT_EQ(row(5).substr(72), " 2      ");
  EXPECT_EQ(row(6).substr(72), " 1234   ");
  EXPECT_EQ(screen::console().cursorRow(), 7);
  EXPECT_EQ(screen::console().cursorColumn(), 1);
  EXPECT_EQ(run::state().nameSignatures.entries[1], std::string(2000, 'e'));
  EXPECT_EQ(run::state().volumeSignatures.entries[1233], "VOL1233");
}

TEST_F(ListLoading, AMissingListFileCostsOneTrapAndTheOthersStillLoad) {
  writeFile("ZAPSWEEP/zapsweep.bad", "text one\r\n");
  writeFile("ZAPSWEEP/zapswfn.bad", "NAME.TXT\r\n");
  writeFile("ZAPSWEEP/zapswvol.bad", "BBS\r\nBOARD\r\n");
  run::state().executableSignatures = inspect_test::signatureList({"left over"});
  run::writeLogLine("GAME.ZIP was found and listed");
  lists::loadSignatureLists();
  EXPECT_EQ(log(), "GAME.ZIP was found and listed\r\n" + kTrapLines);
  EXPECT_EQ(run::state().executableSignatures.count, 0);
  EXPECT_TRUE(run::state().executableSignatures.entries.empty());
  EXPECT_EQ(row(4).substr(72), " 0      ");
  EXPECT_EQ(run::state().textSignatures.entries, std::vector<std::string>{"text one"});
  EXPECT_EQ(run::state().volumeSignatures.count, 2);
  EXPECT_EQ(row(6).substr(72), " 2      ");
}

TEST_F(ListLoading, NoListFilesAtAllGiveFourTrapsAndFourZeros) {
  lists::loadSignatureLists();
  EXPECT_EQ(trapCount(log()), 4);
  for (int r = 3; r <= 6; ++r) EXPECT_EQ(row(r).substr(72, 3), " 0 ") << r;
}

}  // namespace
