// The standard streams that a process was started without, on POSIX
// systems: the launcher's and bindlet's own start.
#ifndef BINDLET_LAUNCHER_STANDARD_STREAMS_H
#define BINDLET_LAUNCHER_STANDARD_STREAMS_H

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

// Opens /dev/null on each standard stream that the caller left closed. Else
// the first file the process opens takes the stream's number, and what is
// written to that stream (the program's output, a message, a compiler's
// output sent to standard error) goes into that file.
inline void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself.
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd > fd) close(null_fd);
  }
}

#endif
