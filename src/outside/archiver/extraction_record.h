// What the last extraction left behind, for the rebuild of the same archive:
// the archive itself, still open (the descriptor follows it when the program
// moves it aside), and where each member was written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/archiver/opened_archive.h"

namespace archiver {

struct ExtractedMember {
  std::size_t index = 0;  // the entry in the archive
  std::string path;       // host path relative to the extraction directory, "/" between levels
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;  // as the file carried it after extraction
  long mtimeNanoseconds = 0;
  std::uint32_t crc = 0;
  // The file as the host told it after extraction (an identity it may give
  // again to another file later, once this one is gone).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct ExtractionRecord {
  std::string archivePath;    // full DOS path of the archive
  std::string directoryPath;  // full DOS path of the extraction directory
  bool complete = false;      // every member written and checked
  std::string firstRefusal;   // why the first member was not extracted ("member X: reason")
  std::shared_ptr<OpenedArchive> archive;
  std::vector<ExtractedMember> members;
};

// Drops any earlier record and starts an incomplete one for this archive.
ExtractionRecord& startExtractionRecord(const std::string& archivePath,
                                        const std::string& directoryPath);
// The record for an archive (full DOS paths compared without regard to case),
// or nullptr.
const ExtractionRecord* extractionRecordFor(const std::string& archivePath);

// The archive that the listing opened, kept for the extraction of the same
// file (one at a time; forgetExtraction() drops it with the record).
void keepListedArchive(const std::string& hostPath, std::unique_ptr<OpenedArchive> archive);
// Hands over the archive kept for this host path when the file there is still
// the one that was opened: `now`, the host's look at the path, agrees with the
// look through the descriptor at opening (device, inode, size, mtime and
// ctime). Otherwise nullptr, and whatever was kept is dropped, so that a file
// changed since is opened afresh and never read through the earlier view.
std::unique_ptr<OpenedArchive> takeKeptArchive(const std::string& hostPath, const dos::HostStat& now);

// Whether two DOS paths name the same file (ASCII case ignored).
bool sameDosPath(const std::string& a, const std::string& b);

}  // namespace archiver
