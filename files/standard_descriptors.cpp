#include "files/standard_descriptors.h"

#include "files/platform.h"

#include <cerrno>

namespace {

// Which of descriptors 0 to 2 were closed, and now hold the null device.
bool closed[3] = {false, false, false};

}  // namespace

int fill_closed_standard_descriptors()
{
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (!descriptor_is_closed(descriptor)) {
            continue;
        }
        closed[descriptor] = true;
        // The lowest free number is taken, which is this one unless the
        // system does otherwise.
        const int opened = open_null_device(descriptor);
        if (opened < 0) {
            return errno;
        }
        if (opened != descriptor) {
            const int error = move_descriptor(opened, descriptor);
            if (error != 0) {
                return error;
            }
        }
    }
    return 0;
}

bool standard_output_was_closed()
{
    return closed[1];
}

bool standard_descriptor_was_closed(int descriptor)
{
    return descriptor >= 0 && descriptor <= 2 && closed[descriptor];
}
