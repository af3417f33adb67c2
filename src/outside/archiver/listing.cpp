#include "outside/archiver/listing.h"

#include <algorithm>
#include <array>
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

// The two digits of every number below 100.
constexpr std::array<char, 200> twoDigitTable() {
  std::array<char, 200> table{};
  for (int n = 0; n < 100; ++n) {
    table[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
    table[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
  }
  return table;
}
constexpr std::array<char, 200> kTwoDigits = twoDigitTable();

// One member's columns, made in a buffer of their own and appended at once.
// They are bounded: numbers of at most 20 digits, a method name of at most 17
// characters and four attribute letters make some 110 characters.
class Columns {
 public:
  // A number right-aligned in `width` blank columns (never cut); `width` is
  // at most 8.
  void number(std::uint64_t value, std::size_t width) {
    // Made from the end of blanks, and the last `width` (or all its digits)
    // taken: a short number in one copy of eight.
    char made[28];
    std::memcpy(made, "                            ", sizeof made);
    char* const end = made + 20;
    char* digit = end;
    while (value >= 100) {
      digit -= 2;
      std::memcpy(digit, &kTwoDigits[static_cast<std::size_t>(2 * (value % 100))], 2);
      value /= 100;
    }
    if (value >= 10) {
      digit -= 2;
      std::memcpy(digit, &kTwoDigits[static_cast<std::size_t>(2 * value)], 2);
    } else {
      *--digit = static_cast<char>('0' + value);
    }
    const std::size_t n = std::max(width, static_cast<std::size_t>(end - digit));
    if (n <= 8)
      std::memcpy(at_, end - n, 8);  // what passes the end is written over next
    else
      std::memcpy(at_, end - n, n);
    at_ += n;
  }
  // A number below 100 in two digits.
  void twoDigits(unsigned value) {
    std::memcpy(at_, &kTwoDigits[2 * value], 2);
    at_ += 2;
  }
  // Eight hexadecimal digits, in small letters.
  void hex8(std::uint32_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i) {
      at_[i] = kHex[value & 0x0f];
      value >>= 4;
    }
    at_ += 8;
  }
  // Two blanks.
  void gap() {
    std::memcpy(at_, "  ", 2);
    at_ += 2;
  }
  // A text left-aligned in `width` columns (never cut).
  void left(std::string_view t, std::size_t width) {
    std::memcpy(at_, t.data(), t.size());
    at_ += t.size();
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
  c.gap();
  if (const std::string_view known = knownMethodName(e.method); !known.empty())
    c.left(known, 10);
  else
    c.left(methodName(e.method), 10);
  c.gap();
  c.number(e.compressedSize, 6);
  c.gap();
  c.number(ratioPercent(e.size, e.compressedSize), 4);
  c.put('%');
  c.gap();
  c.twoDigits((e.dosDate >> 5) & 0x0f);
  c.put('-');
  c.twoDigits(e.dosDate & 0x1f);
  c.put('-');
  c.twoDigits((((e.dosDate >> 9) & 0x7f) + 80) % 100);
  c.gap();
  c.twoDigits((e.dosTime >> 11) & 0x1f);
  c.put(':');
  c.twoDigits((e.dosTime >> 5) & 0x3f);
  c.gap();
  c.hex8(e.crc);
  c.gap();
  putAttributes(c.at(), e);
  c.skip(4);
  c.gap();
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
  // Room for the whole listing at once: the head and the totals, and every
  // member's line (its name and some 70 columns).
  std::size_t room = out.size() + path.dosPath.size() + 3 * sizeof kSeparator + 200;
  for (const ZipEntry& e : opened->directory().entries) room += e.name.size() + 80;
  out.reserve(room);
  out += "Archive listing of ";
  out += path.dosPath;
  out += "\r\n\r\n";
  out += "Length  Method      Size    Ratio  Date      Time   CRC-32    Attr  Name\r\n";
  out += kSeparator;
  out += "\r\n";
  std::uint64_t totalSize = 0, totalCompressed = 0, files = 0;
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
  out += kSeparator;
  out += "\r\n";
  Columns totals;
  totals.number(totalSize, 6);
  totals.left("", 14);
  totals.number(totalCompressed, 6);
  totals.gap();
  totals.number(ratioPercent(totalSize, totalCompressed), 4);
  totals.put('%');
  totals.gap();
  totals.number(files, 0);
  out += totals.made();
  out += " files\r\n";
  keepListedArchive(path.hostPath, std::move(opened));
}

}  // namespace archiver
