// kestrum-bench upload run as a user runs it, against the local service: stopped by
// a signal it cleans up; folder walks survive what a hostile folder holds; names
// print escaped and whole.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bench/printable_text.h"
#include "support/child_processes.h"
#include "support/dev_service.h"
#include "support/shaped_link.h"
#include "support/temp_dir.h"

// POSIX leaves the declaration of environ to the program. BenchRun copies it to build the child's
// environment.
extern char** environ;

namespace kestrum {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DevService;
using testing::TempDir;

// kestrum-bench started in its own process, its output in files.
class BenchRun {
public:
    // With tmpdir unset the child gets no TMPDIR at all, not the one this process has.
    struct Options {
        std::filesystem::path workingFolder = ".";
        std::optional<std::string> tmpdir;
        bool asNobody = false;  // drop root's rights, so that file permissions count
    };

    // Strings, pointer arrays and file descriptors are all prepared before fork, because the child
    // may not allocate memory between fork and exec. The logs folder has to outlive the run, since
    // output is read from it later.
    BenchRun(const std::vector<std::string>& args, const TempDir& logs, const Options& options)
        : out_(logs / "stdout"), err_(logs / "stderr") {
        std::vector<std::string> argv{KESTRUM_BENCH_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            // The inherited TMPDIR is left out so that the one added below is the only one; with
            // two, which one the child reads would be uncertain.
            if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
        }
        if (options.tmpdir) env.push_back("TMPDIR=" + *options.tmpdir);
        std::vector<char*> argp, envp;
        // These pointers lead into the strings of argv and env, so neither vector may change from
        // here until exec. The null pointers added below mark the end of each array for execve.
        for (auto& a : argv) argp.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        // The close-on-exec flag is not copied by dup2, so descriptors 1 and 2 stay open in the
        // program while these two close at exec.
        const int outFd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int errFd = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string folder = options.workingFolder.string();
        // Only root can change its user. When the tests run as an ordinary user, file permissions
        // count already and nothing is dropped.
        const bool dropRights = options.asNobody && ::geteuid() == 0;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until exec.
            if (::chdir(folder.c_str()) != 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
            // Groups go first and the user last: once setuid has given up root, the process may no
            // longer change its groups. The log files are already open, so the new user needs no
            // right to write them. Status 126 tells a failure here from 127, which stands for a
            // failed chdir, dup2 or exec.
            if (dropRights && (::setgroups(0, nullptr) != 0 || ::setgid(testing::kNobody) != 0 ||
                               ::setuid(testing::kNobody) != 0)) {
                ::_exit(126);
            }
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        ::close(outFd);
        ::close(errFd);
    }

    // Kills a program that a failed assertion left running, and reaps it so that no zombie stays.
    // Once status_ is set the process has been reaped and its pid may belong to another one, so no
    // signal is sent then.
    ~BenchRun() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }

    // Whether the program has ended, without waiting for it.
    bool ended() {
        // A child can be reaped only once, so the status is kept in status_ for later calls of
        // ended, wait and the destructor.
        int status = 0;
        if (status_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_ >= 0;
    }

    // The raw wait status, once the program has ended (at most 60 s; then killed).
    int wait() {
        // 6000 rounds of 10 ms make the 60 s. If they run out, the result is -1, which the
        // callers' WIFEXITED check turns down, and the kill itself happens in the destructor.
        // After ended has returned true, the loop is not entered at all.
        for (int i = 0; i < 6000 && status_ < 0; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            else std::this_thread::sleep_for(10ms);
        }
        EXPECT_GE(status_, 0) << "kestrum-bench did not end";
        return status_;
    }

    // Reads the file anew at each call and may be used while the program runs; the text can then
    // stop in the middle of a line.
    std::string output() const { return testing::readFile(out_); }
    std::string errors() const { return testing::readFile(err_); }

private:
    std::filesystem::path out_;
    std::filesystem::path err_;
    pid_t pid_ = -1;
    // Stays -1 until the child is reaped. Real wait statuses are not negative, so the sign alone
    // tells whether it has ended.
    int status_ = -1;
};

// A newline at the end adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
// The line counts checked below rely on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Empty fields in the middle are kept, so "a\t\tb" gives three, but an empty field after a final
// tab is not: "a\t" gives one.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Looks through the whole request log of one server every 10 ms, so a request that came before the
// call counts too. After 3000 rounds, about 30 s, it records a failure without throwing, and the
// caller carries on.
void waitForRequest(const DevService& service, const std::string& server, const std::function<bool(const json&)>& match) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& record : service.requests(server)) {
            if (match(record)) return;
        }
        std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the request never arrived";
}

