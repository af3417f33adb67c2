/*
 * Turns the central directory of a ZIP archive into a list of entries, checking offsets and
 * lengths against the file as it goes. readZipDirectory() finds the end record in the file's tail,
 * takes the directory's place from it or from the Zip64 end record, then walks the central records
 * and looks up the local header of each. The bytes come through a Reader, from memory or from the
 * descriptor. Damage is raised as soon as it is met, so no caller gets half a directory. Overlaps
 * are worked out last, from the finished entries, and kept for findOverlappingEntry().
 */
#include "outside/archiver/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/host.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/member_names.h"
#include "outside/archiver/zip_records.h"

namespace archiver {

namespace {

// The comment length in the end record is a 16-bit number, which bounds how far from the end of
// the file the record can start.
constexpr std::size_t kMaxCommentLength = 0xffff;
// 256 KiB is more than the longest central record, 46 + 3 * 65535 = 196651 bytes, so a window that
// starts at a record holds it whole.
constexpr std::size_t kDirectoryWindow = 256u << 10;

// Where the directory is read from: the descriptor, or the archive's bytes
// when they are held whole in memory.
struct Reader {
  int fd = -1;
  // Null selects the descriptor; otherwise `fd` is not used for reading.
  const unsigned char* bytes = nullptr;
  std::uint64_t size = 0;
};

// The held bytes from `offset` on. They end where the file ended when it
// was read.
const unsigned char* heldAt(const Reader& from, std::uint64_t offset, std::size_t length) {
  // Compared by subtraction so that a huge offset or length cannot wrap round: with size 100 and
  // offset 90, a length of 20 is more than the 10 bytes left and raises.
  if (offset > from.size || length > from.size - offset) raise("unexpected end of file");
  return from.bytes + offset;
}

void readAt(const Reader& from, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
  if (from.bytes != nullptr) {
    std::memcpy(buffer, heldAt(from, offset, length), length);
    return;
  }
  readFully(from.fd, offset, buffer, length);
}

// The same bytes where they can be read: in place when the archive is held
// in memory, else read into `room`.
const unsigned char* viewAt(const Reader& from, std::uint64_t offset, std::size_t length,
                            std::vector<unsigned char>& room) {
  // The result points either into the held archive or into `room`, so the next call with the same
  // `room` may invalidate it.
  if (from.bytes != nullptr) return heldAt(from, offset, length);
  room.resize(length);
  readFully(from.fd, offset, room.data(), length);
  return room.data();
}

// Applies the Zip64 extended information field of a central entry: each value
// is present only when its field in the entry is saturated.
void applyZip64(ZipEntry& entry, const unsigned char* extra, std::size_t length, bool sizeSaturated,
                bool compressedSaturated, bool offsetSaturated) {
  // Walks the extra fields, each a 2-byte id, a 2-byte length and that many bytes. A field that
  // runs past the end stops the walk without an error of its own; it matters only when a saturated
  // value is then left unresolved.
  std::size_t pos = 0;
  while (pos + 4 <= length) {
    std::uint16_t id = get16(extra + pos);
    std::uint16_t fieldLength = get16(extra + pos + 2);
    if (pos + 4 + fieldLength > length) break;
    if (id == 0x0001) {
      const unsigned char* p = extra + pos + 4;
      std::size_t left = fieldLength;
      // Takes the next 8-byte value. The order of the calls below is the order of the values in
      // the field: if only the offset is saturated, it is the first value there, not the third.
      auto take = [&](std::uint64_t& value) {
        if (left < 8) raise("damaged Zip64 field");
        value = get64(p);
        p += 8;
        left -= 8;
      };
      if (sizeSaturated) take(entry.size);
      if (compressedSaturated) take(entry.compressedSize);
      if (offsetSaturated) take(entry.localHeaderOffset);
      return;
    }
    pos += 4 + fieldLength;
  }
  if (sizeSaturated || compressedSaturated || offsetSaturated) raise("missing Zip64 field");
}

// findOverlappingEntry() from the entries themselves.
long long overlappingEntryOf(const ZipDirectory& directory) {
  // Sorts indices rather than entries, because the answer is an index in central directory order.
  // Comparing neighbours by offset is enough to tell whether any overlap exists: data that reach a
  // later entry also pass the start of the one directly after.
  std::vector<std::size_t> order(directory.entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return directory.entries[a].localHeaderOffset < directory.entries[b].localHeaderOffset;
  });
  long long found = -1;
  auto note = [&](std::size_t index) {
    if (found < 0 || static_cast<long long>(index) < found) found = static_cast<long long>(index);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& e = directory.entries[order[k]];
    // Touching is no overlap: an entry at 0 with a 35-byte local header and 100 bytes of data ends
    // at 135, so a neighbour at 135 passes and one at 120 gets both noted. Two entries with the
    // same local header always count as overlapping.
    if (e.dataEnd() > directory.centralDirectoryOffset) note(order[k]);
    if (k + 1 < order.size() && e.dataEnd() > directory.entries[order[k + 1]].localHeaderOffset) {
      note(order[k]);
      note(order[k + 1]);
    }
  }
  return found;
}

}  // namespace

