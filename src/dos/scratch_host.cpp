/*
 * Keeps chosen first-level names of one host directory, and what lies below them, in memory, and
 * passes other calls to the wrapped host. A call first turns its path or directory descriptor into
 * a Place, whose kind chooses between the memory tree and that host. Nodes are shared between
 * their parent's listing and the open descriptors, so a removed file lives until its last
 * descriptor closes. Bytes pass from supplied content to memory and, past a budget, to one spill
 * file on the host. Code that adds or removes a name must also drop the places kept from earlier
 * lookups.
 */
#include "dos/scratch_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <string_view>
#include <utility>

#include "dos/ascii.h"

namespace dos {

namespace {

// The byte order of names (that of std::string's), told without a call for
// the short names a directory holds: most differ within their first bytes.
struct NameOrder {
  using is_transparent = void;
  // Being transparent, this order lets walk() look up a string_view level without building a
  // std::string. The bytes are compared unsigned, so that names with bytes above 127 sort after
  // ASCII as they do in std::string. When one name begins the other, the shorter comes first: "AB"
  // and "ABC" agree over 2 bytes, and 2 < 3 decides.
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return a.size() < b.size();
  }
};

}  // namespace

// One file or directory of the memory tree. Its size is right in each state of its bytes, while
// bytes.size() equals it only when the bytes are held in memory. A node points back to its host
// for the accounting, so it must not outlive that host.
struct ScratchHost::Node {
  explicit Node(ScratchHost& owner) : owner(&owner) {}
  ~Node() {
    // Gives back what the node counted against the budget. For a spilled file, or one still in its
    // content, bytes is empty and nothing is taken off; the arena's share is then settled by
    // unspill().
    owner->held_ -= bytes.size();
    owner->unspill(*this);
  }
  // A copy would be taken off the budget a second time when it is destroyed, and would release the
  // same arena room twice.
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // A directory's names, and those not in capitals filed under their
  // upper-case form.
  struct Listing {
    std::map<std::string, NodePtr, NameOrder> children;
    std::unordered_map<std::string, std::set<std::string>> folded;
  };
  // A file has none (it reads as empty), so that the many files of an
  // extraction do not each carry a directory's tables.
  Listing& names() {
    if (!listing) listing = std::make_unique<Listing>();
    return *listing;
  }
  const Listing& names() const {
    // Reading a node that has no listing yields one shared empty table, so const callers need no
    // check and cause no allocation. The other overload makes the table, since its caller may be
    // about to fill it.
    static const Listing none;
    return listing ? *listing : none;
  }

  ScratchHost* owner;
  std::uint64_t inode = 0;
  std::uint64_t links = 1;  // 0 once its name is gone
  std::int64_t mtime = 0, mtimeNanoseconds = 0, ctime = 0, ctimeNanoseconds = 0;
  // A file: its bytes are held, spilled to the host, or still its content.
  std::uint64_t size = 0;
  // Filled by materialize() from the content, or by writes. It is emptied again when the file is
  // spilled, and a spilled file does not come back to memory.
  std::string bytes;
  std::uint64_t spillOffset = 0;
  // The room set aside in the arena from spillOffset on. It is at least the file's size, and it
  // stays as it is when the file shrinks, so that growing again within it needs no move.
  std::uint64_t spillCapacity = 0;
  // Set while the file has not needed bytes of its own. materialize() takes it away once the bytes
  // are made, and a truncating open drops it unread.
  std::shared_ptr<const FileContent> content;
  std::unique_ptr<Listing> listing;
  std::uint32_t permissions = 0644;
  bool directory = false;
  bool spilled = false;  // the bytes are in the arena, from spillOffset on
  bool changed = false;  // written since it was made with its content
  // Made from its content and not changed since: `crc` is the content's.
  bool crcKept = false;
  std::uint32_t crc = 0;
};

