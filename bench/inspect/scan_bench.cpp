// Throughput of the executable scan over a member of several MB with 10,
// 1,000 and 100,000 executable signatures, against plain reading of the same
// member through the numbered files; and the peak memory of a scan over a
// 1 GB member (a sparse file in /tmp, removed afterwards).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/files.h"
#include "inspect/executable_scan.h"
#include "lists/signature_index.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMemberBytes = 8u << 20;
constexpr int kRepeats = 5;

long peakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string randomText(std::mt19937_64& random, std::size_t length) {
  std::string text(length, ' ');
  for (char& c : text) c = static_cast<char>('!' + random() % 94);
  return text;
}

// Best of kRepeats, in MB/s.
template <class Body>
double throughput(std::size_t bytes, Body&& body) {
  double best = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return static_cast<double>(bytes) / (1 << 20) / best;
}

void scanOnce(float expectedFlag) {
  run::state().adFlag = 0;
  inspect::scanExecutableMember();
  if (run::state().adFlag != expectedFlag) {
    std::fprintf(stderr, "unexpected ad flag %g\n", run::state().adFlag);
    std::exit(1);
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zapsweep-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  fs::create_directories(root / "ZAPSWEEP" / "TEMPDIR");
  dos::mountDrive('C', root.string());
  dos::changeDirectory("\\ZAPSWEEP");

  run::RunState& s = run::state();
  s.runLogPath = "\\ZAPSWEEP\\RUN.LOG";
  s.currentArchive = "BENCH.ZIP";
  s.executableSizeLimit = "1E12";
  s.listingFields[0] = "1";
  s.listingFields[8] = "TOOL.EXE";
  run::openRunLog();
  run::armErrorTrap();
  screen::clearScreen();

  std::mt19937_64 random(42);
  {
    std::string member(kMemberBytes, '\0');
    for (char& c : member) c = static_cast<char>(random());
    std::ofstream(root / "ZAPSWEEP" / "TEMPDIR" / "TOOL.EXE", std::ios::binary).write(member.data(), member.size());
  }

  const double plain = throughput(kMemberBytes, [] {
    static std::vector<char> buffer(inspect::kReadChunk);
    dos::openFile(run::kExecutableMemberFile, "\\zapsweep\\tempdir\\TOOL.EXE", dos::OpenMode::Binary);
    while (dos::readBytes(run::kExecutableMemberFile, buffer.data(), buffer.size()) != 0) {
    }
    dos::closeFile(run::kExecutableMemberFile);
  });
  std::printf("member of %zu MB\n", kMemberBytes >> 20);
  std::printf("  plain reading            %8.0f MB/s\n", plain);

  double first = 0;
  for (std::size_t count : {std::size_t{10}, std::size_t{1000}, std::size_t{100000}}) {
    run::SignatureList list;
    for (std::size_t i = 0; i < count; ++i) list.entries.push_back(randomText(random, 14));
    list.count = static_cast<float>(count);
    s.executableSignatures = list;
    lists::indexSignatureLists();
    const double rate = throughput(kMemberBytes, [] { scanOnce(0); });
    if (first == 0) first = rate;
    std::printf("  scan, %6zu signatures   %8.0f MB/s   (%.2f of 10 signatures, %.2f of plain reading)\n", count,
                rate, rate / first, rate / plain);
  }

  // A 1 GB member that holds zero bytes only, made sparse.
  const fs::path big = root / "ZAPSWEEP" / "TEMPDIR" / "BIG.EXE";
  { std::ofstream(big, std::ios::binary); }
  fs::resize_file(big, std::uintmax_t{1} << 30);
  s.listingFields[8] = "BIG.EXE";
  const long before = peakKilobytes();
  const auto start = Clock::now();
  scanOnce(0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("member of 1 GB, 100000 signatures: %.0f MB/s, peak memory %ld KB before, %ld KB after\n",
              1024 / seconds, before, peakKilobytes());

  run::disarmErrorTrap();
  dos::closeAllFiles();
  dos::unmountAllDrives();
  fs::remove_all(root);
  return 0;
}
