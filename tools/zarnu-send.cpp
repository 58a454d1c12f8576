// zarnu-send SONG: asks the running Celdomo of this user to open SONG, the way the suite's
// main player does (a command stream over the program's local socket). CELDOMO_INSTANCE_NAME
// picks the copy, as it does for the program.
#include <cstdio>
#include <optional>
#include <string>

#include "link/uCopyData.h"
#include "platform/uInstanceBlock.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '\0') {
        std::fprintf(stderr, "usage: zarnu-send SONG\n");
        return 2;
    }
    const std::optional<std::string> name = celdomo::InstanceNameSetting();
    if (!name) {
        std::fprintf(stderr, "zarnu-send: CELDOMO_INSTANCE_NAME is not a usable name\n");
        return 2;
    }
    const std::string socketPath = celdomo::CopyDataSocketPath(*name);
    std::string error;
    if (!celdomo::SendOpenSong(argv[1], socketPath, &error)) {
        std::fprintf(stderr, "zarnu-send: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
