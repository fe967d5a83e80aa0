// Shared test fixtures: temporary directories on the real disk, files
// written by the tests, and child processes whose output is captured.
#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary folder, removed with all
// its content when the object goes away.  Its name holds a blank and
// non-ASCII bytes, so every test that builds paths under it meets them.
class TempDir {
public:
    explicit TempDir(const std::string& hint = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // Path of `rel` under the directory.
    std::string operator/(const std::string& rel) const;

private:
    std::string dir;
};

// Writes `content` to `path`, creating missing parent directories.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The lines of `text`, without their line feeds.
std::vector<std::string> lines(const std::string& text);
void makeDirs(const std::string& path);
// Every path below `dir` with its mode and content: what "unchanged" means.
std::string treeSnapshot(const std::string& dir);
void symlinkTo(const std::string& target, const std::string& link);

struct ProcessResult {
    int status = -1;          // exit status, or 128 + signal
    std::string out;          // standard output
    std::string err;          // standard error
};

struct ProcessOptions {
    std::string cwd;                          // empty: inherit
    std::map<std::string, std::string> set;   // variables to set
    std::vector<std::string> unset;           // variables to remove
    std::string argv0;                        // empty: the program path
    unsigned timeoutSeconds = 120;
};

// Runs `program` with `args` (argv[1..]) and waits for it.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& args,
                         const ProcessOptions& options = ProcessOptions());

} // namespace testsupport

#endif