namespace {

// The access mode is a small number and not a set of bits, and O_RDONLY is 0, so it has to be
// masked out and compared. O_WRONLY and O_RDWR both count as writing.
bool writesTo(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// A file's time as a file system stamps it: from the coarse clock, as the
// kernel stamps its own files, which costs a fraction of a fine reading (the
// extraction stamps a few times a member).
void stamp(std::int64_t& seconds, std::int64_t& nanoseconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  seconds = now.tv_sec;
  nanoseconds = now.tv_nsec;
}

// The levels of a relative path, "." left out; false for one with "..".
// They point into `path`.
bool levelsOf(std::string_view path, std::vector<std::string_view>& levels) {
  // Splits at each "/" and drops empty levels, so "A//./B/" gives A and B, and an empty path gives
  // no levels and true. On false the list may already hold the levels before the "..", so a caller
  // must not use it then.
  levels.clear();
  const char* at = path.data();
  const char* const end = at + path.size();
  for (;;) {
    // An empty view may have a null data pointer, which memchr must not be given even for a length
    // of 0; hence the test for the end first.
    const void* found = at == end ? nullptr : std::memchr(at, '/', static_cast<std::size_t>(end - at));
    const char* slash = found == nullptr ? end : static_cast<const char*>(found);
    const std::size_t length = static_cast<std::size_t>(slash - at);
    if (length == 2 && at[0] == '.' && at[1] == '.') return false;
    if (length != 0 && !(length == 1 && at[0] == '.')) levels.emplace_back(at, length);
    if (slash == end) return true;
    at = slash + 1;
  }
}

// Whether a name is one level that levelsOf() keeps as it is: not empty, no
// "/", neither "." nor "..".
bool isPlainLevel(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  return name != "." && name != "..";
}

// Whether a path names a directory by its form: it ends in "/" or "/.", or
// is "." or nothing at all.
bool endsAsDirectory(std::string_view path) {
  // "A/" and "A/." count, while "A/B." does not, because its dot follows a letter and so belongs
  // to a name. walk() uses the answer to refuse a plain file reached by such a path with ENOTDIR.
  if (path.empty() || path.back() == '/') return true;
  return path.back() == '.' && (path.size() == 1 || path[path.size() - 2] == '/');
}

}  // namespace

ScratchHost::ScratchHost(Host& inner, std::string directory, std::vector<std::string> trees,
                         std::vector<std::string> files, std::uint64_t budget)
    : HostWrapper(inner), directory_(std::move(directory)), budget_(budget) {
  while (directory_.size() > 1 && directory_.back() == '/') directory_.pop_back();
  // The names are kept in capitals, because heldFirstLevel() folds only the name it is asked about
  // and compares it with these.
  for (const std::string& t : trees) trees_.insert(upperAscii(t));
  for (const std::string& f : files) files_.insert(upperAscii(f));
  overlay_ = newNode(true, 0755);
  // New files take the process's mask as the host's would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  umask_ = static_cast<std::uint32_t>(mask);
  // Root may open a file for writing whatever its permission bits say; openHeld() skips its write
  // check when this is set.
  privileged_ = ::geteuid() == 0;
  owner_ = static_cast<std::uint32_t>(::geteuid());
  group_ = static_cast<std::uint32_t>(::getegid());
  // What an earlier run left on the host under a held name stays the host's
  // until it is gone, so that it can be found and removed.
  std::vector<std::string> names;
  // A configured name that is already on the host goes to onHost_, which keeps it out of the held
  // names until noteGoneFromHost() sees its last spelling removed. If the listing fails, no name
  // is treated as left over.
  if (inner.listDirectory(directory_, names) == 0) {
    for (const std::string& name : names) {
      const std::string key = upperAscii(name);
      if (trees_.count(key) != 0 || files_.count(key) != 0) onHost_.insert(key);
    }
  }
  noteHeldFirstLevels();
}

// The nodes have to go before the arena is closed and before the members they count in are
// destroyed, since ~Node() changes held_ and may truncate the arena. So each holder lets go in
// turn: the descriptors, the kept places, the last directory, then the tree itself.
ScratchHost::~ScratchHost() {
  opens_.clear();
  reshaped();  // the places found let go of their nodes while the host stands
  forgetLastDirectory();
  overlay_.reset();
  if (arenaFd_ >= 0) inner().closeFile(arenaFd_);
}

// ---- where a name lies ---------------------------------------------------------

void ScratchHost::noteHeldFirstLevels() {
  // The remembered directory answers a lookup before the held names are consulted, so it must not
  // survive a change of those names.
  forgetLastDirectory();
  heldFirst_.clear();
  heldFirstLengths_ = 0;
  // The trees first: most names looked for lie in one.
  for (const std::string& name : trees_)
    if (onHost_.count(name) == 0 && files_.count(name) == 0) heldFirst_.push_back(HeldFirstLevel{name, false});
  for (const std::string& name : files_)
    if (onHost_.count(name) == 0) heldFirst_.push_back(HeldFirstLevel{name, true});
  // Gathers one bit for each held name's length, so that heldFirstLevel() can turn down a name of
  // another length without comparing a byte. The mask only rules names out; a hit still needs the
  // comparison.
  for (const HeldFirstLevel& held : heldFirst_) heldFirstLengths_ |= lengthBit(held.folded.size());
}

// Matches without regard to ASCII case, but only for the first level. The nodes below are found by
// exact spelling, so "area" is held when AREA is, and yet may have no node.
const ScratchHost::HeldFirstLevel* ScratchHost::heldFirstLevel(std::string_view name) const {
  // Most names are told apart by their length alone.
  if ((heldFirstLengths_ & lengthBit(name.size())) == 0) return nullptr;
  for (const HeldFirstLevel& held : heldFirst_) {
    // The held name is in capitals already: only the other side is folded,
    // and a name given in capitals is found as it is.
    if (held.folded.size() != name.size()) continue;
    if (name == held.folded) return &held;
    std::size_t i = 0;
    while (i < name.size() && upperAscii(name[i]) == held.folded[i]) ++i;
    if (i == name.size()) return &held;
  }
  return nullptr;
}

bool ScratchHost::isHeldFirstLevel(const std::string& name) const { return heldFirstLevel(name) != nullptr; }

// Called after the host has removed or renamed something. It acts only on a name directly inside
// the overlaid directory that the constructor found on the host, and it hands that name over to
// the memory tree once the host has it no more.
void ScratchHost::noteGoneFromHost(const Place& place) {
  if (place.kind != Place::Kind::Outside || onHost_.empty()) return;
  if (place.path.size() <= directory_.size() || place.path.compare(0, directory_.size(), directory_) != 0 ||
      place.path[directory_.size()] != '/')
    return;
  std::vector<std::string_view> levels;
  if (!levelsOf(std::string_view(place.path).substr(directory_.size()), levels) || levels.size() != 1) return;
  const std::string name(levels.front());
  const std::string key = upperAscii(name);
  if (onHost_.count(key) == 0) return;
  std::vector<std::string> left;
  // The name stays the host's while any spelling is left: with "Area" and "AREA" both there,
  // removing one changes nothing. When the last is gone, the held names are rebuilt and the kept
  // places dropped, since those still call the name Outside.
  if (inner().caseVariants(directory_, name, left) == 0 && left.empty() && onHost_.erase(key) != 0) {
    noteHeldFirstLevels();
    reshaped();
  }
}

// Answers from a small ring of earlier results, overwriting the entries in turn. The reference
// points into that ring: later lookups may refill it, and reshaped() empties its nodes. A caller
// that needs two places at once, or a node after a change of names, must copy. Even const lookups
// write here, so calls must not overlap.
const ScratchHost::Place& ScratchHost::placeOf(const std::string& path) const {
  for (const Place& place : places_)
    if (place.found && place.path == path) return place;
  Place& place = places_[nextPlace_];
  nextPlace_ = (nextPlace_ + 1) % places_.size();
  findPlace(path, place);
  return place;
}

ScratchHost::Place::Kind ScratchHost::kindOf(const std::string& path, std::vector<std::string_view>& levels,
                                             const HeldFirstLevel** first) const {
  levels.clear();
  if (first != nullptr) *first = nullptr;
  // Compares text only, without asking the host to resolve links. The check for "/" after the
  // prefix keeps "/work2" from passing as something inside "/work". A path with ".." is Outside,
  // so the host resolves it.
  if (path.compare(0, directory_.size(), directory_) != 0) return Place::Kind::Outside;
  if (path.size() > directory_.size() && path[directory_.size()] != '/') return Place::Kind::Outside;
  if (!levelsOf(std::string_view(path).substr(directory_.size()), levels)) return Place::Kind::Outside;
  if (levels.empty()) return Place::Kind::Overlay;
  const HeldFirstLevel* held = heldFirstLevel(levels.front());
  if (first != nullptr) *first = held;
  return held != nullptr ? Place::Kind::Held : Place::Kind::Outside;
}

// Shortcut for many names in one directory. With "/w/AREA/SUB" remembered, "/w/AREA/SUB/F.TXT"
// needs one lookup of "F.TXT" and no walk from the top. The prefix must match byte for byte;
// another spelling of the same directory takes the long way. A missing name still succeeds here,
// with a parent but no node, which is what a create needs.
bool ScratchHost::findInLastDirectory(const std::string& path, Place& place) const {
  const std::size_t at = lastDirectoryPath_.size();
  if (!lastDirectory_ || path.size() <= at + 1 || path[at] != '/' || path.compare(0, at, lastDirectoryPath_) != 0)
    return false;
  const std::string_view name = std::string_view(path).substr(at + 1);
  // One plain level: what the walk would take as the last one, as it stands.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
  place.kind = Place::Kind::Held;
  place.parent = lastDirectory_;
  place.name.assign(name);
  auto it = place.parent->names().children.find(place.name);
  if (it != place.parent->names().children.end()) place.node = it->second;
  if (!place.node && place.parent->links == 0) place.error = ENOENT;
  return true;
}

void ScratchHost::findPlace(const std::string& path, Place& place) const {
  // Filled where it stands: its texts keep their room for the next path.
  place.restart(Place::Kind::Outside, true);
  place.path.assign(path);
  if (findInLastDirectory(path, place)) return;
  std::vector<std::string_view>& levels = levelsFound_;
  const HeldFirstLevel* first = nullptr;
  // The levels are views into place.path and not into copies, so that text must stay unchanged
  // until walk() is done with them.
  place.kind = kindOf(place.path, levels, &first);
  if (place.kind != Place::Kind::Held) return;
  // A held file name is one file, never a directory of others.
  if (first->file && levels.size() > 1) {
    auto it = overlay_->names().children.find(levels.front());
    place.kind = Place::Kind::Held;
    // Below a held file name nothing can exist. The error tells the two cases apart as a file
    // system would: ENOENT when the file itself is missing, ENOTDIR when it is there.
    place.error = (it == overlay_->names().children.end()) ? ENOENT : ENOTDIR;
    return;
  }
  place.kind = Place::Kind::Held;
  walk(overlay_, levels, endsAsDirectory(path), place);
  // A directory below the held first level, reached by a path whose last
  // level is a plain name: kept for the next name in it.
  if (place.parent && place.parent != overlay_ && !place.directoryOnly && place.error == 0) {
    // Cuts the name and the slash before it off the path: "/w/AREA/SUB/F.TXT" has 17 characters,
    // and 17 - 5 - 1 leaves the 11 of "/w/AREA/SUB". This holds because directoryOnly is false
    // here, so the path really ends in the name.
    lastDirectory_ = place.parent;
    lastDirectoryPath_.assign(path, 0, path.size() - place.name.size() - 1);
  }
}

// Descends by exact spelling to the parent of the last level. A missing or non-directory level on
// the way is an error, but a missing last level is not: the place then has its parent and name and
// no node, and each operation decides what that means. The levels must not be empty, as the last
// one is read without a check.
void ScratchHost::walk(const NodePtr& from, const std::vector<std::string_view>& levels, bool directoryOnly,
                       Place& place) const {
  if (!from->directory) {
    place.error = ENOTDIR;
    return;
  }
  // Steps by pointer to the tree's own shared pointers, which saves a count up and down for each
  // level. The tree does not change during the walk, so the pointers stay good.
  const NodePtr* dir = &from;
  for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
    auto it = (*dir)->names().children.find(levels[i]);
    if (it == (*dir)->names().children.end()) {
      place.error = ENOENT;
      return;
    }
    if (!it->second->directory) {
      place.error = ENOTDIR;
      return;
    }
    dir = &it->second;
  }
  place.parent = *dir;
  place.name.assign(levels.back());
  place.directoryOnly = directoryOnly;
  auto it = place.parent->names().children.find(place.name);
  if (it != place.parent->names().children.end()) place.node = it->second;
  if (place.node && !place.node->directory && directoryOnly) place.error = ENOTDIR;
  // A directory that is gone takes no new names.
  if (!place.node && place.parent->links == 0) place.error = ENOENT;
}

