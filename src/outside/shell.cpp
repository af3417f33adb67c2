// The built-in command interpreter. It carries out the structured command
// lines of the program in-process over the DOS layer, as COMMAND.COM and its
// commands would: the redirections first, then the command, whose standard
// output goes to the redirection target or the console and whose messages go
// to the console. A refusal of the DOS layer ends the command with a short
// message; it is the command's own error and never the caller's.
#include "outside/shell.h"

#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

#include "dos/ascii.h"
#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"
#include "outside/archiver/archiver.h"
#include "screen/status_screen.h"

namespace outside {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr std::size_t kMaxLabelLength = 11;
constexpr char kEndMark = 26;

enum class Command { Dir, Sort, Vol, Label, Copy, Archiver, Unknown };

bool isNulDevice(const std::string& name) {
  return dos::sameIgnoringCase(name, "NUL") || dos::sameIgnoringCase(name, "NUL:");
}

bool hasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

Command commandOf(const std::string& program) {
  // The command's name is the program up to its first switch ("dir/b").
  const std::string_view name = std::string_view(program).substr(0, program.find('/'));
  const auto is = [name](std::string_view known) { return dos::sameIgnoringCase(name, known); };
  if (is("dir")) return Command::Dir;
  if (is("sort")) return Command::Sort;
  if (is("vol")) return Command::Vol;
  if (is("label")) return Command::Label;
  if (is("copy")) return Command::Copy;
  if (is("pkunzip") || is("pkzip")) return Command::Archiver;
  return Command::Unknown;
}

// The words of a command: its switches ("/b", "/a:d"; "/b/s" counts as two)
// and its other arguments.
struct Words {
  std::vector<std::string> switches;
  std::vector<std::string> arguments;
};

void addSwitches(std::string_view text, std::vector<std::string>& switches) {
  std::size_t pos = text.find('/');
  while (pos != std::string_view::npos) {
    const std::size_t next = text.find('/', pos + 1);
    const std::string_view one = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    if (one.size() > 1) {
      std::string& added = switches.emplace_back(one);
      for (char& c : added)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    pos = next;
  }
}

Words wordsOf(const CommandLine& line) {
  Words words;
  addSwitches(line.program, words.switches);
  for (const std::string& argument : line.arguments) {
    if (!argument.empty() && argument[0] == '/')
      addSwitches(argument, words.switches);
    else if (!argument.empty())
      words.arguments.push_back(argument);
  }
  return words;
}

std::string message(const dos::Failure& failure) { return std::string(dos::messageText(failure.kind())) + kLineEnd; }

// A name goes into a line of a list only when it reads back as itself: a
// control character would split the line, a comma or a quote the value.
bool fitsInList(const std::string& name) {
  for (unsigned char c : name)
    if (c < 32 || c == ',' || c == '"') return false;
  return true;
}

// A bare name at the start of a line is read back without the blanks at its
// ends: with one there, the line would name some other file.
bool fitsAloneInList(const std::string& name) {
  return fitsInList(name) && !name.empty() && name.front() != ' ' && name.back() != ' ';
}

// Appends the DOS path of `name` in `directory` to `out`.
void appendChildPath(std::string& out, const std::string& directory, const std::string& name) {
  out += directory;
  if (directory.empty() || directory.back() != '\\') out += '\\';
  out += name;
}

std::string childPath(const std::string& directory, const std::string& name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  appendChildPath(path, directory, name);
  return path;
}

// ---- dir ---------------------------------------------------------------------

enum class Attributes { Any, DirectoriesOnly, FilesOnly };

struct DirRequest {
  bool recursive = false;
  Attributes attributes = Attributes::Any;
  bool attributesGiven = false;
  std::string base;     // DOS path of the directory listed
  std::string pattern;  // names taken from it
  bool patternGiven = false;
  bool everyName = false;  // the pattern is "*.*", which matches every name
};

bool takes(const DirRequest& request, const dos::DirectoryName& entry) {
  // The entry's kind first: it is the cheapest to look at.
  switch (request.attributes) {
    case Attributes::DirectoriesOnly:
      if (!entry.isDirectory) return false;
      break;
    case Attributes::FilesOnly:
      if (entry.isDirectory) return false;
      break;
    case Attributes::Any:
      // A bare pattern lists the matching files; a directory lists every entry.
      if (request.patternGiven && !request.attributesGiven && (entry.isDirectory || entry.isSymlink)) return false;
      break;
  }
  return fitsInList(entry.name) && (request.everyName || dos::matchesPattern(request.pattern, entry.name));
}

// Room for the entries of each level a listing goes down to, kept from one
// listing to the next; a level's entries stay where they are while the
// levels below it are listed.
std::vector<dos::DirectoryName>& entriesRoom(std::size_t depth) {
  static std::deque<std::vector<dos::DirectoryName>> rooms;
  if (rooms.size() <= depth) rooms.resize(depth + 1);
  return rooms[depth];
}

void listBelow(const DirRequest& request, const std::string& directory,
               const std::vector<dos::DirectoryName>& entries, std::string& out, std::size_t depth) {
  for (const dos::DirectoryName& entry : entries)
    if (takes(request, entry)) {
      appendChildPath(out, directory, entry.name);
      out += kLineEnd;
    }
  for (const dos::DirectoryName& entry : entries) {
    if (!entry.isDirectory || entry.isSymlink || !fitsInList(entry.name)) continue;
    const std::string below = childPath(directory, entry.name);
    std::vector<dos::DirectoryName>& belowEntries = entriesRoom(depth + 1);
    dos::listDirectoryNames(below, belowEntries);
    listBelow(request, below, belowEntries, out, depth + 1);
  }
}

void runDir(const Words& words, CommandStreams& streams) {
  DirRequest request;
  for (const std::string& s : words.switches) {
    if (s == "/b") continue;
    if (s == "/s") {
      request.recursive = true;
    } else if (s == "/a:d" || s == "/ad") {
      request.attributes = Attributes::DirectoriesOnly;
      request.attributesGiven = true;
    } else if (s == "/a:-d" || s == "/a-d") {
      request.attributes = Attributes::FilesOnly;
      request.attributesGiven = true;
    } else if (s == "/a") {
      request.attributesGiven = true;
    } else {
      streams.error += "Invalid switch - " + s + kLineEnd;
      return;
    }
  }
  if (words.arguments.size() > 1) {
    streams.error += "Too many parameters - " + words.arguments[1] + kLineEnd;
    return;
  }
  static const std::string none;
  const std::string& given = words.arguments.empty() ? none : words.arguments[0];
  // The layer's own answer, used before anything else is resolved.
  const dos::ResolvedPath& path = dos::resolveInPlace(given, true);
  std::vector<dos::DirectoryName>& entries = entriesRoom(0);
  if (path.exists && path.isDirectory) {
    request.base = dos::dosPathOf(path);
    request.pattern = "*.*";
    dos::listDirectoryNames(path, entries);
  } else {
    // A name not there is the last level, below at least the drive's root.
    request.pattern = path.levels.back();
    request.patternGiven = hasWildcard(request.pattern);
    request.base = dos::dosPathOf(path);
    const std::size_t cut = request.base.size() - request.pattern.size();
    request.base.resize(path.levels.size() == 1 ? cut : cut - 1);
    dos::listDirectoryNames(request.base, entries);
  }

  request.everyName = request.pattern == "*.*";
  // The lines are made in room kept from one listing to the next.
  static std::string out;
  out.clear();
  if (request.recursive) {
    listBelow(request, request.base, entries, out, 0);
  } else {
    for (const dos::DirectoryName& entry : entries)
      if (takes(request, entry) && fitsAloneInList(entry.name)) {
        out += entry.name;
        out += kLineEnd;
      }
  }
  // No match prints nothing at all: the program's screen layout has no room
  // for a message here, and a list file stays empty.
  streams.output += out;
}

// ---- sort --------------------------------------------------------------------

// Compares as the sort command does: ASCII letters without regard to case,
// every other byte by its value.
bool foldedLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(dos::upperAscii(x)) < static_cast<unsigned char>(dos::upperAscii(y));
  });
}

