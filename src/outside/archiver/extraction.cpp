#include "outside/archiver/extraction.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/host_error.h"
#include "dos/interrupt.h"
#include "outside/archiver/archiver.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/dos_paths.h"
#include "outside/archiver/extraction_record.h"
#include "outside/archiver/host_files.h"
#include "outside/archiver/legacy/legacy.h"
#include "outside/archiver/member_names.h"

namespace archiver {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
constexpr std::size_t kDriveLabelLength = 11;
// The most that a method can make of one compressed byte: deflate reaches
// 258 bytes for two bits; the older methods and the rest are given a wide
// margin above what they reach on real data. A declared size beyond this is
// no archive of files but an attempt to fill the disk.
constexpr std::uint64_t kDeflateExpansion = 1032;
constexpr std::uint64_t kOtherExpansion = 8192;
constexpr std::uint64_t kExpansionSlack = 1024;

bool isLegacyMethod(int method) { return method >= 1 && method <= 6; }

bool methodDecodable(int method) {
  if (isLegacyMethod(method)) return legacy::supportsMethod(method);
  return zip_compression_method_supported(method, 0) != 0;
}

std::uint64_t expansionLimit(const ZipEntry& e) {
  if (e.method == 0) return e.compressedSize;
  std::uint64_t ratio = (e.method == 8) ? kDeflateExpansion : kOtherExpansion;
  if (e.compressedSize > (UINT64_MAX - kExpansionSlack) / ratio) return UINT64_MAX;
  return e.compressedSize * ratio + kExpansionSlack;
}

// A deflated member whose data and content both fit in these is inflated in
// one call, several times faster than through the stream; a larger one
// streams through zlib in buffers of kBufferSize.
constexpr std::uint64_t kWholeCompressedLimit = 4u << 20;
constexpr std::uint64_t kWholeSizeLimit = 4u << 20;

bool inflatesWhole(const ZipEntry& e) {
  return e.compressedSize <= kWholeCompressedLimit && e.size <= kWholeSizeLimit;
}

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
using Decompressor = std::unique_ptr<libdeflate_decompressor, FreeDecompressor>;

// Inflates the whole raw deflate stream of `entry` in memory. Content longer
// than the entry says sets `tooLong` and writes nothing.
template <typename Read, typename Write>
void inflateWhole(const ZipEntry& entry, Decompressor& decompressor, std::vector<std::uint8_t>& in,
                  std::vector<std::uint8_t>& out, Read& read, Write& write, bool& tooLong) {
  if (!decompressor) decompressor.reset(libdeflate_alloc_decompressor());
  if (!decompressor) raise("out of memory");
  in.resize(static_cast<std::size_t>(entry.compressedSize));
  std::size_t have = 0;
  while (have < in.size()) {
    std::size_t got = read(in.data() + have, in.size() - have);
    if (got == 0) break;
    have += got;
  }
  out.resize(static_cast<std::size_t>(entry.size) + 1);  // never empty, so data() is a buffer
  std::size_t length = 0;
  switch (libdeflate_deflate_decompress(decompressor.get(), in.data(), have, out.data(),
                                        static_cast<std::size_t>(entry.size), &length)) {
    case LIBDEFLATE_SUCCESS:
      write(out.data(), length);
      return;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
      tooLong = true;
      return;
    default:
      raise("damaged data: deflated data are not valid");
  }
}

// Inflates a raw deflate stream until its end, or until `stop` is set.
template <typename Read, typename Write>
void inflateData(Read& read, Write& write, const bool& stop) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) raise("out of memory");
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::vector<std::uint8_t> in(kBufferSize), out(kBufferSize);
  int status = Z_OK;
  while (status != Z_STREAM_END && !stop) {
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(read(in.data(), in.size()));
      z.next_in = in.data();
      if (z.avail_in == 0) raise("damaged data: the deflated data end early");
    }
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      raise("damaged data: deflated data are not valid");
    write(out.data(), out.size() - z.avail_out);
  }
}

