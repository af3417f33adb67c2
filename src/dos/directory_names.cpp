#include "dos/directory_names.h"

#include <algorithm>
#include <cerrno>

#include "dos/ascii.h"

namespace dos {
namespace {

constexpr std::size_t kMaxKeptDirectories = 32;

}  // namespace

std::string foldedName(const std::string& name) { return upperAscii(name); }

void forgetDirectoryNames() {
  // host() is the KeptNamesHost over whatever is installed.
  static_cast<KeptNamesHost&>(host()).forget();
}

void KeptNamesHost::keepOver(Host& inner) {
  forget();
  setInner(inner);
}

void KeptNamesHost::forget() {
  names_.clear();
  watched_.clear();
}

void KeptNamesHost::forgetNamesOf(const std::string& hostDir) {
  auto it = names_.find(hostDir);
  if (it == names_.end()) return;
  watched_.erase(it->second.watch);
  names_.erase(it);
}

// Brings the kept names up to date; false (and nothing kept) when the host
// cannot say what changed.
bool KeptNamesHost::refresh() {
  if (names_.empty()) return true;
  std::vector<DirectoryChange> changes;
  if (inner().directoryChanges(changes) < 0) {
    forget();
    return false;
  }
  for (const DirectoryChange& change : changes) {
    if (change.kind == DirectoryChange::Kind::Overflow) {
      forget();
      continue;
    }
    auto w = watched_.find(change.watch);
    if (w == watched_.end()) continue;
    auto n = names_.find(w->second);
    if (n == names_.end() || change.kind == DirectoryChange::Kind::Gone) {
      if (n != names_.end()) names_.erase(n);
      watched_.erase(w);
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

int KeptNamesHost::caseVariants(const std::string& hostDir, const std::string& name, std::vector<std::string>& out) {
  out.clear();
  // What the host below holds itself needs no change notices.
  if (inner().heldCaseVariants(hostDir, name, out) == 0) return 0;
  const std::string key = foldedName(name);
  if (refresh()) {
    auto known = names_.find(hostDir);
    if (known != names_.end()) {
      auto variants = known->second.byFolded.find(key);
      if (variants != known->second.byFolded.end()) out.assign(variants->second.begin(), variants->second.end());
      return 0;
    }
  }
  // The watch goes on before the directory is read, so that no change after
  // the reading is missed.
  int watch = -1;
  if (names_.size() < kMaxKeptDirectories) watch = inner().watchDirectory(hostDir);
  // A directory that cannot be watched is searched by the host itself.
  if (watch < 0) return inner().caseVariants(hostDir, name, out);
  std::vector<std::string> names;
  const int r = inner().listDirectory(hostDir, names);
  if (r < 0) return r;
  if (watch >= 0) {
    // A watch number seen before belongs to this directory now.
    auto old = watched_.find(watch);
    if (old != watched_.end()) {
      names_.erase(old->second);
      watched_.erase(old);
    }
    forgetNamesOf(hostDir);
    Directory directory;
    directory.watch = watch;
    for (const std::string& candidate : names) directory.byFolded[foldedName(candidate)].insert(candidate);
    names_.emplace(hostDir, std::move(directory));
    watched_.emplace(watch, hostDir);
  }
  for (const std::string& candidate : names)
    if (foldedName(candidate) == key) out.push_back(candidate);
  std::sort(out.begin(), out.end());
  return 0;
}

}  // namespace dos
