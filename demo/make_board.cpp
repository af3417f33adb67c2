// zapsweep-demo: makes a small bulletin board from nothing (a work drive with
// its work area and a directory of archives such as boards exchanged, with the
// advertisements boards add to them), and reports what a run changed.
//
//   zapsweep-demo make DRIVE     writes the board under the directory DRIVE
//   zapsweep-demo report BEFORE AFTER
//                                compares two copies of the archive directory
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The board's operator keeps these; the advertisements are the other boards'.
const char* kConfig =
    "C:\\BBS\\FILES\r\n"
    "C:\\ZAPSWEEP\\ZAPSWEEP.LOG\r\n"
    "20000\r\n"
    "x\r\n"
    "4000\r\n";
const char* kTextSignatures =
    "Downloaded from The Digital Oasis BBS (555) 010-7777\r\n"
    "Another fine release brought to you by MEGAWAREZ\r\n"
    "This file passed through Starbase 12 - 24 hrs - 2400 baud\r\n";
const char* kExecutableSignatures =
    "OASIS BBS AD!!\r\n"
    "STARBASE12-ADV\r\n";
const char* kNameSignatures =
    "OASIS.NFO\r\n"
    "STARBASE.DIZ\r\n";
const char* kVolumeSignatures =
    "OASIS_BBS\r\n"
    "STARBASE_12\r\n";
// Code page 437 block characters, as sysops draw their banners.
const std::string kBanner =
    "\xDB\xDB\xDB Cleaned by NIGHT OWL BBS \xDB\xDB\xDB\r\n"
    "\xB0\xB1\xB2 (555) 010-4242 - open all night \xB2\xB1\xB0\r\n";
const char* kHouseAdvert = "Files from NIGHT OWL BBS - call (555) 010-4242\r\n";

struct Member {
  std::string name;
  std::string data;
  bool store = false;
};

struct Archive {
  std::string file;
  std::vector<Member> members;
  std::string label;    // a volume-label entry when not empty
  std::string comment;  // the archive comment when not empty
};

std::string textLines(const std::string& line, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += line + " " + std::to_string(i) + "\r\n";
  return text;
}

// A small program image: some x86 bytes, padding, and the given marker text.
std::string program(const std::string& marker, std::size_t size) {
  std::string bytes = "\xB4\x09\xBA\x0C\x01\xCD\x21\xB8\x00\x4C\xCD\x21";
  bytes += marker;
  unsigned state = 12345;
  while (bytes.size() < size) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>((state >> 16) & 0xFF));
  }
  return bytes;
}

std::vector<Archive> boardArchives() {
  const std::string oasisBanner =
      "==============================\r\n"
      "Downloaded from The Digital Oasis BBS (555) 010-7777\r\n"
      "==============================\r\n";
  return {
      {"GAME.ZIP",
       {{"GAME.EXE", program("Sokoban-like puzzle game", 9000)},
        {"README.TXT", textLines("Push the crates onto the marks. Level", 40)},
        {"BBSAD.COM", program("OASIS BBS AD!! call now", 300)}},
       "",
       ""},
      {"EDITOR.ZIP",
       {{"EDIT.EXE", program("tiny text editor", 12000)},
        {"EDIT.DOC", textLines("Press F1 for help on command", 60)},
        {"OASIS.TXT", oasisBanner}},
       "",
       ""},
      {"DOCS.ZIP",
       {{"MANUAL/INTRO.TXT", textLines("Introduction, section", 30)},
        {"MANUAL/USAGE.TXT", textLines("Usage notes, item", 30)},
        {"EXTRAS/ADS/BBSLIST.TXT", oasisBanner}},
       "",
       ""},
      {"FONTS.ZIP",
       {{"FONTS/SANS.FNT", program("font bitmap data", 6000)},
        {"FONTS/SERIF.FNT", program("font bitmap data 2", 6000)},
        {"OASIS.---", ""}},
       "",
       ""},
      {"DISKUTIL.ZIP",
       {{"DU.EXE", program("disk usage", 7000)}, {"DU.TXT", textLines("Shows the space used by", 12)}},
       "OASIS_BBS",
       ""},
      {"SOUND.ZIP",
       {{"PLAYER.EXE", program("sound blaster player", 15000)},
        {"SONGS/TUNE1.MOD", program("module data", 20000)},
        {"STARBASE.DIZ", "Starbase 12 - the best files in the sector\r\n"}},
       "",
       "Downloaded from Starbase 12 - 24 hrs - 2400 baud"},
      {"PAINT.ZIP",
       {{"PAINT.EXE", program("paint program", 11000)},
        {"PALETTES.TXT", textLines("Palette entry", 16)},
        {"OASIS.NFO", "nfo\r\n"}},
       "PAINTDISK1",
       ""},
      {"ASMTUTOR.ZIP",
       {{"ASSEMBLYTUTORIAL.TXT", textLines("Lesson: registers and flags, part", 50)},
        {"EXAMPLES/HELLO.ASM", "mov ah,9\r\nint 21h\r\n"}},
       "",
       ""},
      {"CHESS.ZIP",
       {{"CHESS.EXE", program("chess engine", 14000)},
        {"OPENINGS.DAT", program("opening book", 8000), true},
        {"STAR.COM", program("STARBASE12-ADV dial now", 400)}},
       "",
       ""},
      {"RECIPES.ZIP",
       {{"RECIPES.TXT", textLines("Bread, flour, water, salt, step", 25)},
        {"SPAM.TXT", "This file passed through Starbase 12 - 24 hrs - 2400 baud\r\n"}},
       "",
       "Greetings from Starbase 12"},
      {"CLEAN.ZIP",
       {{"CLOCK.COM", program("resident clock", 900)}, {"CLOCK.TXT", textLines("Shows the time in the corner", 8)}},
       "",
       ""},
      {"ALLADS.ZIP", {{"OASIS.NFO", "nfo\r\n"}, {"AD.---", ""}}, "", ""},
  };
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool writeArchive(const fs::path& path, const Archive& a) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) return false;
  const time_t when = 760000000;  // an evening in 1994
  if (!a.label.empty()) {
    zip_source_t* empty = zip_source_buffer(zip, nullptr, 0, 0);
    zip_int64_t index = zip_file_add(zip, a.label.c_str(), empty, ZIP_FL_ENC_CP437);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_DOS, 0x08);
    zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), when, 0);
  }
  std::set<std::string> directories;
  for (const Member& m : a.members) {
    for (std::size_t slash = m.name.find('/'); slash != std::string::npos; slash = m.name.find('/', slash + 1)) {
      const std::string dir = m.name.substr(0, slash + 1);
      if (directories.insert(dir).second) {
        zip_int64_t index = zip_dir_add(zip, dir.c_str(), ZIP_FL_ENC_CP437);
        zip_file_set_mtime(zip, static_cast<zip_uint64_t>(index), when, 0);
      }
    }
    zip_source_t* source = zip_source_buffer(zip, m.data.data(), m.data.size(), 0);
    zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_CP437);
    const auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(zip, i, m.store || m.data.empty() ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_DOS, 0x20);
    zip_file_set_mtime(zip, i, when, 0);
  }
  if (!a.comment.empty()) zip_set_archive_comment(zip, a.comment.data(), static_cast<zip_uint16_t>(a.comment.size()));
  return zip_close(zip) == 0;
}

