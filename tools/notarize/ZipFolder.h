// A folder of the run's own, in TMPDIR (else /tmp), for the zip of a
// bundle that the tool submits: BUNDLE's name without its extension, and
// ".zip".  The folder goes, with the zip, when the object does.
#ifndef ZIPFOLDER_H
#define ZIPFOLDER_H

#include <string>

class ZipFolder {
public:
    explicit ZipFolder(const std::string& bundle);
    ~ZipFolder();
    ZipFolder(const ZipFolder&) = delete;
    ZipFolder& operator=(const ZipFolder&) = delete;

    const std::string& file() const { return zip; }

private:
    std::string dir, zip;
};

#endif
