// Makes a benchmark corpus: N archives of a few hundred KB each, with text and
// binary members, a third of them carrying advertisements (an advertising
// program, a text banner, an empty marker). Also writes the work area and a
// manifest of the advertisement members per archive, for the peer scripts.
//
//   bench_make_corpus DRIVE COUNT
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* kAdvertLine = "Downloaded from The Digital Oasis BBS (555) 010-7777";
const char* kExecutableSignature = "OASIS BBS AD!!";

std::string textMember(std::mt19937& rng, std::size_t size) {
  static const char* words[] = {"the", "board", "file", "archive", "modem", "baud", "sysop", "door",
                                "game", "upload", "ratio", "node", "echo", "mail", "net", "caller"};
  std::string text;
  std::uniform_int_distribution<int> pick(0, 15);
  while (text.size() < size) {
    for (int w = 0; w < 10; ++w) {
      text += words[pick(rng)];
      text += ' ';
    }
    text += "\r\n";
  }
  return text;
}

std::string binaryMember(std::mt19937& rng, std::size_t size, bool compressible) {
  std::string bytes(size, '\0');
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(compressible && (i % 7) ? bytes[i / 2] ^ (i & 3) : byte(rng));
  }
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_make_corpus DRIVE COUNT\n");
    return 2;
  }
  const fs::path drive = argv[1];
  const int count = std::atoi(argv[2]);
  fs::create_directories(drive / "ZAPSWEEP");
  fs::create_directories(drive / "FILES");
  writeFile(drive / "ZAPSWEEP" / "zapsweep.cfg", "C:\\FILES\r\nC:\\ZAPSWEEP\\RUN.LOG\r\n20000\r\nx\r\n4000\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapsweep.bad", std::string(kAdvertLine) + "\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapswexe.bad", std::string(kExecutableSignature) + "\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapswfn.bad", "OASIS.NFO\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapswvol.bad", "OASIS_BBS\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapsweep.ban", "\xDB\xDB Cleaned by NIGHT OWL BBS \xDB\xDB\r\n");
  writeFile(drive / "ZAPSWEEP" / "zapsweep.av", "Files from NIGHT OWL BBS\r\n");
  std::ofstream manifest(drive / "ads.txt");

  std::mt19937 rng(1994);
  const time_t when = 760000000;
  for (int n = 0; n < count; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "A%05d.ZIP", n);
    struct Member {
      std::string name;
      std::string data;
      bool ad;
    };
    std::vector<Member> members = {
        {"README.TXT", textMember(rng, 30000), false},
        {"DOCS/MANUAL.TXT", textMember(rng, 90000), false},
        {"PROGRAM.EXE", binaryMember(rng, 120000, true), false},
        {"DATA.BIN", binaryMember(rng, 150000, false), false},
    };
    if (n % 3 == 0) {
      std::string program = "\xB4\x09\xBA\x0C\x01\xCD\x21" + std::string(kExecutableSignature) + " call now";
      program += binaryMember(rng, 400, false);
      members.push_back({"BBSAD.COM", program, true});
      members.push_back({"OASIS.TXT", std::string(kAdvertLine) + "\r\n", true});
      members.push_back({"MARK.---", "", true});
    }
    int error = 0;
    const fs::path path = drive / "FILES" / name;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) return 1;
    std::string ads;
    for (const Member& m : members) {
      zip_source_t* source = zip_source_buffer(zip, m.data.data(), m.data.size(), 0);
      const auto index = static_cast<zip_uint64_t>(zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437));
      const bool store = m.data.empty() || m.name == "DATA.BIN";
      zip_set_file_compression(zip, index, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
      zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_DOS, 0x20);
      zip_file_set_mtime(zip, index, when, 0);
      if (m.ad) ads += " " + m.name;
    }
    if (zip_close(zip) != 0) return 1;
    manifest << name << ads << "\n";
  }
  return 0;
}
