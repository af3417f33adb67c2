#include "textio/line_ends.h"

namespace textio {
namespace {

constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kEndOfFileMark = 26;

// A CR or a comma ends the value the scan is in.
void endPiece(LineEndScan& scan) {
  if (scan.sampling && !scan.sampled) {
    std::string& text = scan.piece;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    scan.sample = text;
    scan.sampleCut = scan.pieceCut;
    scan.sampled = true;
  }
  scan.sampling = false;
  scan.piece.clear();
  scan.pieceCut = false;
}

}  // namespace

void scanLineEnds(LineEndScan& scan, std::string_view bytes) {
  for (char c : bytes) {
    if (scan.ended) return;
    if (c == kEndOfFileMark) {
      scan.ended = true;
      return;
    }
    // A lone line feed followed by anything at all has changed what is read:
    // lines run together, or an empty line is lost.
    if (scan.afterLoneLineFeed) scan.joinsLines = true;
    scan.afterLoneLineFeed = c == kLF && scan.previous != kCR;
    if (c == kLF) {
      if (scan.afterLoneLineFeed) {
        ++scan.loneLineFeeds;
        if (!scan.sampled) scan.sampling = true;
      }
    } else if (c == kCR) {
      scan.hasCarriageReturn = true;
      endPiece(scan);
    } else if (c == ',') {
      endPiece(scan);
    } else if (c != 0 && !(scan.piece.empty() && (c == ' ' || c == '\t'))) {
      if (scan.piece.size() < kLineEndSampleLength) scan.piece.push_back(c);
      else scan.pieceCut = true;
    }
    scan.previous = c;
  }
}

void finishLineEndScan(LineEndScan& scan) { endPiece(scan); }

}  // namespace textio
