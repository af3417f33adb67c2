// A work drive as member inspection finds it: the run log open, the error trap
// armed (a fatal end throws), the work area current with an empty TEMPDIR, the
// current archive GAME.ZIP, and the size limits 1000 (executables) and 500
// (texts). Tests write filelist.zap and TEMPDIR's content themselves.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/files.h"
#include "run/error_trap.h"
#include "run/run_log.h"
#include "run/state.h"
#include "screen/status_screen.h"
#include "support/temp_drive.h"

namespace inspect_test {

inline const std::string kTrapLines =
    "**** An error occured with the above file\r\n"
    " Please investigate and remove file from testing, and re-start\r\n";
inline const std::string kBlankRow = std::string(79, ' ');

inline int trapCount(const std::string& log) {
  int count = 0;
  for (std::size_t at = log.find(kTrapLines); at != std::string::npos; at = log.find(kTrapLines, at + 1)) ++count;
  return count;
}

inline run::SignatureList signatureList(std::initializer_list<std::string> entries) {
  run::SignatureList list;
  list.entries = entries;
  list.count = static_cast<float>(list.entries.size());
  return list;
}

class InspectDrive : public TempDrive {
 protected:
  InspectDrive() {
    run::state() = run::RunState{};
    run::RunState& s = run::state();
    s.runLogPath = "\\ZAPSWEEP\\RUN.LOG";
    s.targetDirectory = "C:\\FILES";
    s.executableSizeLimit = "1000";
    s.textSizeLimit = "500";
    s.currentArchive = "GAME.ZIP";
    makeDirectory("FILES");
    makeDirectory("ZAPSWEEP/TEMPDIR");
    run::openRunLog();
    run::armErrorTrap();
    run::throwOnFatal(true);
    screen::clearScreen();
    dos::changeDirectory("\\ZAPSWEEP");
  }
  ~InspectDrive() override {
    run::disarmErrorTrap();
    run::throwOnFatal(false);
  }

  // The run log as written so far.
  std::string log() {
    dos::closeFile(run::kRunLogFile);
    std::string text = exists("ZAPSWEEP/RUN.LOG") ? readFile("ZAPSWEEP/RUN.LOG") : "";
    run::openRunLog();
    return text;
  }
  static std::string row(int r) { return screen::console().rowText(r); }

  // The listing fields of one member line: field 0 the length, field 2 the
  // size, field 7 the attribute, field 8 the name.
  static void member(const std::string& name, const std::string& length, const std::string& attribute = "--w-",
                     const std::string& size = "") {
    auto& f = run::state().listingFields;
    f[0] = length;
    f[2] = size.empty() ? length : size;
    f[7] = attribute;
    f[8] = name;
  }
};

}  // namespace inspect_test