void runSort(const Words& words, CommandStreams& streams) {
  bool reverse = false;
  for (const std::string& s : words.switches) {
    if (s == "/r") {
      reverse = true;
    } else {
      streams.error += "Invalid switch - " + s + kLineEnd;
      return;
    }
  }
  if (!words.arguments.empty()) {
    streams.error += "Invalid parameter - " + words.arguments[0] + kLineEnd;
    return;
  }
  std::string_view text = streams.input;
  text = text.substr(0, text.find(kEndMark));
  // The lines stay where they are in the input; only their order is made,
  // in room kept from one sort to the next.
  static std::vector<std::string_view> lines;
  lines.clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view one = text.substr(pos, end - pos);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    lines.emplace_back(one);
    pos = end + 1;
  }
  if (reverse)
    std::stable_sort(lines.begin(), lines.end(), [](std::string_view a, std::string_view b) { return foldedLess(b, a); });
  else
    std::stable_sort(lines.begin(), lines.end(), foldedLess);
  streams.output.reserve(streams.output.size() + text.size() + 2 * lines.size());
  for (const std::string_view line : lines) {
    streams.output += line;
    streams.output += kLineEnd;
  }
}

// ---- vol and label -----------------------------------------------------------

// The second line of the report carries the label from its 22nd character on,
// once its leading blank is dropped; without a label it is 21 characters long.
std::string volumeLine(const std::string& label) {
  if (label.empty()) return " Drive C has no label.";
  return " Volume in drive C is " + label;
}

void runVol(CommandStreams& streams) {
  streams.output += std::string(kLineEnd) + volumeLine(dos::volumeLabel()) + kLineEnd;
}

bool validLabel(const std::string& label) {
  static const std::string kRefused = "*?/\\|.,;:+=[]<>\"";
  for (unsigned char c : label)
    if (c < 32 || kRefused.find(static_cast<char>(c)) != std::string::npos) return false;
  return true;
}

