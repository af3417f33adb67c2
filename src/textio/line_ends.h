// Line ends that the value rules do not see. Only CR ends a line for
// readValue: a line feed alone is dropped, so a file saved with Unix line
// ends runs its lines together. This scan counts such lines in a file's bytes,
// fed in blocks, and keeps what the first of them reads as.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace textio {

// How much of the run-together value the scan keeps.
inline constexpr std::size_t kLineEndSampleLength = 60;

struct LineEndScan {
  // Line feeds with no CR before them, up to the end of the text (the end of
  // the bytes, or character 26).
  long loneLineFeeds = 0;
  // Whether a line feed alone joined two pieces of text, so that some value
  // reads differently from the lines the file shows (a lone line feed at the
  // very end changes nothing).
  bool joinsLines = false;
  // Whether the file has a CR anywhere before its end.
  bool hasCarriageReturn = false;
  // The value the first joining line feed falls in: from the start of its
  // line to the next CR or comma, line feeds and character 0 dropped, outer
  // blanks trimmed, at most kLineEndSampleLength characters.
  std::string sample;
  bool sampleCut = false;  // the value went on beyond the sample

  // The scan's own state between blocks.
  char previous = 0;
  bool afterLoneLineFeed = false;
  bool ended = false;     // character 26 seen
  std::string piece;      // the value so far, since the last CR or comma
  bool pieceCut = false;
  bool sampling = false;  // a lone line feed fell in `piece`
  bool sampled = false;
};

// Feeds the next block of a file's bytes.
void scanLineEnds(LineEndScan& scan, std::string_view bytes);
// After the last block: completes the sample.
void finishLineEndScan(LineEndScan& scan);

}  // namespace textio