const ScratchHost::Place& ScratchHost::findAt(int dirFd, const std::string& name) const {
  static const Place outside;
  // As with openat(2), an absolute name leaves the directory descriptor out of account.
  if (!name.empty() && name.front() == '/') return placeOf(name);
  auto open = opens_.find(dirFd);
  if (open != opens_.end()) {
    // From the directory itself, wherever it went since it was opened.
    std::vector<std::string_view>& levels = levelsAt_;
    // A name with "..", or one that names the directory itself such as ".", has no last level to
    // walk to. It is joined to the path the descriptor was opened by and looked up from the top;
    // with ".." the outcome is Outside.
    if (!levelsOf(name, levels) || levels.empty()) return placeOf(open->second.path + "/" + name);
    // Filled where it stands, as findPlace() fills the places it keeps.
    Place& place = placeAt_;
    place.restart(Place::Kind::Held, false);
    place.path.assign(open->second.path);
    place.path += '/';
    place.path += name;
    walk(open->second.node, levels, endsAsDirectory(name), place);
    return place;
  }
  // These descriptors belong to the host but stand for the overlaid directory, so a name under
  // them may be a held one and is looked up by its full path.
  if (overlayFds_.count(dirFd) != 0) return placeOf(directory_ + "/" + name);
  return outside;
}

ScratchHost::Place ScratchHost::placeAt(int dirFd, const std::string& name) const { return findAt(dirFd, name); }

// A null answer means that the descriptor is the wrapped host's. Calls on descriptors use this to
// choose a side, because a memory descriptor's number means nothing to that host.
ScratchHost::Open* ScratchHost::memoryOpen(int fd) {
  auto it = opens_.find(fd);
  return it == opens_.end() ? nullptr : &it->second;
}

// ---- nodes -------------------------------------------------------------------

ScratchHost::NodePtr ScratchHost::newNode(bool directory, int mode) {
  auto node = std::make_shared<Node>(*this);
  node->directory = directory;
  node->inode = nextInode_++;
  // Takes the mask off the requested mode as the kernel does: 0666 under a mask of 022 gives 0644.
  // setFileMode() does not go through here and so sets its bits unmasked.
  node->permissions = static_cast<std::uint32_t>(mode) & 07777 & ~umask_;
  stamp(node->mtime, node->mtimeNanoseconds);
  node->ctime = node->mtime;
  node->ctimeNanoseconds = node->mtimeNanoseconds;
  return node;
}

// Must run whenever a name comes or goes, because a kept place may say "not there" for a name just
// made, or point at a node just removed. Dropping the pointers also lets a removed node die at
// once and return its bytes. Paths and names in the places are left alone, so a caller may still
// read those from its reference.
void ScratchHost::reshaped() {
  // Mostly let go of already: a name comes or goes for every member.
  auto letGo = [](NodePtr& node) {
    if (node) node.reset();
  };
  for (Place& place : places_) {
    place.found = false;
    letGo(place.parent);
    letGo(place.node);
  }
  letGo(placeAt_.parent);
  letGo(placeAt_.node);
}

// Puts a node under a name, and replaces whatever the name had without any check. Callers rule out
// or detach an existing node first, since a replaced one would keep its link count and its entry
// in the folded table.
void ScratchHost::attach(const NodePtr& parentGiven, const std::string& name, const NodePtr& node) {
  // The parent may be a place's, which reshaped() lets go of.
  const NodePtr parent = parentGiven;
  parent->names().children[name] = node;
  noteAttached(parent, name, node);
}

// The bookkeeping that goes with a new entry, apart from attach() so that makeWithContent() can
// insert with its own position and still do the rest. The parent passed must not be a kept place's
// pointer, which the first step would clear.
void ScratchHost::noteAttached(const NodePtr& parent, const std::string& name, const NodePtr& node) {
  reshaped();
  if (node->directory) forgetLastDirectory();
  // A name in capitals is found by itself; only the others need filing.
  if (std::any_of(name.begin(), name.end(), [](char c) { return upperAscii(c) != c; }))
    parent->names().folded[upperAscii(name)].insert(name);
  // Needed for a rename, where detach() has just set the same node's count to 0. Without this, a
  // moved directory would refuse new names as one that is gone.
  node->links = 1;
  stamp(parent->mtime, parent->mtimeNanoseconds);
  noteChange(parent, DirectoryChange::Kind::Added, name, node.get());
}

// Takes a name out of its directory; a missing name is quietly ignored. The node itself lives on
// while a descriptor or the caller still shares it, which renameHeld() relies on to attach it
// again.
void ScratchHost::detach(const NodePtr& parentGiven, const std::string& name) {
  // The parent may be a place's, which reshaped() lets go of.
  const NodePtr parent = parentGiven;
  auto it = parent->names().children.find(name);
  if (it == parent->names().children.end()) return;
  reshaped();
  if (it->second->directory) forgetLastDirectory();
  // Marks the node as gone for those still holding it. A directory with 0 links refuses new names
  // in walk() and makeWithContent(), though a descriptor for it stays open.
  it->second->links = 0;
  parent->names().children.erase(it);
  // Only a name not in capitals is filed under its folded form (see attach).
  if (std::any_of(name.begin(), name.end(), [](char c) { return upperAscii(c) != c; })) {
    auto f = parent->names().folded.find(upperAscii(name));
    if (f != parent->names().folded.end() && f->second.erase(name) != 0 && f->second.empty())
      parent->names().folded.erase(f);
  }
  stamp(parent->mtime, parent->mtimeNanoseconds);
  noteChange(parent, DirectoryChange::Kind::Removed, name, nullptr);
}

// The wrapped host cannot see names that exist only in memory, so changes in the overlaid
// directory itself are queued here, one for each watch on it, until directoryChanges() hands them
// out. Changes deeper in the tree are not reported. A rename arrives as Removed and then Added.
void ScratchHost::noteChange(const NodePtr& parent, DirectoryChange::Kind kind, const std::string& name,
                             const Node* node) {
  if (parent != overlay_) return;
  for (int watch : overlayWatches_) {
    DirectoryChange change;
    change.kind = kind;
    change.watch = watch;
    change.name = name;
    if (node != nullptr) {
      change.type = node->directory ? FileType::Directory : FileType::Regular;
      change.typeKnown = true;
    }
    pending_.push_back(std::move(change));
  }
}

void ScratchHost::fill(const NodePtr& node, HostStat& out) const {
  out = HostStat{};
  out.type = node->directory ? FileType::Directory : FileType::Regular;
  out.isDirectory = node->directory;
  out.isRegular = !node->directory;
  out.writable = (node->permissions & S_IWUSR) != 0;
  // A directory shows fixed values for links and size, whatever it holds. A file shows its true
  // count, which is 0 for one removed while still open.
  out.linkCount = node->directory ? 2 : node->links;
  out.size = node->directory ? 4096 : node->size;
  out.mtime = node->mtime;
  out.mtimeNanoseconds = node->mtimeNanoseconds;
  out.ctime = node->ctime;
  out.ctimeNanoseconds = node->ctimeNanoseconds;
  out.permissions = node->permissions;
  out.owner = owner_;
  out.group = group_;
  // Held nodes share the device number 0, so the inode alone tells them apart; newNode() counts it
  // upward.
  out.device = 0;
  out.inode = node->inode;
}

// ---- bytes -------------------------------------------------------------------

int ScratchHost::materialize(Node& node) {
  if (!node.content) return 0;
  std::shared_ptr<const FileContent> content = std::move(node.content);
  node.content.reset();
  std::string bytes;
  const int r = content->fill(bytes);
  if (r < 0) {
    // The content goes back on failure, so the file stays as it was and a later call can try
    // again. The same is done when the content delivers another length than the node has already
    // reported as its size.
    node.content = std::move(content);
    return r;
  }
  if (bytes.size() != node.size) {
    node.content = std::move(content);
    return -EIO;
  }
  node.bytes = std::move(bytes);
  // The bytes are the content's, so its CRC still holds until they change.
  node.crcKept = true;
  node.crc = content->crc();
  held_ += node.bytes.size();
  mostHeld_ = std::max(mostHeld_, held_);
  // Counted first and moved after: with a budget of 100 and 80 held, a file of 30 makes 110, is
  // written to the arena, and leaves 80. mostHeld_ keeps the 110. It is the file just filled that
  // moves, not an older one.
  if (held_ > budget_) return spill(node);
  return 0;
}

