#include "outside/archiver/listing.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// The known methods' names (empty: none); the others are "Method<n>".
std::string_view knownMethodName(int method) {
  switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: return "Reduced1";
    case 3: return "Reduced2";
    case 4: return "Reduced3";
    case 5: return "Reduced4";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflated";
    case 9: return "Deflat64";
    case 10: return "DCLImplode";
    case 12: return "BZip2";
    case 14: return "LZMA";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return {};
  }
}

// The four attribute letters into `at`.
void putAttributes(char* at, const ZipEntry& entry) {
  const std::uint32_t dos = entry.externalAttributes & 0xff;
  const std::uint32_t mode = entry.externalAttributes >> 16;
  const bool readOnly = (dos & kDosReadOnly) != 0 ||
                        (entry.hostSystem() == kHostUnix && mode != 0 && (mode & 0200) == 0);
  at[0] = (dos & kDosHidden) ? 'h' : '-';
  at[1] = (dos & kDosSystem) ? 's' : '-';
  at[2] = readOnly ? 'r' : 'w';
  at[3] = entry.encrypted() ? '*' : '-';
}

// One member's columns, made in a buffer of their own and appended at once.
// They are bounded: numbers of at most 20 digits, a method name of at most 17
// characters and four attribute letters make some 110 characters.
class Columns {
 public:
  // A number in `base`, right-aligned in `width` columns by `fill` (never cut).
  void number(std::uint64_t value, std::size_t width, char fill = ' ', int base = 10) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    const auto length = static_cast<std::size_t>(end - digits);
    for (std::size_t n = length; n < width; ++n) *at_++ = fill;
    std::memcpy(at_, digits, length);
    at_ += length;
  }
  void text(std::string_view t) {
    std::memcpy(at_, t.data(), t.size());
    at_ += t.size();
  }
  // A text left-aligned in `width` columns (never cut).
  void left(std::string_view t, std::size_t width) {
    text(t);
    for (std::size_t length = t.size(); length < width; ++length) *at_++ = ' ';
  }
  void put(char c) { *at_++ = c; }
  char* at() { return at_; }
  void skip(std::size_t n) { at_ += n; }
  std::string_view made() const { return std::string_view(buffer_, static_cast<std::size_t>(at_ - buffer_)); }

 private:
  char buffer_[160];
  char* at_ = buffer_;
};

}  // namespace

void appendMemberColumns(std::string& out, const ZipEntry& e) {
  Columns c;
  c.number(e.size, 6);
  c.text("  ");
  if (const std::string_view known = knownMethodName(e.method); !known.empty())
    c.left(known, 10);
  else
    c.left(methodName(e.method), 10);
  c.text("  ");
  c.number(e.compressedSize, 6);
  c.text("  ");
  c.number(ratioPercent(e.size, e.compressedSize), 4);
  c.text("%  ");
  c.number((e.dosDate >> 5) & 0x0f, 2, '0');
  c.put('-');
  c.number(e.dosDate & 0x1f, 2, '0');
  c.put('-');
  c.number((((e.dosDate >> 9) & 0x7f) + 80) % 100, 2, '0');
  c.text("  ");
  c.number((e.dosTime >> 11) & 0x1f, 2, '0');
  c.put(':');
  c.number((e.dosTime >> 5) & 0x3f, 2, '0');
  c.text("  ");
  c.number(e.crc, 8, '0', 16);
  c.text("  ");
  putAttributes(c.at(), e);
  c.skip(4);
  c.text("  ");
  out += c.made();
}

std::string methodName(int method) {
  if (const std::string_view known = knownMethodName(method); !known.empty()) return std::string(known);
  return "Method" + std::to_string(method);
}

std::string attributeText(const ZipEntry& entry) {
  std::string text(4, '-');
  putAttributes(text.data(), entry);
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
  // Room for every member's line at once: its name and some 70 columns.
  std::size_t room = out.size();
  for (const ZipEntry& e : opened->directory().entries) room += e.name.size() + 80;
  out.reserve(room);
  for (const ZipEntry& e : opened->directory().entries) {
    if (entryKind(e) != EntryKind::File) continue;
    if (!e.nameSafe) {
      if (std::string reason = unsafeNameReason(e.name); !reason.empty()) {
        streams.error += "pkunzip: " + path.dosPath + ": member not listed (" + reason + ")\r\n";
        continue;
      }
    }
    appendMemberColumns(out, e);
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
