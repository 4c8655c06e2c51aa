// Start-up harness: starts the real terminal N times in a fresh HOME and reports the time from
// exec to the first paint of the sign-in page, the resident memory at that moment, and the
// CPU the idle window uses afterwards. The terminal prints its paint stamps when
// MALLPOS_STARTUP_STAMPS is set (src/app/startup_stamps.h); both sides read the monotonic clock.
//   build/bench/bench/mallpos_startup_timing [--runs N] [--idle-seconds S] [path/to/mall-pos]
// Run it from the optimised build (cmake --preset bench); QT_QPA_PLATFORM is passed through, so
// it measures under X when DISPLAY is set and offscreen otherwise.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 10;
    int idleSeconds = 60;
    std::string executable;
};

struct Run {
    double paintMs = 0;
    long rssKb = 0;
    long hwmKb = 0;
};

long statusField(pid_t pid, const char* name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string wanted = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(wanted, 0) == 0) {
            return std::strtol(line.c_str() + wanted.size(), nullptr, 10);
        }
    }
    return -1;
}

// User and system time of the process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stol(field);
        } else if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

class Child {
public:
    Child(const std::string& executable, const std::filesystem::path& home) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_", 0) != 0) {
                env.push_back(text);
            }
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_RUNTIME_DIR=" + home.string());
        env.push_back("MALLPOS_STARTUP_STAMPS=1");
        std::vector<char*> envp;
        for (std::string& entry : env) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = executable;
        char* argv[] = {program.data(), nullptr};

        started = Clock::now();
        if (posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
            std::perror("posix_spawn");
            std::exit(2);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        _out = fds[0];
    }

    ~Child() {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        close(_out);
    }

    // The stamp of `what`, in nanoseconds of the monotonic clock; none when the terminal ends
    // or says nothing within the time limit.
    std::optional<long long> waitForStamp(const std::string& what, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        const std::string prefix = "stamp " + what + " ";
        while (Clock::now() < deadline) {
            for (auto end = _buffer.find('\n'); end != std::string::npos; end = _buffer.find('\n')) {
                const std::string line = _buffer.substr(0, end);
                _buffer.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0) {
                    return std::stoll(line.substr(prefix.size()));
                }
            }
            pollfd ready{_out, POLLIN, 0};
            if (poll(&ready, 1, 100) > 0) {
                std::array<char, 4096> chunk{};
                const ssize_t got = read(_out, chunk.data(), chunk.size());
                if (got <= 0) {
                    return std::nullopt;
                }
                _buffer.append(chunk.data(), static_cast<std::size_t>(got));
            }
        }
        return std::nullopt;
    }

    pid_t pid = 0;
    Clock::time_point started;

private:
    int _out = -1;
    std::string _buffer;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void report(const char* name, const std::vector<double>& values, const char* unit) {
    std::printf("%-34s min %8.1f  median %8.1f  p99 %8.1f %s\n", name,
                *std::min_element(values.begin(), values.end()), percentile(values, 0.5),
                percentile(values, 0.99), unit);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--idle-seconds" && i + 1 < argc) {
            options.idleSeconds = std::max(0, std::atoi(argv[++i]));
        } else {
            options.executable = arg;
        }
    }
    if (options.executable.empty()) {
        const auto self = std::filesystem::read_symlink("/proc/self/exe");
        options.executable = (self.parent_path().parent_path() / "src" / "mall-pos").string();
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::printf("terminal: %s, %d runs\n", options.executable.c_str(), options.runs);
    const auto base = std::filesystem::temp_directory_path() /
                      ("mallpos-startup-" + std::to_string(getpid()));
    std::vector<double> paint;
    std::vector<double> rss;
    std::vector<double> hwm;
    for (int run = 0; run < options.runs; ++run) {
        const auto home = base / std::to_string(run);
        std::filesystem::create_directories(home);
        Child child(options.executable, home);
        const auto stamp = child.waitForStamp("sign-in", std::chrono::seconds(30));
        if (!stamp) {
            std::fprintf(stderr, "run %d: no sign-in stamp\n", run);
            return 1;
        }
        const long long startedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        child.started.time_since_epoch())
                                        .count();
        paint.push_back(static_cast<double>(*stamp - startedNs) / 1e6);
        rss.push_back(static_cast<double>(statusField(child.pid, "VmRSS")) / 1024.0);
        hwm.push_back(static_cast<double>(statusField(child.pid, "VmHWM")) / 1024.0);
        if (run == options.runs - 1 && options.idleSeconds > 0) {
            const long before = cpuTicks(child.pid);
            const auto from = Clock::now();
            sleep(static_cast<unsigned>(options.idleSeconds));
            const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
            const double used =
                static_cast<double>(cpuTicks(child.pid) - before) / sysconf(_SC_CLK_TCK);
            std::printf("%-34s %.3f %% of a core over %.0f s\n", "idle CPU, sign-in page",
                        100.0 * used / seconds, seconds);
        }
    }
    std::filesystem::remove_all(base);
    report("exec -> sign-in page painted", paint, "ms");
    report("VmRSS at sign-in paint", rss, "MiB");
    report("VmHWM at sign-in paint", hwm, "MiB");
    return 0;
}