// Opens the one spill file on first need, in the overlaid directory and through the wrapped host,
// so this class's own lookups are not involved. The file has no name, or loses it at once, so it
// disappears when its descriptor closes, even if the process is killed.
int ScratchHost::openArena() {
  if (arenaFd_ >= 0) return 0;
  const int dirFd = inner().openFile(directory_, O_RDONLY | O_DIRECTORY, 0);
  if (dirFd < 0) return dirFd;
  int fd = inner().createUnnamed(dirFd, 0600);
  if (fd == -EOPNOTSUPP || fd == -EISDIR || fd == -EINVAL) {
    // Without unnamed files: a name of our own, gone again at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = ".zapsweep-spill-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      fd = inner().openAt(dirFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd == -EEXIST) continue;
      if (fd >= 0) {
        // The open descriptor keeps the file usable after its name is gone. If the name cannot be
        // removed the arena is given up, since the file would otherwise stay behind in the
        // directory.
        const int r = inner().removeFileAt(dirFd, name);
        if (r < 0) {
          inner().closeFile(fd);
          fd = r;
        }
      }
      break;
    }
  }
  inner().closeFile(dirFd);
  if (fd < 0) return fd;
  arenaFd_ = fd;
  arenaEnd_ = 0;
  return 0;
}

// Repeats until all bytes are down, as one write may take only some of them. A write of 0 bytes is
// turned into ENOSPC, for otherwise the loop would never end.
int ScratchHost::arenaWrite(const void* data, std::size_t size, std::uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = inner().writeAt(arenaFd_, bytes, size, static_cast<off_t>(offset));
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -ENOSPC;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

// Writes real zeros, because the room may hold old bytes, for instance from before the file was
// cut short. A length of 10000 goes out as 4096, 4096 and 1808.
int ScratchHost::arenaZeros(std::uint64_t offset, std::uint64_t length) {
  static const char zeros[4096] = {};
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof zeros));
    if (const int r = arenaWrite(zeros, n, offset); r < 0) return r;
    offset += n;
    length -= n;
  }
  return 0;
}

// Makes sure the arena room of a spilled file reaches to `end`, counted from the file's start. It
// changes the room only, not the size or the bytes beyond it. Room is at least doubled, so a file
// written in small pieces moves seldom.
int ScratchHost::reserve(Node& node, std::uint64_t end) {
  if (end <= node.spillCapacity) return 0;
  const std::uint64_t capacity = std::max<std::uint64_t>({end, node.spillCapacity * 2, kSpillGrain});
  if (node.spillOffset + node.spillCapacity == arenaEnd_) {
    // The last in the arena grows where it is.
    arenaEnd_ = node.spillOffset + capacity;
    node.spillCapacity = capacity;
    return 0;
  }
  // Elsewhere it moves to the end, its bytes with it.
  const std::uint64_t to = arenaEnd_;
  // The extra byte keeps the buffer from being empty when the file has size 0. Otherwise it holds
  // at most 64 KiB and one byte, whatever the file's size.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(node.size, 1 << 16)) + 1);
  for (std::uint64_t done = 0; done < node.size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(node.size - done, buffer.size()));
    const ssize_t n = inner().readAt(arenaFd_, buffer.data(), want, static_cast<off_t>(node.spillOffset + done));
    if (n < 0) return static_cast<int>(n);
    if (n == 0) return -EIO;
    if (const int r = arenaWrite(buffer.data(), static_cast<std::size_t>(n), to + done); r < 0) return r;
    done += static_cast<std::uint64_t>(n);
  }
  // The node is pointed at its new room only after the whole copy has succeeded, so a failure
  // leaves it on the old one. The old room is not used again until the arena empties and starts
  // over.
  node.spillOffset = to;
  node.spillCapacity = capacity;
  arenaEnd_ = to + capacity;
  return 0;
}

// Moves a file's bytes from memory to the end of the arena. The content must have been
// materialized before. Nothing in the node's state or the budget changes until the write has
// succeeded, so after a failure the bytes are still in memory.
int ScratchHost::spill(Node& node) {
  if (node.spilled) return 0;
  if (const int r = openArena(); r < 0) return r;
  node.spillOffset = arenaEnd_;
  node.spillCapacity = std::max<std::uint64_t>(node.bytes.size(), kSpillGrain);
  if (const int r = arenaWrite(node.bytes.data(), node.bytes.size(), node.spillOffset); r < 0) return r;
  arenaEnd_ += node.spillCapacity;
  node.spilled = true;
  ++liveSpilled_;
  held_ -= node.bytes.size();
  // Swapping with an empty string gives the memory back; clear() would set the size to 0 and might
  // keep the allocation.
  std::string().swap(node.bytes);
  ++spilled_;
  return 0;
}

// Releases the arena's share of a node that is being destroyed; it does not read the bytes back.
// Room between other spilled files stays unused until the last of them goes, when the file is cut
// to 0 and filled from the start again.
void ScratchHost::unspill(Node& node) {
  if (!node.spilled) return;
  node.spilled = false;
  // With nothing left in it, the arena starts again from nothing.
  if (--liveSpilled_ == 0 && arenaFd_ >= 0) {
    inner().truncateFile(arenaFd_, 0);
    arenaEnd_ = 0;
  }
}

// Whether the target is `dir` itself or a directory anywhere below it. The search keeps its own
// stack of directories, so deep trees cost no recursion. renameHeld() needs this to keep a
// directory from becoming its own descendant.
bool ScratchHost::within(const NodePtr& dir, const NodePtr& target) {
  std::vector<const Node*> left{dir.get()};
  while (!left.empty()) {
    const Node* at = left.back();
    left.pop_back();
    if (at == target.get()) return true;
    for (const auto& child : at->names().children)
      if (child.second->directory) left.push_back(child.second.get());
  }
  return false;
}

// Cuts or extends a file in memory or in the arena; the added part reads as zeros in both.
// `changed` is set even when the length stays the same, so the known CRC is given up as well.
int ScratchHost::resize(Node& node, std::uint64_t length) {
  if (const int r = materialize(node); r < 0) return r;
  node.changed = true;
  // A truncation changes the file's times as a write does, whatever the length.
  if (node.spilled) {
    if (length > node.size) {
      if (const int r = reserve(node, length); r < 0) return r;
      if (const int r = arenaZeros(node.spillOffset + node.size, length - node.size); r < 0) return r;
    }
    node.size = length;
    stamp(node.mtime, node.mtimeNanoseconds);
    node.ctime = node.mtime;
    node.ctimeNanoseconds = node.mtimeNanoseconds;
    return 0;
  }
  // Testing that the file grows comes first, since the difference is unsigned. With a budget of
  // 100, 90 held and this file growing from 20 to 40, 90 + 20 is over, so the file is spilled and
  // the call repeated. The second call takes the branch above, so it goes only one level deep.
  if (length > node.bytes.size() && held_ + (length - node.bytes.size()) > budget_) {
    if (const int r = spill(node); r < 0) return r;
    return resize(node, length);
  }
  held_ -= node.bytes.size();
  node.bytes.resize(static_cast<std::size_t>(length));
  held_ += node.bytes.size();
  mostHeld_ = std::max(mostHeld_, held_);
  node.size = length;
  stamp(node.mtime, node.mtimeNanoseconds);
  node.ctime = node.mtime;
  node.ctimeNanoseconds = node.mtimeNanoseconds;
  return 0;
}

ssize_t ScratchHost::readNode(Node& node, void* buffer, std::size_t size, std::uint64_t offset) {
  if (node.directory) return -EISDIR;
  if (node.content) {
    // Bytes the content holds in memory are read where they are: the file's
    // own are made only when it changes.
    const std::string_view bytes = node.content->bytesInMemory();
    // A null view means that the content does not have its bytes in memory, and a length other
    // than the node's is not trusted; both lead on to materialize(). Reading in place keeps the
    // file off the budget.
    if (bytes.data() != nullptr && bytes.size() == node.size) {
      if (offset >= node.size || size == 0) return 0;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - offset));
      std::memcpy(buffer, bytes.data() + offset, n);
      return static_cast<ssize_t>(n);
    }
  }
  if (const int r = materialize(node); r < 0) return r;
  // At or past the end a read gives 0, as for any file. Otherwise it is cut to what is left: 50
  // bytes asked at offset 90 of 100 give 10.
  if (offset >= node.size || size == 0) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - offset));
  if (node.spilled) return inner().readAt(arenaFd_, buffer, n, static_cast<off_t>(node.spillOffset + offset));
  std::memcpy(buffer, node.bytes.data() + offset, n);
  return static_cast<ssize_t>(n);
}

