/* cardsim_peak <file> <program> [args...]: runs the program and writes its peak resident
 * memory in kB (the kernel's ru_maxrss of that process) to <file>, then exits as it did.
 *
 * The kernel keeps the largest resident set a process ever had, from before its exec too:
 * a program started straight from cardsim (a few MB of its own, the umockdev preload's
 * libraries and a thread per card) would be charged cardsim's size. Started from this
 * launcher it is charged at most this launcher's, a few hundred kB. The umockdev preload is
 * handed over as CARDSIM_PEAK_LD_PRELOAD, so that the launcher itself does not load it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

static pid_t child;

static void Forward(int sig) {
  if (child > 0) kill(child, sig);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: cardsim_peak <file> <program> [args...]\n", stderr);
    return 127;
  }
  const char* preload = getenv("CARDSIM_PEAK_LD_PRELOAD");
  if (preload) {
    setenv("LD_PRELOAD", preload, 1);
    unsetenv("CARDSIM_PEAK_LD_PRELOAD");
  }
  struct sigaction forward = {0};
  forward.sa_handler = Forward;
  sigaction(SIGTERM, &forward, NULL);
  sigaction(SIGINT, &forward, NULL);
  sigaction(SIGHUP, &forward, NULL);
  const pid_t parent = getpid();
  child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    /* Killed with the launcher (a time-out's SIGKILL cannot be forwarded). */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {0};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 127;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