void readFully(int fd, std::uint64_t offset, unsigned char* buffer, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    // A read may return fewer bytes than asked, so the loop goes on from `done` until the buffer
    // is full; 0 bytes before that means the file is too short.
    const long n = checked(dos::host().readAt(fd, buffer + done, length - done, static_cast<off_t>(offset + done)),
                           "read error");
    if (n == 0) raise("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
}

ZipDirectory readZipDirectory(int fd) {
  dos::HostStat st;
  checked(dos::host().statFile(fd, st), "cannot examine");
  if (!st.isRegular) raise("not a regular file");
  return readZipDirectory(fd, st.size, nullptr);
}

ZipDirectory readZipDirectory(int fd, std::uint64_t fileSize, const unsigned char* bytes) {
  const Reader from{fd, bytes, fileSize};
  ZipDirectory directory;
  directory.fileSize = fileSize;
  if (fileSize < kEndLength) raise("not a ZIP archive");

  // The end record: the last signature whose comment reaches the end of the file.
  std::size_t tailLength =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndLength + kMaxCommentLength));
  std::vector<unsigned char> tailRoom;
  const unsigned char* tail = viewAt(from, fileSize - tailLength, tailLength, tailRoom);
  long long endPos = -1;
  // Searches backwards, so the record nearest the end wins over a signature that appears earlier
  // in the data. The start value cannot be negative, since the file was found to hold at least 22
  // bytes.
  for (long long i = static_cast<long long>(tailLength - kEndLength); i >= 0; --i) {
    const unsigned char* p = tail + i;
    // The comment has to fit in what follows the record; bytes left over after it are accepted.
    if (get32(p) == kEndSignature &&
        static_cast<std::size_t>(i) + kEndLength + get16(p + 20) <= tailLength) {
      endPos = i;
      break;
    }
  }
  if (endPos < 0) raise("not a ZIP archive");
  const unsigned char* end = tail + endPos;
  const std::uint64_t endOffset = fileSize - tailLength + static_cast<std::uint64_t>(endPos);
  if (get16(end + 4) != 0 || get16(end + 6) != 0) raise("multi-disk archives are not supported");
  std::uint64_t count = get16(end + 10);
  std::uint64_t cdSize = get32(end + 12);
  std::uint64_t cdOffset = get32(end + 16);
  std::uint64_t cdLimit = endOffset;

  // A Zip64 locator can only stand in the 20 bytes directly before the end record. When its
  // signature is there, the count, size and offset of the Zip64 record replace all three values,
  // saturated or not.
  if (endOffset >= kZip64LocatorLength) {
    unsigned char locator[kZip64LocatorLength];
    readAt(from, endOffset - kZip64LocatorLength, locator, sizeof locator);
    if (get32(locator) == kZip64LocatorSignature) {
      std::uint64_t zip64EndOffset = get64(locator + 8);
      if (zip64EndOffset + kZip64EndLength > endOffset - kZip64LocatorLength)
        raise("damaged Zip64 end record");
      unsigned char record[kZip64EndLength];
      readAt(from, zip64EndOffset, record, sizeof record);
      if (get32(record) != kZip64EndSignature) raise("damaged Zip64 end record");
      if (get32(record + 16) != 0 || get32(record + 20) != 0)
        raise("multi-disk archives are not supported");
      count = get64(record + 32);
      cdSize = get64(record + 40);
      cdOffset = get64(record + 48);
      // The directory must now end before the Zip64 end record, which itself lies before the
      // locator.
      cdLimit = zip64EndOffset;
    }
  }
  if (cdOffset > cdLimit || cdSize > cdLimit - cdOffset) raise("damaged central directory");
  // Each entry takes at least 46 bytes, so a directory of 100 bytes can hold no more than 2. This
  // bounds the reserve() below by the real size of the directory, and makes a count above 0
  // impossible when the directory is empty.
  if (count > cdSize / kCentralLength) raise("damaged central directory");
  directory.centralDirectoryOffset = cdOffset;

  // The central directory is read a window at a time, a small one whole in
  // one read, so that a large one is never held twice.
  std::vector<unsigned char> windowRoom;
  const unsigned char* window = nullptr;
  std::size_t windowSize = 0;
  std::uint64_t windowStart = 0;
  auto readWindow = [&](std::uint64_t at, std::size_t length) {
    // The window is cut at the end of the directory, so callers must first check that the bytes
    // they want lie within `cdSize`.
    windowSize = static_cast<std::size_t>(std::min<std::uint64_t>(cdSize - at, std::max(length, kDirectoryWindow)));
    window = viewAt(from, cdOffset + at, windowSize, windowRoom);
    windowStart = at;
  };
  auto centralBytes = [&](std::uint64_t at, std::size_t length) -> const unsigned char* {
    // A record that crosses the window's end is read again from its own start: at 262100, its 46
    // fixed bytes would end at 262146, past a first window of 262144. Moving the window
    // invalidates pointers handed out before.
    if (window == nullptr || at < windowStart || at + length > windowStart + windowSize) readWindow(at, length);
    return window + (at - windowStart);
  };
  if (cdSize > 0) readWindow(0, 0);
  std::uint64_t pos = 0;
  directory.entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    if (pos + kCentralLength > cdSize) raise("damaged central directory");
    const unsigned char* p = centralBytes(pos, kCentralLength);
    if (get32(p) != kCentralSignature) raise("damaged central directory");
    ZipEntry e;
    e.versionMadeBy = get16(p + 4);
    e.versionNeeded = get16(p + 6);
    e.flags = get16(p + 8);
    e.method = get16(p + 10);
    e.dosTime = get16(p + 12);
    e.dosDate = get16(p + 14);
    e.crc = get32(p + 16);
    e.compressedSize = get32(p + 20);
    e.size = get32(p + 24);
    std::size_t nameLength = get16(p + 28);
    std::size_t extraLength = get16(p + 30);
    std::size_t commentLength = get16(p + 32);
    std::uint16_t disk = get16(p + 34);
    e.externalAttributes = get32(p + 38);
    e.localHeaderOffset = get32(p + 42);
    if (pos + kCentralLength + nameLength + extraLength + commentLength > cdSize)
      raise("damaged central directory");
    // Asked for anew because the name, extra fields and comment may lie beyond the window; `p`
    // from above must not be used after this call.
    p = centralBytes(pos, kCentralLength + nameLength + extraLength + commentLength);
    e.name.assign(reinterpret_cast<const char*>(p + kCentralLength), nameLength);
    e.nameSafe = unsafeNameReason(e.name).empty();
    std::string corrected;
    e.nameUncorrected = !correctName(e.name, corrected);
    e.extraFields.assign(reinterpret_cast<const char*>(p + kCentralLength + nameLength), extraLength);
    e.centralExtraLength = static_cast<std::uint16_t>(extraLength);
    // The saturation tests are made on the 32-bit values before applyZip64() overwrites them.
    applyZip64(e, p + kCentralLength + nameLength, extraLength, e.size == 0xffffffffu,
               e.compressedSize == 0xffffffffu, e.localHeaderOffset == 0xffffffffu);
    // 0xffff is the marker for a disk number kept in the Zip64 field, so it is not taken as a
    // second disk.
    if (disk != 0 && disk != 0xffff) raise("multi-disk archives are not supported");
    e.centralOffset = cdOffset + pos;
    e.centralLength = static_cast<std::uint32_t>(kCentralLength + nameLength + extraLength + commentLength);
    pos += e.centralLength;

    // Must follow applyZip64(), as only then is the offset the real one.
    if (e.localHeaderOffset > fileSize || fileSize - e.localHeaderOffset < kLocalLength)
      raise("entry outside the archive");
    unsigned char local[kLocalLength];
    readAt(from, e.localHeaderOffset, local, sizeof local);
    if (get32(local) != kLocalSignature) raise("damaged local header");
    // The local name and extra field have lengths of their own, which may differ from the central
    // ones, so the start of the data can only be told from here.
    std::size_t localNameLength = get16(local + 26);
    std::size_t localExtraLength = get16(local + 28);
    e.localHeaderLength = static_cast<std::uint32_t>(kLocalLength + localNameLength + localExtraLength);
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (e.localHeaderOffset + e.localHeaderLength > fileSize ||
        e.compressedSize > fileSize - e.localHeaderOffset - e.localHeaderLength)
      raise("entry data outside the archive");
    if (localExtraLength > 0) {
      // Appended behind the central fields; centralExtraLength marks the border that
      // centralExtra() and localExtra() split at.
      e.extraFields.resize(extraLength + localExtraLength);
      readAt(from, e.localHeaderOffset + kLocalLength + localNameLength,
             reinterpret_cast<unsigned char*>(e.extraFields.data() + extraLength), localExtraLength);
    }
    directory.entries.push_back(std::move(e));
  }
  directory.overlappingEntry = overlappingEntryOf(directory);
  return directory;
}

long long findOverlappingEntry(const ZipDirectory& directory) {
  if (directory.overlappingEntry != ZipDirectory::kUnknownOverlap) return directory.overlappingEntry;
  return overlappingEntryOf(directory);
}

}  // namespace archiver
