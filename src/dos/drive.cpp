#include "dos/drive.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unistd.h>

#include "dos/ascii.h"
#include "dos/directory_names.h"
#include "dos/failure.h"
#include "dos/host.h"
#include "dos/host_error.h"

namespace dos {

namespace {

struct Drive {
  std::string root;                  // host directory
  std::vector<std::string> current;  // levels of the drive's current directory
};

std::array<std::optional<Drive>, 26> drives;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


// The characters no DOS name holds, wildcards and separators aside.
constexpr bool refusedInName(unsigned char c) {
  return c < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':';
}

// Adds one level to a host path.
void appendLevel(std::string& path, const std::string& name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

std::string joinHost(const std::string& base, const std::string& name) {
  std::string path;
  path.reserve(base.size() + 1 + name.size());
  path = base;
  appendLevel(path, name);
  return path;
}

// joinHost() into a text that keeps its room for the next name.
const std::string& joinHostInto(std::string& out, const std::string& base, const std::string& name) {
  out.assign(base);
  appendLevel(out, name);
  return out;
}

Drive& driveFor(char letter) {
  char upper = upperAscii(letter);
  if (!isAsciiLetter(upper) || !drives[upper - 'A']) fail(FailureKind::DeviceUnavailable, std::string(1, letter) + ":");
  return *drives[upper - 'A'];
}

// A DOS path split into its drive and the levels from the drive's root, with
// "." dropped and ".." applied (never above the root).
struct SplitPath {
  char drive = 'C';
  std::vector<std::string> levels;
  bool lastIsPattern = false;
  bool relative = false;  // from the drive's current directory
};

// A name of a DOS path as given, and whether it holds a wildcard.
struct RawName {
  std::string_view text;
  bool wildcard = false;
};

// What each character is to splitPath(): part of a name, a separator, a
// wildcard, or one that no DOS name holds.
enum class CharKind : unsigned char { Plain, Separator, Wildcard, Refused };

constexpr std::array<CharKind, 256> charKinds() {
  std::array<CharKind, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const auto u = static_cast<unsigned char>(c);
    if (refusedInName(u))
      kinds[u] = CharKind::Refused;
    else if (c == '\\' || c == '/')
      kinds[u] = CharKind::Separator;
    else if (c == '*' || c == '?')
      kinds[u] = CharKind::Wildcard;
    else
      kinds[u] = CharKind::Plain;
  }
  return kinds;
}

constexpr std::array<CharKind, 256> kCharKinds = charKinds();

// What a walk works in, kept from one path to the next so that its vectors
// and texts keep their room: the layer resolves one path at a time.
struct WalkRoom {
  SplitPath split;
  std::vector<RawName> names;  // splitPath()'s raw names
  std::string key;                      // a chain's key
  std::string heldPath;                 // a held path's key
  std::string hostName;                 // a host path looked at
  std::vector<std::string> variants;    // the host's case variants of a name
};

WalkRoom& walkRoom() {
  static WalkRoom room;
  return room;
}

// Splits a path into walkRoom().split, which it returns.
SplitPath& splitPath(const std::string& dosPath, bool allowWildcards) {
  WalkRoom& room = walkRoom();
  SplitPath& split = room.split;
  split.drive = 'C';
  split.levels.clear();
  split.lastIsPattern = false;
  std::size_t start = 0;
  if (dosPath.size() >= 2 && dosPath[1] == ':' && isAsciiLetter(dosPath[0])) {
    split.drive = upperAscii(dosPath[0]);
    start = 2;
  }
  Drive& drive = driveFor(split.drive);
  bool absolute = start < dosPath.size() && (dosPath[start] == '\\' || dosPath[start] == '/');
  if (!absolute) split.levels = drive.current;
  split.relative = !absolute;

  // The raw names first, so that a wildcard can be told to be in the last one.
  std::vector<RawName>& names = room.names;
  names.clear();
  std::size_t nameStart = start;
  bool wildcardSeen = false;
  for (std::size_t i = start; i <= dosPath.size(); ++i) {
    const CharKind kind = i == dosPath.size() ? CharKind::Separator : kCharKinds[static_cast<unsigned char>(dosPath[i])];
    if (kind == CharKind::Plain) continue;
    if (kind == CharKind::Wildcard) {
      wildcardSeen = true;
      continue;
    }
    if (kind == CharKind::Refused) fail(FailureKind::BadFileName, dosPath);
    if (i > nameStart) names.push_back(RawName{std::string_view(dosPath.data() + nameStart, i - nameStart), wildcardSeen});
    nameStart = i + 1;
    wildcardSeen = false;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view n = names[i].text;
    const bool wildcard = names[i].wildcard;
    if (wildcard && !(allowWildcards && i + 1 == names.size())) fail(FailureKind::BadFileName, dosPath);
    if (n == ".") continue;
    if (n == "..") {
      if (!split.levels.empty()) split.levels.pop_back();
      continue;
    }
    split.levels.emplace_back(n);
    split.lastIsPattern = wildcard && i + 1 == names.size();
  }
  return split;
}

// ---- what the layer remembers of the host ------------------------------------
//
// Two small caches spare host operations; neither is ever trusted without a
// check against the host.
//
// Directory chains: the directory levels of a path, as requested, mapped to
// the host directory they resolved to. A chain is used again only when one
// stat of that host directory shows the very same directory (device and inode)
// and no link, or when the host holds the last level itself (a name the
// scratch area keeps in memory, which no directory on the disk can redirect).
// A path that names such a directory itself is found by the same one stat.
// The layer's own removals and renames of a directory drop every chain
// through it.
//
// Held paths: the paths last resolved to a name the host holds itself (the
// scratch area in memory) through directories that lie as asked, the name
// itself as asked or missing, by the DOS path as given (and the current
// directory, for a relative one). Such a path is found again by one look at
// the host: when its host path is there, a walk would find every level as
// asked (the exact name comes before its case variants); when it is not and
// its directory is there without any name like it, a walk would find it
// missing. Anything else is walked. The directories on the disk above a held
// name are taken from the chain, as a walk takes them (see knownChain).
//
// Directory names: see directory_names.h.

struct CachedChain {
  std::vector<std::string> levels;  // as found on the host
  std::string hostPath;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

constexpr std::size_t kMaxCachedChains = 64;

struct Resolution {
  ResolvedPath path;
  bool isPattern = false;  // the last level holds "*" or "?"
};

struct HeldPath {
  bool relative = false;
  std::vector<std::string> current;  // a relative path's: the drive's current directory
  Resolution resolution;
};

// Room for the held paths of the members of a good many archives, in the
// forms the steps name them by: the member names of one board's archives
// repeat from archive to archive, and each is found again by one look.
constexpr std::size_t kMaxHeldPaths = 1024;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct HostCache {
  std::uint64_t generation = 0;
  std::map<std::string, CachedChain> chains;   // by drive letter and requested levels
  // By DOS path as given, but for the drive and the separators: see heldKey().
  std::unordered_map<std::string, HeldPath, TextHash, std::equal_to<>> heldPaths;
};

// The key of a held path: the path as given, "C:" left out of one from the
// root of drive C:, which names the same as the path without it, and each
// "/" as the "\" that separates the same levels (a path with one is written
// out in walkRoom().heldPath).
std::string_view heldKey(std::string_view dosPath) {
  if (dosPath.size() >= 3 && upperAscii(dosPath[0]) == 'C' && dosPath[1] == ':' &&
      (dosPath[2] == '\\' || dosPath[2] == '/'))
    dosPath.remove_prefix(2);
  std::size_t slash = dosPath.find('/');
  if (slash == std::string_view::npos) return dosPath;
  std::string& key = walkRoom().heldPath;
  key.assign(dosPath);
  for (; slash != std::string::npos; slash = key.find('/', slash + 1)) key[slash] = '\\';
  return key;
}

HostCache cache;

void dropChains() {
  cache.chains.clear();
  cache.heldPaths.clear();
}

bool isPrefixOf(const std::vector<std::string>& prefix, const std::vector<std::string>& levels) {
  return prefix.size() <= levels.size() && std::equal(prefix.begin(), prefix.end(), levels.begin());
}

// Whether the host holds `name` in `hostDir` itself (a scratch name kept in
// memory) and `hostDir` is there: what lies on the host's disk under that
// directory's path, and whether that path still leads to the same directory,
// decide nothing about it, so a chain known to lead there needs no look at
// the disk.
bool heldByHost(const std::string& hostDir, const std::string& name) {
  return host().heldCaseVariants(hostDir, name, walkRoom().variants) == 0;
}

// Whether the host answers for `name` in `hostDir` itself, there or not.
bool heldPlace(const std::string& hostDir, const std::string& name) { return host().holdsName(hostDir, name); }

// Drops the chains that pass through a directory about to go or to move.
// A held path needs no chain below a held name: only a directory on the disk
// takes the held paths with it.
void dropChainsThrough(const ResolvedPath& directory) {
  for (auto it = cache.chains.begin(); it != cache.chains.end();) {
    const bool through = it->first[0] == directory.drive && isPrefixOf(directory.levels, it->second.levels);
    it = through ? cache.chains.erase(it) : std::next(it);
  }
  if (directory.levels.empty() || !heldPlace(directory.parentHostPath, directory.levels.back()))
    cache.heldPaths.clear();
}

// What was learnt through another host is forgotten.
void checkGeneration() {
  if (cache.generation == hostGeneration()) return;
  dropChains();
  forgetDirectoryNames();
  cache.generation = hostGeneration();
}

// The names of a host directory that equal `name` without regard to ASCII
// case, in byte order; none when the directory is missing or not a directory.
// Raises the host's failure for any other error reading it.
std::vector<std::string> caseVariants(const std::string& hostDir, const std::string& name) {
  std::vector<std::string> variants;
  const int r = host().caseVariants(hostDir, name, variants);
  if (r < 0 && r != -ENOENT && r != -ENOTDIR) failFromHost(r, HostTarget::Directory, hostDir);
  if (r < 0) variants.clear();
  return variants;
}

// The first name (in byte order) of a host directory that equals `name`
// without regard to ASCII case; false when none does.
bool findCaseVariant(const std::string& hostDir, const std::string& name, std::string& found) {
  std::vector<std::string> variants = caseVariants(hostDir, name);
  if (variants.empty()) return false;
  found = variants.front();
  return true;
}

// Finds a name in a host directory: the exact name first, then the first name
// (in byte order) that equals it without regard to ASCII case.
bool findLevel(const std::string& hostDir, const std::string& name, std::string& found, HostStat& st) {
  std::string& hostName = walkRoom().hostName;
  long r = host().statPath(joinHostInto(hostName, hostDir, name), st);
  if (r == 0) {
    found = name;
    return true;
  }
  if (r != -ENOENT) failFromHost(r, HostTarget::Directory, hostName);
  // The name in capitals, when it exists, is the first of its case variants in
  // byte order; looking for it spares reading the directory.
  std::string upper = foldedName(name);
  if (upper != name) {
    r = host().statPath(joinHostInto(hostName, hostDir, upper), st);
    if (r == 0) {
      found = upper;
      return true;
    }
    if (r != -ENOENT) failFromHost(r, HostTarget::Directory, joinHost(hostDir, upper));
  }
  std::string best;
  if (!findCaseVariant(hostDir, name, best)) return false;
  r = host().statPath(joinHost(hostDir, best), st);
  if (r == -ENOENT) return false;
  if (r < 0) failFromHost(r, HostTarget::Directory, joinHost(hostDir, best));
  found = best;
  return true;
}


// The key of the chain of a path's first `count` levels, in walkRoom().key.
const std::string& chainKey(char drive, const std::vector<std::string>& levels, std::size_t count) {
  std::string& key = walkRoom().key;
  key.assign(1, drive);
  for (std::size_t i = 0; i < count; ++i) {
    key += '\0';
    key += levels[i];
  }
  return key;
}

// Whether a known chain still leads to the very same directory, and no link:
// one stat of it, into `st`.
bool stillTheDirectory(const CachedChain& chain, HostStat& st) {
  return host().statPath(chain.hostPath, st) == 0 && st.isDirectory && !st.isSymlink && st.device == chain.device &&
         st.inode == chain.inode;
}

// Lets a chain go that no longer leads where it did. One to a directory on
// the disk took the held paths below it there: they go too.
void dropChain(std::map<std::string, CachedChain>::iterator known) {
  const CachedChain& chain = known->second;
  const std::size_t slash = chain.hostPath.rfind('/');
  if (slash == std::string::npos || chain.levels.empty() ||
      !heldPlace(chain.hostPath.substr(0, slash), chain.levels.back()))
    cache.heldPaths.clear();
  cache.chains.erase(known);
}

// The chain known of the first `count` levels of a path, into `levels` and
// `hostPath`, when it may be used: the host holds the next level itself, or
// the chain still leads to the same directory. One that does not is dropped.
bool knownChain(const SplitPath& split, std::size_t count, std::vector<std::string>& levels, std::string& hostPath) {
  auto known = cache.chains.find(chainKey(split.drive, split.levels, count));
  if (known == cache.chains.end()) return false;
  HostStat st;
  if (!heldByHost(known->second.hostPath, split.levels[count]) && !stillTheDirectory(known->second, st)) {
    dropChain(known);
    return false;
  }
  levels = known->second.levels;
  hostPath = known->second.hostPath;
  return true;
}

// A path that is itself a directory known as a chain (the levels of an
// earlier, deeper path): one stat of the directory it resolved to finds its
// last level and tells what it is. `parentLevels` are the levels resolved
// above it.
bool knownDirectory(const SplitPath& split, const std::vector<std::string>& parentLevels, std::string& found,
                    HostStat& st) {
  auto known = cache.chains.find(chainKey(split.drive, split.levels, split.levels.size()));
  if (known == cache.chains.end()) return false;
  const CachedChain& chain = known->second;
  if (chain.levels.size() == parentLevels.size() + 1 &&
      std::equal(parentLevels.begin(), parentLevels.end(), chain.levels.begin()) && stillTheDirectory(chain, st)) {
    found = chain.levels.back();
    return true;
  }
  dropChain(known);
  return false;
}

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void takeLook(ResolvedPath& path, const HostStat& st, std::int64_t lookedAt) {
  path.exists = true;
  path.type = st.type;
  path.isDirectory = st.isDirectory;
  path.isSymlink = st.isSymlink;
  path.writable = st.writable;
  path.linkCount = st.linkCount;
  path.size = st.size;
  path.mtime = st.mtime;
  path.stat = st;
  path.lookedAt = lookedAt;
}

// A held path resolved before, found again by one look at the host, which
// the kept resolution takes; nullptr (and the path forgotten) when that look
// cannot tell what a walk would find.
const Resolution* heldPathAgain(const std::string& dosPath) {
  auto known = cache.heldPaths.find(heldKey(dosPath));
  if (known == cache.heldPaths.end()) return nullptr;
  HeldPath& held = known->second;
  if (held.relative && held.current != driveFor(held.resolution.path.drive).current) return nullptr;
  ResolvedPath& path = held.resolution.path;
  HostStat st;
  if (host().statPath(path.hostPath, st) == 0) {
    // A name the scratch area holds has no look in time worth keeping: the
    // bytes read of it are never kept (keepBytes), and a time of 0 says so.
    takeLook(path, st, 0);
    return &held.resolution;
  }
  std::vector<std::string>& variants = walkRoom().variants;
  if (host().heldCaseVariants(path.parentHostPath, path.levels.back(), variants) != 0 || !variants.empty()) {
    cache.heldPaths.erase(known);
    return nullptr;
  }
  if (path.exists) {
    // Missing now, as a walk finds it: nothing of the last look is kept.
    ResolvedPath missing;
    missing.drive = path.drive;
    missing.levels = std::move(path.levels);
    missing.hostPath = std::move(path.hostPath);
    missing.parentHostPath = std::move(path.parentHostPath);
    path = std::move(missing);
  }
  return &held.resolution;
}

// Keeps a path just resolved when it is a held path: every directory found
// as asked, the last level too or missing, and held by the host. The
// resolution kept, or nullptr (and `res` left as it was) when it is not one.
const Resolution* noteHeldPath(const std::string& dosPath, const SplitPath& split, Resolution& res) {
  if (res.isPattern || res.path.levels != split.levels || !heldPlace(res.path.parentHostPath, res.path.levels.back()))
    return nullptr;
  if (cache.heldPaths.size() >= kMaxHeldPaths) cache.heldPaths.clear();
  HeldPath& held = cache.heldPaths.try_emplace(std::string(heldKey(dosPath))).first->second;
  held.relative = split.relative;
  if (split.relative)
    held.current = driveFor(split.drive).current;
  else
    held.current.clear();
  held.resolution = std::move(res);
  return &held.resolution;
}

// The last path walked that is not kept as a held path.
Resolution& lastWalked() {
  static Resolution walked;
  return walked;
}

// Resolves a path. The answer is the layer's own: good until the next
// resolution, or until the layer lets go of what it remembers.
const Resolution& resolve(const std::string& dosPath, bool allowWildcards) {
  checkGeneration();
  // A held path has no wildcard and splits as it did: no second split.
  if (const Resolution* held = heldPathAgain(dosPath)) return *held;
  const SplitPath& split = splitPath(dosPath, allowWildcards);
  Drive& drive = driveFor(split.drive);
  Resolution& res = lastWalked();
  res = Resolution{};
  res.path.drive = split.drive;
  res.isPattern = split.lastIsPattern;
  std::string hostPath = drive.root;
  if (split.levels.empty()) {
    res.path.hostPath = hostPath;
    res.path.parentHostPath = hostPath;
    res.path.exists = true;
    res.path.type = FileType::Directory;
    res.path.isDirectory = true;
    res.path.writable = true;
    return res;
  }
  const std::size_t depth = split.levels.size() - 1;
  // The longest chain known of the directories above the last level; the
  // walk goes on below it.
  std::size_t known = depth;
  res.path.levels.reserve(split.levels.size());
  while (known > 0 && !knownChain(split, known, res.path.levels, hostPath)) --known;
  // The deepest chain walked that may be kept: a chain to a held directory
  // is kept only when every level was found as asked, since it is used again
  // without a look at what it found (see knownChain), and a name found for
  // another spelling gives way to the exact one the moment that comes.
  CachedChain keep;
  std::size_t keptDepth = 0;
  bool asAsked = std::equal(res.path.levels.begin(), res.path.levels.end(), split.levels.begin());
  for (std::size_t i = known; i < depth; ++i) {
    std::string found;
    HostStat st;
    if (!findLevel(hostPath, split.levels[i], found, st)) fail(FailureKind::PathNotFound, dosPath);
    // A link is not a directory the program may enter, wherever it points.
    if (st.isSymlink) fail(FailureKind::PathFileAccessError, dosPath);
    if (!st.isDirectory) fail(FailureKind::PathNotFound, dosPath);
    asAsked = asAsked && found == split.levels[i];
    const bool keepable = (st.device != 0 || st.inode != 0) && (asAsked || !heldPlace(hostPath, found));
    res.path.levels.push_back(found);
    appendLevel(hostPath, found);
    if (keepable) {
      keep.hostPath = hostPath;
      keep.device = st.device;
      keep.inode = st.inode;
      keptDepth = i + 1;
    }
  }
  if (keptDepth > 0) {
    keep.levels.assign(res.path.levels.begin(), res.path.levels.begin() + static_cast<std::ptrdiff_t>(keptDepth));
    if (cache.chains.size() >= kMaxCachedChains) dropChains();
    cache.chains[chainKey(split.drive, split.levels, keptDepth)] = std::move(keep);
  }
  const std::string& last = split.levels.back();
  std::string found;
  HostStat st;
  const std::int64_t lookedAt = nowNanoseconds();
  if (!res.isPattern && (knownDirectory(split, res.path.levels, found, st) || findLevel(hostPath, last, found, st))) {
    res.path.levels.push_back(found);
    takeLook(res.path, st, lookedAt);
  } else {
    res.path.levels.push_back(last);
  }
  res.path.hostPath = joinHost(hostPath, res.path.levels.back());
  res.path.parentHostPath = std::move(hostPath);
  if (const Resolution* held = noteHeldPath(dosPath, split, res)) return *held;
  return res;
}

std::vector<DirectoryEntry> hostEntries(const std::string& hostDir, bool isDriveRoot) {
  std::vector<std::string> names;
  long r = host().listDirectory(hostDir, names);
  if (r < 0) failFromHost(r, HostTarget::Directory, hostDir);
  std::vector<DirectoryEntry> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    if (isDriveRoot && name == kLabelFileName) continue;
    HostStat st;
    r = host().statPath(joinHost(hostDir, name), st);
    if (r == -ENOENT) continue;  // gone since the directory was read
    if (r < 0) failFromHost(r, HostTarget::File, joinHost(hostDir, name));
    DirectoryEntry entry;
    entry.name = name;
    entry.type = st.type;
    entry.isDirectory = st.isDirectory;
    entry.isSymlink = st.isSymlink;
    entry.writable = st.writable;
    entry.linkCount = st.linkCount;
    entry.size = st.size;
    entry.mtime = st.mtime;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return entries;
}

void removeHostFile(const std::string& hostPath) {
  long r = host().removeFile(hostPath);
  if (r < 0) failFromHost(r, HostTarget::File, hostPath);
}

std::string labelPath() { return joinHost(driveFor('C').root, kLabelFileName); }

struct LabelStandIn {
  bool inUse = false;
  std::optional<std::string> value;  // read from the drive at the first use
};

LabelStandIn& labelStandIn() {
  static LabelStandIn standIn;
  return standIn;
}

// What the label file holds, as last read or written, while no other program
// reads or writes it.
struct KeptLabel {
  bool inUse = false;
  bool known = false;
  bool fileExists = false;  // known: whether the file exists
  std::string text;         // known: its content
};

KeptLabel& keptLabel() {
  static KeptLabel kept;
  return kept;
}

void forgetKeptLabel() {
  KeptLabel& kept = keptLabel();
  kept.known = false;
  kept.fileExists = false;
  kept.text.clear();
}

void noteLabelFile(bool exists, const std::string& text) {
  KeptLabel& kept = keptLabel();
  if (!kept.inUse) return;
  kept.known = true;
  kept.fileExists = exists;
  kept.text = text;
}

std::string readLabelFile() {
  std::string path = labelPath();
  int fd = host().openFile(path, O_RDONLY | O_NOFOLLOW, 0);
  if (fd == -ENOENT) {
    noteLabelFile(false, {});
    return {};
  }
  if (fd < 0) failFromHost(fd, HostTarget::File, path);
  std::string label;
  char buffer[256];
  for (;;) {
    ssize_t n = host().readFile(fd, buffer, sizeof buffer);
    if (n < 0) {
      host().closeFile(fd);
      failFromHost(n, HostTarget::File, path);
    }
    if (n == 0) break;
    label.append(buffer, static_cast<std::size_t>(n));
  }
  long r = host().closeFile(fd);
  if (r < 0) failFromHost(r, HostTarget::File, path);
  noteLabelFile(true, label);
  return label;
}


bool globMatch(const char* p, const char* pe, const char* n, const char* ne) {
  // Iterative matching with one backtrack point for the last "*".
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (n < ne) {
    if (p < pe && *p == '*') {
      starP = ++p;
      starN = n;
    } else if (p < pe && (*p == '?' || upperAscii(*p) == upperAscii(*n))) {
      ++p;
      ++n;
    } else if (starP != nullptr) {
      p = starP;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pe && *p == '*') ++p;
  return p == pe;
}

}  // namespace

void mountDrive(char letter, const std::string& hostRoot) {
  char upper = upperAscii(letter);
  if (!isAsciiLetter(upper)) fail(FailureKind::DeviceUnavailable, std::string(1, letter) + ":");
  std::string root = hostRoot.empty() ? "." : hostRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  drives[upper - 'A'] = Drive{root, {}};
  // Another drive C: has a label of its own.
  if (upper == 'C') {
    labelStandIn().value.reset();
    forgetKeptLabel();
  }
  dropChains();
  forgetDirectoryNames();
}

void unmountAllDrives() {
  for (auto& d : drives) d.reset();
  dropChains();
  forgetDirectoryNames();
}

void mountDrivesFromEnvironment() {
  unmountAllDrives();
  char cwd[PATH_MAX];
  bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
  const char* work = std::getenv("ZAPSWEEP_DRIVE");
  std::string root = (work != nullptr && *work != '\0') ? work : (haveCwd ? cwd : ".");
  mountDrive('C', root);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letter == 'C') continue;
    std::string name = std::string("ZAPSWEEP_DRIVE_") + letter;
    const char* dir = std::getenv(name.c_str());
    if (dir != nullptr && *dir != '\0') mountDrive(letter, dir);
  }
  // The current directory starts where the program was started when that lies
  // inside the work drive.
  char canonical[PATH_MAX];
  if (!haveCwd || ::realpath(root.c_str(), canonical) == nullptr) return;
  std::string base = canonical;
  std::string here = cwd;
  if (here == base) return;
  std::string prefix = base == "/" ? base : base + "/";
  if (here.compare(0, prefix.size(), prefix) != 0) return;
  std::vector<std::string> levels;
  std::string rest = here.substr(prefix.size());
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    if (slash > pos) levels.push_back(rest.substr(pos, slash - pos));
    pos = slash + 1;
  }
  drives['C' - 'A']->current = levels;
}