class Extraction {
 public:
  Extraction(ExtractionRecord& record, const NamedPath& archive, outside::CommandStreams& streams)
      : record_(record), archive_(archive), streams_(streams) {}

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
  // Opens (making them where needed) the directories of `levels`, returning
  // the innermost and its relative host path (with a trailing "/", or empty).
  HostFd openDirectories(int rootFd, const std::vector<std::string>& levels, std::string& prefix);
  void extractFile(int rootFd, std::size_t index, const ZipEntry& entry);
  void writeData(int fd, std::size_t index, const ZipEntry& entry, ExtractedMember& member);

  ExtractionRecord& record_;
  const NamedPath& archive_;
  outside::CommandStreams& streams_;
  bool complete_ = true;
  Decompressor decompressor_;
  std::vector<std::uint8_t> wholeIn_, wholeOut_;
  bool labelApplied_ = false;
  // Every name written, folded to upper case: directories map to the host
  // spelling they were made with, files to their own.
  std::map<std::string, std::string> directories_;
  std::map<std::string, std::size_t> files_;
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

HostFd Extraction::openDirectories(int rootFd, const std::vector<std::string>& levels,
                                   std::string& prefix) {
  HostFd current(static_cast<int>(checked(dos::host().openAt(rootFd, ".", O_RDONLY | O_DIRECTORY, 0),
                                          "cannot open the extraction directory")));
  prefix.clear();
  for (const std::string& level : levels) {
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
  return current;
}

void Extraction::writeData(int fd, std::size_t index, const ZipEntry& entry,
                           ExtractedMember& member) {
  std::uint32_t crc = 0;
  std::uint64_t written = 0;
  bool tooLong = false;
  auto put = [&](const std::uint8_t* data, std::size_t n) {
    if (n > entry.size - written) {
      tooLong = true;
      n = static_cast<std::size_t>(entry.size - written);
    }
    if (n == 0) return;
    checked(dos::writeAll(fd, reinterpret_cast<const char*>(data), n), "cannot write member");
    crc = libdeflate_crc32(crc, data, n);
    written += n;
  };

  // Stored, deflated and early-method data are read as stored and decoded
  // here, so that the CRC-32 is computed once; libzip decodes the rest.
  zip_t* zip = record_.archive->zip();
  bool raw = entry.method == ZIP_CM_STORE || entry.method == ZIP_CM_DEFLATE ||
             isLegacyMethod(entry.method);
  zip_file_t* file = zip_fopen_index(zip, index, raw ? ZIP_FL_COMPRESSED : 0);
  if (file == nullptr) raise("cannot read: " + zipErrorText(zip));
  struct Closer {
    zip_file_t* f;
    ~Closer() { zip_fclose(f); }
  } closer{file};
  auto readSome = [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
    zip_int64_t got = zip_fread(file, buffer, n);
    if (got < 0) raise(std::string("damaged data: ") + zip_file_strerror(file));
    return static_cast<std::size_t>(got);
  };

  if (isLegacyMethod(entry.method)) {
    // The decoders see the end of the data on a read error, and are told
    // nothing else; the error is raised once they return.
    std::string readError;
    auto pull = [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
      zip_int64_t got = readError.empty() ? zip_fread(file, buffer, n) : 0;
      if (got < 0) readError = std::string("damaged data: ") + zip_file_strerror(file);
      return got < 0 ? 0 : static_cast<std::size_t>(got);
    };
    auto push = [&](const std::uint8_t* data, std::size_t n) {
      if (readError.empty()) {
        try {
          put(data, n);
        } catch (const ArchiverError& e) {
          readError = e.what();
        }
      }
    };
    legacy::DecodeResult result = legacy::decode(entry.method, entry.flags, entry.size, pull, push);
    if (!readError.empty()) raise(readError);
    if (result == legacy::DecodeResult::Unsupported) raise("compression method not supported");
    if (result == legacy::DecodeResult::Corrupt) raise("damaged data");
  } else if (entry.method == ZIP_CM_DEFLATE && inflatesWhole(entry)) {
    inflateWhole(entry, decompressor_, wholeIn_, wholeOut_, readSome, put, tooLong);
  } else if (entry.method == ZIP_CM_DEFLATE) {
    inflateData(readSome, put, tooLong);
  } else {
    std::vector<std::uint8_t> buffer(kBufferSize);
    while (!tooLong) {
      std::size_t got = readSome(buffer.data(), buffer.size());
      if (got == 0) break;
      put(buffer.data(), got);
    }
  }
  if (tooLong) raise("data longer than the entry says");
  if (written != entry.size) raise("data shorter than the entry says");
  if (crc != entry.crc) raise("CRC-32 does not match");

  checked(dos::host().setFileTimes(fd, dosToUnixTime(entry.dosDate, entry.dosTime)), "cannot set the time");
  dos::HostStat st;
  checked(dos::host().statFile(fd, st), "cannot examine");
  member.size = written;
  member.crc = entry.crc;
  member.mtimeSeconds = st.mtime;
  member.mtimeNanoseconds = st.mtimeNanoseconds;
}

void Extraction::extractFile(int rootFd, std::size_t index, const ZipEntry& entry) {
  std::string reason = unsafeNameReason(entry.name);
  if (!reason.empty()) return refuse(entry, reason);
  if (entry.encrypted()) return refuse(entry, "encrypted");
  if (!methodDecodable(entry.method)) return refuse(entry, "compression method not supported");
  std::string diskName = correctedName(entry.name);
  reason = unsafeNameReason(diskName);
  if (!reason.empty()) return refuse(entry, reason);
  std::vector<std::string> levels = nameLevels(diskName);
  std::string last = levels.back();
  levels.pop_back();

  ExtractedMember member;
  member.index = index;
  HostFd parent;
  std::string prefix;
  try {
    parent = openDirectories(rootFd, levels, prefix);
  } catch (const ArchiverError& e) {
    return refuse(entry, e.what());
  }
  member.path = prefix + last;
  std::string key = foldCase(member.path);
  auto earlier = files_.find(key);
  if (earlier != files_.end())
    return refuse(entry,
                  "same name as " +
                      printableName(record_.archive->directory().entries[earlier->second].name));
  if (directories_.count(key) != 0) return refuse(entry, "same name as a directory");

  const int fd = dos::host().openAt(parent.get(), last, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (fd < 0) return refuse(entry, "cannot create " + member.path + ": " + dos::hostErrorText(fd));
  files_.emplace(key, index);
  HostFd out(fd);
  try {
    writeData(out.get(), index, entry, member);
    checked(out.close(), "cannot write member");
  } catch (const ArchiverError& e) {
    out.reset();
    dos::host().removeFileAt(parent.get(), last);
    return refuse(entry, e.what());
  }
  record_.members.push_back(member);
}

void Extraction::extractAll(int rootFd, bool applyLabel) {
  const ZipDirectory& dir = record_.archive->directory();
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
          openDirectories(rootFd, nameLevels(name), prefix);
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
      opened = std::make_unique<OpenedArchive>(path.hostPath, true);
    record.archive = std::move(opened);
  } catch (const ArchiverError& e) {
    record.firstRefusal = std::string("not a ZIP archive or unreadable (") + e.what() + ")";
    streams.error += "pkunzip: " + path.dosPath + ": " + record.firstRefusal + "\r\n";
    return;
  }
  Extraction extraction(record, path, streams);
  if (!extraction.checkArchive(here.hostPath)) return;
  const int rootFd = dos::host().openAt(dos::kCurrentDirectory, here.hostPath, O_RDONLY | O_DIRECTORY, 0);
  if (rootFd < 0) {
    streams.error += "pkunzip: cannot open the current directory: " + dos::hostErrorText(rootFd) + "\r\n";
    return;
  }
  HostFd root(rootFd);
  extraction.extractAll(root.get(), applyLabel);
  record.complete = extraction.complete();
  if (!record.complete) streams.error += "pkunzip: " + path.dosPath + ": extraction incomplete\r\n";
}

}  // namespace archiver