ssize_t ScratchHost::writeNode(Node& node, const void* buffer, std::size_t size, std::uint64_t offset) {
  if (node.directory) return -EISDIR;
  // An empty write returns before anything is touched, so it neither changes the times nor gives
  // up the CRC.
  if (size == 0) return 0;
  if (const int r = materialize(node); r < 0) return r;
  node.changed = true;
  const std::uint64_t end = offset + size;
  // Only growth counts against the budget; overwriting bytes already held does not. This is
  // decided before the bytes are touched, so a file that would go over is moved whole and then
  // written in the arena.
  if (!node.spilled && end > node.bytes.size() && held_ + (end - node.bytes.size()) > budget_) {
    if (const int r = spill(node); r < 0) return r;
  }
  stamp(node.mtime, node.mtimeNanoseconds);
  node.ctime = node.mtime;
  node.ctimeNanoseconds = node.mtimeNanoseconds;
  if (node.spilled) {
    if (const int r = reserve(node, end); r < 0) return r;
    // A gap before the write reads as zeros, as a file's hole would.
    if (offset > node.size) {
      if (const int r = arenaZeros(node.spillOffset + node.size, offset - node.size); r < 0) return r;
    }
    if (const int r = arenaWrite(buffer, size, node.spillOffset + offset); r < 0) return r;
    node.size = std::max(node.size, end);
    return static_cast<ssize_t>(size);
  }
  const char* bytes = static_cast<const char*>(buffer);
  if (end > node.bytes.size()) {
    held_ += end - node.bytes.size();
    mostHeld_ = std::max(mostHeld_, held_);
  }
  if (offset == node.bytes.size()) {
    // Written at the end, as most files are: no zeros first.
    node.bytes.append(bytes, size);
  } else {
    // Extending to the end of the write also fills a gap with zeros: 5 bytes at offset 15 of a
    // 10-byte file first make it 20 long, with zeros from 10 to 14, and then fill 15 to 19.
    if (end > node.bytes.size()) node.bytes.resize(static_cast<std::size_t>(end));
    std::memcpy(node.bytes.data() + offset, bytes, size);
  }
  node.size = node.bytes.size();
  return static_cast<ssize_t>(size);
}

// ---- held operations ---------------------------------------------------------

int ScratchHost::openHeld(const Place& place, int flags, int mode, std::shared_ptr<const FileContent> content) {
  // An error found on the way to the name comes before any other refusal. The checks below then
  // follow open(2): an existing name is measured against the flags, a missing one is made if
  // O_CREAT allows it.
  if (place.error != 0) return -place.error;
  NodePtr node = place.node;
  if (node) {
    if ((flags & O_CREAT) && (flags & O_EXCL)) return -EEXIST;
    if (node->directory) {
      if (writesTo(flags) || (flags & (O_TRUNC | O_CREAT))) return -EISDIR;
    } else {
      if (flags & O_DIRECTORY) return -ENOTDIR;
      // Applies only to files that exist already. A file made by this very call may be written
      // through its descriptor even if its mode has no write bit.
      if (writesTo(flags) && !privileged_ && (node->permissions & S_IWUSR) == 0) return -EACCES;
      if ((flags & O_TRUNC) && writesTo(flags)) {
        // Dropping the content first spares resize() from producing all its bytes only to throw
        // them away.
        node->content.reset();
        if (const int r = resize(*node, 0); r < 0) return r;
      }
    }
  } else {
    if (!(flags & O_CREAT)) return -ENOENT;
    if (place.directoryOnly) return -EISDIR;
    if (flags & O_DIRECTORY) return -EINVAL;
    node = newNode(false, mode);
    if (content) {
      node->content = std::move(content);
      node->size = node->content->size();
    }
    // This clears the place's parent and node through reshaped(). From here on only the local node
    // and the place's path are used.
    attach(place.parent, place.name, node);
  }
  // The table's entry of a file closed before serves again, its path's room
  // with it: a file is opened and closed for every member.
  const int fd = nextFd_++;
  if (spareOpen_.empty()) {
    Open open;
    open.node = std::move(node);
    open.path = place.path;
    open.flags = flags;
    opens_.emplace(fd, std::move(open));
    return fd;
  }
  Open& open = spareOpen_.mapped();
  open.node = std::move(node);
  open.path.assign(place.path);
  open.offset = 0;
  open.flags = flags;
  // The key of an extracted entry can be changed before it is put back, so a reopened slot needs
  // no new allocation. The insertion cannot meet an equal key, as descriptor numbers are counted
  // up and not handed out twice.
  spareOpen_.key() = fd;
  opens_.insert(std::move(spareOpen_));
  return fd;
}

int ScratchHost::makeHeld(const Place& place, int mode) {
  if (place.error != 0) return -place.error;
  if (place.node) return -EEXIST;
  // A held file name is never made a directory.
  if (place.parent == overlay_ && files_.count(upperAscii(place.name)) != 0) return -EPERM;
  attach(place.parent, place.name, newNode(true, mode));
  return 0;
}

// Takes only the name away; open descriptors go on reading and writing the file. A directory must
// be empty, and the two kinds are refused for each other's call as rmdir(2) and unlink(2) do.
int ScratchHost::removeHeld(const Place& place, bool directory) {
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  if (directory) {
    if (!place.node->directory) return -ENOTDIR;
    if (!place.node->names().children.empty()) return -ENOTEMPTY;
  } else if (place.node->directory) {
    return -EISDIR;
  }
  detach(place.parent, place.name);
  return 0;
}

// The places must be the caller's own copies: detaching the target already empties the kept ones,
// and the source's parent is needed after that. All refusals come before the first change, so a
// refused rename leaves both names as they were.
int ScratchHost::renameHeld(const Place& from, const Place& to, bool replace) {
  if (from.error != 0) return -from.error;
  if (to.error != 0) return -to.error;
  if (!from.node) return -ENOENT;
  if (to.node && !replace) return -EEXIST;
  if (!from.node->directory && (from.directoryOnly || to.directoryOnly)) return -ENOTDIR;
  // A directory never goes below itself, nor a name over a directory above it.
  if (from.node->directory && within(from.node, to.parent)) return -EINVAL;
  // Moving A/B over A is stopped here: A holds the parent of the source, so it cannot be empty.
  // Moving A to A/B/C is stopped by the check before, since A/B lies within A.
  if (to.node && to.node->directory && within(to.node, from.parent)) return -ENOTEMPTY;
  if (from.node == to.node) return 0;
  if (to.node) {
    if (from.node->directory && !to.node->directory) return -ENOTDIR;
    if (!from.node->directory && to.node->directory) return -EISDIR;
    if (to.node->directory && !to.node->names().children.empty()) return -ENOTEMPTY;
  }
  NodePtr node = from.node;
  if (to.node) detach(to.parent, to.name);
  detach(from.parent, from.name);
  attach(to.parent, to.name, node);
  return 0;
}

// ---- the host's operations -----------------------------------------------------

int ScratchHost::openFile(const std::string& path, int flags, int mode) {
  return openAt(kCurrentDirectory, path, flags, mode);
}

int ScratchHost::openAt(int dirFd, const std::string& name, int flags, int mode) {
  const Place& place = findAt(dirFd, name);
  if (place.kind == Place::Kind::Held) return openHeld(place, flags, mode, nullptr);
  const int fd = inner().openAt(dirFd, name, flags, mode);
  // Remembers a descriptor of the overlaid directory, so that findAt() and listDirectoryAt() can
  // add the held names to what the host shows under it. Without O_DIRECTORY it is not remembered.
  if (fd >= 0 && place.kind == Place::Kind::Overlay && (flags & O_DIRECTORY)) overlayFds_.insert(fd);
  return fd;
}

int ScratchHost::createWithContent(int dirFd, const std::string& name, int mode,
                                   std::shared_ptr<const FileContent> content) {
  const Place& place = findAt(dirFd, name);
  // Only held places take content as it is. For others -ENOSYS is returned with nothing made.
  if (place.kind != Place::Kind::Held || !content) return -ENOSYS;
  return openHeld(place, O_WRONLY | O_CREAT | O_EXCL, mode, std::move(content));
}

