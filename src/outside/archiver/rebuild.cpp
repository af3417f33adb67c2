#include "outside/archiver/rebuild.h"

#include <fcntl.h>
#include <malloc.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "dos/ascii.h"
#include "dos/clock.h"
#include "dos/drive.h"
#include "dos/scratch_host.h"
#include "dos/failure.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/batched_archive.h"
#include "outside/archiver/clean_record.h"
#include "outside/archiver/commit.h"
#include "outside/archiver/dos_paths.h"
#include "outside/archiver/fd_target.h"
#include "outside/archiver/extraction_record.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/host_source.h"
#include "outside/archiver/member_names.h"

namespace archiver {

namespace {

constexpr std::uint32_t kDosArchive = 0x20;
constexpr std::uint32_t kDosVolumeLabel = 0x08;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// A file found below the current directory.
struct FoundFile {
  std::string path;  // relative, "/" between levels, host spelling
  std::uint64_t size = 0;
  std::int64_t mtimeSeconds = 0;
  std::int64_t mtimeNanoseconds = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The host's knownCrc() when it told it with the listing.
  bool crcKnown = false;
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
};

// Extra fields that libzip writes itself and refuses to be given.
bool libzipOwnsExtraField(std::uint16_t id) {
  return id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901;
}

std::string normalisedListName(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  return foldCase(name);
}

std::vector<std::string> readExclusionList(const std::string& dosPath) {
  NamedPath path;
  std::string error;
  if (!resolveNamedPath(dosPath, path, error)) raise("exclusion list " + dosPath + ": " + error);
  const std::string text = readWholeFile(path.hostPath, false, "exclusion list " + path.dosPath);
  std::vector<std::string> names;
  std::string line;
  auto finish = [&] {
    std::size_t b = line.find_first_not_of(" \t");
    std::size_t e = line.find_last_not_of(" \t");
    if (b != std::string::npos) names.push_back(normalisedListName(line.substr(b, e - b + 1)));
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      finish();
    } else if (c == 26) {
      break;
    } else {
      line += c;
    }
  }
  finish();
  return names;
}

class Walk {
 public:
  Walk(const RebuildRequest& request, std::vector<std::string> exclusions, bool atDriveRoot)
      : request_(request), exclusions_(std::move(exclusions)), atDriveRoot_(atDriveRoot) {}

  void walk(int dirFd, const std::string& prefix) {
    dos::Host& host = dos::host();
    // A directory the host holds itself is listed with the looks at its
    // names in one operation.
    std::vector<dos::ListedFile> listed;
    if (const int r = host.listFilesAt(dirFd, listed); r != -ENOSYS) {
      checked(r, "cannot read directory");
      auto byName = [](const dos::ListedFile& a, const dos::ListedFile& b) { return a.name < b.name; };
      if (!std::is_sorted(listed.begin(), listed.end(), byName)) std::sort(listed.begin(), listed.end(), byName);
      for (const dos::ListedFile& file : listed) take(dirFd, prefix, file.name, file.stat, &file);
      return;
    }
    std::vector<std::string> names;
    checked(host.listDirectoryAt(dirFd, names), "cannot read directory");
    // A host that keeps its names in order gives them sorted already.
    if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (prefix.empty() && atDriveRoot_ && name == dos::kLabelFileName) continue;
      dos::HostStat st;
      if (const int r = host.statAt(dirFd, name, st); r < 0) checked(r, "cannot examine " + prefix + name);
      take(dirFd, prefix, name, st, nullptr);
    }
  }

  std::vector<FoundFile> files;

