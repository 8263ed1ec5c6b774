// The transcoder of the benchmarks: writes "mp3" into the file named last on its command
// line and exits. Built without Qt and linked statically where the toolchain can, so that
// starting it costs as little as a process can; a shell script took several milliseconds of
// CPU time a run, which 200 rows ending together spent beside the transfers being timed.

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 0;
    const int fd = ::open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return 1;
    const bool written = ::write(fd, "mp3", 3) == 3;
    return ::close(fd) == 0 && written ? 0 : 1;
}
