#include "outside/command_line.h"

namespace outside {

std::string CommandLine::text() const {
  std::string line = program;
  for (const std::string& argument : arguments) line += " " + argument;
  if (!input.empty()) line += " < " + input;
  if (!output.empty()) line += (appendOutput ? " >> " : " > ") + output;
  return line;
}

namespace {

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

}  // namespace

CommandLine listArchivesCommand(const std::string& targetDirectory) {
  return make("dir/b", {targetDirectory + "\\*.zip"}, "", "zapsweep.lst", false, {targetDirectory});
}

CommandLine listDirectoriesCommand(const std::string& outputFile) {
  return make("dir/b", {"/a:d", "/s", "\\zapsweep"}, "", outputFile);
}

CommandLine listWorkFilesCommand() {
  return make("dir/b", {"/a:-d", "/s", "\\zapsweep\\tempdir\\*.*"}, "", "zap1.lst");
}

CommandLine listOneDirectoryCommand(const std::string& path) {
  return make("dir/b", {path}, "", "zapdir3.lst", true, {path});
}

CommandLine sortDescendingCommand(const std::string& input, const std::string& output) {
  return make("sort", {"/r"}, input, output);
}

CommandLine volumeReportCommand(const std::string& outputFile) { return make("vol", {}, "", outputFile); }

CommandLine labelCommand(const std::string& answerFile) { return make("label", {}, answerFile, ""); }

CommandLine copyHouseAdvertCommand() {
  return make("copy", {"\\zapsweep\\zapsweep.av,\\zapsweep\\tempdir\\avextra.txt"}, "", "nul");
}

CommandLine archiveListingCommand(const std::string& targetDirectory, const std::string& archive) {
  return make("pkunzip", {"-vr", targetDirectory + "\\" + archive}, "", "filelist.zap", false,
              {targetDirectory, archive});
}

CommandLine extractCommand(const std::string& targetDirectory, const std::string& archive) {
  return make("pkunzip", {"-d", "-$", "-jhsr", targetDirectory + "\\" + archive}, "", "nul", false,
              {targetDirectory, archive});
}

CommandLine repackCommand(const std::string& targetDirectory, const std::string& archive) {
  return make("pkzip",
              {"-$", "-r", "-p", "-z", "-jhsr", "-whsr", "-x@\\zapsweep\\zapcut.lst",
               targetDirectory + "\\" + archive, "*.*"},
              "\\zapsweep\\zapsweep.ban", "nul", false, {targetDirectory, archive});
}

}  // namespace outside