std::string currentDirectory() {
  ResolvedPath path;
  path.drive = 'C';
  path.levels = driveFor('C').current;
  return dosPathOf(path);
}

ResolvedPath resolvePath(const std::string& dosPath, bool allowWildcards) {
  return resolve(dosPath, allowWildcards).path;
}

const ResolvedPath& resolveInPlace(const std::string& dosPath, bool allowWildcards) {
  return resolve(dosPath, allowWildcards).path;
}

bool tryResolvePath(const std::string& dosPath, ResolvedPath& out) {
  try {
    out = resolve(dosPath, false).path;
    return true;
  } catch (const Failure&) {
    // The refusal is the answer; the step that uses the path raises it.
    return false;
  }
}

std::string dosPathOf(const ResolvedPath& path) {
  std::string text(1, path.drive);
  text += ":\\";
  for (std::size_t i = 0; i < path.levels.size(); ++i) {
    if (i > 0) text += '\\';
    text += path.levels[i];
  }
  return text;
}

void changeDirectory(const std::string& dosPath) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  if (path.isSymlink) fail(FailureKind::PathFileAccessError, dosPath);
  if (!path.exists || !path.isDirectory) fail(FailureKind::PathNotFound, dosPath);
  driveFor(path.drive).current = path.levels;
}

