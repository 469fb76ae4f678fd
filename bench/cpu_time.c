/* The CPU time of one program run, for bench/compare.sh:
 *
 *   cpu_time OUTPUT_FILE COMMAND [ARGUMENT...]
 *
 * runs COMMAND with its output going where this program's goes, waits for it, and writes one
 * line to OUTPUT_FILE: "user_us=U system_us=S" (microseconds, from the rusage that wait4 gives
 * for that process: all of its threads, nothing of the caller or of any other process). It
 * exits with the command's status. The kernel gives the sum of user and system time exactly
 * (the scheduler's own count); the split between the two is sampled, so compare.sh reports the
 * sum only.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

static long long Micros(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_time OUTPUT_FILE COMMAND [ARGUMENT...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("cpu_time: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror("cpu_time: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) {
    perror("cpu_time: wait4");
    return 2;
  }
  FILE* output = fopen(argv[1], "w");
  if (output == NULL) {
    perror("cpu_time: output file");
    return 2;
  }
  fprintf(output, "user_us=%lld system_us=%lld\n", Micros(usage.ru_utime), Micros(usage.ru_stime));
  fclose(output);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
