// Writing to the program's standard streams and its terminal: standard
// output, standard error, the screen. These are not files of the drive and do
// not go through the host seam, so that an injected fault never falls on them.
#pragma once

#include <string_view>

namespace dos {

// Writes all of `data` to `fd`: an interrupted write goes on, and a stream
// that takes nothing for `stalledMs` milliseconds (a full terminal or pipe
// opened non-blocking) ends the writing. Returns whether all of it went out.
bool writeToStream(int fd, std::string_view data, int stalledMs = 2000);

}  // namespace dos
