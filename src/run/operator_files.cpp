/*
 * Checks what the operator supplied (text files, size limits, comment banner, run log path) and
 * turns each problem into a message for report(). The checks leave early when there is nothing to
 * tell, and otherwise build one line that names the file or value and the consequence. File
 * contents arrive in blocks through a callback that returns false once the answer is known, so the
 * rest of a large file need not be read. The size limits and the log path come from state(), which
 * must be filled from the configuration first. Only runLogPathRefused() gives the caller a
 * verdict; the others just warn.
 */
#include "run/operator_files.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "dos/drive.h"
#include "dos/files.h"
#include "run/report.h"
#include "run/state.h"
#include "textio/line_ends.h"
#include "textio/values.h"

namespace run {
namespace {

// A ZIP archive's comment length is a 16-bit field.
constexpr std::size_t kMostCommentBytes = 65535;
constexpr char kEndOfFileMark = 26;

// A host path as one word of a shell command line.
std::string shellWord(const std::string& path) {
  std::string word = "'";
  for (char c : path) {
    // A single quote cannot stand inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'') word += "'\\''";
    else word += c;
  }
  return word + "'";
}

std::string lineCount(long lines) {
  return lines == 1 ? "1 line ends" : std::to_string(lines) + " lines end";
}

std::string numberText(double value) {
  char text[32];
  // Whole numbers below 1e15 are printed with all their digits, so 500000 stays 500000 and fits
  // the buffer easily; fractions and larger values take the short form, as 1e15 gives 1e+15.
  if (std::fabs(value) < 1e15 && value == std::floor(value)) std::snprintf(text, sizeof text, "%.0f", value);
  else std::snprintf(text, sizeof text, "%g", value);
  return text;
}

bool isPlainNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void warnAboutSizeLimit(const std::string& limit, const char* name, int valueNumber, const char* scan) {
  if (isPlainNumber(limit)) return;
  std::string what = "zapsweep.cfg: the " + std::string(name) + " (value " + std::to_string(valueNumber) + ") ";
  what += limit.empty() ? "is empty" : "\"" + limit + "\" is not a plain number of bytes";
  const double reads = textio::readNumberUnchecked(limit);
  if (std::isinf(reads)) {
    what += ", and too large to read as a number: every test of it fails with \"Overflow\"";
  } else {
    what += "; it reads as " + numberText(reads);
    if (reads <= 0) what += std::string(", so no member gets the ") + scan;
  }
  report(what);
}

// Whether a file begins as a ZIP archive does: a local header, the end record
// of an empty archive, or the mark of a split one.
bool holdsZipArchive(const std::string& dosPath) {
  std::string head;
  dos::readFileInBlocks(dosPath, [&head](std::string_view block) {
    // Takes only the bytes still missing from the four, so the mark is found even when it is split
    // between blocks: after a block of 1 byte the next gives at most 3. A file shorter than four
    // bytes matches none of the marks.
    head.append(block.substr(0, 4 - head.size()));
    return head.size() < 4;
  });
  return head == std::string_view("PK\x03\x04", 4) || head == std::string_view("PK\x05\x06", 4) ||
         head == std::string_view("PK\x07\x08", 4);
}

bool liesInside(const std::string& hostPath, const std::string& hostDirectory) {
  // The closing slash keeps a sibling with a longer name out: /srv/files2/log does not lie inside
  // /srv/files. The directory itself does not count as inside either.
  const std::string prefix = hostDirectory.ends_with('/') ? hostDirectory : hostDirectory + "/";
  return hostPath.starts_with(prefix);
}

}  // namespace

void warnAboutLineEnds(const std::string& fileName) {
  textio::LineEndScan scan;
  dos::readFileInBlocks(fileName, [&scan](std::string_view block) {
    textio::scanLineEnds(scan, block);
    return !scan.ended;
  });
  textio::finishLineEndScan(scan);
  if (!scan.joinsLines) return;

  const std::string value = "\"" + scan.sample + (scan.sampleCut ? "..." : "") + "\"";
  std::string what = fileName + ": ";
  // With no carriage return at all nothing ends a line, so the whole file is one value; otherwise
  // only the lines ended by a lone LF run on.
  if (!scan.hasCarriageReturn) {
    what += "its " + lineCount(scan.loneLineFeeds) + " in LF alone, so they read as one value: " + value;
  } else {
    what += lineCount(scan.loneLineFeeds) + " in LF alone, so each runs into the line after it; the first reads as " +
            value;
  }
  // The advice is a command for the host's shell, so it needs the host path, quoted, in place of
  // the DOS name.
  const std::string host = shellWord(dos::resolvePath(fileName).hostPath);
  what += ". Lines here must end in CR LF: convert the file with unix2dos " + host + " (or sed -i 's/\\r*$/\\r/' " +
          host + ")";
  report(what);
}

void warnAboutSizeLimits() {
  const RunState& s = state();
  warnAboutSizeLimit(s.executableSizeLimit, "executable size limit", 3, "executable scan");
  warnAboutSizeLimit(s.textSizeLimit, "text size limit", 5, "text scan");
}

void warnAboutLongBanner() {
  const std::string banner = "\\zapsweep\\zapsweep.ban";
  const dos::ResolvedPath path = dos::resolvePath(banner);
  // The size alone settles most cases: a file of at most 65,535 bytes cannot hold a longer comment
  // and is not read.
  if (!path.exists || path.isDirectory || path.isSymlink || path.size <= kMostCommentBytes) return;
  // The comment is what comes before the first character 26.
  std::size_t read = 0;
  bool ended = false;
  dos::readFileInBlocks(banner, [&](std::string_view block) {
    // Looks at no more than 65,536 bytes in all, one past the limit: with 65,530 read, the next
    // block is cut to 6. A mark at byte 65,536 still counts, as the comment before it just fits.
    // The total never passes that cap, so the subtraction cannot wrap.
    block = block.substr(0, kMostCommentBytes + 1 - read);
    ended = block.find(kEndOfFileMark) != std::string_view::npos;
    read += block.size();
    return !ended && read <= kMostCommentBytes;
  });
  if (ended || read <= kMostCommentBytes) return;
  report("zapsweep.ban: the banner is longer than a ZIP comment can hold (65,535 bytes): every rebuilt "
         "archive gets only its first 65,535 bytes as its comment");
}

bool runLogPathRefused() {
  const RunState& s = state();
  // An empty path names no file; opening the log fails on it as it should.
  if (s.runLogPath.empty()) return false;
  const dos::ResolvedPath log = dos::resolvePath(s.runLogPath);
  // Without this return, back() below would be called on an empty list.
  if (log.levels.empty()) return false;

  std::string archive;
  // The name is tested first, so a log named *.ZIP is refused even when no such file exists yet;
  // contents are read only for an existing file that is neither a directory nor a symlink.
  if (dos::matchesPattern("*.ZIP", log.levels.back())) {
    archive = "names a ZIP archive (*.ZIP)";
  } else if (log.exists && !log.isDirectory && !log.isSymlink && holdsZipArchive(s.runLogPath)) {
    archive = "names a file that holds a ZIP archive";
  }
  if (!archive.empty()) {
    report("zapsweep.cfg: the run log " + dos::dosPathOf(log) + " (value 2) " + archive +
           ", which the log would be written into; the run ends before changing anything");
    return true;
  }

  // The target is named the way the listing of its archives names it.
  dos::ResolvedPath target;
  // A target that does not resolve or is no directory only skips this warning; the log path is
  // still accepted.
  if (dos::tryResolvePath(s.targetDirectory + "\\", target) && target.exists && target.isDirectory &&
      liesInside(log.hostPath, target.hostPath)) {
    report("zapsweep.cfg: the run log " + dos::dosPathOf(log) + " (value 2) lies inside the target directory " +
           dos::dosPathOf(target) + ", among the board's files; keep it outside");
  }
  return false;
}

}  // namespace run
