// A work drive as member inspection finds it: the program's drive in the
// middle of a run (program_drive.h) with an empty TEMPDIR, the current archive
// GAME.ZIP, and the size limits 1000 (executables) and 500 (texts). Tests
// write filelist.zap and TEMPDIR's content themselves.
#pragma once

#include <initializer_list>
#include <string>

#include "program/program_drive.h"
#include "run/state.h"
#include "screen/status_screen.h"

namespace inspect_test {

using program_test::kTrapLines;
using program_test::trapCount;
inline const std::string kBlankRow = std::string(79, ' ');

inline run::SignatureList signatureList(std::initializer_list<std::string> entries) {
  run::SignatureList list;
  list.entries = entries;
  list.count = static_cast<float>(list.entries.size());
  return list;
}

class InspectDrive : public program_test::ProgramDrive {
 protected:
  InspectDrive() {
    run::RunState& s = run::state();
    s.executableSizeLimit = "1000";
    s.textSizeLimit = "500";
    s.currentArchive = "GAME.ZIP";
    makeDirectory("ZAPSWEEP/TEMPDIR");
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
