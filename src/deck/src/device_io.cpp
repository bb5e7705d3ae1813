// The Steam Deck code's way to its devices, as the system gives it.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "jorvo/deck/deck_devices.hpp"

namespace jorvo::deck_devices {

DeviceIo system_io() {
    DeviceIo io;
    // The C function is variadic, so a lambda pins it to the two arguments the record's type asks
    // for.
    io.open = [](const char* path, int flags) { return ::open(path, flags); };
    io.read = [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); };
    io.close = [](int fd) { return ::close(fd); };
    io.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
    io.now = [] { return std::chrono::steady_clock::now(); };
    io.handheld_motion = [] { return false; };
    return io;
}

DeviceIo& io() {
    // Built at the first call, so the record is filled even for a caller that runs during static
    // initialisation.
    static DeviceIo current = system_io();
    return current;
}

// Assigns in place: references handed out by io() stay valid and reach the new calls.
void set_io(DeviceIo replacement) { io() = std::move(replacement); }

} // namespace jorvo::deck_devices
