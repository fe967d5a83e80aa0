// A folder of the run's own, in TMPDIR (else /tmp), for the zip of a
// bundle that the tool submits: BUNDLE's name without its extension, and
// ".zip".  The folder goes, with the zip, when the object does.
#ifndef ZIPFOLDER_H
#define ZIPFOLDER_H

#include <memory>
#include <string>
#include <utility>

#include "Outcome.h"

class ZipFolder {
public:
    // A new folder under $TMPDIR for `bundle`'s zip, or why there is none.
    static Outcome<std::unique_ptr<ZipFolder>> make(const std::string& bundle);
    ~ZipFolder();
    ZipFolder(const ZipFolder&) = delete;
    ZipFolder& operator=(const ZipFolder&) = delete;

    const std::string& file() const { return zip; }

private:
    ZipFolder(std::string dir, std::string zip) : dir(std::move(dir)), zip(std::move(zip)) {}
    std::string dir, zip;
};

#endif
