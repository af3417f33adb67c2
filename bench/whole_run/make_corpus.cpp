// Makes a benchmark corpus with the work area and a manifest of the
// advertisement members per archive (ads.txt, for the peer scripts). Three
// kinds:
//   main   COUNT archives of a few hundred KB each, 4 text and binary members,
//          a third of them carrying advertisements (an advertising program, a
//          text banner, an empty marker);
//   small  COUNT archives of about 40 members of 1-20 KB each, text and
//          binary, some in a subdirectory, a third carrying the same three
//          advertisements;
//   big    one archive of COUNT members of a few hundred bytes to a few KB, in
//          folders of 1,000, with the same three advertisements among them.
//
//   bench_make_corpus DRIVE COUNT [main|small|big]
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

struct Member {
  std::string name;
  std::string data;
  bool ad;
};

// The three advertisements of an archive that carries them.
void addAdvertisements(std::mt19937& rng, std::vector<Member>& members) {
  std::string program = "\xB4\x09\xBA\x0C\x01\xCD\x21" + std::string(kExecutableSignature) + " call now";
  program += binaryMember(rng, 400, false);
  members.push_back({"BBSAD.COM", program, true});
  members.push_back({"OASIS.TXT", std::string(kAdvertLine) + "\r\n", true});
  members.push_back({"MARK.---", "", true});
}

// Writes one archive and its manifest line; false when libzip fails.
bool writeArchive(const fs::path& path, const std::vector<Member>& members, std::ofstream& manifest) {
  const time_t when = 760000000;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  std::string ads;
  for (const Member& m : members) {
    zip_source_t* source = zip_source_buffer(zip, m.data.data(), m.data.size(), 0);
    const zip_int64_t added = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437);
    if (added < 0) {
      zip_source_free(source);
      zip_discard(zip);
      return false;
    }
    const auto index = static_cast<zip_uint64_t>(added);
    const bool store =
        m.data.empty() || (m.name.size() >= 4 && m.name.compare(m.name.size() - 4, 4, ".BIN") == 0);
    zip_set_file_compression(zip, index, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_DOS, 0x20);
    zip_file_set_mtime(zip, index, when, 0);
    if (m.ad) ads += " " + m.name;
  }
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    return false;
  }
  manifest << path.filename().string() << ads << "\n";
  return true;
}

std::string archiveName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "A%05d.ZIP", n);
  return name;
}

// About 40 members of 1-20 KB: text, compressible and incompressible binary,
// a quarter of them in a subdirectory.
std::vector<Member> smallMembers(std::mt19937& rng) {
  std::uniform_int_distribution<int> howMany(36, 44), size(1024, 20480), kind(0, 2), folder(0, 3);
  std::vector<Member> members;
  const int count = howMany(rng);
  for (int i = 0; i < count; ++i) {
    const int k = kind(rng);
    const auto bytes = static_cast<std::size_t>(size(rng));
    char name[32];
    std::snprintf(name, sizeof name, "%sM%03d.%s", folder(rng) == 0 ? "SUB/" : "", i,
                  k == 0 ? "TXT" : k == 1 ? "DAT" : "BIN");
    members.push_back({name, k == 0 ? textMember(rng, bytes) : binaryMember(rng, bytes, k == 1), false});
  }
  return members;
}

// COUNT members of 200 bytes to 4 KB in folders of 1,000, the advertisements
// among the first folder's.
std::vector<Member> bigMembers(std::mt19937& rng, int count) {
  std::uniform_int_distribution<int> size(200, 4096), kind(0, 3);
  std::vector<Member> members;
  members.reserve(static_cast<std::size_t>(count) + 3);
  for (int i = 0; i < count; ++i) {
    if (i == 500) addAdvertisements(rng, members);
    const int k = kind(rng);
    const auto bytes = static_cast<std::size_t>(size(rng));
    char name[32];
    std::snprintf(name, sizeof name, "D%02d/F%05d.%s", i / 1000, i, k == 0 ? "BIN" : k == 1 ? "DAT" : "TXT");
    members.push_back({name, k >= 2 ? textMember(rng, bytes) : binaryMember(rng, bytes, k == 1), false});
  }
  if (count <= 500) addAdvertisements(rng, members);
  return members;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc == 4 ? argv[3] : "main";
  if ((argc != 3 && argc != 4) || (kind != "main" && kind != "small" && kind != "big")) {
    std::fprintf(stderr, "usage: bench_make_corpus DRIVE COUNT [main|small|big]\n");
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
  if (kind == "big") return writeArchive(drive / "FILES" / archiveName(0), bigMembers(rng, count), manifest) ? 0 : 1;
  for (int n = 0; n < count; ++n) {
    std::vector<Member> members;
    if (kind == "small") {
      members = smallMembers(rng);
    } else {
      members = {
          {"README.TXT", textMember(rng, 30000), false},
          {"DOCS/MANUAL.TXT", textMember(rng, 90000), false},
          {"PROGRAM.EXE", binaryMember(rng, 120000, true), false},
          {"DATA.BIN", binaryMember(rng, 150000, false), false},
      };
    }
    if (n % 3 == 0) addAdvertisements(rng, members);
    if (!writeArchive(drive / "FILES" / archiveName(n), members, manifest)) return 1;
  }
  return 0;
}
