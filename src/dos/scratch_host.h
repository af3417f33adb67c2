// A host that holds a run's scratch files in memory.
//
// One host directory (the work area) is overlaid: some of its names are held
// here and never reach the host below, matched without regard to ASCII case.
// A held tree name (the extraction directory) is a directory made here with
// everything under it; a held file name (a scratch list) is a single file.
// Every other name, in that directory or anywhere else, goes to the host
// below as it would without this one. Within what is held, names are exact,
// as on the host: only the first level is matched without regard to case.
//
// Held files behave as the host's files would: sizes, times, the owner's write
// bit, directories that must be empty to go, a file still readable through a
// descriptor after its name is gone. They need no system call, except for the
// bytes that pass the budget: those spill into an unnamed file of the
// overlaid directory on the host below, and are read and written there.
//
// A file made by createWithContent() holds no bytes until it is first read or
// changed; knownCrc() answers for it meanwhile.
//
// The overlaid directory's listing is the host's with the held names added,
// and a watch on it (see Host::watchDirectory) reports the held names that
// come and go along with the host's own changes. Held directories cannot be
// watched: the KeptNamesHost above then asks caseVariants(), answered here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/host.h"

namespace dos {

class ScratchHost : public HostWrapper {
 public:
  // `directory`: the overlaid host directory, without a trailing "/".
  // `budget`: the bytes held in memory before files spill to the host.
  ScratchHost(Host& inner, std::string directory, std::vector<std::string> trees, std::vector<std::string> files,
              std::uint64_t budget);
  ~ScratchHost() override;
  ScratchHost(const ScratchHost&) = delete;
  ScratchHost& operator=(const ScratchHost&) = delete;

  int openFile(const std::string& path, int flags, int mode) override;
  int closeFile(int fd) override;
  ssize_t readFile(int fd, void* buffer, std::size_t size) override;
  ssize_t writeFile(int fd, const void* buffer, std::size_t size) override;
  off_t seekFile(int fd, off_t offset, int whence) override;
  int syncFile(int fd) override;
  int statPath(const std::string& path, HostStat& out) override;
  int listDirectory(const std::string& path, std::vector<std::string>& names) override;
  int makeDirectory(const std::string& path) override;
  int removeDirectory(const std::string& path) override;
  int removeFile(const std::string& path) override;
  int renamePath(const std::string& from, const std::string& to) override;
  int setWritable(const std::string& path, bool writable) override;
  int setModificationTime(const std::string& path, std::int64_t mtime) override;
  int openAt(int dirFd, const std::string& name, int flags, int mode) override;
  int createUnnamed(int dirFd, int mode) override;
  int nameUnnamed(int fd, int dirFd, const std::string& name) override;
  ssize_t readAt(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writeAt(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int syncData(int fd) override;
  int writeOutData(int fd) override;
  int fileSystemKind(int fd, std::uint64_t& kind) override;
  int statFile(int fd, HostStat& out) override;
  int statAt(int dirFd, const std::string& name, HostStat& out) override;
  int listDirectoryAt(int dirFd, std::vector<std::string>& names) override;
  int makeDirectoryAt(int dirFd, const std::string& name, int mode) override;
  int removeFileAt(int dirFd, const std::string& name) override;
  int linkAt(int fromDir, const std::string& from, int toDir, const std::string& to) override;
  int renameAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool replace) override;
  int setFileMode(int fd, std::uint32_t permissions) override;
  int setFileOwner(int fd, std::int64_t owner, std::int64_t group) override;
  int setFileTimes(int fd, std::int64_t time) override;
  int setBlocking(int fd) override;
  int freeSpace(const std::string& path, std::uint64_t& bytes) override;
  int truncateFile(int fd, off_t length) override;
  int watchDirectory(const std::string& path) override;
  int unwatchDirectory(int watch) override;
  int directoryChanges(std::vector<DirectoryChange>& changes) override;
  int lockFile(int fd) override;
  int caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override;
  int heldCaseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override;
  bool holdsName(const std::string& dir, const std::string& name) override;
  int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) override;
  int createWithContent(int dirFd, const std::string& name, int mode,
                        std::shared_ptr<const FileContent> content) override;
  int makeWithContent(int dirFd, const std::string& name, int mode, std::shared_ptr<const FileContent> content,
                      std::int64_t mtime, HostStat& out) override;
  int knownCrc(int fd, std::uint32_t& crc, std::uint64_t& length) override;
  // Lends the bytes of a file still as it was made with a content that holds
  // them in memory.
  ssize_t lendFile(int fd, std::size_t size, const char*& data, std::shared_ptr<const FileContent>& keep) override;
  int knownCrcOfPath(const std::string& path, std::uint32_t& crc, std::uint64_t& length) override;
  // A held directory's; -ENOSYS for any other.
  int listFilesAt(int dirFd, std::vector<ListedFile>& out) override;

