#include "outside/archiver/extraction.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <memory>
#include <memory_resource>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dos/ascii.h"
#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/host_error.h"
#include "dos/interrupt.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/batched_archive.h"
#include "outside/archiver/dos_paths.h"
#include "outside/archiver/extraction_record.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/member_decoder.h"
#include "outside/archiver/member_names.h"
#include "outside/archiver/read_ahead.h"

namespace archiver {

namespace {

constexpr std::size_t kDriveLabelLength = 11;

// A member larger than this is not written into a scratch area that can
// hold files by their content: it is checked while it is decoded, and decoded
// again only if something reads it. The same bound as the read-ahead's, so
// that what the helpers keep is what the extraction would write.
constexpr std::uint64_t kHeldMemberSize = kPreparedMemberSize;

// The bytes of a member that the read-ahead decoded and kept.
class PreparedContent : public dos::FileContent {
 public:
  void hold(const PreparedMember& member) { member_ = &member; }
  std::uint64_t size() const override { return member_->size; }
  std::uint32_t crc() const override { return member_->crc; }
  std::string_view bytesInMemory() const override {
    return std::string_view(member_->bytes.data(), member_->bytes.size());
  }
  const textio::ValueTable* valueTable() const override {
    return member_->values.ends.empty() ? nullptr : &member_->values;
  }
  int fill(std::string& out) const override {
    try {
      out = member_->bytes;
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
    return 0;
  }

 private:
  const PreparedMember* member_ = nullptr;
};

// The contents of an archive's kept members, made at once: a file made of
// one holds the whole (and with it the archive that holds the bytes).
struct PreparedContents {
  explicit PreparedContents(std::shared_ptr<const PreparedArchive> a)
      : archive(std::move(a)), contents(archive->members.size()) {}
  std::shared_ptr<const PreparedArchive> archive;
  std::vector<PreparedContent> contents;  // by entry index
};

// The bytes of a member, made by decoding it again from the archive.
class ArchivedMember : public dos::FileContent {
 public:
  ArchivedMember(std::shared_ptr<const OpenedArchive> archive, std::size_t index, const ZipEntry& entry)
      : archive_(std::move(archive)), index_(index), entry_(entry) {}
  std::uint64_t size() const override { return entry_.size; }
  std::uint32_t crc() const override { return entry_.crc; }
  int fill(std::string& out) const override {
    out.clear();
    try {
      out.reserve(static_cast<std::size_t>(entry_.size));
      MemberDecoder decoder;
      decoder.decode(*archive_, index_, entry_, [&out](const std::uint8_t* data, std::size_t n) {
        out.append(reinterpret_cast<const char*>(data), n);
      });
    } catch (const ArchiverError&) {
      return -EIO;
    } catch (const std::bad_alloc&) {
      return -ENOMEM;
    }
    return 0;
  }

 private:
  std::shared_ptr<const OpenedArchive> archive_;
  std::size_t index_;
  ZipEntry entry_;
};

// What the record keeps of a member made as `st` shows it.
void noteMade(const ZipEntry& entry, const dos::HostStat& st, ExtractedMember& member) {
  member.size = entry.size;
  member.crc = entry.crc;
  member.mtimeSeconds = st.mtime;
  member.mtimeNanoseconds = st.mtimeNanoseconds;
  member.device = st.device;
  member.inode = st.inode;
}

class Extraction {
 public:
  Extraction(ExtractionRecord& record, const NamedPath& archive, outside::CommandStreams& streams,
             std::shared_ptr<const PreparedArchive> prepared)
      : record_(record),
        archive_(archive),
        streams_(streams),
        prepared_(std::move(prepared)),
        namesMemory_(kNameRoom * (record.archive->directory().entries.size() + 1)) {}

  // Refusals that concern the whole archive; false when it is not extracted.
  bool checkArchive(const std::string& directoryHost);
  void extractAll(int rootFd, bool applyLabel);
  bool complete() const { return complete_; }

