#include "run/run_log.h"

#include <cstdio>
#include <ctime>

#include "dos/clock.h"
#include "dos/files.h"
#include "run/state.h"
#include "textio/values.h"

namespace run {
namespace {

std::tm localNow(bool roundSeconds) {
  const timespec now = dos::currentTime();
  time_t seconds = now.tv_sec;
  if (roundSeconds && now.tv_nsec >= 500000000L) seconds += 1;
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

}  // namespace

std::string timeText() {
  const std::tm t = localNow(true);
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::string dateText() {
  const std::tm t = localNow(false);
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900);
  return text;
}

// Each line goes to the file as it is written, so that a run killed at any
// moment leaves in the log every line written before.
void openRunLog() {
  dos::openFile(kRunLogFile, state().runLogPath, dos::OpenMode::Append);
  dos::writeThrough(kRunLogFile);
}

void writeLogHeader() {
  const std::string time = timeText();
  writeLogLine("ZAPSWEEP run on " + time + " on " + dateText() + " on Target Directory " +
               state().targetDirectory);
  writeLogLine("");
}

void writeLogLine(std::string_view text) { textio::writeTextLine(kRunLogFile, text); }

void writeLogFooter() {
  writeLogLine("");
  const std::string time = timeText();
  writeLogLine("ZAPSWEEP finished on " + time + " on " + dateText());
  writeLogLine(std::string(76, '_'));
}

void closeRunLog() { dos::closeFile(kRunLogFile); }

}  // namespace run
