/*
 * Moves and closes an owned descriptor; move-assignment hands the old one to a temporary that
 * closes it.
 */
#include "Fd.h"

#include <unistd.h>
#include <utility>

namespace vantrel {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        Fd old(std::exchange(fd_, other.release()));
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
    return std::exchange(fd_, -1);
}

} // namespace vantrel