void makeDirectory(const std::string& dosPath) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  if (path.exists) fail(FailureKind::PathFileAccessError, dosPath);
  long r = host().makeDirectory(path.hostPath);
  if (r < 0) failFromHost(r, HostTarget::Directory, path.hostPath);
}

void removeDirectory(const std::string& dosPath) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  if (path.isSymlink) fail(FailureKind::PathFileAccessError, dosPath);
  if (!path.exists || !path.isDirectory) fail(FailureKind::PathNotFound, dosPath);
  if (isPrefixOf(path.levels, driveFor(path.drive).current)) fail(FailureKind::PathNotFound, dosPath);
  // Letting go of what passes through the directory may let go of its
  // resolution too: only its host path is needed after that.
  const std::string hostPath = path.hostPath;
  dropChainsThrough(path);
  long r = host().removeDirectory(hostPath);
  if (r < 0) failFromHost(r, HostTarget::Directory, hostPath);
}

void deleteFile(const std::string& dosPath) { deleteFile(resolveInPlace(dosPath), dosPath); }

void deleteFile(const ResolvedPath& path, const std::string& dosPath) {
  if (!path.exists) fail(FailureKind::FileNotFound, dosPath);
  if (path.isDirectory) fail(FailureKind::PathFileAccessError, dosPath);
  // Removing a link removes the link alone.
  if (!path.isSymlink && !path.writable) fail(FailureKind::PathFileAccessError, dosPath);
  removeHostFile(path.hostPath);
}

