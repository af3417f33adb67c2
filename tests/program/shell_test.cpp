// The built-in command interpreter, command line by command line: the exact
// bytes each command leaves in its redirection target, what reaches the
// console, and the redirection rules around them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "dos/drive.h"
#include "outside/command_line.h"
#include "outside/shell.h"
#include "screen/status_screen.h"
#include "support/temp_drive.h"

namespace {

using outside::CommandLine;

CommandLine commandLine(std::string program, std::vector<std::string> arguments, std::string input = "",
                        std::string output = "", bool append = false) {
  CommandLine line;
  line.program = std::move(program);
  line.arguments = std::move(arguments);
  line.input = std::move(input);
  line.output = std::move(output);
  line.appendOutput = append;
  return line;
}

class ShellTest : public TempDrive {
 protected:
  ShellTest() {
    screen::console().clear();
    dos::changeDirectory("\\ZAPSWEEP");
  }
  // The console's rows with their trailing blanks dropped, each followed by "|".
  static std::string consoleText() {
    std::string text;
    int last = 0;
    for (int row = 1; row <= screen::Console::kWindowRows; ++row)
      if (screen::console().rowText(row).find_first_not_of(' ') != std::string::npos) last = row;
    for (int row = 1; row <= last; ++row) {
      std::string r = screen::console().rowText(row);
      r.erase(r.find_last_not_of(' ') + 1);
      text += r + "|";
    }
    return text;
  }
  void run(const CommandLine& line) { EXPECT_NO_THROW(outside::runBuiltInCommand(line)); }
};

TEST_F(ShellTest, DirOfAPatternGivesBareSortedFileNames) {
  writeFile("BBS/FILES/b.zip", "");
  writeFile("BBS/FILES/A.ZIP", "");
  writeFile("BBS/FILES/NOTE.TXT", "");
  writeFile("BBS/FILES/OLD.ZIPX", "");
  makeDirectory("BBS/FILES/DIR.ZIP");
  // A bare name read back from its line loses the blank at its start.
  writeFile("BBS/FILES/ LEAD.ZIP", "");
  run(outside::listArchivesCommand("C:\\BBS\\FILES"));
  EXPECT_EQ(readFile("ZAPSWEEP/zapsweep.lst"), "A.ZIP\r\nb.zip\r\n");
  EXPECT_EQ(consoleText(), "");

  // None: an empty list, and nothing on the console.
  makeDirectory("BBS/EMPTY");
  run(outside::listArchivesCommand("\\bbs\\empty"));
  EXPECT_EQ(readFile("ZAPSWEEP/zapsweep.lst"), "");
  EXPECT_EQ(consoleText(), "");
}

TEST_F(ShellTest, DirOfDirectoriesBelowTheWorkArea) {
  makeDirectory("ZAPSWEEP/TEMPDIR/A/b");
  makeDirectory("ZAPSWEEP/TEMPDIR/C");
  makeDirectory("ZAPSWEEP/Other");
  writeFile("ZAPSWEEP/TEMPDIR/A/FILE.TXT", "x");
  run(outside::listDirectoriesCommand("zap1.lst"));
  EXPECT_EQ(readFile("ZAPSWEEP/zap1.lst"),
            "C:\\ZAPSWEEP\\Other\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\C\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\\b\r\n");
}

TEST_F(ShellTest, DirOfFilesBelowTempdir) {
  writeFile("ZAPSWEEP/TEMPDIR/Read.Me", "x");
  writeFile("ZAPSWEEP/TEMPDIR/A/B/GAME.EXE", "x");
  writeFile("ZAPSWEEP/TEMPDIR/A/noext", "x");
  writeFile("ZAPSWEEP/OUTSIDE.TXT", "x");
  ::chmod(hostPath("ZAPSWEEP/TEMPDIR/Read.Me").c_str(), 0444);
  run(outside::listWorkFilesCommand());
  EXPECT_EQ(readFile("ZAPSWEEP/zap1.lst"),
            "C:\\ZAPSWEEP\\TEMPDIR\\Read.Me\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\\noext\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\\B\\GAME.EXE\r\n");
}

TEST_F(ShellTest, DirOfOneDirectoryAppendsItsEntries) {
  writeFile("ZAPSWEEP/TEMPDIR/A/F.TXT", "x");
  makeDirectory("ZAPSWEEP/TEMPDIR/A/SUB");
  makeDirectory("ZAPSWEEP/TEMPDIR/EMPTY");
  dos::changeDirectory("\\zapsweep\\tempdir");
  run(outside::listOneDirectoryCommand("C:\\ZAPSWEEP\\TEMPDIR\\EMPTY"));
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/zapdir3.lst"), "");  // created, nothing in it
  run(outside::listOneDirectoryCommand("C:\\ZAPSWEEP\\TEMPDIR\\A"));
  run(outside::listOneDirectoryCommand("C:\\ZAPSWEEP\\TEMPDIR\\A"));
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/zapdir3.lst"), "F.TXT\r\nSUB\r\nF.TXT\r\nSUB\r\n");
}

// Names that would not read back from a list line as themselves are left out
// of every listing, so that no list line can name some other file.
TEST_F(ShellTest, DirLeavesOutNamesThatDoNotFitAListLine) {
  writeFile("ZAPSWEEP/TEMPDIR/x,zapsweep.cfg", "x");
  writeFile("ZAPSWEEP/TEMPDIR/a\r\nC:\\ZAPSWEEP\\zapsweep.cfg", "x");
  writeFile("ZAPSWEEP/TEMPDIR/\"q\"", "x");
  writeFile("ZAPSWEEP/TEMPDIR/GOOD.TXT", "x");
  run(outside::listWorkFilesCommand());
  EXPECT_EQ(readFile("ZAPSWEEP/zap1.lst"), "C:\\ZAPSWEEP\\TEMPDIR\\GOOD.TXT\r\n");
}

TEST_F(ShellTest, SortReverseBringsEveryPathAfterThePathsBelowIt) {
  writeFile("ZAPSWEEP/zap1.lst",
            "C:\\ZAPSWEEP\\TEMPDIR\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\r\n"
            "C:\\ZAPSWEEP\\tempdir\\a\\b\n"
            "C:\\ZAPSWEEP\\OTHER\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A-1\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\a\\B\\C");
  run(outside::sortDescendingCommand("zap1.lst", "zap2.lst"));
  EXPECT_EQ(readFile("ZAPSWEEP/zap2.lst"),
            "C:\\ZAPSWEEP\\TEMPDIR\\a\\B\\C\r\n"
            "C:\\ZAPSWEEP\\tempdir\\a\\b\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A-1\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\\A\r\n"
            "C:\\ZAPSWEEP\\TEMPDIR\r\n"
            "C:\\ZAPSWEEP\\OTHER\r\n");
  writeFile("ZAPSWEEP/zap1.lst", "");
  run(outside::sortDescendingCommand("zap1.lst", "zap2.lst"));
  EXPECT_EQ(readFile("ZAPSWEEP/zap2.lst"), "");
}

TEST_F(ShellTest, VolReportsTheLabelFromThe22ndCharacterOfItsSecondLine) {
  run(outside::volumeReportCommand("zapsave.vol"));
  EXPECT_EQ(readFile("ZAPSWEEP/zapsave.vol"), "\r\n Drive C has no label.\r\n");
  EXPECT_EQ(std::string("Drive C has no label.").size(), 21u);

  dos::setVolumeLabel("BBS_AD");
  run(outside::volumeReportCommand("zapsave.vol"));
  const std::string report = readFile("ZAPSWEEP/zapsave.vol");
  EXPECT_EQ(report, "\r\n Volume in drive C is BBS_AD\r\n");
  EXPECT_EQ(report.substr(2 + 1 + 21, 6), "BBS_AD");  // line 2, blank dropped, from the 22nd on
}

TEST_F(ShellTest, LabelTakesTheAnswerBeforeTheFirstCarriageReturn) {
  struct Case {
    const char* what;
    std::string answer;
    std::string before;
    std::string after;
    std::string console;
  };
  const std::string prompt = " Volume label (11 characters, ENTER for none)?|";
  const Case cases[] = {
      {"the placeholder", "MISSING_VOL\r\r\n\r\r\n", "", "MISSING_VOL", " Drive C has no label.|" + prompt},
      {"an empty answer", "\r\r\n\r\r\n", "OLD", "", " Volume in drive C is OLD|" + prompt},
      {"more than 11 characters", "ABCDEFGHIJKLMN\r", "", "ABCDEFGHIJK", " Drive C has no label.|" + prompt},
      {"blanks and high bytes", "MY BBS \x81\r", "", "MY BBS \x81", " Drive C has no label.|" + prompt},
      {"a refused character", "BAD.NAME\r", "OLD", "OLD",
       " Volume in drive C is OLD|Invalid characters in volume label|"},
      {"a control character", std::string("A\tB\r"), "OLD", "OLD",
       " Volume in drive C is OLD|Invalid characters in volume label|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos::setVolumeLabel(c.before);
    writeFile("ZAPSWEEP/zapsave1.vol", c.answer);
    screen::console().clear();
    run(outside::labelCommand("zapsave1.vol"));
    EXPECT_EQ(dos::volumeLabel(), c.after);
    EXPECT_EQ(consoleText(), c.console);
  }
}

TEST_F(ShellTest, CopyTheHouseAdvertIntoTempdir) {
  writeFile("ZAPSWEEP/ZAPSWEEP.AV", "Call our board!\r\n");
  makeDirectory("ZAPSWEEP/TEMPDIR");
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  run(outside::copyHouseAdvertCommand());
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/avextra.txt"), "Call our board!\r\n");
  EXPECT_EQ(consoleText(), "");  // to nul

  // Two arguments, and the report on the console when not redirected.
  run(commandLine("COPY", {"\\zapsweep\\zapsweep.av", "copy2.txt"}));
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/copy2.txt"), "Call our board!\r\n");
  EXPECT_EQ(consoleText(), "        1 file(s) copied|");

  screen::console().clear();
  run(commandLine("copy", {"\\zapsweep\\none.av,avextra.txt"}));
  EXPECT_EQ(consoleText(), "File not found - \\zapsweep\\none.av|        0 file(s) copied|");
  EXPECT_EQ(readFile("ZAPSWEEP/TEMPDIR/avextra.txt"), "Call our board!\r\n");
}

TEST_F(ShellTest, RedirectionsAndTheNulDevice) {
  writeFile("ZAPSWEEP/OUT.TXT", "old\r\n");
  dos::setVolumeLabel("L");
  run(commandLine("vol", {}, "", "out.txt", true));
  EXPECT_EQ(readFile("ZAPSWEEP/OUT.TXT"), "old\r\n\r\n Volume in drive C is L\r\n");
  run(commandLine("vol", {}, "", "OUT.TXT"));
  EXPECT_EQ(readFile("ZAPSWEEP/OUT.TXT"), "\r\n Volume in drive C is L\r\n");
  run(commandLine("vol", {}, "", "NUL"));
  EXPECT_EQ(consoleText(), "");
  EXPECT_FALSE(exists("ZAPSWEEP/NUL"));
  run(commandLine("sort", {"/r"}, "nul", "sorted.txt"));
  EXPECT_EQ(readFile("ZAPSWEEP/sorted.txt"), "");
  // Not redirected: standard output reaches the console.
  run(commandLine("vol", {}));
  EXPECT_EQ(consoleText(), "| Volume in drive C is L|");
}

TEST_F(ShellTest, AMissingInputFileStopsTheCommand) {
  run(commandLine("sort", {"/r"}, "missing.lst", "zap2.lst"));
  EXPECT_EQ(consoleText(), "File not found|");
  EXPECT_FALSE(exists("ZAPSWEEP/zap2.lst"));
}

TEST_F(ShellTest, AnUnknownCommandLeavesNoOutputFile) {
  run(commandLine("foo", {"bar"}, "", "out.lst"));
  run(commandLine("dirx/b", {}, "", "out2.lst", true));
  EXPECT_EQ(consoleText(), "Bad command or file name|Bad command or file name|");
  EXPECT_FALSE(exists("ZAPSWEEP/out.lst"));
  EXPECT_FALSE(exists("ZAPSWEEP/out2.lst"));
}

// A refusal of the DOS layer inside a command is the command's own error: a
// message on the console, never a failure of the caller.
TEST_F(ShellTest, DosFailuresInsideACommandStayInside) {
  run(commandLine("dir/b", {"\\NODIR\\*.zip"}, "", "zapsweep.lst"));
  EXPECT_EQ(readFile("ZAPSWEEP/zapsweep.lst"), "");
  run(commandLine("vol", {}, "", "\\NODIR\\X.VOL"));
  run(commandLine("dir/b", {"Q:\\FILES\\*.zip"}));
  writeFile("ZAPSWEEP/SRC.TXT", "x");
  writeFile("ZAPSWEEP/RO.TXT", "keep");
  ::chmod(hostPath("ZAPSWEEP/RO.TXT").c_str(), 0444);
  run(commandLine("copy", {"src.txt,ro.txt"}));
  EXPECT_EQ(readFile("ZAPSWEEP/RO.TXT"), "keep");
  EXPECT_EQ(consoleText(),
            "Path not found|Path not found|Device unavailable|Path/File access error|        0 file(s) copied|");
}

}  // namespace