 private:
  // A name of the directory `dirFd` and the look at it; `listed`: the
  // host's listing of it, when it gave one.
  void take(int dirFd, const std::string& prefix, const std::string& name, const dos::HostStat& st,
            const dos::ListedFile* listed) {
    if (listed != nullptr && prefix.empty() && atDriveRoot_ && name == dos::kLabelFileName) return;
    if (st.isDirectory) {
      if (!request_.recurse) return;
      HostFd sub = openDirectory(dirFd, name);
      walk(sub.get(), prefix + name + "/");
    } else if (st.isRegular) {
      // Made where it goes, and taken back when it does not.
      FoundFile& file = files.emplace_back();
      file.path.reserve(prefix.size() + name.size());
      file.path = prefix;
      file.path += name;
      if (excluded(file.path) || !matchesSpecification(name)) {
        files.pop_back();
        return;
      }
      file.size = st.size;
      file.mtimeSeconds = st.mtime;
      file.mtimeNanoseconds = st.mtimeNanoseconds;
      file.device = st.device;
      file.inode = st.inode;
      if (listed != nullptr && listed->crcKnown) {
        file.crcKnown = true;
        file.crc = listed->crc;
        file.length = listed->length;
      }
    }
    // Links, devices and the like are never archived.
  }
  bool excluded(const std::string& relative) const {
    if (exclusions_.empty()) return false;
    // The names listed are folded already: only `relative` is, on the way.
    return std::any_of(exclusions_.begin(), exclusions_.end(), [&relative](const std::string& name) {
      return name.size() == relative.size() &&
             std::equal(name.begin(), name.end(), relative.begin(),
                        [](char listed, char c) { return listed == dos::upperAscii(c); });
    });
  }
  bool matchesSpecification(const std::string& name) const {
    for (const std::string& pattern : request_.patterns)
      if (dos::matchesPattern(pattern, name)) return true;
    return false;
  }

  const RebuildRequest& request_;
  std::vector<std::string> exclusions_;
  bool atDriveRoot_;
};

// A member of the new archive: copied from the original, or a file afresh.
struct PlannedMember {
  const ExtractedMember* original = nullptr;
  const FoundFile* file = nullptr;
};

// The members extracted, found by their paths: no two have the same one,
// as the extraction takes every member's name (folded) once.
class ExtractedMembers {
 public:
  explicit ExtractedMembers(const ExtractionRecord* record) {
    if (record == nullptr) return;
    members_ = &record->members;
    // A host that numbers its files as it makes them gives the members
    // rising identities: a file found is then looked for by its identity
    // first, and taken when its path is the member's.
    byIdentity_ = std::is_sorted(members_->begin(), members_->end(), identityBefore);
  }

  // The member extracted to the path of `file`, or nullptr.
  const ExtractedMember* withPath(const FoundFile& file) {
    if (members_ == nullptr) return nullptr;
    if (byIdentity_) {
      auto it = std::lower_bound(members_->begin(), members_->end(), file, [](const ExtractedMember& m, const FoundFile& f) {
        return m.device != f.device ? m.device < f.device : m.inode < f.inode;
      });
      if (it != members_->end() && it->device == file.device && it->inode == file.inode && it->path == file.path)
        return &*it;
    }
    // Otherwise by the path, in the members sorted by it (once).
    if (byPath_.empty() && !members_->empty()) {
      byPath_.reserve(members_->size());
      for (const ExtractedMember& m : *members_) byPath_.push_back(&m);
      std::sort(byPath_.begin(), byPath_.end(),
                [](const ExtractedMember* a, const ExtractedMember* b) { return a->path < b->path; });
    }
    auto it = std::lower_bound(byPath_.begin(), byPath_.end(), file.path,
                               [](const ExtractedMember* m, const std::string& path) { return m->path < path; });
    return it != byPath_.end() && (*it)->path == file.path ? *it : nullptr;
  }

 private:
  static bool identityBefore(const ExtractedMember& a, const ExtractedMember& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }

  const std::vector<ExtractedMember>* members_ = nullptr;
  bool byIdentity_ = false;
  std::vector<const ExtractedMember*> byPath_;
};

// The name a fresh file takes in the new archive.
std::string_view freshName(const FoundFile& file, bool storePath) {
  std::string_view name = file.path;
  return storePath ? name : name.substr(name.rfind('/') + 1);
}

// `top`: the host path of the directory walked; `path`: room for the file's.
bool unchangedSinceExtraction(const std::string& top, const FoundFile& file, const ExtractedMember& member,
                              std::string& path) {
  if (file.size != member.size || file.mtimeSeconds != member.mtimeSeconds ||
      file.mtimeNanoseconds != member.mtimeNanoseconds)
    return false;
  // A file still holding the member it was made with, as the listing told.
  if (file.crcKnown) return file.length == member.size && file.crc == member.crc;
  path.assign(top);
  path += '/';
  path += file.path;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
  // A file still holding the member it was made with need not be opened or read.
  if (dos::host().knownCrcOfPath(path, crc, length) == 0) return length == member.size && crc == member.crc;
  const int opened = dos::host().openAt(dos::kCurrentDirectory, path, O_RDONLY | O_NOFOLLOW, 0);
  if (opened < 0) checked(opened, "cannot open " + file.path);
  HostFd fd(opened);
  if (dos::host().knownCrc(fd.get(), crc, length) != 0) crc = crcOfFile(fd.get(), length);
  return length == member.size && crc == member.crc;
}

