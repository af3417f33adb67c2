#include "run/report.h"

#include <unistd.h>

#include "dos/streams.h"
#include "run/state.h"
#include "screen/terminal.h"

namespace run {
namespace {

// One write per line, so that lines of several processes never interleave
// and a line is out before the program can be stopped.
void writeLine(const std::string& line) {
  if (screen::holdErrorLine(line)) return;  // kept out of the drawn screen until its last frame
  // Standard error closed or stalled: there is no one to tell.
  dos::writeToStream(STDERR_FILENO, line);
}

// Control characters of an outside name never reach the terminal as such.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c == 127) {
      const char* hex = "0123456789ABCDEF";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void reportArchive(const std::string& archive, const std::string& what) {
  writeLine("zapsweep: " + printable(archive) + ": " + printable(what) + "\n");
}

void reportCurrentArchive(const std::string& what) {
  RunState& s = state();
  s.archiveReported = true;
  reportArchive(s.targetDirectory + "\\" + s.currentArchive, what);
}

void report(const std::string& what) { writeLine("zapsweep: " + printable(what) + "\n"); }

void reportHint(const std::string& line) { writeLine(printable(line) + "\n"); }

}  // namespace run
