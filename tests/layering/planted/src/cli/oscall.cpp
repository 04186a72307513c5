// Planted for the layering check's own test: the command-line tool calling the system itself.
#include <fcntl.h>
#include <sys/stat.h>
int modeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? int(st.st_mode) : -1;
}
