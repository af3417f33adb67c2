#include "outside/archiver/member_names.h"

#include <array>
#include <string_view>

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

namespace {

// What each byte is to unsafeNameReason(): plain, a separator, or refused
// (the refusal's words).
enum class NameChar : unsigned char { Plain, Separator, Control, Colon, Comma, Quote };

constexpr std::array<NameChar, 256> nameChars() {
  std::array<NameChar, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    NameChar kind = NameChar::Plain;
    if (c < 32 || c == 127)
      kind = NameChar::Control;
    else if (c == ':')
      kind = NameChar::Colon;
    else if (c == ',')
      kind = NameChar::Comma;
    else if (c == '"')
      kind = NameChar::Quote;
    else if (c == '/' || c == '\\')
      kind = NameChar::Separator;
    kinds[static_cast<std::size_t>(c)] = kind;
  }
  return kinds;
}

constexpr std::array<NameChar, 256> kNameChars = nameChars();

// Why one level of a name is refused, or nullptr.
const char* unsafeLevelReason(std::string_view level) {
  if (level.empty()) return "empty level in name";
  if (level == "..") return "\"..\" in name";
  if (level == ".") return "\".\" in name";
  // Lists of paths are read back with their blanks at the ends trimmed.
  if (level.back() == ' ') return "blank at the end of a level";
  return nullptr;
}

}  // namespace

std::string unsafeNameReason(const std::string& name) {
  if (name.empty()) return "empty name";
  if (isSeparator(name.front())) return "absolute name";
  // One pass: a refused character anywhere comes before the blanks at the
  // ends, and they before the first refused level.
  const char* levelReason = nullptr;
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    switch (kNameChars[static_cast<unsigned char>(name[i])]) {
      case NameChar::Plain:
        continue;
      case NameChar::Control:
        return "control character in name";
      case NameChar::Colon:
        return "drive letter in name";
      case NameChar::Comma:
        return "comma in name";
      case NameChar::Quote:
        return "quote in name";
      case NameChar::Separator:
        if (levelReason == nullptr) levelReason = unsafeLevelReason(std::string_view(name.data() + start, i - start));
        start = i + 1;
        continue;
    }
  }
  if (name.front() == ' ' || name.back() == ' ') return "blank at the end of the name";
  if (levelReason == nullptr) levelReason = unsafeLevelReason(std::string_view(name.data() + start, name.size() - start));
  return levelReason == nullptr ? std::string() : std::string(levelReason);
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
