/*
 * Composes the program's DOS command lines as separate parts and joins them into text on request.
 * Each builder hands its program, arguments and redirections to make(), and names apart the texts
 * that came from outside. runCommand() measures a line with textLength() before running it, and
 * checks the outside parts before a host interpreter gets text().
 */
#include "outside/command_line.h"

namespace outside {

std::string CommandLine::text() const {
  std::string line;
  line.reserve(textLength());
  line += program;
  for (const std::string& argument : arguments) {
    line += ' ';
    line += argument;
  }
  if (!input.empty()) {
    line += " < ";
    line += input;
  }
  if (!output.empty()) {
    line += appendOutput ? " >> " : " > ";
    line += output;
  }
  return line;
}

// Has to count exactly what text() appends, so a change to one needs the same change in the other.
// For "sort /r < a > b" it adds 4 + 3 + 4 + 4 = 15.
std::size_t CommandLine::textLength() const {
  std::size_t length = program.size();
  for (const std::string& argument : arguments) length += 1 + argument.size();
  if (!input.empty()) length += 3 + input.size();
  if (!output.empty()) length += (appendOutput ? 4 : 3) + output.size();
  return length;
}

namespace {

// `outside` repeats texts already within the arguments. The check on them refuses characters such
// as '*' and '<', which the composed arguments may rightly hold, so it cannot be run on the
// arguments themselves.
CommandLine make(std::string program, std::vector<std::string> arguments, std::string input,
                 std::string output, bool append = false, std::vector<std::string> outside = {}) {
  CommandLine line;
  line.program = std::move(program);
  line.arguments = std::move(arguments);
  line.input = std::move(input);
  line.output = std::move(output);
  line.appendOutput = append;
  line.outsideParts = std::move(outside);
  return line;
}

// A work directory as the command lines name it: "\zapsweep\" and its name
// in lower case.
std::string workDirectoryInCommands(const std::string& name) {
  std::string path = "\\zapsweep\\";
  // Only the letters A to Z are changed: "TEMPDIR" gives "\zapsweep\tempdir", and other bytes stay
  // as they are.
  for (char c : name) path += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return path;
}

}  // namespace

CommandLine listArchivesCommand(const std::string& targetDirectory) {
  // Only the directory is listed as outside text, since the "*.zip" added here would fail the
  // check.
  return make("dir/b", {targetDirectory + "\\*.zip"}, "", "zapsweep.lst", false, {targetDirectory});
}

CommandLine listDirectoriesCommand(const std::string& outputFile) {
  return listDirectoriesCommand("\\zapsweep", outputFile);
}

CommandLine listDirectoriesCommand(const std::string& root, const std::string& outputFile) {
  return make("dir/b", {"/a:d", "/s", root}, "", outputFile);
}

CommandLine listWorkDirectoriesCommand(const std::string& workDirectory, const std::string& outputFile) {
  return listDirectoriesCommand(workDirectoryInCommands(workDirectory), outputFile);
}

CommandLine listWorkFilesCommand() { return listWorkFilesCommand("TEMPDIR"); }

CommandLine listWorkFilesCommand(const std::string& workDirectory) {
  return make("dir/b", {"/a:-d", "/s", workDirectoryInCommands(workDirectory) + "\\*.*"}, "", "zap1.lst");
}

CommandLine listOneDirectoryCommand(const std::string& path) {
  // Appends, so that the listings of several calls gather in one file.
  return make("dir/b", {path}, "", "zapdir3.lst", true, {path});
}

CommandLine sortDescendingCommand(const std::string& input, const std::string& output) {
  return make("sort", {"/r"}, input, output);
}

CommandLine volumeReportCommand(const std::string& outputFile) { return make("vol", {}, "", outputFile); }

// The label is not an argument: the command reads its answers from the file.
CommandLine labelCommand(const std::string& answerFile) { return make("label", {}, answerFile, ""); }

CommandLine copyHouseAdvertCommand() { return copyHouseAdvertCommand("TEMPDIR"); }

CommandLine copyHouseAdvertCommand(const std::string& workDirectory) {
  // Source and destination form one argument, joined by a comma.
  return make("copy", {"\\zapsweep\\zapsweep.av," + workDirectoryInCommands(workDirectory) + "\\avextra.txt"},
              "", "nul");
}

CommandLine archiveListingCommand(const std::string& targetDirectory, const std::string& archive) {
  // Directory and archive are checked as two parts, while the command gets them joined by a
  // backslash.
  return make("pkunzip", {"-vr", targetDirectory + "\\" + archive}, "", "filelist.zap", false,
              {targetDirectory, archive});
}

CommandLine extractCommand(const std::string& targetDirectory, const std::string& archive) {
  return make("pkunzip", {"-d", "-$", "-jhsr", targetDirectory + "\\" + archive}, "", "nul", false,
              {targetDirectory, archive});
}

CommandLine repackCommand(const std::string& targetDirectory, const std::string& archive) {
  // The input file supplies the archive comment that -z reads, and the list after -x@ names what
  // to leave out.
  return make("pkzip",
              {"-$", "-r", "-p", "-z", "-jhsr", "-whsr", "-x@\\zapsweep\\zapcut.lst",
               targetDirectory + "\\" + archive, "*.*"},
              "\\zapsweep\\zapsweep.ban", "nul", false, {targetDirectory, archive});
}

}  // namespace outside