// Writes the new archive into a descriptor with libzip.
class ArchiveWriter {
 public:
  // The archive starts at `base` in the file (see descriptorTarget).
  ArchiveWriter(int fd, std::uint64_t base) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = descriptorTarget(fd, &error, base);
    if (target != nullptr) {
      zip_ = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
      if (zip_ == nullptr) zip_source_free(target);
    }
    if (zip_ == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      raise("cannot create the new archive: " + text);
    }
    zip_error_fini(&error);
  }
  ~ArchiveWriter() {
    if (zip_ != nullptr) zip_discard(zip_);
  }

  void addLabel(const std::string& label) {
    zip_source_t* source = zip_source_buffer(zip_, nullptr, 0, 0);
    zip_int64_t index = add(label, source, ZIP_FL_ENC_CP437);
    std::uint16_t date = 0, time = 0;
    unixToDosTime(dos::currentTime().tv_sec, date, time);
    check(zip_set_file_compression(zip_, index, ZIP_CM_STORE, 0), label);
    check(zip_file_set_external_attributes(zip_, index, 0, ZIP_OPSYS_DOS, kDosVolumeLabel), label);
    check(zip_file_set_dostime(zip_, index, time, date, 0), label);
  }

  // Entry `from` of libzip's view `src`, which is `entry` of the original.
  void addCopy(zip_t* src, std::size_t from, const ZipEntry& entry) {
    zip_source_t* source = zip_source_zip(zip_, src, from, ZIP_FL_COMPRESSED, 0, -1);
    if (source == nullptr)
      raise("cannot copy " + printableName(entry.name) + ": " + zipErrorText(zip_));
    zip_flags_t encoding = (entry.flags & kUtf8NameFlag) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    zip_int64_t index = add(entry.name, source, encoding);
    // libzip takes stored data for plain data and would deflate it.
    if (entry.method == ZIP_CM_STORE)
      check(zip_set_file_compression(zip_, index, ZIP_CM_STORE, 0), entry.name);
    check(zip_file_set_dostime(zip_, index, entry.dosTime, entry.dosDate, 0), entry.name);
    check(zip_file_set_external_attributes(zip_, index, 0, entry.hostSystem(),
                                           entry.externalAttributes),
          entry.name);
    // The extra fields from our own reading of the original, in their stored
    // order (libzip's view merges and reorders them).
    copyExtraFields(index, entry.localExtra(), ZIP_FL_LOCAL, entry.name);
    copyExtraFields(index, entry.centralExtra(), ZIP_FL_CENTRAL, entry.name);
    zip_uint32_t commentLength = 0;
    const char* comment = zip_file_get_comment(src, from, &commentLength, ZIP_FL_ENC_RAW);
    if (comment != nullptr && commentLength > 0)
      check(zip_file_set_comment(zip_, index, comment, static_cast<zip_uint16_t>(commentLength),
                                 encoding),
            entry.name);
  }

  void addFile(const std::string& top, const FoundFile& file, bool storePath) {
    zip_source_t* source = pathSource(top + "/" + file.path, file.size, file.mtimeSeconds, zip_get_error(zip_));
    if (source == nullptr) raise("cannot read " + file.path + ": " + zipErrorText(zip_));
    const std::string name(freshName(file, storePath));
    zip_int64_t index = add(name, source, ZIP_FL_ENC_CP437);
    std::uint16_t date = 0, time = 0;
    unixToDosTime(static_cast<std::time_t>(file.mtimeSeconds), date, time);
    check(zip_set_file_compression(zip_, index, ZIP_CM_DEFLATE, 0), name);
    check(zip_file_set_external_attributes(zip_, index, 0, ZIP_OPSYS_DOS, kDosArchive), name);
    check(zip_file_set_dostime(zip_, index, time, date, 0), name);
  }

  void close() {
    if (zip_close(zip_) != 0) raise("cannot write the new archive: " + zipErrorText(zip_));
    zip_ = nullptr;
  }

 private:
  void copyExtraFields(zip_int64_t index, std::string_view fields, zip_flags_t where,
                       const std::string& name) {
    std::size_t pos = 0;
    while (pos + 4 <= fields.size()) {
      auto byte = [&](std::size_t i) { return static_cast<unsigned char>(fields[i]); };
      std::uint16_t id = static_cast<std::uint16_t>(byte(pos) | (byte(pos + 1) << 8));
      std::uint16_t length = static_cast<std::uint16_t>(byte(pos + 2) | (byte(pos + 3) << 8));
      if (pos + 4 + length > fields.size()) break;  // a damaged tail is not carried over
      if (!libzipOwnsExtraField(id))
        check(zip_file_extra_field_set(
                  zip_, index, id, ZIP_EXTRA_FIELD_NEW,
                  reinterpret_cast<const zip_uint8_t*>(fields.data() + pos + 4), length, where),
              name);
      pos += 4 + length;
    }
  }
  zip_int64_t add(const std::string& name, zip_source_t* source, zip_flags_t encoding) {
    zip_int64_t index = zip_file_add(zip_, name.c_str(), source, encoding);
    if (index < 0) {
      zip_source_free(source);
      raise("cannot add " + printableName(name) + ": " + zipErrorText(zip_));
    }
    return index;
  }
  void check(int result, const std::string& name) {
    if (result != 0) raise("cannot add " + printableName(name) + ": " + zipErrorText(zip_));
  }

  zip_t* zip_ = nullptr;
};

