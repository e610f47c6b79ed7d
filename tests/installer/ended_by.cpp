// ended_by FILE PROGRAM [ARG...]: runs the program and writes to FILE how it
// ended, "exit N" or "signal N" (which a shell's $? does not tell apart),
// then ends with the code a shell gives for it (N, or 128 + N).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: ended_by FILE PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 126;
  }
  const bool signalled = WIFSIGNALED(status);
  const int n = signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%s %d\n", signalled ? "signal" : "exit", n);
    std::fclose(out);
  }
  return signalled ? 128 + n : n;
}
