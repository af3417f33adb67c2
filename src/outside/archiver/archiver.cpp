#include "outside/archiver/archiver.h"

#include <vector>

#include "dos/host.h"

#include "outside/archiver/archiver_error.h"
#include "outside/archiver/extraction.h"
#include "outside/archiver/listing.h"
#include "outside/archiver/member_names.h"
#include "outside/archiver/opened_archive.h"
#include "outside/archiver/rebuild.h"

namespace archiver {

namespace {

bool isOption(const std::string& argument) { return !argument.empty() && argument[0] == '-'; }

// "PKUNZIP", "pkunzip.exe" and the like name the same program.
bool namesProgram(const std::string& program, const std::string& name) {
  std::string p = foldCase(program);
  return p == name || p == name + ".EXE" || p == name + ".COM";
}

void runUnzip(const outside::CommandLine& line, outside::CommandStreams& streams) {
  bool list = false, applyLabel = false;
  std::string archive;
  for (const std::string& argument : line.arguments) {
    if (isOption(argument)) {
      std::string option = foldCase(argument);
      if (option.rfind("-V", 0) == 0) list = true;
      if (option == "-$") applyLabel = true;
    } else if (archive.empty()) {
      archive = argument;
    }
  }
  if (archive.empty()) {
    streams.error += "pkunzip: no archive named\r\n";
    return;
  }
  if (list)
    listArchive(archive, streams);
  else
    extractArchive(archive, applyLabel, streams);
}

void runZip(const outside::CommandLine& line, outside::CommandStreams& streams) {
  RebuildRequest request;
  for (const std::string& argument : line.arguments) {
    if (isOption(argument)) {
      std::string option = foldCase(argument);
      if (option == "-$") request.storeLabel = true;
      if (option == "-R") request.recurse = true;
      if (option == "-P") request.storePaths = true;
      if (option == "-Z") request.commentFromInput = true;
      if (option.rfind("-X@", 0) == 0) request.exclusionList = argument.substr(3);
    } else if (request.archive.empty()) {
      request.archive = argument;
    } else {
      request.patterns.push_back(argument);
    }
  }
  if (request.archive.empty()) {
    streams.error += "pkzip: no archive named\r\n";
    return;
  }
  if (request.patterns.empty()) request.patterns.push_back("*.*");
  rebuildArchive(request, streams);
}

}  // namespace

bool runArchiver(const outside::CommandLine& line, outside::CommandStreams& streams) {
  if (namesProgram(line.program, "PKUNZIP")) {
    runUnzip(line, streams);
    return true;
  }
  if (namesProgram(line.program, "PKZIP")) {
    runZip(line, streams);
    return true;
  }
  return false;
}

namespace {

bool completeZip(OpenedArchive& archive) {
  if (findOverlappingEntry(archive.directory()) >= 0) return false;
  archive.checkConsistencyAlone();
  zip_int64_t count = zip_get_num_entries(archive.zip(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.zip(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return false;
  }
  return true;
}

}  // namespace

bool isCompleteZip(const std::string& hostPath) {
  try {
    OpenedArchive archive(hostPath, Consistency::Checked, false);
    return completeZip(archive);
  } catch (const ArchiverError&) {
    return false;
  }
}

bool isCompleteZipFile(int fd) {
  try {
    OpenedArchive archive(fd, Consistency::Checked, false);
    return completeZip(archive);
  } catch (const ArchiverError&) {
    return false;
  }
}

// The names a rebuild's temporary files take: the prefix, six characters, and
// ".TMP", and libzip's own temporary file beside that, the same name with a
// dot and six more characters.
bool isRebuildLeftover(const std::string& name) {
  const std::string prefix = kRebuildTemporaryPrefix;
  const std::size_t base = prefix.size() + 6 + 4;
  if (name.size() != base && name.size() != base + 7) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(prefix.size() + 6, 4, ".TMP") != 0) return false;
  return name.size() == base || name[base] == '.';
}

int removeRebuildLeftovers(const std::string& hostDirectory) {
  dos::Host& host = dos::host();
  std::vector<std::string> names;
  if (host.listDirectory(hostDirectory, names) != 0) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    if (!isRebuildLeftover(name)) continue;
    // Only regular files: a link or a directory of that name is not ours.
    const std::string path = hostDirectory + "/" + name;
    dos::HostStat st;
    if (host.statPath(path, st) == 0 && st.isRegular && host.removeFile(path) == 0) ++removed;
  }
  return removed;
}

}  // namespace archiver
