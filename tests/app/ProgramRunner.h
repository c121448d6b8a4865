// Runs the built program as a child process for the end-to-end tests: its own arguments and
// environment, stdout and stderr kept, its exit status and peak memory reported.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

struct RunResult {
  int status = -1;  // exit code, or -signal
  std::string out, err;
  long peakKiB = 0;  // the program's peak resident memory
};

// Runs the program with its own environment (and in folder cwd when one is given); stdout and
// stderr are kept. Killed after timeoutSeconds (60 by default): an unattended run must never
// wait, and a test of an input that could block passes a shorter limit so that it fails fast.
inline RunResult RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                            int timeoutSeconds = 60, const std::string& cwd = std::string()) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (pipe(errPipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    close(outPipe[0]);
    close(errPipe[0]);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
  fcntl(errPipe[0], F_SETFL, O_NONBLOCK);
  auto drain = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
    while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, n);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int wstatus = 0;
  for (;;) {
    drain();
    struct rusage usage = {};
    if (wait4(pid, &wstatus, WNOHANG, &usage) == pid) {
      result.peakKiB = usage.ru_maxrss;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.err += "\n[killed after " + std::to_string(timeoutSeconds) + " s]";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
  close(outPipe[0]);
  close(errPipe[0]);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
  return result;
}

}  // namespace apptest
