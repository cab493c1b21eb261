/* Runs a program and reports its wall time, processor time (user and system,
 * all its threads and the children it waited for) and peak resident memory:
 *   peak_rss PROGRAM [ARG...]
 *     ->  "wall_ms=<ms> peak_kb=<kB> status=<exit> cpu_ms=<ms>" on stdout
 * The program's own standard output goes to /dev/null.
 *
 * A separate small process on purpose: the kernel carries a process's peak
 * memory over exec, so a program started straight from a large benchmark
 * would report the benchmark's own size. Forked from this small one, it
 * reports its own. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, 1);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0)
        return 2;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double ms = (double)(end.tv_sec - start.tv_sec) * 1e3 + (double)(end.tv_nsec - start.tv_nsec) / 1e6;
    const double cpuMs = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("wall_ms=%.3f peak_kb=%ld status=%d cpu_ms=%.3f\n", ms, usage.ru_maxrss,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), cpuMs);
    return 0;
}
