#include "outside/archiver/extraction_record.h"

#include "outside/archiver/archiver.h"
#include "outside/archiver/member_names.h"

namespace archiver {

namespace {

// One record for the process: the archive in hand.
std::unique_ptr<ExtractionRecord>& currentRecord() {
  static std::unique_ptr<ExtractionRecord> record;
  return record;
}

}  // namespace

bool sameDosPath(const std::string& a, const std::string& b) { return foldCase(a) == foldCase(b); }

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

void forgetExtraction() { currentRecord().reset(); }

}  // namespace archiver
