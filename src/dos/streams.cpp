#include "dos/streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace dos {

bool writeToStream(int fd, std::string_view data, int stalledMs) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, stalledMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace dos