bool trialRebuilds = false;

RebuildOutcome& outcome() {
  static RebuildOutcome last;
  return last;
}

// The original's volume-label entry when it carries `label`: copied as it
// stands, its time included, so that an archive whose label stays comes out
// as it was.
long long sameLabelEntry(const ExtractionRecord* record, const std::string& label) {
  if (record == nullptr || !record->archive) return -1;
  const ZipDirectory& dir = record->archive->directory();
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    if (entryKind(dir.entries[i]) != EntryKind::VolumeLabel) continue;
    return dir.entries[i].name == label ? static_cast<long long>(i) : -1;
  }
  return -1;
}

// Whether the new archive holds every entry of `original` in its order and
// nothing else: its label entry `labelEntry` first (-1: none is written),
// then `copies`.
bool copiesWholeArchive(const OpenedArchive& original, long long labelEntry, bool noLabel,
                        const std::vector<PlannedMember>& copies) {
  if (!noLabel && labelEntry < 0) return false;  // a label entry made afresh
  std::size_t next = 0;
  if (labelEntry >= 0) {
    if (labelEntry != 0) return false;
    next = 1;
  }
  if (original.directory().entries.size() != next + copies.size()) return false;
  for (const PlannedMember& m : copies)
    if (m.original->index != next++) return false;
  return true;
}

// Whether the new archive may be joined from batches: libzip, writing it at
// once, refuses a name that an earlier member has, and a batch would not see
// the earlier batches' names. The names are compared as libzip compares them,
// a CP437 name turned into UTF-8 first; as a name flagged UTF-8 and one in
// CP437 are equal only when they are the same bytes or both hold bytes above
// 127, an archive with both kinds of name is written at once.
// And an archive that may reach 4 GB is written at once (its offsets are
// libzip's to place in Zip64 fields).
bool joinable(const ExtractionRecord* record, const std::string& label, long long sameLabel,
              const std::vector<PlannedMember>& copies, const std::vector<PlannedMember>& fresh, bool storePaths) {
  std::vector<std::string_view> names;
  names.reserve(copies.size() + fresh.size() + 1);
  bool utf8High = false, cp437High = false;
  auto note = [&](std::string_view name, bool utf8) {
    names.push_back(name);
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) > 127; }))
      (utf8 ? utf8High : cp437High) = true;
  };
  std::uint64_t bound = 0;
  const ZipDirectory* directory = record != nullptr && record->archive ? &record->archive->directory() : nullptr;
  auto noteCopy = [&](std::size_t index) {
    const ZipEntry& entry = directory->entries[index];
    note(entry.name, (entry.flags & kUtf8NameFlag) != 0);
  };
  if (!label.empty()) {
    if (sameLabel >= 0)
      noteCopy(static_cast<std::size_t>(sameLabel));
    else
      note(label, false);
  }
  if (directory != nullptr) bound += directory->fileSize;
  for (const PlannedMember& m : copies) noteCopy(m.original->index);
  for (const PlannedMember& m : fresh) {
    note(freshName(*m.file, storePaths), false);
    // Deflate at its worst, and the headers.
    bound += m.file->size + m.file->size / 8 + 1024;
  }
  bound += 1024 * (copies.size() + 1);
  if (bound >= 0xf0000000u || (utf8High && cp437High)) return false;
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// The largest archive whose rebuild is drafted in the scratch area's memory.
constexpr std::uint64_t kDraftLimit = 8u << 20;

