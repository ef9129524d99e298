// Windows implementation of the file services. The Windows C runtime ignores fopen's "x", so
// the file is created through the exclusive open of the runtime's low-level I/O.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "record/file_platform.h"

bool toLocalTime(std::time_t time, std::tm& local) {
    return localtime_s(&local, &time) == 0;
}

std::FILE* createNewFile(const char* name) {
    const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
    }
    return file;
}
