#include "outside/archiver/listing.h"

#include <cinttypes>
#include <cstdio>

#include "outside/archiver/archiver_error.h"
#include "outside/archiver/dos_paths.h"
#include "outside/archiver/extraction_record.h"
#include "outside/archiver/member_names.h"
#include "outside/archiver/opened_archive.h"

namespace archiver {

namespace {

constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosHidden = 0x02;
constexpr std::uint32_t kDosSystem = 0x04;
constexpr std::uint8_t kHostUnix = 3;

const char kSeparator[] =
    "------  ----------  ------  -----  --------  -----  --------  ----  ----";

unsigned ratioPercent(std::uint64_t size, std::uint64_t compressed) {
  if (size == 0 || compressed >= size) return 0;
  return static_cast<unsigned>(100 - (compressed * 100 + size - 1) / size);
}

}  // namespace

std::string methodName(int method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrunk";
    case 2:
      return "Reduced1";
    case 3:
      return "Reduced2";
    case 4:
      return "Reduced3";
    case 5:
      return "Reduced4";
    case 6:
      return "Imploded";
    case 7:
      return "Tokenized";
    case 8:
      return "Deflated";
    case 9:
      return "Deflat64";
    case 10:
      return "DCLImplode";
    case 12:
      return "BZip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstd";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return "Method" + std::to_string(method);
  }
}

std::string attributeText(const ZipEntry& entry) {
  std::uint32_t dos = entry.externalAttributes & 0xff;
  std::uint32_t mode = entry.externalAttributes >> 16;
  bool readOnly = (dos & kDosReadOnly) != 0 ||
                  (entry.hostSystem() == kHostUnix && mode != 0 && (mode & 0200) == 0);
  std::string text;
  text += (dos & kDosHidden) ? 'h' : '-';
  text += (dos & kDosSystem) ? 's' : '-';
  text += readOnly ? 'r' : 'w';
  text += entry.encrypted() ? '*' : '-';
  return text;
}

void listArchive(const std::string& archive, outside::CommandStreams& streams) {
  NamedPath path;
  std::string error;
  if (!resolveNamedPath(archive, path, error)) {
    streams.error += "pkunzip: " + archive + ": " + error + "\r\n";
    return;
  }
  // The archive is kept open for its extraction, which follows.
  std::unique_ptr<OpenedArchive> opened = takeKeptArchive(path.hostPath, path.stat);
  try {
    if (!opened) opened = OpenedArchive::open(path.hostPath, path.stat, Consistency::CheckedWhereItHolds);
  } catch (const ArchiverError& e) {
    streams.error +=
        "pkunzip: " + path.dosPath + ": not a ZIP archive or unreadable (" + e.what() + ")\r\n";
    return;
  }

  std::string& out = streams.output;
  out += "Archive listing of " + path.dosPath + "\r\n\r\n";
  out += "Length  Method      Size    Ratio  Date      Time   CRC-32    Attr  Name\r\n";
  out += std::string(kSeparator) + "\r\n";
  std::uint64_t totalSize = 0, totalCompressed = 0, files = 0;
  char line[160];
  for (const ZipEntry& e : opened->directory().entries) {
    if (entryKind(e) != EntryKind::File) continue;
    std::string reason = unsafeNameReason(e.name);
    if (!reason.empty()) {
      streams.error += "pkunzip: " + path.dosPath + ": member not listed (" + reason + ")\r\n";
      continue;
    }
    std::snprintf(line, sizeof line,
                  "%6" PRIu64 "  %-10s  %6" PRIu64 "  %4u%%  %02u-%02u-%02u  %02u:%02u  %08" PRIx32
                  "  %s  ",
                  e.size, methodName(e.method).c_str(), e.compressedSize,
                  ratioPercent(e.size, e.compressedSize), (e.dosDate >> 5) & 0x0f, e.dosDate & 0x1f,
                  (((e.dosDate >> 9) & 0x7f) + 80) % 100, (e.dosTime >> 11) & 0x1f,
                  (e.dosTime >> 5) & 0x3f, e.crc, attributeText(e).c_str());
    out += line;
    out += e.name;
    out += "\r\n";
    totalSize += e.size;
    totalCompressed += e.compressedSize;
    ++files;
  }
  out += std::string(kSeparator) + "\r\n";
  std::snprintf(line, sizeof line,
                "%6" PRIu64 "              %6" PRIu64 "  %4u%%  %" PRIu64 " files\r\n", totalSize,
                totalCompressed, ratioPercent(totalSize, totalCompressed), files);
  out += line;
  keepListedArchive(path.hostPath, std::move(opened));
}

}  // namespace archiver