HostFd openDraft() {
  NamedPath path;
  std::string error;
  if (!resolveNamedPath(std::string("\\ZAPSWEEP\\") + kDraftFileName, path, error))
    raise("cannot make the new archive: " + error);
  HostFd fd(static_cast<int>(checked(
      dos::host().openFile(path.hostPath, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600), "cannot make the new archive")));
  checked(dos::host().removeFile(path.hostPath), "cannot make the new archive");
  return fd;
}

}  // namespace

void writeArchiveComment(int fd, const std::string& comment) {
  constexpr std::size_t kEndLength = 22;
  if (comment.size() > kMaxComment) raise("comment too long");
  dos::Host& host = dos::host();
  dos::HostStat st;
  checked(host.statFile(fd, st), "cannot examine the new archive");
  if (st.size < kEndLength) raise("the new archive has no end record");
  const off_t size = static_cast<off_t>(st.size);
  const off_t endOffset = size - static_cast<off_t>(kEndLength);
  unsigned char end[kEndLength];
  if (checked(host.readAt(fd, end, kEndLength, endOffset), "cannot read the new archive") !=
      static_cast<long>(kEndLength))
    raise("cannot read the new archive: it ends early");
  if (end[0] != 0x50 || end[1] != 0x4b || end[2] != 0x05 || end[3] != 0x06 || end[20] != 0 ||
      end[21] != 0)
    raise("the new archive does not end in an end record");
  unsigned char length[2] = {static_cast<unsigned char>(comment.size() & 0xff),
                             static_cast<unsigned char>(comment.size() >> 8)};
  const std::string cannotWrite = "cannot write the comment";
  checked(dos::writeAll(fd, comment.data(), comment.size(), size), cannotWrite);
  checked(dos::writeAll(fd, reinterpret_cast<const char*>(length), 2, endOffset + 20), cannotWrite);
}

const RebuildOutcome& lastRebuild() { return outcome(); }
void forgetRebuild() { outcome() = RebuildOutcome{}; }
void setTrialRebuilds(bool trial) { trialRebuilds = trial; }