void deleteFiles(const std::string& dosPattern) {
  const Resolution& res = resolve(dosPattern, true);
  // Without a wildcard, the name is taken literally as it was resolved.
  if (!res.isPattern) {
    deleteFile(res.path, dosPattern);
    return;
  }
  const std::string& pattern = res.path.levels.back();
  bool atRoot = res.path.levels.size() == 1;
  bool matched = false;
  bool readOnlySeen = false;
  for (const DirectoryEntry& entry : hostEntries(res.path.parentHostPath, atRoot)) {
    if (entry.isDirectory || !matchesPattern(pattern, entry.name)) continue;
    matched = true;
    if (!entry.isSymlink && !entry.writable) {
      readOnlySeen = true;
      continue;
    }
    removeHostFile(joinHost(res.path.parentHostPath, entry.name));
  }
  if (!matched) fail(FailureKind::FileNotFound, dosPattern);
  if (readOnlySeen) fail(FailureKind::PathFileAccessError, dosPattern);
}

void renameFile(const std::string& from, const std::string& to) {
  ResolvedPath source = resolvePath(from);
  if (!source.exists) fail(FailureKind::FileNotFound, from);
  ResolvedPath target = resolvePath(to);
  if (target.drive != source.drive) fail(FailureKind::PathFileAccessError, from + " -> " + to);
  if (target.exists) fail(FailureKind::FileAlreadyExists, to);
  if (source.isDirectory) dropChainsThrough(source);
  long r = host().renamePath(source.hostPath, target.hostPath);
  if (r < 0) failFromHost(r, HostTarget::File, source.hostPath);
}

