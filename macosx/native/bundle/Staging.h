// A bundle assembled out of sight and moved into place only when complete.
//
// The staging folder is a fresh hidden folder beside the target
// (`<dest>/.<X.app>.XXXXXX`), so that the final move is a rename within
// one file system.  `commit` renames it to the target; with `replace`, an
// existing target is first renamed aside, put back when the second rename
// fails, and removed after it succeeded.  Until `commit` returns, the
// target is as it was, and a Staging that goes away uncommitted removes
// its folder.  `commit` gives the folder the permissions a new folder gets
// (0777 less the umask) in place of mkdtemp's 0700.
#ifndef STAGING_H
#define STAGING_H

#include <string>

class Staging {
public:
    explicit Staging(const std::string& target);
    ~Staging();
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const std::string& path() const { return dir; }

    // Returns a warning when the replaced bundle could not be removed (the
    // new one is in place all the same), else an empty text.
    std::string commit(bool replace);

private:
    std::string target;
    std::string dir;
    bool committed = false;
};

#endif
