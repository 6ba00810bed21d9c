/* Preloaded into pixhost: a file system that keeps no modes, where chmod and
   fchmod fail with the error PIXHOST_CHMOD_FAILS names (ENOSYS by default). */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int refuse(void) {
    const char* name = getenv("PIXHOST_CHMOD_FAILS");
    errno = !name || !strcmp(name, "ENOSYS") ? ENOSYS
            : !strcmp(name, "EPERM")         ? EPERM
            : !strcmp(name, "EOPNOTSUPP")    ? EOPNOTSUPP
                                             : EIO;
    return -1;
}

int chmod(const char* path, mode_t mode) {
    (void)path;
    (void)mode;
    return refuse();
}

int fchmod(int fd, mode_t mode) {
    (void)fd;
    (void)mode;
    return refuse();
}

int fchmodat(int folder, const char* path, mode_t mode, int flags) {
    (void)folder;
    (void)path;
    (void)mode;
    (void)flags;
    return refuse();
}