void runLabel(CommandStreams& streams) {
  streams.output += volumeLine(dos::volumeLabel()) + kLineEnd;
  if (!streams.hasInput) {
    // No answer to read: the label stays as it is.
    streams.output += std::string(" Volume label (11 characters, ENTER for none)? ") + kLineEnd;
    return;
  }
  std::string label = streams.input.substr(0, streams.input.find('\r'));
  if (!validLabel(label)) {
    streams.output += std::string("Invalid characters in volume label") + kLineEnd;
    return;
  }
  streams.output += std::string(" Volume label (11 characters, ENTER for none)? ") + kLineEnd;
  if (label.size() > kMaxLabelLength) label.resize(kMaxLabelLength);
  dos::setVolumeLabel(label);
}

// ---- copy --------------------------------------------------------------------

void runCopy(const Words& words, CommandStreams& streams) {
  // "A,B" is one word holding both names; a comma separates them as a blank does.
  std::vector<std::string> names;
  for (const std::string& argument : words.arguments) {
    std::size_t pos = 0;
    while (pos <= argument.size()) {
      std::size_t comma = argument.find(',', pos);
      if (comma == std::string::npos) comma = argument.size();
      if (comma > pos) names.push_back(argument.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  const std::string noneCopied = std::string("        0 file(s) copied") + kLineEnd;
  if (names.empty()) {
    streams.output += std::string("Required parameter missing") + kLineEnd;
    return;
  }
  if (names.size() > 2) {
    streams.output += "Too many parameters - " + names[2] + kLineEnd;
    return;
  }
  const std::string& from = names[0];
  const std::string to = names.size() == 2 ? names[1] : std::string(".");
  dos::ResolvedPath source = dos::resolvePath(from);
  if (!source.exists || source.isDirectory) {
    streams.output += "File not found - " + from + kLineEnd + noneCopied;
    return;
  }
  dos::ResolvedPath target = dos::resolvePath(to);
  std::string targetName = to;
  if (target.exists && target.isDirectory) {
    targetName = childPath(dos::dosPathOf(target), source.levels.back());
    target = dos::resolvePath(targetName);
  }
  if (target.hostPath == source.hostPath) {
    streams.output += std::string("File cannot be copied onto itself") + kLineEnd + noneCopied;
    return;
  }
  try {
    dos::copyFile(source, from, target, targetName);
  } catch (const dos::Failure& failure) {
    streams.output += message(failure) + noneCopied;
    return;
  }
  streams.output += std::string("        1 file(s) copied") + kLineEnd;
}

// ---- the command line -----------------------------------------------------------

// Carries out a known command; false when the archivers do not take the line.
bool runKnown(Command command, const CommandLine& line, CommandStreams& streams) {
  const Words words = wordsOf(line);
  switch (command) {
    case Command::Dir:
      runDir(words, streams);
      return true;
    case Command::Sort:
      runSort(words, streams);
      return true;
    case Command::Vol:
      runVol(streams);
      return true;
    case Command::Label:
      runLabel(streams);
      return true;
    case Command::Copy:
      runCopy(words, streams);
      return true;
    case Command::Archiver:
      return archiver::runArchiver(line, streams);
    case Command::Unknown:
      break;
  }
  return false;
}

void toConsole(std::string_view bytes) {
  if (!bytes.empty()) screen::showCommandOutput(bytes);
}

}  // namespace

void runBuiltInCommand(const CommandLine& line) {
  static const std::string badCommand = std::string("Bad command or file name") + kLineEnd;
  const Command command = commandOf(line.program);
  if (command == Command::Unknown) {
    toConsole(badCommand);
    return;
  }

  CommandStreams streams;
  const bool toFile = !line.output.empty() && !isNulDevice(line.output);
  const bool discard = !line.output.empty() && isNulDevice(line.output);
  bool createdOutput = false;
  try {
    if (!line.input.empty()) {
      streams.hasInput = true;
      if (!isNulDevice(line.input)) streams.input = dos::readWholeFile(line.input);
    }
    // ">" creates or empties its file before the command runs.
    if (toFile && !line.appendOutput) {
      const dos::ResolvedPath& output = dos::resolveInPlace(line.output);
      createdOutput = !output.exists;
      dos::writeWholeFile(output, line.output, "", false);
    }
  } catch (const dos::Failure& failure) {
    toConsole(message(failure));
    return;
  }

  bool ran = true;
  try {
    ran = runKnown(command, line, streams);
  } catch (const dos::Failure& failure) {
    streams.error += message(failure);
  }

  if (!ran) {
    std::string console = badCommand;
    if (createdOutput) {
      try {
        dos::deleteFile(line.output);
      } catch (const dos::Failure& failure) {
        console += message(failure);
      }
    }
    toConsole(console);
    return;
  }

  std::string console;
  if (toFile) {
    try {
      dos::writeWholeFile(line.output, streams.output, true);
    } catch (const dos::Failure& failure) {
      streams.error += message(failure);
    }
  } else if (!discard) {
    console += streams.output;
  }
  console += streams.error;
  toConsole(console);
}

}  // namespace outside