int ScratchHost::makeWithContent(int dirFd, const std::string& name, int mode,
                                 std::shared_ptr<const FileContent> content, std::int64_t mtime, HostStat& out) {
  if (!content) return -ENOSYS;
  // A plain name in a held directory held open, as an extraction makes its
  // files: found and placed in one look at the directory's names, with what
  // findAt() and openHeld() would refuse.
  if (auto open = opens_.find(dirFd); open != opens_.end() && isPlainLevel(name)) {
    const NodePtr& parent = open->second.node;
    if (!parent->directory) return -ENOTDIR;
    auto& children = parent->names().children;
    // The position found serves twice: an equal name there means the file exists, and otherwise it
    // is the hint for the insertion, which then needs no second search.
    const auto at = children.lower_bound(name);
    if (at != children.end() && at->first == name) return -EEXIST;
    // A directory that is gone takes no new names.
    if (parent->links == 0) return -ENOENT;
    NodePtr node = newContentNode(mode, std::move(content), mtime);
    children.emplace_hint(at, name, node);
    noteAttached(parent, name, node);
    fill(node, out);
    return 0;
  }
  const Place& place = findAt(dirFd, name);
  if (place.kind != Place::Kind::Held || !content) return -ENOSYS;
  // As openHeld() refuses a new file opened O_CREAT | O_EXCL.
  if (place.error != 0) return -place.error;
  if (place.node) return -EEXIST;
  if (place.directoryOnly) return -EISDIR;
  NodePtr node = newContentNode(mode, std::move(content), mtime);
  attach(place.parent, place.name, node);
  fill(node, out);
  return 0;
}

ScratchHost::NodePtr ScratchHost::newContentNode(int mode, std::shared_ptr<const FileContent> content,
                                                 std::int64_t mtime) {
  // Makes the file without producing its bytes; only the content's size is asked for. Its ctime
  // stays the moment of creation, while the mtime is the one given.
  NodePtr node = newNode(false, mode);
  node->content = std::move(content);
  node->size = node->content->size();
  // The time given once made, as setFileTimes() would leave it.
  node->mtime = mtime;
  node->mtimeNanoseconds = 0;
  return node;
}

int ScratchHost::knownCrc(int fd, std::uint32_t& crc, std::uint64_t& length) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().knownCrc(fd, crc, length);
  return crcKnown(*open->node, crc, length);
}

int ScratchHost::knownCrcOfPath(const std::string& path, std::uint32_t& crc, std::uint64_t& length) {
  const Place& place = placeOf(path);
  if (place.kind != Place::Kind::Held) return inner().knownCrcOfPath(path, crc, length);
  // What is not there, or not a file, is the opening's to tell.
  if (place.error != 0 || !place.node || place.directoryOnly) return -ENOSYS;
  return crcKnown(*place.node, crc, length);
}

int ScratchHost::crcKnown(const Node& node, std::uint32_t& crc, std::uint64_t& length) {
  // The CRC is known for a file still in its content, or with bytes made from it and not written
  // since. Any write or resize ends that, even one that puts back the same bytes. A file made
  // without content has none.
  if (node.directory || node.changed || !(node.content || node.crcKept)) return -ENOSYS;
  crc = node.content ? node.content->crc() : node.crc;
  length = node.size;
  return 0;
}

int ScratchHost::closeFile(int fd) {
  // Letting go of the node here frees a removed file's bytes at once, if this was the last
  // descriptor, instead of keeping them in the spare entry. Only one spare is kept; a newer one
  // replaces it.
  if (auto closed = opens_.extract(fd)) {
    closed.mapped().node.reset();
    spareOpen_ = std::move(closed);
    return 0;
  }
  // Forgotten before the close, because the host may give the same number to something else
  // afterwards, which would then pass for the overlaid directory.
  overlayFds_.erase(fd);
  return inner().closeFile(fd);
}

ssize_t ScratchHost::readFile(int fd, void* buffer, std::size_t size) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().readFile(fd, buffer, size);
  if ((open->flags & O_ACCMODE) == O_WRONLY) return -EBADF;
  const ssize_t n = readNode(*open->node, buffer, size, static_cast<std::uint64_t>(open->offset));
  if (n > 0) open->offset += n;
  return n;
}

// Lends the content's own bytes instead of copying them, and moves the offset as a read would. It
// works only while the file is still in its content and that is in memory; otherwise -ENOSYS
// leaves the offset alone, so readFile() can go on from the same point.
ssize_t ScratchHost::lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().lendFile(fd, size, data, keep);
  if ((open->flags & O_ACCMODE) == O_WRONLY) return -EBADF;
  const Node& node = *open->node;
  if (node.directory) return -EISDIR;
  if (!node.content) return -ENOSYS;
  const std::string_view bytes = node.content->bytesInMemory();
  if (bytes.data() == nullptr || bytes.size() != node.size) return -ENOSYS;
  const auto offset = static_cast<std::uint64_t>(open->offset);
  if (offset >= node.size || size == 0) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - offset));
  data = bytes.data() + offset;
  // Shares ownership with the borrower, so the lent bytes stay valid even if the file is written,
  // removed or closed meanwhile.
  keep = node.content;
  open->offset += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

ssize_t ScratchHost::writeFile(int fd, const void* buffer, std::size_t size) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().writeFile(fd, buffer, size);
  if (!writesTo(open->flags)) return -EBADF;
  // In append mode each write goes to the present end, wherever a seek or read left the offset.
  if (open->flags & O_APPEND) {
    if (const int r = materialize(*open->node); r < 0) return r;
    open->offset = static_cast<off_t>(open->node->size);
  }
  const ssize_t n = writeNode(*open->node, buffer, size, static_cast<std::uint64_t>(open->offset));
  if (n > 0) open->offset += n;
  return n;
}

off_t ScratchHost::seekFile(int fd, off_t offset, int whence) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().seekFile(fd, offset, whence);
  off_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = open->offset; break;
    case SEEK_END: base = static_cast<off_t>(open->node->size); break;
    default: return -EINVAL;
  }
  // A seek may go beyond the end, which by itself does not lengthen the file; a later write there
  // fills the gap with zeros. A result before the start is refused and the old offset kept.
  if (base + offset < 0) return -EINVAL;
  open->offset = base + offset;
  return open->offset;
}

// Held files report success with nothing done: their bytes are in memory or in the nameless arena,
// and neither outlasts the process, so there is nothing to make durable.
int ScratchHost::syncFile(int fd) { return memoryOpen(fd) != nullptr ? 0 : inner().syncFile(fd); }
int ScratchHost::syncData(int fd) { return memoryOpen(fd) != nullptr ? 0 : inner().syncData(fd); }
int ScratchHost::writeOutData(int fd) { return memoryOpen(fd) != nullptr ? 0 : inner().writeOutData(fd); }
// Held in memory: no file system's kind.
int ScratchHost::fileSystemKind(int fd, std::uint64_t& kind) {
  if (memoryOpen(fd) == nullptr) return inner().fileSystemKind(fd, kind);
  kind = 0;
  return 0;
}

ssize_t ScratchHost::readAt(int fd, void* buffer, std::size_t size, off_t offset) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().readAt(fd, buffer, size, offset);
  if ((open->flags & O_ACCMODE) == O_WRONLY) return -EBADF;
  if (offset < 0) return -EINVAL;
  return readNode(*open->node, buffer, size, static_cast<std::uint64_t>(offset));
}

ssize_t ScratchHost::writeAt(int fd, const void* buffer, std::size_t size, off_t offset) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().writeAt(fd, buffer, size, offset);
  if (!writesTo(open->flags)) return -EBADF;
  if (offset < 0) return -EINVAL;
  return writeNode(*open->node, buffer, size, static_cast<std::uint64_t>(offset));
}

int ScratchHost::statPath(const std::string& path, HostStat& out) {
  const Place& place = placeOf(path);
  // The overlaid directory itself counts as not held here, so its own attributes come from the
  // host.
  if (place.kind != Place::Kind::Held) return inner().statPath(path, out);
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  fill(place.node, out);
  return 0;
}

int ScratchHost::statFile(int fd, HostStat& out) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().statFile(fd, out);
  fill(open->node, out);
  return 0;
}