  // The bytes held in memory now, and the most held at once.
  std::uint64_t bytesHeld() const { return held_; }
  std::uint64_t mostBytesHeld() const { return mostHeld_; }
  // The files whose bytes went to the host.
  std::uint64_t filesSpilled() const { return spilled_; }

  // Descriptors of held files are numbered from here, above any the host
  // gives out.
  static constexpr int kFirstDescriptor = 1 << 28;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<Node>;
  struct Open {
    NodePtr node;
    std::string path;  // of a directory, for the operations relative to it
    off_t offset = 0;
    int flags = 0;
  };
  // Where a name lies: outside what is held, the overlaid directory itself,
  // or held (in `parent`, as `name`, and `node` when it exists).
  struct Place {
    enum class Kind { Outside, Overlay, Held } kind = Kind::Outside;
    std::string path;  // the whole host path, when it is known
    NodePtr parent;
    std::string name;
    NodePtr node;
    int error = 0;  // why the held parent cannot be reached
    bool directoryOnly = false;  // the path ends in "/" or "/."
    bool found = false;  // filled by findPlace(), not let go since
    // Empty again but for the room of its texts.
    void restart(Kind newKind, bool foundNow) {
      kind = newKind;
      path.clear();
      parent.reset();
      name.clear();
      node.reset();
      error = 0;
      directoryOnly = false;
      found = foundNow;
    }
  };

  // The place of `path`, good until the next placeOf() or the next name
  // that comes or goes: an operation that changes names takes a copy.
  const Place& placeOf(const std::string& path) const;
  // Finds the place of `path` into `place`, whose texts keep their room.
  void findPlace(const std::string& path, Place& place) const;
  // Which kind of place `path` is, without walking what is held; `levels`
  // (pointing into `path`) are those below the overlaid directory.
  // The held name of the first level, when held, into `first` if given.
  struct HeldFirstLevel;
  Place::Kind kindOf(const std::string& path, std::vector<std::string_view>& levels,
                     const HeldFirstLevel** first = nullptr) const;
  // A name came or went: the place last found is let go, found anew when
  // next asked for.
  void reshaped();
  // The place of `name` relative to `dirFd`, good until the next place is
  // found (a place held in its room, as placeOf()'s are), and an operation
  // that changes names takes a copy: placeAt().
  const Place& findAt(int dirFd, const std::string& name) const;
  Place placeAt(int dirFd, const std::string& name) const;
  // Finds `levels` (at least one) from the held directory `dir` into `place`.
  void walk(const NodePtr& from, const std::vector<std::string_view>& levels, bool directoryOnly, Place& place) const;
  // Whether `target` is the directory `dir` or lies below it.
  static bool within(const NodePtr& dir, const NodePtr& target);
  bool isHeldFirstLevel(const std::string& name) const;
  // A name of the overlaid directory held now (folded), and whether it is a
  // held file's.
  struct HeldFirstLevel {
    std::string folded;
    bool file = false;
  };
  const HeldFirstLevel* heldFirstLevel(std::string_view name) const;
  // Finds them again from the names given and those the host still has.
  void noteHeldFirstLevels();
  // A held name that the host had at the start is held from when it is gone.
  void noteGoneFromHost(const Place& place);
  Open* memoryOpen(int fd);
  NodePtr newNode(bool directory, int mode);
  void attach(const NodePtr& parent, const std::string& name, const NodePtr& node);
  // What follows a name's coming into `parent`'s names (attach()'s rest).
  void noteAttached(const NodePtr& parent, const std::string& name, const NodePtr& node);
  // A file made with `content` and `mtime` (makeWithContent()).
  NodePtr newContentNode(int mode, std::shared_ptr<const FileContent> content, std::int64_t mtime);
  void detach(const NodePtr& parent, const std::string& name);
  void fill(const NodePtr& node, HostStat& out) const;
  // knownCrc()'s answer for a node.
  static int crcKnown(const Node& node, std::uint32_t& crc, std::uint64_t& length);
  int openHeld(const Place& place, int flags, int mode, std::shared_ptr<const FileContent> content);
  int makeHeld(const Place& place, int mode);
  int removeHeld(const Place& place, bool directory);
  // Whether a held place is a directory that can be listed: 0, or the
  // negative errno of why not.
  static int listable(const Place& place);
  // The names of a held directory.
  void namesOf(const Node& dir, std::vector<std::string>& names) const;
  // The same with their kinds, appended to `out`.
  void kindsOf(const Node& dir, std::vector<ListedName>& out) const;
  // The overlaid directory's names: the host's (`below`) but those a held name
  // hides, then the held ones.
  void overlayNames(std::vector<std::string>& below, std::vector<std::string>& names) const;
  // Removes a file or an empty directory by its path, held or not.
  int removePath(const std::string& path, bool directory);
  int renameHeld(const Place& from, const Place& to, bool replace);
  // The file's bytes made from its content, if not yet.
  int materialize(Node& node);
  int resize(Node& node, std::uint64_t length);
  ssize_t readNode(Node& node, void* buffer, std::size_t size, std::uint64_t offset);
  ssize_t writeNode(Node& node, const void* buffer, std::size_t size, std::uint64_t offset);
  // Spilled bytes go into one unnamed file of the overlaid directory, the
  // arena: each file's at an extent of its own, moved to the end when it
  // outgrows it.
  int openArena();
  int arenaWrite(const void* data, std::size_t size, std::uint64_t offset);
  int arenaZeros(std::uint64_t offset, std::uint64_t length);
  int reserve(Node& node, std::uint64_t end);
  int spill(Node& node);
  void unspill(Node& node);
  // `node`: what came (Added), or nullptr.
  void noteChange(const NodePtr& parent, DirectoryChange::Kind kind, const std::string& name, const Node* node);

