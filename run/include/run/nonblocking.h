// Writes that never wait on a reader: a terminal that stops reading (a
// stalled connection, a suspended terminal emulator), a full pipe or FIFO.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace run {

// The file behind fd opened anew, through /proc/self/fd (or /dev/tty for
// the controlling terminal), with O_NONBLOCK and this access (O_RDONLY,
// O_WRONLY): a file description of the runner's own, so that the flag
// touches no other process that shares fd's (the shell that started the
// runner shares its terminal's). -1, with errno, when it cannot be opened.
int ReopenNonBlocking(int fd, int access);

// What one write of fd did.
enum class WriteResult {
  Done,     // all of it taken
  Waiting,  // the reader takes no more for now
  Gone,     // an error: the reader went away (EIO on a hung-up terminal)
};

// Writes what fd takes now (fd non-blocking), retrying on interruptions;
// `written` counts the bytes taken.
WriteResult WriteNow(int fd, std::string_view bytes, std::size_t& written);

// Writes the bytes to a non-blocking fd until all are taken, the reader
// goes away, or `until` passes. True when all were taken.
bool WriteUntil(int fd, std::string_view bytes, std::chrono::steady_clock::time_point until);

}  // namespace run
