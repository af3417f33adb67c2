// A command line as the program composes it: kept as its parts, so that no
// outside text (a target directory, an archive name, a path read from a list)
// can add a redirection, a command or an argument.
#pragma once

#include <string>
#include <vector>

namespace outside {

struct CommandLine {
  std::string program;                 // as written: "dir/b", "sort", "pkunzip", ...
  std::vector<std::string> arguments;  // each one word
  std::string input;                   // the file after "<"; empty for none
  std::string output;                  // the file after ">" or ">>"; empty for none
  bool appendOutput = false;
  // The outside texts the arguments hold, checked before a host interpreter runs.
  std::vector<std::string> outsideParts;

  // The line exactly as composed: program, arguments, "< input", "> output".
  std::string text() const;
  // The length of text(), told without making it.
  std::size_t textLength() const;
};

// The command lines of the program.
CommandLine listArchivesCommand(const std::string& targetDirectory);  // dir/b T\*.zip > zapsweep.lst
CommandLine listDirectoriesCommand(const std::string& outputFile);    // dir/b /a:d /s \zapsweep > F
CommandLine listDirectoriesCommand(const std::string& root, const std::string& outputFile);  // dir/b /a:d /s R > F
CommandLine listWorkFilesCommand();                                   // dir/b /a:-d /s \zapsweep\tempdir\*.* > zap1.lst
// The same for the work directory of this name ("TEMPDIR", "DRYTEMP"): the
// directories below it, and the files below it.
CommandLine listWorkDirectoriesCommand(const std::string& workDirectory, const std::string& outputFile);
CommandLine listWorkFilesCommand(const std::string& workDirectory);
CommandLine listOneDirectoryCommand(const std::string& path);         // dir/b P >> zapdir3.lst
CommandLine sortDescendingCommand(const std::string& input, const std::string& output);
CommandLine volumeReportCommand(const std::string& outputFile);       // vol > F
CommandLine labelCommand(const std::string& answerFile);              // label < F
CommandLine copyHouseAdvertCommand();                                 // into \zapsweep\tempdir
CommandLine copyHouseAdvertCommand(const std::string& workDirectory); // into the work directory of this name
CommandLine archiveListingCommand(const std::string& targetDirectory, const std::string& archive);
CommandLine extractCommand(const std::string& targetDirectory, const std::string& archive);
CommandLine repackCommand(const std::string& targetDirectory, const std::string& archive);

}  // namespace outside