void setReadOnly(const std::string& dosPath, bool readOnly) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  if (!path.exists) fail(FailureKind::FileNotFound, dosPath);
  if (path.isSymlink) fail(FailureKind::PathFileAccessError, dosPath);
  long r = host().setWritable(path.hostPath, !readOnly);
  if (r < 0) failFromHost(r, HostTarget::File, path.hostPath);
}

// A directory to be listed: a link or anything but a directory is refused.
const ResolvedPath& listedDirectory(const ResolvedPath& path, const std::string& dosPath) {
  if (path.isSymlink) fail(FailureKind::PathFileAccessError, dosPath);
  if (!path.exists || !path.isDirectory) fail(FailureKind::PathNotFound, dosPath);
  return path;
}

std::vector<DirectoryEntry> listDirectory(const std::string& dosPath) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  listedDirectory(path, dosPath);
  return hostEntries(path.hostPath, path.levels.empty());
}

std::vector<DirectoryName> listDirectoryNames(const std::string& dosPath) {
  std::vector<DirectoryName> entries;
  listDirectoryNames(dosPath, entries);
  return entries;
}

std::vector<DirectoryName> listDirectoryNames(const ResolvedPath& resolved) {
  std::vector<DirectoryName> entries;
  listDirectoryNames(resolved, entries);
  return entries;
}

