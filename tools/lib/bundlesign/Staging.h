// A bundle assembled out of sight and moved into place only when complete.
//
// The staging folder is a fresh hidden folder beside the target,
// `<dest>/.<X.app>.<pid>.XXXXXX` with the maker's process id, so that the
// final move is a rename within one file system; the target's name is cut
// (at a character boundary) where the whole would not fit in a file name,
// so a staging name fits whenever the target's does.  Before it makes its
// own, a Staging removes the staging folders of the same target whose
// maker is gone (a kill, a crash), saying so on standard error.
//
// `commit` renames the folder to the target.  With `replace`, the target
// must look like a bundle (`checkReplaceable`); the two trade places in one
// step where the system can (PathSwap), else the target is first renamed
// aside, put back when the second rename fails; the replaced bundle is
// removed after.  Until `commit` returns, the target is as it was, and a
// Staging that goes away uncommitted removes its folder.  `commit` gives
// the folder the permissions a new folder gets (0777 less the umask) in
// place of mkdtemp's 0700.  Nothing raises: a failure is one line
// (Outcome.h).
#ifndef STAGING_H
#define STAGING_H

#include <string>

#include "Outcome.h"

class Staging {
public:
    // The staging folder of `target`, made.
    static Outcome<Staging> make(const std::string& target);
    ~Staging();
    Staging(Staging&& other);
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    const std::string& path() const { return dir; }

    // Gives a warning when the replaced bundle could not be removed (the
    // new one is in place all the same), else an empty text.
    Outcome<std::string> commit(bool replace);

    // Fails unless the existing `target` is a folder holding
    // Contents/Info.plist or Contents/MacOS: what --force may replace.
    static Outcome<void> checkReplaceable(const std::string& target);

private:
    Staging(const std::string& target, const std::string& dir);

    std::string target;
    std::string dir;
    bool committed = false;
};

#endif