// Lists names at the top level only, in no particular order. The caller compares the result with
// an empty list, so that a failure prints what was left.
std::vector<std::string> entriesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// Ctrl+C in the middle of an upload stops it the way a cancelled job stops: the
// multipart upload is aborted, the form-data body file removed, and the program
// ends with 128 + SIGINT once it has cleaned up.
TEST(UploadCommand, InterruptedUploadsCleanUpBeforeTheyEnd) {
    // The fault holds one request open, arrived recognises that request in the log, and server
    // says which log to look in. The three have to describe the same request, or the signal would
    // not land in the middle of the upload.
    struct Case {
        std::string label;
        std::vector<std::string> serviceArgs;
        std::int64_t size;
        json fault;
        std::function<bool(const json&)> arrived;
        std::string server;
    };
    // Each stall lasts 60 s, so the upload cannot finish before the signal comes. The first file
    // is 100 MiB, sent in parts, and is held at part 2, when the multipart upload is already open.
    // The second is held after 1000 of its 3,000,000 bytes.
    const Case cases[] = {
        {"multipart", {}, 104'857'600,
         {{"server", "storage"}, {"method", "PUT"}, {"path", "/kestrum/*"}, {"query", {{"partNumber", "2"}}},
          {"action", {{"stallAfterBytes", 0}, {"stallMs", 60'000}}}},
         [](const json& r) { return r.at("method") == "PUT" && r.at("query").value("partNumber", "") == "2"; },
         "storage"},
        {"form-data", {"--backend", "form-data"}, 3'000'000,
         {{"server", "api"}, {"path", "/api/v1/file-entries"}, {"action", {{"stallAfterBytes", 1000}, {"stallMs", 60'000}}}},
         [](const json& r) { return r.at("path") == "/api/v1/file-entries"; }, "api"},
    };
    for (const auto& c : cases) {
        DevService service(c.serviceArgs);
        TempDir dir;
        // A folder of its own for TMPDIR: the input file and the logs lie in dir, so whatever is
        // found here at the end was left by the program.
        TempDir tmp;
        const auto file = dir / "big.bin";
        { std::ofstream create(file); }
        // Gives the file its length without writing 100 MiB of data; the added part reads as
        // zeros.
        std::filesystem::resize_file(file, static_cast<std::uintmax_t>(c.size));
        service.addFault(c.fault);

        BenchRun run({"upload", "--server", service.url(), "--key", service.accounts().apiKey, file.string()}, dir,
                     {.tmpdir = tmp.path().string()});
        waitForRequest(service, c.server, c.arrived);
        ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
        const int status = run.wait();
        // A program killed by the default action of SIGINT would not count as exited. Exiting by
        // itself, with 128 + 2 = 130, shows that its own handling ran.
        ASSERT_TRUE(WIFEXITED(status)) << c.label << ": ended by a signal, with no clean-up";
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << c.label;
        EXPECT_NE(run.errors().find("stopping"), std::string::npos) << c.label << run.errors();
        EXPECT_NE(run.output().find("failed: The transfer was cancelled."), std::string::npos) << c.label << run.output();

        EXPECT_EQ(service.uploads().at("openInStorage"), json::array()) << c.label;
        EXPECT_TRUE(service.entries().empty()) << c.label;
        EXPECT_EQ(entriesIn(tmp.path()), std::vector<std::string>{}) << c.label << ": left in the temporary folder";
    }
}

TEST(UploadCommand, AnUnreachableServerReadsAsTheConnectionError) {
    // A port that was free a moment ago: nothing listens there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays 0, which makes bind choose a free one; getsockname then reads back which. The
    // socket never listens, so a connection to that port is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    TempDir dir;
    testing::writeFile(dir / "a.txt", "a");
    BenchRun run({"upload", "--server", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), "--key", "k",
                  (dir / "a.txt").string()},
                 dir, {});
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.errors().find("Couldn't connect to the server"), std::string::npos) << run.errors();
    // A server that could not be reached must not be reported as one that answered without naming
    // a backend.
    EXPECT_EQ(run.errors().find("declares no upload backend"), std::string::npos) << run.errors();
}

// What a folder may hold: link loops, a link back up, dangling links, a named pipe,
// a folder nobody may read, and names made to disturb a terminal. Each is either
// uploaded with its name escaped and whole, or skipped with one line saying why.
TEST(UploadCommand, FolderWalksSurviveWhatAFolderHolds) {
    DevService service;
    TempDir dir;
    // The program runs as another user when the tests run as root, and that user has to be able to
    // enter this folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const auto folder = dir / "folder";
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(folder / "locked");
    const std::string red = "\x1b[31mred\x1b[0m.txt";
    // 240 + 4 = 244 bytes, close to the 255 that common file systems allow, to show that long
    // names are not shortened in the output.
    const std::string longName = std::string(240, 'l') + ".txt";
    for (const std::string& name : {std::string("plain.txt"), red, std::string("line\nbreak.txt"), longName,
                                    std::string("sub/inner.txt"), std::string("locked/secret.txt")}) {
        testing::writeFile(folder / name, "contents of " + name);
    }
    // Lies beside the walked folder and is passed by its bare name, which is found because the
    // run's working folder is dir.
    testing::writeFile(dir / "--key", "a file whose name looks like an option");
    // The first link points to itself, so resolving it fails with a loop error. The second leads
    // to the parent of the walked folder, and following it would bring the walk back to where it
    // began, again and again.
    std::filesystem::create_symlink("loop", folder / "loop");
    std::filesystem::create_symlink("..", folder / "up");
    std::filesystem::create_symlink("nowhere", folder / "gone.txt");
    // Opening a pipe for reading normally blocks until someone writes. Nobody writes to this one,
    // so a walk that opened it that way would hang until wait gave up.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0644), 0);
    // Done after secret.txt has been written inside. Root could still read the folder, which is
    // why the run asks for asNobody.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::none);

    // Everything after "--" is a path, so the second "--key" names the file and not the option.
    BenchRun run({"upload", "--server", service.url(), "--key", service.accounts().apiKey, "--", folder.string(),
                  "--key"},
                 dir, {.workingFolder = dir.path(), .asNobody = true});
    const int status = run.wait();
    // Restored before the first assertion, because a failed ASSERT returns at once and the
    // temporary folder could then not be emptied by an ordinary user.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms(0755));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.output() << run.errors();

    const std::string output = run.output();
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << "an escape sequence reached the terminal";
    std::vector<std::string> names;
    for (const auto& line : linesOf(output)) {
        if (line.starts_with("total ")) continue;
        const auto fields = fieldsOf(line);
        // A tab or newline printed raw in a name would change the number of fields, so this count
        // also checks the escaping.
        ASSERT_EQ(fields.size(), 5u) << line;
        EXPECT_EQ(fields[4], "ok") << line;
        names.push_back(fields[0]);
    }
    std::sort(names.begin(), names.end());
    // The doubled backslashes stand for the printed text, a backslash followed by x1b or n, not
    // for the control characters. inner.txt appears without its folder, and secret.txt is absent
    // because its folder cannot be read.
    std::vector<std::string> expected{"--key", "\\x1b[31mred\\x1b[0m.txt", "inner.txt", "line\\nbreak.txt", longName,
                                      "plain.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(service.entries().size(), 6u);

    const std::string errors = run.errors();
    for (const std::string& line :
         {"skipped " + (folder / "loop").string() + ": Too many levels of symbolic links",
          "skipped " + (folder / "up").string() + ": a link to a folder, not followed",
          "skipped " + (folder / "gone.txt").string() + ": No such file or directory",
          "skipped " + (folder / "pipe").string() + ": not a regular file",
          "skipped " + (folder / "locked").string() + ": Permission denied"}) {
        EXPECT_NE(errors.find(line), std::string::npos) << line << "\nin:\n" << errors;
    }
    // One line for each of the five skipped entries and nothing more, so the unreadable folder is
    // reported once and the file inside it not at all.
    EXPECT_EQ(linesOf(errors).size(), 5u) << errors;
}

// --progress prints the board's count each time it changes; over a slow uplink each
// line follows what the service had received when it was printed. The service is
// asked once for each batch of lines read, after reading them, so its count can
// only be the larger for it, and the last line of a batch is the largest.
TEST(UploadCommand, ProgressLinesFollowWhatTheServiceReceived) {
    // Where onShapedLink returns false, the test ends here and counts as passed, not as skipped.
    if (!testing::onShapedLink()) return;
    constexpr std::int64_t size = 3'000'000;
    // How far a printed count may run ahead of the service, 262,144 bytes. A line that says
    // 1,000,000 passes if the service had at least 737,856 by then.
    constexpr std::int64_t mostAhead = 256 * 1024;
    DevService service;
    TempDir dir;
    testing::writeFile(dir / "photo.jpg", std::string(static_cast<std::size_t>(size), 'k'));
    BenchRun run({"upload", "--progress", "--server", service.url(), "--key", service.accounts().apiKey,
                  (dir / "photo.jpg").string()},
                 dir, {});

    struct Line {
        double seconds;
        std::int64_t bytes;
        std::int64_t received;
    };
    std::vector<Line> progress;
    std::vector<std::string> others;
    std::size_t read = 0;
    for (bool last = false; !last;) {
        // Asked before the output is read, so one full read still follows the program's end. The
        // other way round, lines written between the read and the end would be lost.
        last = run.ended();
        const std::string output = run.output();
        const std::size_t batch = progress.size();
        // Takes complete lines only. The start of an unfinished line stays at read and is looked
        // at again in the next round.
        for (auto end = output.find('\n', read); end != std::string::npos; end = output.find('\n', read)) {
            const std::string line = output.substr(read, end - read);
            read = end + 1;
            double seconds = -1;
            long long bytes = -1;
            if (std::sscanf(line.c_str(), "progress %lf %lld", &seconds, &bytes) == 2) {
                progress.push_back({seconds, bytes, 0});
            } else {
                others.push_back(line);
            }
        }
        if (progress.size() > batch) {
            const std::int64_t received = service.receivedBytes();
            // If progress grew from 4 to 7 lines, entries 4, 5 and 6 all get this one count.
            for (std::size_t i = batch; i < progress.size(); ++i) progress[i].received = received;
        }
        if (!last) std::this_thread::sleep_for(5ms);
    }
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << run.output() << run.errors();
    // Fatal, because the two lines are indexed next: one for the file and one for the total.
    ASSERT_EQ(others.size(), 2u) << run.output();
    EXPECT_TRUE(others[0].starts_with("photo.jpg\t3000000\tpresigned\t")) << others[0];
    EXPECT_TRUE(others[1].starts_with("total 3000000 bytes in 1 files")) << others[1];

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().bytes, size);
    int between = 0;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const Line& line = progress[i];
        EXPECT_LE(line.bytes - line.received, mostAhead)
            << "printed " << line.bytes << " bytes at " << line.seconds << " s when the service had " << line.received;
        // Two lines may carry the same time, but the byte count has to grow with each.
        if (i > 0) {
            EXPECT_GE(line.seconds, progress[i - 1].seconds);
            EXPECT_GT(line.bytes, progress[i - 1].bytes) << "a line without a change, or progress that went back";
        }
        // Counts at 0 or at the full size do not show movement. Ten in between split the file into
        // 11 steps of about 273,000 bytes on average.
        if (line.bytes > 0 && line.bytes < size) ++between;
    }
    EXPECT_GE(between, 10) << "progress did not move while the link carried the file";
}

TEST(PrintableText, EscapesWhatWouldDisturbATerminalOrAColumn) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"Fotoğraf — été.heic", "Fotoğraf — été.heic"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"tab\there", "tab\\there"},
        {"two\r\nlines", "two\\r\\nlines"},
        {"back\\slash", "back\\\\slash"},
        {"c1\xC2\x9B" "31m", "c1\\u009b31m"},
        {"bad\xFF\xC3", "bad\\xff\\xc3"},
        {"del\x7F", "del\\x7f"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(bench::printable(text), shown) << shown;
}

}  // namespace
}  // namespace kestrum
