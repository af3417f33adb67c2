#include "dos/directory_names.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "dos/ascii.h"
#include "dos/host.h"
#include "dos/host_error.h"

namespace dos {

namespace {

struct CachedNames {
  int watch = -1;
  // Every name, filed under its upper-case form.
  std::unordered_map<std::string, std::set<std::string>> byFolded;
};

constexpr std::size_t kMaxCachedDirectories = 32;

struct KeptNames {
  std::map<std::string, CachedNames> names;  // by host directory
  std::map<int, std::string> watched;        // watch number -> host directory
};

KeptNames kept;

void forgetNamesOf(const std::string& hostDir) {
  auto it = kept.names.find(hostDir);
  if (it == kept.names.end()) return;
  kept.watched.erase(it->second.watch);
  kept.names.erase(it);
}

// Brings the kept names up to date; false (and nothing kept) when the host
// cannot say what changed.
bool refreshNames() {
  if (kept.names.empty()) return true;
  std::vector<DirectoryChange> changes;
  if (host().directoryChanges(changes) < 0) {
    forgetDirectoryNames();
    return false;
  }
  for (const DirectoryChange& change : changes) {
    if (change.kind == DirectoryChange::Kind::Overflow) {
      forgetDirectoryNames();
      continue;
    }
    auto w = kept.watched.find(change.watch);
    if (w == kept.watched.end()) continue;
    auto n = kept.names.find(w->second);
    if (n == kept.names.end() || change.kind == DirectoryChange::Kind::Gone) {
      if (n != kept.names.end()) kept.names.erase(n);
      kept.watched.erase(w);
      continue;
    }
    const std::string key = foldedName(change.name);
    if (change.kind == DirectoryChange::Kind::Added) {
      n->second.byFolded[key].insert(change.name);
    } else {
      auto variants = n->second.byFolded.find(key);
      if (variants != n->second.byFolded.end()) {
        variants->second.erase(change.name);
        if (variants->second.empty()) n->second.byFolded.erase(variants);
      }
    }
  }
  return true;
}

}  // namespace

std::string foldedName(const std::string& name) { return upperAscii(name); }

void forgetDirectoryNames() {
  kept.names.clear();
  kept.watched.clear();
}

std::vector<std::string> caseVariants(const std::string& hostDir, const std::string& name) {
  const std::string key = foldedName(name);
  if (refreshNames()) {
    auto known = kept.names.find(hostDir);
    if (known != kept.names.end()) {
      auto variants = known->second.byFolded.find(key);
      if (variants == known->second.byFolded.end()) return {};
      return {variants->second.begin(), variants->second.end()};
    }
  }
  // The watch goes on before the directory is read, so that no change after
  // the reading is missed.
  int watch = -1;
  if (kept.names.size() < kMaxCachedDirectories) {
    watch = host().watchDirectory(hostDir);
  }
  std::vector<std::string> names;
  long r = host().listDirectory(hostDir, names);
  if (r == -ENOENT || r == -ENOTDIR) return {};
  if (r < 0) failFromHost(r, HostTarget::Directory, hostDir);
  if (watch >= 0) {
    // A watch number seen before belongs to this directory now.
    auto old = kept.watched.find(watch);
    if (old != kept.watched.end()) {
      kept.names.erase(old->second);
      kept.watched.erase(old);
    }
    forgetNamesOf(hostDir);
    CachedNames directory;
    directory.watch = watch;
    for (const std::string& candidate : names) directory.byFolded[foldedName(candidate)].insert(candidate);
    kept.names.emplace(hostDir, std::move(directory));
    kept.watched.emplace(watch, hostDir);
  }
  std::vector<std::string> variants;
  for (const std::string& candidate : names)
    if (foldedName(candidate) == key) variants.push_back(candidate);
  std::sort(variants.begin(), variants.end());
  return variants;
}

}  // namespace dos
