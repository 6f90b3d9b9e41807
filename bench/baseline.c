/* The least a program can do to show the introduction: write the bytes it is
 * given in one call, and exit. */
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1) {
        const ssize_t n = write(STDOUT_FILENO, argv[1], strlen(argv[1]));
        return n < 0;
    }
    return 0;
}