 private:
  void refuse(const ZipEntry& entry, const std::string& reason) {
    streams_.error += "pkunzip: " + archive_.dosPath + ": " + printableName(entry.name) +
                      " not extracted (" + reason + ")\r\n";
    if (complete_) record_.firstRefusal = "member " + printableName(entry.name) + ": " + reason;
    complete_ = false;
  }
  // A refusal of the whole archive.
  void refuseArchive(const std::string& reason) {
    streams_.error += "pkunzip: " + archive_.dosPath + ": " + reason + "; not extracted\r\n";
    if (complete_) record_.firstRefusal = reason;
    complete_ = false;
  }
  void applyVolumeLabel(const ZipEntry& entry);
  // Opens (making them where needed) the directories of `directory` (a
  // name's levels, a safe name's: none of them empty), returning the
  // innermost's descriptor and its relative host path (with a trailing "/",
  // or empty); the root's for none. The innermost stays open for the members
  // that follow in it.
  int openDirectories(int rootFd, std::string_view directory, std::string& prefix);
  void extractFile(int rootFd, std::size_t index, const ZipEntry& entry);
  // Writes the member's bytes into `fd`, or only checks them when the file
  // was made with the member as its content; what the read-ahead checked
  // already (`ready`) is not decoded again.
  void writeData(int fd, std::size_t index, const ZipEntry& entry, bool contentGiven, const PreparedMember* ready,
                 ExtractedMember& member);

  // The content of the kept member `index` (`ready`), sharing the whole's.
  std::shared_ptr<const dos::FileContent> preparedContent(std::size_t index, const PreparedMember& ready);

