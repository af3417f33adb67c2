#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace testing_support {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

}  // namespace

std::uint32_t crc32Of(const std::string& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0),
                                          reinterpret_cast<const Bytef*>(bytes.data()),
                                          static_cast<uInt>(bytes.size())));
}

std::string deflateRaw(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, plain.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

ZipBuilder& ZipBuilder::add(BuiltEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipBuilder& ZipBuilder::addStored(const std::string& name, const std::string& plain) {
  BuiltEntry e;
  e.name = name;
  e.data = plain;
  return add(e);
}

ZipBuilder& ZipBuilder::addDeflated(const std::string& name, const std::string& plain) {
  BuiltEntry e;
  e.name = name;
  e.data = deflateRaw(plain);
  e.plain = plain;
  e.method = 8;
  return add(e);
}

std::string ZipBuilder::bytes(const std::string& comment) const {
  const std::size_t n = entries_.size();
  std::vector<std::string> records(n), data(n);
  std::vector<std::uint32_t> crcs(n), sizes(n);
  for (std::size_t k = n; k-- > 0;) {
    const BuiltEntry& e = entries_[k];
    data[k] = e.data;
    std::string plain = e.plain.empty() && e.method == 0 ? e.data : e.plain;
    if (e.overlapsNext && k + 1 < n) {
      data[k] += records[k + 1];
      plain = data[k];
    }
    crcs[k] = e.crc ? *e.crc : crc32Of(plain);
    sizes[k] = static_cast<std::uint32_t>(e.size ? *e.size : plain.size());
    std::string& r = records[k];
    put32(r, 0x04034b50);
    put16(r, 20);
    put16(r, e.flags);
    put16(r, e.method);
    put16(r, e.dosTime);
    put16(r, e.dosDate);
    put32(r, crcs[k]);
    put32(r, static_cast<std::uint32_t>(data[k].size()));
    put32(r, sizes[k]);
    put16(r, static_cast<std::uint32_t>(e.name.size()));
    put16(r, 0);
    r += e.name;
    r += data[k];
  }
  std::string out, central;
  std::vector<std::uint32_t> offsets(n);
  for (std::size_t k = 0; k < n; ++k) {
    const BuiltEntry& e = entries_[k];
    if (k > 0 && entries_[k - 1].overlapsNext) {
      offsets[k] =
          offsets[k - 1] + 30 +
          static_cast<std::uint32_t>(entries_[k - 1].name.size() + entries_[k - 1].data.size());
    } else {
      offsets[k] = static_cast<std::uint32_t>(out.size());
      out += records[k];
    }
    put32(central, 0x02014b50);
    put16(central, e.versionMadeBy);
    put16(central, 20);
    put16(central, e.flags);
    put16(central, e.method);
    put16(central, e.dosTime);
    put16(central, e.dosDate);
    put32(central, crcs[k]);
    put32(central, static_cast<std::uint32_t>(data[k].size()));
    put32(central, sizes[k]);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.externalAttributes);
    put32(central, offsets[k]);
    central += e.name;
  }
  std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(n));
  put16(out, static_cast<std::uint32_t>(n));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace testing_support
