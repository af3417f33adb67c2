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

void stopKeepingDirectoryNames() { static_cast<KeptNamesHost&>(host()).stopKeeping(); }

void KeptNamesHost::keepOver(Host& inner) {
  forget();
  setInner(inner);
  keeping_ = true;
}

void KeptNamesHost::stopKeeping() {
  // A watch that cannot be let go goes with the host's notices.
  for (const auto& [watch, directory] : watched_) inner().unwatchDirectory(watch);
  forget();
  keeping_ = false;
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
  // The notices go into room kept from one refresh to the next.
  std::vector<DirectoryChange>& changes = changes_;
  changes.clear();
  if (inner().directoryChanges(changes) < 0) {
    forget();
    return false;
  }
  // Most notices in a row are about one directory: the one found last is
  // taken again for its watch until something kept goes.
  int lastWatch = -1;
  Directory* last = nullptr;
  for (const DirectoryChange& change : changes) {
    if (change.kind == DirectoryChange::Kind::Overflow) {
      forget();
      last = nullptr;
      continue;
    }
    Directory* directory = last != nullptr && change.watch == lastWatch ? last : nullptr;
    if (directory == nullptr || change.kind == DirectoryChange::Kind::Gone) {
      last = nullptr;
      auto w = watched_.find(change.watch);
      if (w == watched_.end()) continue;
      auto n = names_.find(w->second);
      if (n == names_.end() || change.kind == DirectoryChange::Kind::Gone) {
        if (n != names_.end()) names_.erase(n);
        watched_.erase(w);
        continue;
      }
      directory = &n->second;
      last = directory;
      lastWatch = change.watch;
    }
    const std::string key = foldedName(change.name);
    if (change.kind == DirectoryChange::Kind::Added) {
      directory->byFolded[key][change.name] = Kind{change.type, change.typeKnown};
    } else {
      auto variants = directory->byFolded.find(key);
      if (variants != directory->byFolded.end()) {
        variants->second.erase(change.name);
        if (variants->second.empty()) directory->byFolded.erase(variants);
      }
    }
  }
  changes.clear();
  return true;
}

KeptNamesHost::Directory* KeptNamesHost::kept(const std::string& hostDir) {
  // The notices only ever take directories away: one not kept now is not
  // kept after them either.
  if (names_.count(hostDir) == 0 || !refresh()) return nullptr;
  auto known = names_.find(hostDir);
  return known == names_.end() ? nullptr : &known->second;
}

KeptNamesHost::Directory* KeptNamesHost::keep(const std::string& hostDir, int& error) {
  error = 0;
  // The watch goes on before the directory is read, so that no change after
  // the reading is missed.
  if (!keeping_ || names_.size() >= kMaxKeptDirectories) return nullptr;
  const int watch = inner().watchDirectory(hostDir);
  if (watch < 0) return nullptr;
  // The notices that came before are the other directories' (or those of one
  // that had this watch number before): they are taken in first.
  refresh();
  std::vector<ListedName> listed;
  error = inner().listDirectoryKinds(hostDir, listed);
  if (error < 0) return nullptr;
  // A watch number seen before belongs to this directory now.
  auto old = watched_.find(watch);
  if (old != watched_.end()) {
    names_.erase(old->second);
    watched_.erase(old);
  }
  forgetNamesOf(hostDir);
  Directory directory;
  directory.watch = watch;
  for (ListedName& one : listed) directory.byFolded[foldedName(one.name)][one.name] = Kind{one.type, one.known};
  watched_.emplace(watch, hostDir);
  return &names_.emplace(hostDir, std::move(directory)).first->second;
}

int KeptNamesHost::caseVariants(const std::string& hostDir, const std::string& name, std::vector<std::string>& out) {
  out.clear();
  // What the host below holds itself needs no change notices.
  if (inner().heldCaseVariants(hostDir, name, out) == 0) return 0;
  const Directory* directory = kept(hostDir);
  int error = 0;
  if (directory == nullptr) directory = keep(hostDir, error);
  if (error < 0) return error;
  // A directory that cannot be watched is searched by the host itself.
  if (directory == nullptr) return inner().caseVariants(hostDir, name, out);
  auto variants = directory->byFolded.find(foldedName(name));
  if (variants != directory->byFolded.end())
    for (const auto& variant : variants->second) out.push_back(variant.first);
  return 0;
}

int KeptNamesHost::listDirectoryKinds(const std::string& hostDir, std::vector<ListedName>& out) {
  out.clear();
  Directory* directory = kept(hostDir);
  int error = 0;
  if (directory == nullptr) directory = keep(hostDir, error);
  if (error < 0) return error;
  // A directory that cannot be watched is read by the host itself.
  if (directory == nullptr) return inner().listDirectoryKinds(hostDir, out);
  // The names go out in byte order, as a host that keeps its names in order
  // gives them: the kept ones are put in order by reference, not by copies.
  std::vector<std::pair<const std::string*, Kind*>>& inOrder = inOrder_;
  inOrder.clear();
  for (auto& folded : directory->byFolded)
    for (auto& one : folded.second) inOrder.emplace_back(&one.first, &one.second);
  std::sort(inOrder.begin(), inOrder.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  out.reserve(inOrder.size());
  for (const auto& [name, kind] : inOrder) {
    // A name that came without its kind is looked at once: the kind stays
    // until a notice about the name comes.
    if (!kind->known) {
      HostStat st;
      const std::string path = hostDir.empty() || hostDir.back() != '/' ? hostDir + "/" + *name : hostDir + *name;
      if (inner().statPath(path, st) == 0) *kind = Kind{st.type, true};
    }
    // Made in place, field by field: no entry is made twice.
    ListedName& listed = out.emplace_back();
    listed.name = *name;
    listed.type = kind->type;
    listed.known = kind->known;
  }
  return 0;
}

}  // namespace dos