  ExtractionRecord& record_;
  const NamedPath& archive_;
  outside::CommandStreams& streams_;
  std::shared_ptr<const PreparedArchive> prepared_;
  std::shared_ptr<PreparedContents> contents_;  // made for the first kept member
  bool complete_ = true;
  MemberDecoder decoder_;
  DosTimesInZone times_;
  bool labelApplied_ = false;
  // Every name written, folded to upper case: directories map to the host
  // spelling they were made with, files to their own.
  std::unordered_map<std::string, std::string> directories_;
  // The files' names are kept as long as the extraction, and let go of with
  // it at once: their table's memory, in room for most names of some size.
  static constexpr std::size_t kNameRoom = 96;
  std::pmr::monotonic_buffer_resource namesMemory_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  struct SameName {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  };
  std::pmr::unordered_map<std::pmr::string, std::size_t, NameHash, SameName> files_{&namesMemory_};
  // The directory opened last: its levels folded and "/" between them, its
  // relative host path as openDirectories() gives it.
  HostFd lastDirectory_;
  std::string lastKey_;
  std::string lastText_;  // the levels as the name that opened it wrote them
  std::string lastPrefix_;
  std::string key_;  // room for the next key
  std::string fileKey_;  // and for the next file's
  std::vector<std::string_view> levels_;  // the levels of the directory at hand
  // Room for the member at hand: its corrected name, last level and the
  // relative host path of its directory.
  std::string corrected_;
  std::string last_;
  std::string prefix_;
};

bool Extraction::checkArchive(const std::string& directoryHost) {
  const ZipDirectory& dir = record_.archive->directory();
  long long overlap = findOverlappingEntry(dir);
  if (overlap >= 0) {
    refuseArchive("entries overlap (" + printableName(dir.entries[static_cast<std::size_t>(overlap)].name) + ")");
    return false;
  }
  std::uint64_t total = 0;
  for (const ZipEntry& e : dir.entries) {
    if (entryKind(e) != EntryKind::File) continue;
    if (e.size > expansionLimit(e)) {
      refuseArchive("member " + printableName(e.name) + " declares more data than it can hold");
      return false;
    }
    total = (UINT64_MAX - total < e.size) ? UINT64_MAX : total + e.size;
  }
  std::uint64_t freeBytes = 0;
  if (const int r = dos::host().freeSpace(directoryHost, freeBytes); r != 0) {
    refuseArchive("cannot examine the work drive: " + dos::hostErrorText(r));
    return false;
  }
  if (total > freeBytes) {
    refuseArchive("members need " + std::to_string(total) + " bytes, the work drive has " +
                  std::to_string(freeBytes));
    return false;
  }
  return true;
}

void Extraction::applyVolumeLabel(const ZipEntry& entry) {
  if (labelApplied_) return;
  for (unsigned char c : entry.name) {
    if (c < 32 || c == 127) {
      refuse(entry, "control character in volume label");
      return;
    }
    // The volume report is read back value by value: a comma or a quote
    // would cut the label short there.
    if (c == ',' || c == '"') {
      refuse(entry, "comma or quote in volume label");
      return;
    }
  }
  try {
    // A drive's label holds at most 11 characters; a longer stored label
    // reaches the drive cut to them, as the label command would leave it.
    dos::setVolumeLabel(entry.name.substr(0, kDriveLabelLength));
    labelApplied_ = true;
  } catch (const dos::Failure& failure) {
    refuse(entry, std::string("volume label: ") + dos::messageText(failure.kind()));
  }
}

int Extraction::openDirectories(int rootFd, std::string_view directory, std::string& prefix) {
  prefix.clear();
  // A member of the top directory is made through the root's own descriptor.
  if (directory.empty()) return rootFd;
  // The members of a directory mostly follow each other. The levels were all
  // directories made or found when it was opened, and a file never takes a
  // directory's name since: they would all pass again. The same text names
  // the same levels; another may still fold to them.
  if (lastDirectory_.valid() && directory == lastText_) {
    prefix = lastPrefix_;
    return lastDirectory_.get();
  }
  std::vector<std::string_view>& levels = levels_;
  nameLevels(directory, levels);
  key_.clear();
  for (std::string_view level : levels) {
    if (!key_.empty()) key_ += '/';
    key_ += level;
  }
  for (char& c : key_) c = dos::upperAscii(c);
  if (lastDirectory_.valid() && key_ == lastKey_) {
    lastText_.assign(directory);
    prefix = lastPrefix_;
    return lastDirectory_.get();
  }
  lastDirectory_.reset();
  HostFd current(static_cast<int>(checked(dos::host().openAt(rootFd, ".", O_RDONLY | O_DIRECTORY, 0),
                                          "cannot open the extraction directory")));
  for (std::string_view view : levels) {
    const std::string level(view);
    std::string key = foldCase(prefix + level);
    if (files_.count(key) != 0) raise("a file of that name was extracted before");
    auto known = directories_.find(key);
    std::string hostName = level;
    if (known != directories_.end()) {
      hostName = known->second;
    } else {
      checked(dos::host().makeDirectoryAt(current.get(), level, 0755), "cannot make directory " + prefix + level);
      directories_.emplace(key, level);
    }
    current = openDirectory(current.get(), hostName);
    prefix += hostName + "/";
  }
  lastDirectory_ = std::move(current);
  lastKey_ = key_;
  lastText_.assign(directory);
  lastPrefix_ = prefix;
  return lastDirectory_.get();
}

void Extraction::writeData(int fd, std::size_t index, const ZipEntry& entry, bool contentGiven,
                           const PreparedMember* ready, ExtractedMember& member) {
  if (contentGiven) {
    if (ready == nullptr) decoder_.decode(*record_.archive, index, entry, [](const std::uint8_t*, std::size_t) {});
  } else if (ready != nullptr && ready->held) {
    checked(dos::writeAll(fd, ready->bytes.data(), ready->bytes.size()), "cannot write member");
  } else {
    decoder_.decode(*record_.archive, index, entry, [fd](const std::uint8_t* data, std::size_t n) {
      checked(dos::writeAll(fd, reinterpret_cast<const char*>(data), n), "cannot write member");
    });
  }
  checked(dos::host().setFileTimes(fd, times_(entry.dosDate, entry.dosTime)), "cannot set the time");
  dos::HostStat st;
  checked(dos::host().statFile(fd, st), "cannot examine");
  noteMade(entry, st, member);
}

std::shared_ptr<const dos::FileContent> Extraction::preparedContent(std::size_t index, const PreparedMember& ready) {
  if (!contents_) contents_ = std::make_shared<PreparedContents>(prepared_);
  PreparedContent& content = contents_->contents[index];
  content.hold(ready);
  return std::shared_ptr<const dos::FileContent>(contents_, &content);
}

void Extraction::extractFile(int rootFd, std::size_t index, const ZipEntry& entry) {
  std::string reason;
  if (!entry.nameSafe) {
    reason = unsafeNameReason(entry.name);
    if (!reason.empty()) return refuse(entry, reason);
  }
  if (entry.encrypted()) return refuse(entry, "encrypted");
  if (!methodDecodable(entry.method)) return refuse(entry, "compression method not supported");
  // A name the correction leaves as it was passed the check above.
  const bool correctedNow = !entry.nameUncorrected && correctName(entry.name, corrected_);
  if (correctedNow) {
    reason = unsafeNameReason(corrected_);
    if (!reason.empty()) return refuse(entry, reason);
  }
  const std::string& diskName = correctedNow ? corrected_ : entry.name;
  // A safe name's last level follows its last separator, and is not empty.
  std::size_t cut = diskName.size();
  while (cut > 0 && diskName[cut - 1] != '/' && diskName[cut - 1] != '\\') --cut;
  const std::string_view directory = std::string_view(diskName).substr(0, cut == 0 ? 0 : cut - 1);
  const std::string& last = last_.assign(diskName, cut);

  ExtractedMember member;
  member.index = index;
  int parentFd = rootFd;
  const std::string& prefix = prefix_;
  try {
    parentFd = openDirectories(rootFd, directory, prefix_);
  } catch (const ArchiverError& e) {
    return refuse(entry, e.what());
  }
  member.path.reserve(prefix.size() + last.size());
  member.path = prefix;
  member.path += last;
  // The name is taken here, and let go again if the file is not made.
  std::string& key = fileKey_.assign(member.path);
  for (char& c : key) c = dos::upperAscii(c);
  const auto [taken, isNew] = files_.try_emplace(std::pmr::string(key, &namesMemory_), index);
  if (!isNew)
    return refuse(entry,
                  "same name as " + printableName(record_.archive->directory().entries[taken->second].name));
  if (directories_.count(key) != 0) {
    files_.erase(taken);
    return refuse(entry, "same name as a directory");
  }

  // A scratch area that holds files by their content is given the bytes the
  // read-ahead kept, or the member to decode when it is read.
  const PreparedMember* ready = prepared_ ? prepared_->checkedMember(index, entry) : nullptr;
  int fd = -ENOSYS;
  if (ready != nullptr && ready->held) {
    // Checked already: made whole, with its time, and nothing to write.
    dos::HostStat st;
    const int made = dos::host().makeWithContent(parentFd, last, 0644, preparedContent(index, *ready),
                                                 times_(entry.dosDate, entry.dosTime), st);
    if (made == 0) {
      noteMade(entry, st, member);
      record_.members.push_back(std::move(member));
      return;
    }
    fd = made;
    if (made == -ENOSYS) fd = dos::host().createWithContent(parentFd, last, 0644, preparedContent(index, *ready));
  } else if (entry.size > kHeldMemberSize)
    fd = dos::host().createWithContent(parentFd, last, 0644,
                                       std::make_shared<ArchivedMember>(record_.archive, index, entry));
  const bool contentGiven = fd >= 0;
  if (fd == -ENOSYS) fd = dos::host().openAt(parentFd, last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) {
    files_.erase(taken);
    return refuse(entry, "cannot create " + member.path + ": " + dos::hostErrorText(fd));
  }
  HostFd out(fd);
  try {
    writeData(out.get(), index, entry, contentGiven, ready, member);
    checked(out.close(), "cannot write member");
  } catch (const ArchiverError& e) {
    out.reset();
    dos::host().removeFileAt(parentFd, last);
    return refuse(entry, e.what());
  }
  record_.members.push_back(std::move(member));
}

void Extraction::extractAll(int rootFd, bool applyLabel) {
  const ZipDirectory& dir = record_.archive->directory();
  record_.members.reserve(dir.entries.size());
  files_.reserve(dir.entries.size());
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    // A stop ends the extraction between members, incomplete, so that the
    // rebuild of the archive writes nothing.
    if (dos::stopRequested()) {
      complete_ = false;
      return;
    }
    const ZipEntry& entry = dir.entries[i];
    switch (entryKind(entry)) {
      case EntryKind::VolumeLabel:
        if (applyLabel) applyVolumeLabel(entry);
        break;
      case EntryKind::SymbolicLink:
        refuse(entry, "symbolic link");
        break;
      case EntryKind::Directory: {
        std::string name = entry.name;
        while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
        std::string reason = unsafeNameReason(name);
        if (!reason.empty()) {
          refuse(entry, reason);
          break;
        }
        std::string prefix;
        try {
          openDirectories(rootFd, name, prefix);
        } catch (const ArchiverError& e) {
          refuse(entry, e.what());
        }
        break;
      }
      case EntryKind::File:
        extractFile(rootFd, i, entry);
        break;
    }
  }
}

}  // namespace

void extractArchive(const std::string& archive, bool applyLabel, outside::CommandStreams& streams) {
  NamedPath here;
  NamedPath path;
  std::string error;
  if (!resolveCurrentDirectory(here, error)) {
    streams.error += "pkunzip: current directory: " + error + "\r\n";
    forgetExtraction();
    return;
  }
  bool resolved = resolveNamedPath(archive, path, error);
  ExtractionRecord& record = startExtractionRecord(path.dosPath, here.dosPath);
  if (!resolved) {
    record.firstRefusal = error;
    streams.error += "pkunzip: " + archive + ": " + error + "\r\n";
    return;
  }
  try {
    // The archive the listing opened serves while the file is the same.
    std::unique_ptr<OpenedArchive> opened = takeKeptArchive(path.hostPath, path.stat);
    if (opened)
      opened->checkConsistency();
    else
      opened = OpenedArchive::open(path.hostPath, path.stat, Consistency::Checked);
    record.archive = std::move(opened);
  } catch (const ArchiverError& e) {
    record.firstRefusal = std::string("not a ZIP archive or unreadable (") + e.what() + ")";
    streams.error += "pkunzip: " + path.dosPath + ": " + record.firstRefusal + "\r\n";
    return;
  }
  // The listing took what the helpers made of the archive it opened.
  std::shared_ptr<const PreparedArchive> prepared = record.archive->prepared();
  if (!prepared) prepared = preparedArchive(path.hostPath, record.archive->identity());
  Extraction extraction(record, path, streams, std::move(prepared));
  if (!extraction.checkArchive(here.hostPath)) return;
  const int rootFd = dos::host().openAt(dos::kCurrentDirectory, here.hostPath, O_RDONLY | O_DIRECTORY, 0);
  if (rootFd < 0) {
    streams.error += "pkunzip: cannot open the current directory: " + dos::hostErrorText(rootFd) + "\r\n";
    return;
  }
  HostFd root(rootFd);
  // Once the whole archive is checked, what libzip holds of each entry of
  // one of many is let go: its members are read through views of a window of
  // entries at a time, and the rebuild copies them from views of a batch.
  if (record.archive->directory().entries.size() > kBatchMembers) record.archive->releaseZip();
  extraction.extractAll(root.get(), applyLabel);
  record.complete = extraction.complete();
  if (!record.complete) streams.error += "pkunzip: " + path.dosPath + ": extraction incomplete\r\n";
}

}  // namespace archiver
