#include "outside/archiver/member_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "dos/host.h"
#include "dos/host_error.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/legacy/legacy.h"

namespace archiver {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// The most that a method can make of one compressed byte: deflate reaches
// 258 bytes for two bits; the older methods and the rest are given a wide
// margin above what they reach on real data. A declared size beyond this is
// no archive of files but an attempt to fill the disk.
constexpr std::uint64_t kDeflateExpansion = 1032;
constexpr std::uint64_t kOtherExpansion = 8192;
constexpr std::uint64_t kExpansionSlack = 1024;

}  // namespace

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

bool decodableFromBytes(const ZipEntry& entry) {
  return entry.method == 0 || entry.method == 8 || isLegacyMethod(entry.method);
}

namespace {

// A deflated member whose data and content both fit in these is inflated in
// one call, several times faster than through the stream; a larger one
// streams through zlib in buffers of kBufferSize.
constexpr std::uint64_t kWholeCompressedLimit = 4u << 20;
constexpr std::uint64_t kWholeSizeLimit = 4u << 20;

bool inflatesWhole(const ZipEntry& e) {
  return e.compressedSize <= kWholeCompressedLimit && e.size <= kWholeSizeLimit;
}


// Inflates the whole raw deflate stream of `entry` in memory. Content longer
// than the entry says sets `tooLong` and writes nothing.
template <typename Decompressor, typename Read, typename Write>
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

}  // namespace

// An entry's stored bytes, read straight from the archive's descriptor or
// from its bytes in memory: the directory we read ourselves says where they
// lie, and they were checked to lie inside the file and to overlap nothing.
class MemberDecoder::StoredBytes {
 public:
  StoredBytes(int fd, const unsigned char* bytes, std::uint64_t size, const ZipEntry& entry)
      : fd_(fd),
        bytes_(bytes),
        size_(size),
        offset_(entry.localHeaderOffset + entry.localHeaderLength),
        left_(entry.compressedSize) {}
  std::size_t operator()(std::uint8_t* buffer, std::size_t n) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    if (n == 0) return 0;
    std::size_t got = 0;
    if (bytes_ != nullptr) {
      if (offset_ >= size_) raise("damaged data: the archive ends early");
      got = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset_));
      std::memcpy(buffer, bytes_ + offset_, got);
    } else {
      const ssize_t r = dos::host().readAt(fd_, buffer, n, static_cast<off_t>(offset_));
      if (r < 0) raise("damaged data: " + dos::hostErrorText(static_cast<int>(r)));
      if (r == 0) raise("damaged data: the archive ends early");
      got = static_cast<std::size_t>(r);
    }
    offset_ += got;
    left_ -= got;
    return got;
  }

 private:
  int fd_;
  const unsigned char* bytes_;
  std::uint64_t size_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