int makeBoard(const fs::path& drive) {
  fs::create_directories(drive / "ZAPSWEEP");
  fs::create_directories(drive / "BBS" / "FILES");
  writeFile(drive / "ZAPSWEEP" / "ZAPSWEEP.CFG", kConfig);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWEEP.BAD", kTextSignatures);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWEXE.BAD", kExecutableSignatures);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWFN.BAD", kNameSignatures);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWVOL.BAD", kVolumeSignatures);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWEEP.BAN", kBanner);
  writeFile(drive / "ZAPSWEEP" / "ZAPSWEEP.AV", kHouseAdvert);
  writeFile(drive / ".volume-label", "NIGHTOWL");
  for (const Archive& a : boardArchives()) {
    if (!writeArchive(drive / "BBS" / "FILES" / a.file, a)) {
      std::cerr << "cannot write " << a.file << "\n";
      return 1;
    }
  }
  std::cout << "Made a board of " << boardArchives().size() << " archives in " << (drive / "BBS" / "FILES").string()
            << "\n";
  return 0;
}

struct Contents {
  bool opened = false;
  std::vector<std::string> members;
  std::string label;
  std::string comment;
};

Contents readArchive(const fs::path& path) {
  Contents c;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return c;
  c.opened = true;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes);
    if (opsys == ZIP_OPSYS_DOS && (attributes & 0x08) != 0) {
      c.label = name;
    } else if (name != nullptr && name[0] != '\0' && name[std::strlen(name) - 1] != '/') {
      c.members.push_back(name);
    }
  }
  int length = 0;
  const char* comment = zip_get_archive_comment(zip, &length, ZIP_FL_ENC_RAW);
  if (comment != nullptr) c.comment.assign(comment, static_cast<std::size_t>(length));
  zip_discard(zip);
  return c;
}

// Shows a comment on one line, code page 437 block characters as '#'.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (ch == '\r') continue;
    if (ch == '\n') out += " | ";
    else if (ch < 32 || ch >= 127) out += '#';
    else out += static_cast<char>(ch);
  }
  while (out.size() >= 3 && out.compare(out.size() - 3, 3, " | ") == 0) out.resize(out.size() - 3);
  return out;
}

int report(const fs::path& before, const fs::path& after) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(before)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const Contents was = readArchive(before / name);
    const Contents now = readArchive(after / name);
    std::cout << name << "\n";
    if (!now.opened) {
      std::cout << "  (missing or unreadable after the run)\n";
      continue;
    }
    std::set<std::string> kept(now.members.begin(), now.members.end());
    std::string removed;
    for (const std::string& m : was.members) {
      if (kept.count(m) == 0) removed += (removed.empty() ? "" : ", ") + m;
    }
    std::cout << "  removed: " << (removed.empty() ? "nothing" : removed) << "\n";
    std::cout << "  kept:    " << now.members.size() << " member(s)\n";
    std::cout << "  label:   " << (was.label.empty() ? "(none)" : was.label) << " -> "
              << (now.label.empty() ? "(none)" : now.label) << "\n";
    std::cout << "  comment: " << (was.comment.empty() ? "(none)" : printable(was.comment)) << "\n"
              << "        -> " << (now.comment.empty() ? "(none)" : printable(now.comment)) << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "make") == 0) return makeBoard(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "report") == 0) return report(argv[2], argv[3]);
  std::cerr << "usage: zapsweep-demo make DRIVE | report BEFORE AFTER\n";
  return 2;
}