void listDirectoryNames(const std::string& dosPath, std::vector<DirectoryName>& out) {
  const ResolvedPath& path = resolveInPlace(dosPath);
  listDirectoryNames(listedDirectory(path, dosPath), out);
}

void listDirectoryNames(const ResolvedPath& resolved, std::vector<DirectoryName>& entries) {
  // The DOS path is made only for a refusal's message.
  if (resolved.isSymlink || !resolved.exists || !resolved.isDirectory) listedDirectory(resolved, dosPathOf(resolved));
  const ResolvedPath& path = resolved;
  const bool isDriveRoot = path.levels.empty();
  // The host's answer goes into room kept from one listing to the next.
  static std::vector<ListedName> listed;
  long r = host().listDirectoryKinds(path.hostPath, listed);
  if (r < 0) failFromHost(r, HostTarget::Directory, path.hostPath);
  entries.clear();
  entries.reserve(listed.size());
  for (ListedName& one : listed) {
    if (isDriveRoot && one.name == kLabelFileName) continue;
    FileType type = one.type;
    if (!one.known) {
      HostStat st;
      const std::string hostName = joinHost(path.hostPath, one.name);
      r = host().statPath(hostName, st);
      if (r == -ENOENT) continue;  // gone since the directory was read
      if (r < 0) failFromHost(r, HostTarget::File, hostName);
      type = st.type;
    }
    // Made in place, field by field: no entry is made twice.
    DirectoryName& entry = entries.emplace_back();
    entry.name = std::move(one.name);
    entry.type = type;
    entry.isDirectory = type == FileType::Directory;
    entry.isSymlink = type == FileType::SymbolicLink;
  }
  // A host that keeps its names in order gives them sorted already.
  const auto byName = [](const DirectoryName& a, const DirectoryName& b) { return a.name < b.name; };
  if (!std::is_sorted(entries.begin(), entries.end(), byName)) std::sort(entries.begin(), entries.end(), byName);
}

