#include "outside/archiver/archiver.h"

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

bool isCompleteZip(const std::string& hostPath) {
  try {
    OpenedArchive archive(hostPath, true);
    if (findOverlappingEntry(archive.directory()) >= 0) return false;
    zip_int64_t count = zip_get_num_entries(archive.zip(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive.zip(), static_cast<zip_uint64_t>(i), 0, &st) != 0) return false;
    }
    return true;
  } catch (const ArchiverError&) {
    return false;
  }
}

}  // namespace archiver