  std::string directory_;
  std::set<std::string> trees_;  // folded
  std::set<std::string> files_;  // folded
  std::set<std::string> onHost_;  // held names (folded) the host still has
  std::vector<HeldFirstLevel> heldFirst_;
  // A bit for each length of those names (the last for every length past it).
  std::uint64_t heldFirstLengths_ = 0;
  static constexpr std::uint64_t lengthBit(std::size_t length) {
    return std::uint64_t{1} << (length < 63 ? length : 63);
  }
  // The places last found, which serve again for the same paths until a name
  // comes or goes (a directory takes or lets go of one, or a held name is
  // found gone from the host): what placeOf() answers from, the oldest found
  // giving way to the next.
  mutable std::array<Place, 4> places_;
  mutable std::size_t nextPlace_ = 0;
  // The levels of the path findPlace() or holdsName() looked at last, kept
  // for their room.
  mutable std::vector<std::string_view> levelsFound_;
  // The held directory a path found last lies directly in, by the host path
  // that led to it: a path of one more plain level below that same text is
  // found there without a walk from the overlaid directory. Let go whenever
  // a directory comes, goes or moves, or the held first levels change, the
  // only changes after which the same text could lead elsewhere.
  mutable std::string lastDirectoryPath_;
  mutable NodePtr lastDirectory_;
  void forgetLastDirectory() const {
    lastDirectory_.reset();
    lastDirectoryPath_.clear();
  }
  // findPlace() from the directory found last; false when `path` does not
  // lie directly in it.
  bool findInLastDirectory(const std::string& path, Place& place) const;
  mutable Place placeAt_;  // findAt()'s below an open directory
  mutable std::vector<std::string_view> levelsAt_;  // and its levels
  std::uint64_t budget_;
  NodePtr overlay_;  // the held names of the overlaid directory
  std::unordered_map<int, Open> opens_;
  // The entry of the file closed last, empty but for its room, for the next
  // one opened.
  std::unordered_map<int, Open>::node_type spareOpen_;
  int nextFd_ = kFirstDescriptor;
  std::set<int> overlayFds_;      // the host's descriptors of the overlaid directory
  std::set<int> overlayWatches_;  // the host's watches on it
  std::vector<DirectoryChange> pending_;
  std::uint64_t nextInode_ = 1;
  std::uint64_t held_ = 0;
  std::uint64_t mostHeld_ = 0;
  std::uint64_t spilled_ = 0;
  static constexpr std::uint64_t kSpillGrain = 4096;
  int arenaFd_ = -1;
  std::uint64_t arenaEnd_ = 0;
  std::uint64_t liveSpilled_ = 0;
  std::uint32_t umask_ = 022;
  bool privileged_ = false;
  std::uint32_t owner_ = 0, group_ = 0;  // of every held file: the process's own
};

// Holds the scratch names of `directory` in memory from now on: a ScratchHost
// over the installed host, installed in its place.
void holdScratchInMemory(const std::string& directory, std::vector<std::string> trees, std::vector<std::string> files,
                         std::uint64_t budget);
// The ScratchHost installed by holdScratchInMemory(), or nullptr.
ScratchHost* scratchHost();

}  // namespace dos