bool heldInMemory(const ResolvedPath& path) {
  return !path.levels.empty() && heldByHost(path.parentHostPath, path.levels.back());
}

bool isDosName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (refusedInName(c) || c == '*' || c == '?' || c == '\\' || c == '/') return false;
  return true;
}

std::vector<std::string> namesAlike(const std::string& dosPath) {
  const Resolution& res = resolve(dosPath, false);
  if (res.path.levels.empty()) return {};
  return caseVariants(res.path.parentHostPath, res.path.levels.back());
}

std::vector<std::string> namesAlike(const ResolvedPath& path) {
  if (path.levels.empty()) return {};
  return caseVariants(path.parentHostPath, path.levels.back());
}

bool matchesPattern(const std::string& pattern, const std::string& name) {
  // The patterns of every name, told without a match.
  if (pattern == "*.*" || pattern == "*") return true;
  const char* p = pattern.data();
  const char* n = name.data();
  if (globMatch(p, p + pattern.size(), n, n + name.size())) return true;
  // "NAME.*" also takes a name without an extension, so "*.*" takes every name.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return globMatch(p, p + pattern.size() - 2, n, n + name.size());
  return false;
}

std::string volumeLabel() {
  LabelStandIn& standIn = labelStandIn();
  if (standIn.inUse) {
    if (!standIn.value) standIn.value = readLabelFile();
    return *standIn.value;
  }
  const KeptLabel& kept = keptLabel();
  if (kept.inUse && kept.known) return kept.text;
  return readLabelFile();
}