void rebuildArchive(const RebuildRequest& request, outside::CommandStreams& streams) {
  RebuildOutcome& result = outcome();
  result = RebuildOutcome{};
  result.archivePath = request.archive;
  NamedPath here, archive;
  std::string error;
  auto notWritten = [&](const std::string& why) {
    result.kind = RebuildOutcome::Kind::NotWritten;
    result.reason = why;
    streams.error += "pkzip: " + result.archivePath + ": " + why + "; archive not written\r\n";
  };
  if (!resolveCurrentDirectory(here, error)) return notWritten("current directory: " + error);
  if (!resolveNamedPath(request.archive, archive, error)) return notWritten(error);
  result.archivePath = archive.dosPath;

  const ExtractionRecord* record = extractionRecordFor(archive.dosPath);
  if (record != nullptr && !record->complete)
    return notWritten(record->firstRefusal.empty() ? "its extraction was incomplete"
                                                   : "not extracted whole: " + record->firstRefusal);
  if (record != nullptr && !sameDosPath(record->directoryPath, here.dosPath)) record = nullptr;
  // An existing archive is replaced only by a rebuild of what was extracted
  // from that very file.
  if (archive.exists && (record == nullptr || !record->archive)) return notWritten("the archive exists");

  std::string comment;
  if (request.commentFromInput) {
    comment = streams.input.substr(0, streams.input.find('\x1a'));
    if (comment.size() > kMaxComment) comment.resize(kMaxComment);
  }

  try {
    std::vector<std::string> exclusions;
    if (!request.exclusionList.empty()) exclusions = readExclusionList(request.exclusionList);
    NamedPath root;
    bool atDriveRoot = resolveNamedPath("\\", root, error) && root.hostPath == here.hostPath;
    Walk walk(request, std::move(exclusions), atDriveRoot);
    // Mostly the files extracted are found again.
    if (record != nullptr) walk.files.reserve(record->members.size() + 16);
    HostFd top = openDirectoryPath(here.hostPath, "cannot open the current directory");
    walk.walk(top.get(), "");
    if (walk.files.empty()) raise("no member left to archive (every one was removed)");

    std::string label;
    if (request.storeLabel) {
      try {
        label = dos::volumeLabel();
      } catch (const dos::Failure& failure) {
        raise(std::string("volume label: ") + dos::messageText(failure.kind()));
      }
    }

    // Members copied from the original keep its order; the rest follow.
    ExtractedMembers extracted(record);
    std::vector<PlannedMember> copies, fresh;
    copies.reserve(walk.files.size());
    std::string filePath;
    for (const FoundFile& file : walk.files) {
      const ExtractedMember* m = extracted.withPath(file);
      if (m != nullptr && unchangedSinceExtraction(here.hostPath, file, *m, filePath))
        copies.push_back({m, &file});
      else
        fresh.push_back({nullptr, &file});
    }
    extracted = ExtractedMembers(nullptr);
    std::sort(copies.begin(), copies.end(), [](const PlannedMember& a, const PlannedMember& b) {
      return a.original->index < b.original->index;
    });

    std::string directory, name;
    splitHostPath(archive.hostPath, directory, name);
    // The archive as it is now. The replace looks at it again through its
    // directory's descriptor before anything takes its name.
    if (archive.exists) {
      dos::HostStat st;
      if (dos::host().statPath(archive.hostPath, st) != 0 || !st.isRegular)
        raise("the archive is no longer a plain file");
      if (!sameFile(record->archive->identity(), identityOf(st))) {
        result.kind = RebuildOutcome::Kind::ChangedMeanwhile;
        streams.error += "pkzip: " + archive.dosPath + ": changed since it was read; not replaced\r\n";
        return;
      }
      if (st.linkCount != 1)
        raise("it has " + std::to_string(st.linkCount) + " hard links, which a replace would split");
    }

    // The new archive's members in their order: the label, the copies, the
    // fresh files.
    const long long sameLabel = label.empty() ? -1 : sameLabelEntry(record, label);
    const std::size_t labels = label.empty() ? 0 : 1;
    const std::size_t members = labels + copies.size() + fresh.size();
    // The original entry that member i copies, or -1.
    auto copied = [&](std::size_t i) -> long long {
      if (i < labels) return sameLabel;
      if (i < labels + copies.size()) return static_cast<long long>(copies[i - labels].original->index);
      return -1;
    };
    // A batch copies from libzip's view of its own entries alone, the whole
    // archive at once from the view of every entry.
    auto writeMembers = [&](int fd, std::uint64_t base, std::size_t first, std::size_t last) {
      const bool partial = last - first < members;
      std::unique_ptr<zip_t, void (*)(zip_t*)> view(nullptr, zip_discard);
      if (partial) {
        std::vector<std::size_t> viewed;
        for (std::size_t i = first; i < last; ++i)
          if (const long long from = copied(i); from >= 0) viewed.push_back(static_cast<std::size_t>(from));
        if (!viewed.empty()) view.reset(record->archive->viewOf(viewed));
      }
      ArchiveWriter writer(fd, base);
      std::size_t viewIndex = 0;
      for (std::size_t i = first; i < last; ++i) {
        if (const long long from = copied(i); from >= 0) {
          const auto index = static_cast<std::size_t>(from);
          const ZipEntry& entry = record->archive->directory().entries[index];
          if (partial)
            writer.addCopy(view.get(), viewIndex++, entry);
          else
            writer.addCopy(record->archive->zip(), index, entry);
        } else if (i < labels) {
          writer.addLabel(label);
        } else {
          writer.addFile(here.hostPath, *fresh[i - labels - copies.size()].file, request.storePaths);
        }
      }
      writer.close();
    };
    const bool batched = members > kBatchMembers && joinable(record, label, sameLabel, copies, fresh, request.storePaths);
    auto writeArchive = [&](int fd) {
      if (!batched || !writeInBatches(fd, members, kBatchMembers, [&](std::uint64_t base, std::size_t first, std::size_t last) {
            writeMembers(fd, base, first, last);
          }))
        writeMembers(fd, 0, 0, members);
      if (!comment.empty()) writeArchiveComment(fd, comment);
      // What the writing of many members needed is let go before the new
      // archive is checked.
      if (members > kBatchMembers || (record != nullptr && record->archive &&
                                      record->archive->directory().entries.size() > kBatchMembers)) {
        std::vector<PlannedMember>().swap(copies);
        std::vector<PlannedMember>().swap(fresh);
        std::vector<FoundFile>().swap(walk.files);
        if (record != nullptr && record->archive) record->archive->releaseEntries();
        malloc_trim(0);
      }
    };

    // An archive that this program wrote, or found to come out as it was,
    // comes out as it is again from a rebuild that copies all of it and
    // gives it its own comment: it need not be drafted to find that out.
    const bool recordKept = !trialRebuilds && archive.exists && cleanRecordInUse();
    const bool copiesAll = recordKept && fresh.empty() &&
                           copiesWholeArchive(*record->archive, sameLabel, label.empty(), copies) &&
                           record->archive->comment() == comment;
    if (copiesAll && knownUnchanged(record->archive->identity())) {
      result.kind = RebuildOutcome::Kind::Unchanged;
      return;
    }

    // With the scratch area in memory, the new archive is made there first:
    // one whose bytes come out as they were is then never written to its
    // drive at all.
    // An archive whose new bytes equal its old ones is left as it is: it is
    // compared once, in the draft when there is one, else in the new file.
    HostFd draft;
    if (!trialRebuilds && archive.exists && dos::scratchHost() != nullptr &&
        record->archive->size() <= kDraftLimit) {
      draft = openDraft();
      writeArchive(draft.get());
      if (sameBytes(draft.get(), record->archive->fd())) {
        if (copiesAll) noteUnchanged(record->archive->identity());
        result.kind = RebuildOutcome::Kind::Unchanged;
        return;
      }
    }

    // Where the new archive goes, once there is one to write.
    HostFd dirFd = openDirectoryPath(directory, "cannot open the archive's directory");
    NamedPath recordFile;
    std::string recordHost;
    if (resolveNamedPath(kCommitRecordFile, recordFile, error)) recordHost = recordFile.hostPath;
    // A trial writes beside the work directory, never beside the archive, and
    // leaves the commit record alone: its file never takes an archive's name.
    HostFd scratchFd;
    if (trialRebuilds) {
      std::string scratch, unused;
      splitHostPath(here.hostPath, scratch, unused);
      scratchFd = openDirectoryPath(scratch, "cannot open the work area");
      directory = scratch;
    }
    NewArchiveFile file(trialRebuilds ? scratchFd.get() : dirFd.get(), directory, recordHost, trialRebuilds);
    if (draft.valid()) {
      copyBytes(draft.get(), file.fd(), "cannot write the new archive");
    } else {
      writeArchive(file.fd());
      if (archive.exists && file.sameBytesAs(record->archive->fd())) {
        if (copiesAll) noteUnchanged(record->archive->identity());
        result.kind = RebuildOutcome::Kind::Unchanged;
        return;
      }
    }

    if (trialRebuilds) {
      result.kind = RebuildOutcome::Kind::WouldReplace;
      return;
    }
    if (!archive.exists) {
      file.create(name);
      result.kind = RebuildOutcome::Kind::Written;
      return;
    }
    switch (file.replace(name, record->archive->identity(), result.note)) {
      case NewArchiveFile::Result::Replaced:
        record->archive->markReplaced();
        if (recordKept) noteWritten(file.fd());
        result.kind = RebuildOutcome::Kind::Replaced;
        break;
      case NewArchiveFile::Result::Stopped:
        result.kind = RebuildOutcome::Kind::Stopped;
        break;
      case NewArchiveFile::Result::ChangedMeanwhile:
        result.kind = RebuildOutcome::Kind::ChangedMeanwhile;
        streams.error += "pkzip: " + archive.dosPath + ": changed since it was read; not replaced\r\n";
        break;
    }
  } catch (const ArchiverError& e) {
    notWritten(e.what());
  }
}

}  // namespace archiver
