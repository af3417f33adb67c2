#include "outside/archiver/extraction_record.h"

#include "dos/ascii.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/member_names.h"

namespace archiver {

namespace {

// One record for the process: the archive in hand.
std::unique_ptr<ExtractionRecord>& currentRecord() {
  static std::unique_ptr<ExtractionRecord> record;
  return record;
}

// The one archive the listing left open, by its host path.
struct KeptArchive {
  std::string hostPath;
  std::unique_ptr<OpenedArchive> archive;
};

KeptArchive& keptArchive() {
  static KeptArchive kept;
  return kept;
}

}  // namespace

void keepListedArchive(const std::string& hostPath, std::unique_ptr<OpenedArchive> archive) {
  KeptArchive& kept = keptArchive();
  kept.archive = std::move(archive);
  kept.hostPath = hostPath;
}

std::unique_ptr<OpenedArchive> takeKeptArchive(const std::string& hostPath, const dos::HostStat& now) {
  KeptArchive& kept = keptArchive();
  std::unique_ptr<OpenedArchive> archive = std::move(kept.archive);
  // A host that tells no file's identity never has the same file.
  const bool same = archive && kept.hostPath == hostPath && now.isRegular &&
                    (now.device != 0 || now.inode != 0) && sameFile(archive->identity(), identityOf(now));
  kept.hostPath.clear();
  if (!same) archive.reset();
  return archive;
}

bool sameDosPath(const std::string& a, const std::string& b) { return dos::sameIgnoringCase(a, b); }

ExtractionRecord& startExtractionRecord(const std::string& archivePath,
                                        const std::string& directoryPath) {
  auto& record = currentRecord();
  record.reset();
  record = std::make_unique<ExtractionRecord>();
  record->archivePath = archivePath;
  record->directoryPath = directoryPath;
  return *record;
}

const ExtractionRecord* extractionRecordFor(const std::string& archivePath) {
  const auto& record = currentRecord();
  if (record && sameDosPath(record->archivePath, archivePath)) return record.get();
  return nullptr;
}

void forgetExtraction() {
  currentRecord().reset();
  keptArchive() = KeptArchive{};
}

}  // namespace archiver