void MemberDecoder::decodeStored(StoredBytes& readSome, const ZipEntry& entry,
                                 const std::function<void(const std::uint8_t*, std::size_t)>& put, bool& tooLong) {
  if (isLegacyMethod(entry.method)) {
    // The decoders see the end of the data on a read error, and are told
    // nothing else; the error is raised once they return.
    std::string readError;
    auto pull = [&](std::uint8_t* buffer, std::size_t n) -> std::size_t {
      if (!readError.empty()) return 0;
      try {
        return readSome(buffer, n);
      } catch (const ArchiverError& e) {
        readError = e.what();
        return 0;
      }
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
    auto write = [&put](const std::uint8_t* data, std::size_t n) { put(data, n); };
    inflateWhole(entry, decompressor_, wholeIn_, wholeOut_, readSome, write, tooLong);
  } else if (entry.method == ZIP_CM_DEFLATE) {
    auto write = [&put](const std::uint8_t* data, std::size_t n) { put(data, n); };
    inflateData(readSome, write, tooLong);
  } else {
    buffer_.resize(kBufferSize);
    while (!tooLong) {
      std::size_t got = readSome(buffer_.data(), buffer_.size());
      if (got == 0) break;
      put(buffer_.data(), got);
    }
  }
}

namespace {

// Counts and checks what a decoding hands on.
struct Checked {
  const ZipEntry& entry;
  const Sink& sink;
  std::uint32_t crc = 0;
  std::uint64_t written = 0;
  bool tooLong = false;
  void operator()(const std::uint8_t* data, std::size_t n) {
    if (n > entry.size - written) {
      tooLong = true;
      n = static_cast<std::size_t>(entry.size - written);
    }
    if (n == 0) return;
    sink(data, n);
    crc = libdeflate_crc32(crc, data, n);
    written += n;
  }
  void finish() const {
    if (tooLong) raise("data longer than the entry says");
    if (written != entry.size) raise("data shorter than the entry says");
    // Stored data used to be checked by libzip on the way, and the message is
    // the one it gave.
    if (crc != entry.crc) raise(entry.method == ZIP_CM_STORE ? "damaged data: CRC error" : "CRC-32 does not match");
  }
};

}  // namespace

void MemberDecoder::decode(const OpenedArchive& archive, std::size_t index, const ZipEntry& entry, const Sink& sink) {
  Checked checked{entry, sink};
  auto put = [&checked](const std::uint8_t* data, std::size_t n) { checked(data, n); };
  if (decodableFromBytes(entry)) {
    StoredBytes readSome(archive.fd(), archive.bytes(), archive.size(), entry);
    decodeStored(readSome, entry, put, checked.tooLong);
  } else {
    std::size_t inView = 0;
    zip_t* zip = archive.zipFor(index, inView);
    zip_file_t* file = zip_fopen_index(zip, inView, 0);
    if (file == nullptr) raise("cannot read: " + zipErrorText(zip));
    struct Closer {
      zip_file_t* f;
      ~Closer() { zip_fclose(f); }
    } closer{file};
    buffer_.resize(kBufferSize);
    while (!checked.tooLong) {
      zip_int64_t got = zip_fread(file, buffer_.data(), buffer_.size());
      if (got < 0) raise(std::string("damaged data: ") + zip_file_strerror(file));
      if (got == 0) break;
      put(buffer_.data(), static_cast<std::size_t>(got));
    }
  }
  checked.finish();
}

void MemberDecoder::decode(const unsigned char* archiveBytes, std::size_t archiveSize, const ZipEntry& entry,
                           const Sink& sink) {
  if (!decodableFromBytes(entry)) raise("compression method not supported");
  Checked checked{entry, sink};
  auto put = [&checked](const std::uint8_t* data, std::size_t n) { checked(data, n); };
  StoredBytes readSome(-1, archiveBytes, archiveSize, entry);
  decodeStored(readSome, entry, put, checked.tooLong);
  checked.finish();
}

void MemberDecoder::decodeInto(const unsigned char* archiveBytes, std::size_t archiveSize, const ZipEntry& entry,
                               std::string* out) {
  const std::uint64_t offset = entry.localHeaderOffset + entry.localHeaderLength;
  const bool inBytes = offset <= archiveSize && entry.compressedSize <= archiveSize - offset;
  const unsigned char* stored = archiveBytes + offset;
  const auto n = static_cast<std::size_t>(entry.size);
  std::uint32_t crc = 0;
  if (inBytes && entry.method == ZIP_CM_DEFLATE && inflatesWhole(entry)) {
    if (!decompressor_) decompressor_.reset(libdeflate_alloc_decompressor());
    if (!decompressor_) raise("out of memory");
    std::uint8_t* into = nullptr;
    if (out != nullptr) {
      out->resize(n + 1);  // never empty, so data() is a buffer
      into = reinterpret_cast<std::uint8_t*>(out->data());
    } else {
      wholeOut_.resize(n + 1);
      into = wholeOut_.data();
    }
    std::size_t length = 0;
    switch (libdeflate_deflate_decompress(decompressor_.get(), stored, static_cast<std::size_t>(entry.compressedSize),
                                          into, n, &length)) {
      case LIBDEFLATE_SUCCESS: break;
      case LIBDEFLATE_INSUFFICIENT_SPACE: raise("data longer than the entry says");
      default: raise("damaged data: deflated data are not valid");
    }
    if (length != n) raise("data shorter than the entry says");
    crc = libdeflate_crc32(0, into, n);
    if (out != nullptr) out->resize(n);
  } else if (inBytes && entry.method == ZIP_CM_STORE) {
    if (entry.compressedSize != entry.size)
      raise(entry.compressedSize < entry.size ? "data shorter than the entry says" : "data longer than the entry says");
    crc = libdeflate_crc32(0, stored, n);
    if (out != nullptr) out->assign(reinterpret_cast<const char*>(stored), n);
  } else {
    if (out != nullptr) out->clear();
    decode(archiveBytes, archiveSize, entry, [out](const std::uint8_t* data, std::size_t size) {
      if (out != nullptr) out->append(reinterpret_cast<const char*>(data), size);
    });
    return;
  }
  if (crc != entry.crc) raise(entry.method == ZIP_CM_STORE ? "damaged data: CRC error" : "CRC-32 does not match");
}

}  // namespace archiver
