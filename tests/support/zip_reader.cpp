#include "support/zip_reader.h"

#include <zip.h>

#include <cstring>

namespace testing_support {

ArchiveContents readArchive(const std::string& hostPath) {
  ArchiveContents contents;
  int error = 0;
  zip_t* zip = zip_open(hostPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) return contents;
  contents.opened = true;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
    if (opsys == ZIP_OPSYS_DOS && (attributes & 0x08) != 0) {
      contents.label = name;
      continue;
    }
    if (!name.empty() && name.back() == '/') continue;
    zip_stat_t st;
    zip_stat_index(zip, index, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, index, 0);
    if (file != nullptr) {
      zip_fread(file, data.data(), data.size());
      zip_fclose(file);
    } else {
      data = "<unreadable>";
    }
    contents.names.push_back(name);
    contents.data[name] = data;
  }
  int length = 0;
  const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
  if (comment != nullptr) contents.comment.assign(comment, static_cast<std::size_t>(length));
  zip_discard(zip);
  return contents;
}

void writeArchive(const std::string& hostPath, const std::vector<ArchiveMember>& members,
                  const std::string& label, const std::string& comment) {
  int error = 0;
  zip_t* zip = zip_open(hostPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return;
  const zip_uint16_t time = (10 << 11) | (20 << 5);
  const zip_uint16_t date = ((95 - 80) << 9) | (3 << 5) | 4;
  if (!label.empty()) {
    zip_source_t* empty = zip_source_buffer(zip, nullptr, 0, 0);
    const auto index = static_cast<zip_uint64_t>(zip_file_add(zip, label.c_str(), empty, ZIP_FL_ENC_CP437));
    zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_DOS, 0x08);
    zip_file_set_dostime(zip, index, time, date, 0);
  }
  for (const ArchiveMember& m : members) {
    // libzip keeps the buffer until zip_close: copy it.
    zip_source_t* source = nullptr;
    if (m.data.empty()) {
      source = zip_source_buffer(zip, nullptr, 0, 0);
    } else {
      void* copy = std::malloc(m.data.size());
      std::memcpy(copy, m.data.data(), m.data.size());
      source = zip_source_buffer(zip, copy, m.data.size(), 1);
    }
    const auto index = static_cast<zip_uint64_t>(zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437));
    zip_set_file_compression(zip, index, m.stored || m.data.empty() ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_DOS, m.dosAttributes);
    zip_file_set_dostime(zip, index, time, date, 0);
  }
  if (!comment.empty()) zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  zip_close(zip);
}

}  // namespace testing_support
