#include "outside/archiver/batched_archive.h"

#include <string>
#include <vector>

#include "dos/host.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/zip_directory.h"
#include "outside/archiver/zip_records.h"

namespace archiver {

namespace {

// Offsets from here on are left to libzip, which would write them in Zip64
// fields: an archive reaching them is written at once.
constexpr std::uint64_t kOffsetLimit = 0xffff0000u;
// Above this many members libzip ends an archive with the Zip64 end records.
constexpr std::uint64_t kMostPlainMembers = 0xffff;
constexpr std::uint16_t kZip64Version = 45;

const char* const kCannotWrite = "cannot write the new archive";

// What a batch's end records tell, its offsets from the batch's start.
struct BatchEnd {
  std::uint64_t members = 0;
  std::uint64_t directoryOffset = 0;
  std::uint64_t directorySize = 0;
  bool zip64 = false;
};

[[noreturn]] void malformed() { raise(std::string(kCannotWrite) + ": a batch did not end in its records"); }

BatchEnd readBatchEnd(int fd, std::uint64_t base) {
  dos::HostStat st;
  checked(dos::host().statFile(fd, st), "cannot examine the new archive");
  if (st.size < base + kEndLength) malformed();
  const std::uint64_t endAt = st.size - kEndLength;
  unsigned char end[kEndLength];
  readFully(fd, endAt, end, kEndLength);
  if (get32(end) != kEndSignature || get16(end + 20) != 0) malformed();
  BatchEnd batch;
  batch.members = get16(end + 10);
  batch.directorySize = get32(end + 12);
  batch.directoryOffset = get32(end + 16);
  // Without the Zip64 records the directory ends where the end record starts.
  if (batch.directoryOffset + batch.directorySize != endAt - base) {
    if (endAt - base < kZip64LocatorLength + kZip64EndLength) malformed();
    unsigned char locator[kZip64LocatorLength];
    readFully(fd, endAt - kZip64LocatorLength, locator, kZip64LocatorLength);
    if (get32(locator) != kZip64LocatorSignature) malformed();
    const std::uint64_t recordAt = get64(locator + 8);
    if (recordAt + kZip64EndLength + kZip64LocatorLength != endAt - base) malformed();
    unsigned char record[kZip64EndLength];
    readFully(fd, base + recordAt, record, kZip64EndLength);
    if (get32(record) != kZip64EndSignature) malformed();
    batch.members = get64(record + 32);
    batch.directorySize = get64(record + 40);
    batch.directoryOffset = get64(record + 48);
    batch.zip64 = true;
    if (batch.directoryOffset + batch.directorySize != recordAt) malformed();
  }
  return batch;
}

// Moves the `members` central entries in `directory` by `by`; false when an
// offset would reach the limit.
bool moveEntries(std::string& directory, std::uint64_t members, std::uint64_t by) {
  auto* bytes = reinterpret_cast<unsigned char*>(directory.data());
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < members; ++i) {
    if (directory.size() - pos < kCentralLength || get32(bytes + pos) != kCentralSignature) malformed();
    unsigned char* entry = bytes + pos;
    const std::uint64_t offset = get32(entry + 42) + by;
    if (offset >= kOffsetLimit) return false;
    put32(entry + 42, static_cast<std::uint32_t>(offset));
    pos += kCentralLength + get16(entry + 28) + get16(entry + 30) + get16(entry + 32);
  }
  if (pos != directory.size()) malformed();
  return true;
}

// The end records of the joined archive.
std::vector<unsigned char> endRecords(std::uint64_t members, std::uint64_t directoryOffset,
                                      std::uint64_t directorySize, bool zip64) {
  std::vector<unsigned char> out;
  if (zip64) {
    out.resize(kZip64EndLength + kZip64LocatorLength);
    unsigned char* record = out.data();
    put32(record, kZip64EndSignature);
    put64(record + 4, kZip64EndLength - 12);
    put16(record + 12, kZip64Version);
    put16(record + 14, kZip64Version);
    put64(record + 24, members);
    put64(record + 32, members);
    put64(record + 40, directorySize);
    put64(record + 48, directoryOffset);
    unsigned char* locator = record + kZip64EndLength;
    put32(locator, kZip64LocatorSignature);
    put64(locator + 8, directoryOffset + directorySize);
    put32(locator + 16, 1);
  }
  const std::size_t at = out.size();
  out.resize(at + kEndLength);
  unsigned char* end = out.data() + at;
  const auto shortCount = static_cast<std::uint16_t>(members >= 0xffff ? 0xffff : members);
  put32(end, kEndSignature);
  put16(end + 8, shortCount);
  put16(end + 10, shortCount);
  put32(end + 12, static_cast<std::uint32_t>(directorySize));
  put32(end + 16, static_cast<std::uint32_t>(directoryOffset));
  return out;
}

}  // namespace

bool writeInBatches(int fd, std::size_t count, std::size_t batchSize, const BatchWriter& writeBatch) {
  if (batchSize == 0) batchSize = 1;
  // The central directories of the batches, moved already.
  std::vector<std::string> directories;
  std::uint64_t base = 0, members = 0, directorySize = 0;
  bool zip64 = false;
  for (std::size_t first = 0; first < count; first += batchSize) {
    const std::size_t last = count - first > batchSize ? first + batchSize : count;
    writeBatch(base, first, last);
    const BatchEnd batch = readBatchEnd(fd, base);
    if (batch.members != last - first) malformed();
    std::string directory(static_cast<std::size_t>(batch.directorySize), '\0');
    readFully(fd, base + batch.directoryOffset, reinterpret_cast<unsigned char*>(directory.data()), directory.size());
    if (!moveEntries(directory, batch.members, base)) return false;
    directorySize += directory.size();
    directories.push_back(std::move(directory));
    members += batch.members;
    zip64 = zip64 || batch.zip64;
    // The next batch starts over this one's directory.
    base += batch.directoryOffset;
    if (base >= kOffsetLimit || directorySize >= kOffsetLimit) return false;
  }
  std::uint64_t at = base;
  for (const std::string& directory : directories) {
    checked(dos::writeAll(fd, directory.data(), directory.size(), static_cast<off_t>(at)), kCannotWrite);
    at += directory.size();
  }
  const std::vector<unsigned char> end = endRecords(members, base, directorySize, zip64 || members > kMostPlainMembers);
  checked(dos::writeAll(fd, reinterpret_cast<const char*>(end.data()), end.size(), static_cast<off_t>(at)), kCannotWrite);
  checked(dos::host().truncateFile(fd, static_cast<off_t>(at + end.size())), kCannotWrite);
  return true;
}

}  // namespace archiver
