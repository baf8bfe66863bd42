// Fuzz target: a calibration file through the title and mask reader (its own
// descriptors) and the loader of every resolution's record (engine files,
// check before swap).  The first input byte chooses the form: odd values take
// the rest as a whole file; even values put a good header with an entry count
// of (byte / 2) % 5 in front of the rest, so that directories and records are
// reached.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "device/kcf_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One scratch file for every input, removed when the run ends.
    static struct Scratch {
        std::string path;
        Scratch()
        {
            char tmpl[] = "/tmp/fuzz-kcf-XXXXXX";
            int fd = mkstemp(tmpl);
            if (fd >= 0) close(fd);
            path = tmpl;
        }
        ~Scratch() { unlink(path.c_str()); }
    } scratch;
    if (size < 1) return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        file.assign(data + 1, data + size);
    } else {
        static const char sig[] = "Kestrelvision Film Calibration Table";
        file.assign(KCFHeaderSize, 0);
        std::memcpy(file.data(), sig, sizeof sig);
        file[41] = 1;
        file[171] = uint8_t(data[0] / 2 % 5);
        file.insert(file.end(), data + 1, data + size);
    }
    int fd = open(scratch.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    bool ok = write(fd, file.data(), file.size()) == ssize_t(file.size());
    close(fd);
    if (!ok) return 0;

    char title[48];
    uint16_t mask;
    KCFGetInfo(scratch.path.c_str(), title, &mask);
    for (int index = 0; index < 4; ++index) {
        ErrorFrame([&] {
            KCFTableLoad(scratch.path.c_str(), 0, 0, index);
            return 0;
        });
        if (KCFTableGet()) KCFRecordCheck(KCFTableGet(), KCFTableSize());
    }
    KCFTableClear();
    FileCloseAll();
    return 0;
}
