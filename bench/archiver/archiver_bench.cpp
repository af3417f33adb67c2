// Extracts and rebuilds every archive in DRIVE/FILES the way the program does:
// extraction into \ZAPSWEEP\TEMPDIR, the archive moved aside as ZAPWORK.ZIP,
// the rebuild under its own name with the banner as comment, ZAPWORK.ZIP and
// TEMPDIR removed. Prints the seconds it took and how many rebuilds failed.
//
//   bench_archiver DRIVE
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "outside/archiver/archiver.h"
#include "outside/command_line.h"
#include "outside/shell.h"

namespace fs = std::filesystem;

namespace {

bool run(const std::string& program, std::vector<std::string> arguments, const std::string& input,
         std::string& errors) {
  outside::CommandLine line;
  line.program = program;
  line.arguments = std::move(arguments);
  outside::CommandStreams streams;
  streams.input = input;
  streams.hasInput = !input.empty();
  archiver::runArchiver(line, streams);
  errors += streams.error;
  return streams.error.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_archiver DRIVE\n");
    return 2;
  }
  const fs::path drive = fs::absolute(argv[1]);
  dos::mountDrive('C', drive.string());
  fs::create_directories(drive / "ZAPSWEEP");
  std::ofstream(drive / "ZAPSWEEP" / "zapcut.lst", std::ios::binary) << "avextra.txt\r\n";
  std::ifstream bannerFile(drive / "ZAPSWEEP" / "zapsweep.ban", std::ios::binary);
  std::string banner((std::istreambuf_iterator<char>(bannerFile)),
                     std::istreambuf_iterator<char>());

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(drive / "FILES"))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());

  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  std::string errors;
  for (const std::string& name : names) {
    const std::string archive = "C:\\FILES\\" + name;
    fs::create_directory(drive / "ZAPSWEEP" / "TEMPDIR");
    dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
    bool ok = run("pkunzip", {"-d", "-$", "-jhsr", archive}, "", errors);
    dos::renameFile(archive, "C:\\FILES\\ZAPWORK.ZIP");
    ok =
        run("pkzip",
            {"-$", "-r", "-p", "-z", "-jhsr", "-whsr", "-x@\\zapsweep\\zapcut.lst", archive, "*.*"},
            banner, errors) &&
        ok;
    if (!fs::exists(drive / "FILES" / name)) {
      fs::rename(drive / "FILES" / "ZAPWORK.ZIP", drive / "FILES" / name);
      ok = false;
    } else {
      fs::remove(drive / "FILES" / "ZAPWORK.ZIP");
    }
    dos::changeDirectory("\\ZAPSWEEP");
    fs::remove_all(drive / "ZAPSWEEP" / "TEMPDIR");
    archiver::forgetExtraction();
    if (!ok) ++failed;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %zu %d\n", seconds, names.size(), failed);
  if (failed > 0) std::fprintf(stderr, "%s", errors.c_str());
  return 0;
}
