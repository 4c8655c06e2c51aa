// Start-up harness: starts the real terminal N times in a fresh HOME and reports the time from
// exec to the first paint of the sign-in page, the resident memory at that moment, and the
// CPU the idle window uses afterwards. Then the same for a restored session: the simulator
// runs in this process on the address the terminal was built for, with a catalogue of 200
// products (and their pictures); a signed-in session is stored in each fresh HOME the way the
// terminal stores it, and the harness waits for the first paint of the filled catalogue grid.
// The terminal prints its paint stamps when MALLPOS_STARTUP_STAMPS is set
// (src/app/startup_stamps.h); both sides read the monotonic clock.
//   build/bench/bench/mallpos_startup_timing [--runs N] [--idle-seconds S] [--products N]
//                                            [--only sign-in|workspace] [path/to/mall-pos]
// MALLPOS_BENCH_CHILD_LOG=<file> keeps the terminal's log (stderr) there.
// Run it from the optimised build (cmake --preset bench); QT_QPA_PLATFORM is passed through, so
// it measures under X when DISPLAY is set and offscreen otherwise.
#include "core/storage/file_secure_store.h"
#include "core/storage/session_store.h"
#include "sim_database.h"
#include "sim_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <QCoreApplication>
#include <QString>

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
    int products = 200;
    std::string only;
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
        // No session bus: the keychain gives up at once and the encrypted file store, which
        // the harness fills, is used.
        std::vector<std::string> extra = {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"};
        // A shop's build talks to an https service and writes no request lines; this build
        // talks to 127.0.0.1, where it would write every answer out unless told not to.
        if (!std::getenv("MALLPOS_BENCH_CHILD_LOG")) {
            extra.push_back("QT_LOGGING_RULES=mallpos.api.info=false");
        }
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(2);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char* log = std::getenv("MALLPOS_BENCH_CHILD_LOG");  // the terminal's own log
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log ? log : "/dev/null",
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);

        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (text.rfind("HOME=", 0) != 0 && text.rfind("XDG_", 0) != 0 &&
                text.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
                text.rfind("QT_LOGGING_RULES=", 0) != 0) {
                env.push_back(text);
            }
        }
        env.push_back("HOME=" + home.string());
        env.push_back("XDG_RUNTIME_DIR=" + home.string());
        env.push_back("MALLPOS_STARTUP_STAMPS=1");
        env.insert(env.end(), extra.begin(), extra.end());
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
        } else if (arg == "--products" && i + 1 < argc) {
            options.products = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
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

double sinceStart(const Child& child, long long stampNs) {
    const long long startedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(child.started.time_since_epoch())
            .count();
    return static_cast<double>(stampNs - startedNs) / 1e6;
}

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

void measureIdle(const Child& child, int seconds, const char* what) {
    const long before = cpuTicks(child.pid);
    const auto from = Clock::now();
    sleep(static_cast<unsigned>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - from).count();
    const double used = static_cast<double>(cpuTicks(child.pid) - before) / sysconf(_SC_CLK_TCK);
    std::printf("%-34s %.3f %% of a core over %.0f s\n", what, 100.0 * used / elapsed, elapsed);
}

int signInRuns(const Options& options, const std::filesystem::path& base) {
    std::vector<double> paint;
    std::vector<double> rss;
    std::vector<double> hwm;
    for (int run = 0; run < options.runs; ++run) {
        const auto home = base / ("sign-in-" + std::to_string(run));
        std::filesystem::create_directories(home);
        Child child(options.executable, home);
        const auto stamp = child.waitForStamp("sign-in", std::chrono::seconds(30));
        if (!stamp) {
            std::fprintf(stderr, "run %d: no sign-in stamp\n", run);
            return 1;
        }
        paint.push_back(sinceStart(child, *stamp));
        rss.push_back(mib(statusField(child.pid, "VmRSS")));
        hwm.push_back(mib(statusField(child.pid, "VmHWM")));
        if (run == options.runs - 1 && options.idleSeconds > 0) {
            measureIdle(child, options.idleSeconds, "idle CPU, sign-in page");
        }
    }
    report("exec -> sign-in page painted", paint, "ms");
    report("VmRSS at sign-in paint", rss, "MiB");
    report("VmHWM at sign-in paint", hwm, "MiB");
    return 0;
}

// The port of the address this build of the terminal talks to.
int servicePort() {
    const std::string url = MALLPOS_BENCH_SERVICE_URL;
    const auto colon = url.rfind(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
    if (port <= 0 || url.rfind("http://127.0.0.1", 0) != 0) {
        std::fprintf(stderr, "this terminal talks to %s; the workspace run needs a build for "
                             "http://127.0.0.1:<port> (the bench preset)\n", url.c_str());
        std::exit(2);
    }
    return port;
}

// Copies the demo shop's products until its catalogue holds `count`, each with its own barcode.
void growCatalogue(const std::filesystem::path& file, int count) {
    sim::SimDatabase books(file);
    books.write([count](sim::SimConnection& db) {
        auto existing = db.prepare("SELECT count(*), max(id) FROM products WHERE shop_id = 1");
        existing.step();
        const std::int64_t have = existing.integer(0);
        std::int64_t next = existing.integer(1);
        auto all = db.prepare("SELECT max(id) FROM products");
        all.step();
        next = std::max(next, all.integer(0));
        for (std::int64_t copy = 1; have * copy < count; ++copy) {
            const std::int64_t take = std::min<std::int64_t>(have, count - have * copy);
            db.run("INSERT INTO products (id, shop_id, category_id, name, pinyin_abbr, "
                   "pinyin_full, code, barcode, price_fen, member_price_fen, unit, spec, "
                   "stock_managed, stock, sort) "
                   "SELECT id + ?, shop_id, category_id, name || ' ' || ?, pinyin_abbr, "
                   "pinyin_full, code || '-' || ?, '2' || printf('%012d', id + ?), price_fen, "
                   "member_price_fen, unit, spec, stock_managed, stock, sort + ? "
                   "FROM products WHERE shop_id = 1 AND id <= ? ORDER BY id LIMIT ?",
                   next * copy, copy, copy, next * copy, next * copy, next, take);
        }
    });
}

std::string signIn(int port) {
    httplib::Client client("127.0.0.1", port);
    const auto answer = client.Post("/api/merchant/v1/sessions",
                                    R"({"username":"cashier","password":"cashier123"})",
                                    "application/json");
    if (!answer || answer->status != 200) {
        std::fprintf(stderr, "the simulator refused the demo cashier\n");
        std::exit(1);
    }
    return nlohmann::json::parse(answer->body).at("data").at("token").get<std::string>();
}

// The signed-in state the terminal keeps when no keychain answers: its encrypted file store in
// the per-user data folder.
void storeSession(const std::filesystem::path& home, const std::string& token) {
    const auto folder = home / ".local" / "share" / "tolvik" / "mall-pos" / "secure";
    FileSecureStore store(QString::fromStdString(folder.string()));
    SessionStore session(store);
    QCoro::waitFor(session.save(QString::fromStdString(token)));
    QCoro::waitFor(session.saveShopId(1));
}

int workspaceRuns(const Options& options, const std::filesystem::path& base) {
    const int port = servicePort();
    std::optional<sim::SimServer> server;
    try {
        server.emplace(sim::SimOptions{.port = port, .dataDir = (base / "sim").string()});
        growCatalogue(server->databaseFile(), options.products);
        server->start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the simulator could not start on port %d: %s\n", port, e.what());
        return 1;
    }
    const std::string token = signIn(port);
    std::vector<double> paint;
    std::vector<double> rss;
    std::vector<double> hwm;
    std::vector<double> settledRss;
    for (int run = 0; run < options.runs; ++run) {
        const auto home = base / ("workspace-" + std::to_string(run));
        std::filesystem::create_directories(home);
        storeSession(home, token);
        Child child(options.executable, home);
        const auto stamp = child.waitForStamp("workspace", std::chrono::seconds(30));
        if (!stamp) {
            std::fprintf(stderr, "run %d: no workspace stamp\n", run);
            return 1;
        }
        paint.push_back(sinceStart(child, *stamp));
        rss.push_back(mib(statusField(child.pid, "VmRSS")));
        hwm.push_back(mib(statusField(child.pid, "VmHWM")));
        // The visible pictures arrive after the first paint.
        sleep(3);
        settledRss.push_back(mib(statusField(child.pid, "VmRSS")));
        if (run == options.runs - 1 && options.idleSeconds > 0) {
            measureIdle(child, options.idleSeconds, "idle CPU, workspace");
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "exec -> workspace painted (%d)", options.products);
    report(name, paint, "ms");
    report("VmRSS at workspace paint", rss, "MiB");
    report("VmHWM at workspace paint", hwm, "MiB");
    report("VmRSS 3 s later, pictures shown", settledRss, "MiB");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // for the session store's coroutines
    const Options options = parse(argc, argv);
    std::printf("terminal: %s, %d runs\n", options.executable.c_str(), options.runs);
    const auto base = std::filesystem::temp_directory_path() /
                      ("mallpos-startup-" + std::to_string(getpid()));
    int result = 0;
    if (options.only.empty() || options.only == "sign-in") {
        result = signInRuns(options, base);
    }
    if (result == 0 && (options.only.empty() || options.only == "workspace")) {
        result = workspaceRuns(options, base);
    }
    std::filesystem::remove_all(base);
    return result;
}