int ScratchHost::statAt(int dirFd, const std::string& name, HostStat& out) {
  const Place& place = findAt(dirFd, name);
  if (place.kind != Place::Kind::Held) {
    // The name led out of the held tree, by ".." for instance, but the descriptor is one of
    // memory's. It must not reach the wrapped host, to which the number means nothing or some
    // other file.
    if (memoryOpen(dirFd) != nullptr) return -ENOENT;
    return inner().statAt(dirFd, name, out);
  }
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  fill(place.node, out);
  return 0;
}

int ScratchHost::listDirectory(const std::string& path, std::vector<std::string>& names) {
  const Place& place = placeOf(path);
  if (place.kind == Place::Kind::Outside) return inner().listDirectory(path, names);
  if (place.kind == Place::Kind::Held) {
    if (const int r = listable(place); r != 0) return r;
    namesOf(*place.node, names);
    return 0;
  }
  // For the overlaid directory the listing is put together from both sides: the host's names, less
  // those that a held name hides, and then the names in memory.
  std::vector<std::string> below;
  const int r = inner().listDirectory(path, below);
  if (r < 0) return r;
  overlayNames(below, names);
  return 0;
}

int ScratchHost::listDirectoryAt(int dirFd, std::vector<std::string>& names) {
  if (Open* open = memoryOpen(dirFd)) {
    if (!open->node->directory) return -ENOTDIR;
    namesOf(*open->node, names);
    return 0;
  }
  if (overlayFds_.count(dirFd) == 0) return inner().listDirectoryAt(dirFd, names);
  std::vector<std::string> below;
  const int r = inner().listDirectoryAt(dirFd, below);
  if (r < 0) return r;
  overlayNames(below, names);
  return 0;
}

int ScratchHost::listFilesAt(int dirFd, std::vector<ListedFile>& out) {
  Open* open = memoryOpen(dirFd);
  // Gives names, attributes and CRCs in one pass, but only for held directories. The entries come
  // in the byte order of their names.
  if (open == nullptr) return -ENOSYS;
  if (!open->node->directory) return -ENOTDIR;
  const auto& children = open->node->names().children;
  out.resize(children.size());
  std::size_t i = 0;
  for (const auto& [name, node] : children) {
    ListedFile& file = out[i++];
    file.name.assign(name);
    fill(node, file.stat);
    // The entry's crc and length are set only when crcKnown is true. The list may be reused from
    // an earlier call, so otherwise they can be left from another file.
    file.crcKnown = crcKnown(*node, file.crc, file.length) == 0;
  }
  return 0;
}

int ScratchHost::listable(const Place& place) {
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  return place.node->directory ? 0 : -ENOTDIR;
}

void ScratchHost::namesOf(const Node& dir, std::vector<std::string>& names) const {
  names.clear();
  for (const auto& child : dir.names().children) names.push_back(child.first);
}

void ScratchHost::kindsOf(const Node& dir, std::vector<ListedName>& out) const {
  // Adds to the list without clearing it, so that the overlaid directory's held names can follow
  // the host's.
  out.reserve(out.size() + dir.names().children.size());
  for (const auto& child : dir.names().children) {
    // Made in place, field by field: no entry is made twice.
    ListedName& listed = out.emplace_back();
    listed.name = child.first;
    listed.type = child.second->directory ? FileType::Directory : FileType::Regular;
    listed.known = true;
  }
}

int ScratchHost::listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) {
  const Place& place = placeOf(path);
  if (place.kind == Place::Kind::Outside) return inner().listDirectoryKinds(path, out);
  out.clear();
  if (place.kind == Place::Kind::Held) {
    if (const int r = listable(place); r != 0) return r;
    kindsOf(*place.node, out);
    return 0;
  }
  std::vector<ListedName> below;
  const int r = inner().listDirectoryKinds(path, below);
  if (r < 0) return r;
  // A name of the host's that a held one hides is not seen.
  for (ListedName& listed : below)
    if (!isHeldFirstLevel(listed.name)) out.push_back(std::move(listed));
  kindsOf(*overlay_, out);
  return 0;
}

void ScratchHost::overlayNames(std::vector<std::string>& below, std::vector<std::string>& names) const {
  names.clear();
  // A name of the host's that a held one hides is not seen.
  for (std::string& name : below)
    if (!isHeldFirstLevel(name)) names.push_back(std::move(name));
  for (const auto& child : overlay_->names().children) names.push_back(child.first);
}

int ScratchHost::makeDirectory(const std::string& path) {
  Place place = placeOf(path);
  if (place.kind != Place::Kind::Held) return inner().makeDirectory(path);
  return makeHeld(place, 0777);
}

int ScratchHost::makeDirectoryAt(int dirFd, const std::string& name, int mode) {
  Place place = placeAt(dirFd, name);
  if (place.kind != Place::Kind::Held) {
    if (memoryOpen(dirFd) != nullptr) return -EACCES;
    return inner().makeDirectoryAt(dirFd, name, mode);
  }
  return makeHeld(place, mode);
}

int ScratchHost::removePath(const std::string& path, bool directory) {
  // The held place needs no copy: its name outlasts reshaped(), and detach()
  // holds the parent itself.
  if (const Place& found = placeOf(path); found.kind == Place::Kind::Held) return removeHeld(found, directory);
  const Place place = placeOf(path);
  const int r = directory ? inner().removeDirectory(path) : inner().removeFile(path);
  // If this took the last spelling of a leftover name off the host, the name is held in memory
  // from the next call on.
  if (r == 0) noteGoneFromHost(place);
  return r;
}

int ScratchHost::removeDirectory(const std::string& path) { return removePath(path, true); }

int ScratchHost::removeFile(const std::string& path) { return removePath(path, false); }

int ScratchHost::removeFileAt(int dirFd, const std::string& name) {
  Place place = placeAt(dirFd, name);
  if (place.kind != Place::Kind::Held) {
    if (memoryOpen(dirFd) != nullptr) return -ENOENT;
    const int r = inner().removeFileAt(dirFd, name);
    if (r == 0) noteGoneFromHost(place);
    return r;
  }
  return removeHeld(place, false);
}

int ScratchHost::renamePath(const std::string& from, const std::string& to) {
  // Both are copies, since the second lookup may reuse the entry of the first, and the rename
  // itself clears the kept places.
  Place a = placeOf(from);
  Place b = placeOf(to);
  const bool heldA = a.kind == Place::Kind::Held, heldB = b.kind == Place::Kind::Held;
  if (!heldA && !heldB) {
    const int r = inner().renamePath(from, to);
    if (r == 0) noteGoneFromHost(a);
    return r;
  }
  // One side in memory and the other on the host are like two file systems: as with rename(2),
  // EXDEV says that the file would have to be copied.
  if (heldA != heldB) return -EXDEV;
  return renameHeld(a, b, true);
}

int ScratchHost::renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) {
  // Copies are essential here: findAt() fills one and the same place for each name under a memory
  // descriptor, so two references would both show the target.
  Place a = placeAt(fromDir, from);
  Place b = placeAt(toDir, to);
  // A memory descriptor counts as held even when the name leads outside, so that its number is not
  // passed to the host. Such a rename is then refused with EXDEV below.
  const bool heldA = a.kind == Place::Kind::Held || memoryOpen(fromDir) != nullptr;
  const bool heldB = b.kind == Place::Kind::Held || memoryOpen(toDir) != nullptr;
  if (!heldA && !heldB) {
    const int r = inner().renameAt(fromDir, from, toDir, to, replace);
    if (r == 0) noteGoneFromHost(a);
    return r;
  }
  if (heldA != heldB || a.kind != Place::Kind::Held || b.kind != Place::Kind::Held) return -EXDEV;
  return renameHeld(a, b, replace);
}

int ScratchHost::linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) {
  const bool heldA = placeAt(fromDir, from).kind == Place::Kind::Held || memoryOpen(fromDir) != nullptr;
  const bool heldB = placeAt(toDir, to).kind == Place::Kind::Held || memoryOpen(toDir) != nullptr;
  if (!heldA && !heldB) return inner().linkAt(fromDir, from, toDir, to);
  // Held files take no second name.
  return heldA == heldB ? -EPERM : -EXDEV;
}

int ScratchHost::createUnnamed(int dirFd, int mode) {
  if (memoryOpen(dirFd) != nullptr) return -EOPNOTSUPP;
  return inner().createUnnamed(dirFd, mode);
}

