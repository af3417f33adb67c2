#include "outside/archiver/member_names.h"

#include "dos/ascii.h"

namespace archiver {

namespace {

constexpr std::uint32_t kDosVolumeLabel = 0x08;
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixSymbolicLink = 0120000;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

EntryKind entryKind(const ZipEntry& entry) {
  if (((entry.externalAttributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink)
    return EntryKind::SymbolicLink;
  if (!entry.name.empty() && isSeparator(entry.name.back())) return EntryKind::Directory;
  std::uint32_t dos = entry.externalAttributes & 0xff;
  if ((dos & kDosDirectory) != 0 && entry.size == 0) return EntryKind::Directory;
  if ((dos & kDosVolumeLabel) != 0 && entry.size == 0) return EntryKind::VolumeLabel;
  return EntryKind::File;
}

std::string unsafeNameReason(const std::string& name) {
  if (name.empty()) return "empty name";
  if (isSeparator(name.front())) return "absolute name";
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return "control character in name";
    if (c == ':') return "drive letter in name";
    if (c == ',') return "comma in name";
    if (c == '"') return "quote in name";
  }
  if (name.front() == ' ' || name.back() == ' ') return "blank at the end of the name";
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isSeparator(name[i])) continue;
    const std::string_view level(name.data() + start, i - start);
    if (level.empty()) return "empty level in name";
    if (level == "..") return "\"..\" in name";
    if (level == ".") return "\".\" in name";
    // Lists of paths are read back with their blanks at the ends trimmed.
    if (level.back() == ' ') return "blank at the end of a level";
    start = i + 1;
  }
  return {};
}

bool correctName(const std::string& name, std::string& out) {
  // Scan back from the end to the last "/": the leftmost "." on the way is
  // the dot, the character after the "/" the start of the last level
  // (positions counted from 1).
  std::size_t dot = 0;
  std::size_t start = 1;
  for (std::size_t pos = name.size(); pos > 0; --pos) {
    if (name[pos - 1] == '.') dot = pos;
    if (name[pos - 1] == '/') {
      start = pos + 1;
      break;
    }
  }
  if (dot <= start || dot - start <= 8) return false;
  out.assign(name, 0, start + 7);
  out.append(name, dot - 1, std::string::npos);
  return true;
}

std::string correctedName(const std::string& name) {
  std::string corrected;
  return correctName(name, corrected) ? corrected : name;
}

void nameLevels(std::string_view name, std::vector<std::string_view>& levels) {
  levels.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !isSeparator(name[i])) continue;
    if (i > start) levels.push_back(name.substr(start, i - start));
    start = i + 1;
  }
}

std::string printableName(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

std::string foldCase(const std::string& text) { return dos::upperAscii(text); }

}  // namespace archiver