void useLabelStandIn(bool use) {
  labelStandIn().inUse = use;
  labelStandIn().value.reset();
}

void keepVolumeLabel(bool keep) {
  keptLabel().inUse = keep;
  forgetKeptLabel();
}

void setVolumeLabel(const std::string& label) {
  std::string path = labelPath();
  LabelStandIn& standIn = labelStandIn();
  if (standIn.inUse) {
    standIn.value = label;
    return;
  }
  // The file already holds it: "no label" is no file, not an empty one.
  KeptLabel& kept = keptLabel();
  if (kept.inUse && kept.known && kept.fileExists == !label.empty() && kept.text == label) return;
  // Until the change is done, what the file holds is not known.
  forgetKeptLabel();
  if (label.empty()) {
    long r = host().removeFile(path);
    if (r < 0 && r != -ENOENT) failFromHost(r, HostTarget::File, path);
    noteLabelFile(false, {});
    return;
  }
  int fd = host().openFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) failFromHost(fd, HostTarget::File, path);
  long r = writeAll(fd, label.data(), label.size());
  long c = host().closeFile(fd);
  if (r < 0) failFromHost(r, HostTarget::File, path);
  if (c < 0) failFromHost(c, HostTarget::File, path);
  noteLabelFile(true, label);
}

}  // namespace dos