int ScratchHost::nameUnnamed(int fd, int dirFd, const std::string& name) {
  if (memoryOpen(fd) != nullptr) return -EOPNOTSUPP;
  Place place = placeAt(dirFd, name);
  if (place.kind == Place::Kind::Held || memoryOpen(dirFd) != nullptr) return -EXDEV;
  return inner().nameUnnamed(fd, dirFd, name);
}

int ScratchHost::setWritable(const std::string& path, bool writable) {
  const Place& place = placeOf(path);
  if (place.kind != Place::Kind::Held) return inner().setWritable(path, writable);
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  Node& node = *place.node;
  // Taking the right away clears all three write bits, giving it back sets only the owner's: 0664
  // becomes 0444 and then 0644, not 0664 again.
  node.permissions = writable ? (node.permissions | S_IWUSR) : (node.permissions & ~static_cast<std::uint32_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  stamp(node.ctime, node.ctimeNanoseconds);
  return 0;
}

int ScratchHost::setModificationTime(const std::string& path, std::int64_t mtime) {
  const Place& place = placeOf(path);
  if (place.kind != Place::Kind::Held) return inner().setModificationTime(path, mtime);
  if (place.error != 0) return -place.error;
  if (!place.node) return -ENOENT;
  // Sets the modification time to a whole second and stamps ctime with the present, as the kernel
  // does when a file's times are set.
  place.node->mtime = mtime;
  place.node->mtimeNanoseconds = 0;
  stamp(place.node->ctime, place.node->ctimeNanoseconds);
  return 0;
}

int ScratchHost::setFileMode(int fd, std::uint32_t permissions) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().setFileMode(fd, permissions);
  open->node->permissions = permissions & 07777;
  stamp(open->node->ctime, open->node->ctimeNanoseconds);
  return 0;
}

int ScratchHost::setFileOwner(int fd, std::int64_t owner, std::int64_t group) {
  // For a held file the call succeeds and changes nothing; fill() goes on reporting the process's
  // own user and group.
  if (memoryOpen(fd) == nullptr) return inner().setFileOwner(fd, owner, group);
  return 0;
}

int ScratchHost::setFileTimes(int fd, std::int64_t time) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().setFileTimes(fd, time);
  open->node->mtime = time;
  open->node->mtimeNanoseconds = 0;
  stamp(open->node->ctime, open->node->ctimeNanoseconds);
  return 0;
}

int ScratchHost::setBlocking(int fd) { return memoryOpen(fd) != nullptr ? 0 : inner().setBlocking(fd); }

int ScratchHost::freeSpace(const std::string& path, std::uint64_t& bytes) {
  // What is held here would take room on the host's drive: the drive's own
  // free space is the answer.
  if (placeOf(path).kind == Place::Kind::Held) return inner().freeSpace(directory_, bytes);
  return inner().freeSpace(path, bytes);
}

int ScratchHost::truncateFile(int fd, off_t length) {
  Open* open = memoryOpen(fd);
  if (open == nullptr) return inner().truncateFile(fd, length);
  if (!writesTo(open->flags)) return -EINVAL;
  if (length < 0) return -EINVAL;
  return resize(*open->node, static_cast<std::uint64_t>(length));
}

int ScratchHost::watchDirectory(const std::string& path) {
  const Place::Kind kind = placeOf(path).kind;
  // Changes inside the held tree are not recorded, so a watch there is refused. A watch on the
  // overlaid directory is the host's, and noteChange() adds to it what happens in memory.
  if (kind == Place::Kind::Held) return -ENOSYS;
  const int watch = inner().watchDirectory(path);
  if (watch >= 0 && kind == Place::Kind::Overlay) overlayWatches_.insert(watch);
  return watch;
}

int ScratchHost::unwatchDirectory(int watch) {
  overlayWatches_.erase(watch);
  return inner().unwatchDirectory(watch);
}

int ScratchHost::directoryChanges(std::vector<DirectoryChange>& changes) {
  std::vector<DirectoryChange> below;
  const int r = inner().directoryChanges(below);
  // When the host fails, the queued changes stay in pending_ for the next call. On success the
  // host's come first and memory's after them, so the order between the two sides is not kept.
  if (r < 0) return r;
  for (DirectoryChange& change : below) {
    // A watch that the host reports as gone must not have further changes queued for it.
    if (change.kind == DirectoryChange::Kind::Gone) overlayWatches_.erase(change.watch);
    changes.push_back(std::move(change));
  }
  for (DirectoryChange& change : pending_) changes.push_back(std::move(change));
  pending_.clear();
  return 0;
}

// A held file or directory is within this process alone, so there is no other process to shut out
// and the lock is granted without recording it.
int ScratchHost::lockFile(int fd) { return memoryOpen(fd) != nullptr ? 0 : inner().lockFile(fd); }

// Gives the names in a directory that equal `name` but for ASCII case, in byte order. If ReadMe,
// readme and README exist, asking for "readme" finds the first two filed under README and then
// puts README in front. The table of children is not searched through, so the cost does not grow
// with the listing.
int ScratchHost::caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) {
  // The overlaid directory named as it is needs no place found.
  const bool overlay = dir == directory_;
  const Place* place = overlay ? nullptr : &placeOf(dir);
  if (!overlay && place->kind == Place::Kind::Outside) return inner().caseVariants(dir, name, out);
  const Node* node = nullptr;
  if (overlay || place->kind == Place::Kind::Overlay) {
    // In the overlaid directory only held names are answered from memory; for the others the host
    // is asked. The two never mix for one name, since a held name hides the host's spellings.
    if (!isHeldFirstLevel(name)) return inner().caseVariants(dir, name, out);
    node = overlay_.get();
  } else {
    if (place->error != 0) return -place->error;
    if (!place->node) return -ENOENT;
    if (!place->node->directory) return -ENOTDIR;
    node = place->node.get();
  }
  out.clear();
  const Node::Listing& names = node->names();
  // A name in capitals is its own folded form; only the others are folded.
  const bool inCapitals = std::none_of(name.begin(), name.end(), [](char c) { return upperAscii(c) != c; });
  std::string folded;
  if (!inCapitals) folded = upperAscii(name);
  const std::string& upper = inCapitals ? name : folded;
  // The spellings not in capitals, filed under the folded form when there are any.
  if (!names.folded.empty()) {
    auto f = names.folded.find(upper);
    if (f != names.folded.end()) out.assign(f->second.begin(), f->second.end());
  }
  // The name in capitals sorts before every other spelling of it.
  if (names.children.count(upper) != 0) out.insert(out.begin(), upper);
  return 0;
}

}  // namespace dos

namespace dos {
namespace {
std::unique_ptr<ScratchHost>& installedScratch() {
  // Owns the installed host until the program ends; installHost() is given only a plain pointer to
  // it.
  static std::unique_ptr<ScratchHost> scratch;
  return scratch;
}
}  // namespace

void holdScratchInMemory(const std::string& directory, std::vector<std::string> trees, std::vector<std::string> files,
                         std::uint64_t budget) {
  // Once a run: a second would hold the first one's names over it.
  if (installedScratch()) return;
  // The host installed so far is taken as the inner one before the new one is installed. In the
  // other order the scratch host would wrap itself and pass calls round in a circle.
  installedScratch() =
      std::make_unique<ScratchHost>(installedHost(), directory, std::move(trees), std::move(files), budget);
  installHost(installedScratch().get());
}

// Null until holdScratchInMemory() has been called.
ScratchHost* scratchHost() { return installedScratch().get(); }

}  // namespace dos

namespace dos {

int ScratchHost::heldCaseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) {
  // Answers for held names only. What neither this host nor an inner one holds is passed inward,
  // so that the ordinary search of the host's directory is not started from here.
  if (!holdsName(dir, name)) return inner().heldCaseVariants(dir, name, out);
  return caseVariants(dir, name, out);
}

bool ScratchHost::holdsName(const std::string& dir, const std::string& name) {
  // Decides from the form of the path, without finding a node: below a held first level the answer
  // is true whether or not the directory or the name exists. The inner host is asked as well, as
  // it may hold names of its own.
  const Place::Kind kind = kindOf(dir, levelsFound_);
  const bool held = kind == Place::Kind::Held || (kind == Place::Kind::Overlay && isHeldFirstLevel(name));
  return held || inner().holdsName(dir, name);
}

}  // namespace dos
