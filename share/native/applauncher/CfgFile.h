// The launcher configuration: sections of properties, each property a list
// of string values, addressed by typed ids.
//
// `load` reads the file format (comments ";", "[Section]" headers, key=value
// lines) and keeps only the recognised sections and keys; a repeated section
// replaces the block stored before it.  From a path it reads only a regular
// file of at most `FileUtils::maxTextFileSize` bytes; a folder is the read
// error (`openTextFile`).  `expandMacros` returns a copy with
// the macro names replaced in every value, pass after pass until nothing
// changes; a value that still changes after 64 passes, or that grows past a
// bound set by its own size and the longest macro text, raises a VtError
// naming its property.
// A `LoadObserver` given to `load` hears of every line the parser drops,
// every carriage return it keeps and every block it stores or replaces; the
// model is the same with or without one, and the launcher passes none.
// Ids compare by the bytes of their names: ids of one text at two addresses
// are equal.
#ifndef CFGFILE_H
#define CFGFILE_H

#include <cstddef>
#include <cstring>
#include <istream>
#include <map>
#include <string>
#include <vector>

#include "tstrings.h"

class CfgFile {
public:
    template <class Tag>
    class Id {
    public:
        explicit constexpr Id(const char* name) : str(name) {}

        // By the bytes of the names (as unsigned char, as strcmp compares);
        // one text at one address needs no look at its bytes.
        bool operator<(const Id& other) const {
            return str != other.str && std::strcmp(str, other.str) < 0;
        }
        bool operator==(const Id& other) const {
            return str == other.str || std::strcmp(str, other.str) == 0;
        }
        bool operator!=(const Id& other) const { return !(*this == other); }

        const char* name() const { return str; }

    private:
        const char* str;
    };

    struct SectionNameTag {};
    struct PropertyNameTag {};

    typedef Id<SectionNameTag> SectionName;
    typedef Id<PropertyNameTag> PropertyName;

    typedef std::map<PropertyName, tstring_array> Properties;
    typedef Properties::value_type Property;
    typedef std::map<std::string, std::string> Macros;

    const Properties& getProperties(const SectionName& sectionName) const;
    CfgFile& setPropertyValue(const SectionName& sectionName,
                              const PropertyName& name,
                              const tstring_array& value);
    CfgFile expandMacros(const Macros& macros) const&;
    // The same, expanding this model in place: a value without macro names
    // is left as it is.
    CfgFile expandMacros(const Macros& macros) &&;

    static std::string asString(const Property& property);
    static std::string asPathList(const Property& property);

    // Line numbers count from 1, empty lines and comments included.
    class LoadObserver {
    public:
        enum DropReason {
            BeforeFirstSection,   // a property line before any header
            UnknownSectionHeader, // a header whose name is not a known section
            InUnknownSection,     // a property line under such a header
            UnknownKey,           // a key that names no known property
            BlanksAroundKey,      // a key that would name one without the
                                  // blanks, tabs or carriage returns around it
        };
        typedef std::map<PropertyName, std::vector<long long>> ValueLines;

        // `name` is the header's section name, or the property line's key;
        // `section` the current section (empty outside a known one).  A line
        // that is only a carriage return (an empty line of a file with CRLF
        // line ends) is reported as a carriage return alone.
        virtual void lineDropped(long long line, DropReason reason,
                                 const SectionName& section,
                                 const std::string& name) = 0;
        // A property line ends with a carriage return, kept in its key or
        // value.
        virtual void carriageReturn(long long line) = 0;
        // The block whose header is at `line` replaces an earlier block of
        // its section; `lost` are the earlier block's properties with values
        // that the new block does not repeat.  Reported only when some are.
        virtual void blockReplaced(long long line, const SectionName& section,
                                   const std::vector<PropertyName>& lost) = 0;
        // The block whose header is at `line` is now the section's content;
        // `lines` holds the line of each of its values, in model order.
        virtual void blockStored(long long line, const SectionName& section,
                                 const ValueLines& lines) = 0;

    protected:
        ~LoadObserver() = default;
    };

    // Reads the file at `path`; raises the opening, parsing and reading
    // errors (a directory in place of the file is a reading error).
    static CfgFile load(const std::string& path,
                        LoadObserver* observer = nullptr);
    // Parses `stream`; `path` only names the file in error messages.
    static CfgFile load(std::istream& stream, const std::string& path,
                        LoadObserver* observer = nullptr);

private:
    typedef std::map<SectionName, Properties> PropertyMap;

    // Parses the `size` bytes at `text`, then raises the reading error
    // `*readError` (an errno) unless that is null.  Named `load` like the
    // others, as its errors are the loading errors.
    static CfgFile load(const char* text, std::size_t size, const std::string& path,
                        LoadObserver* observer, const int* readError);
    void expandInPlace(const Macros& macros);

    PropertyMap sections;
    Properties emptyProperties;
};

namespace SectionName {
constexpr CfgFile::SectionName Application("Application");
constexpr CfgFile::SectionName JavaOptions("JavaOptions");
constexpr CfgFile::SectionName AppCDSJavaOptions("AppCDSJavaOptions");
constexpr CfgFile::SectionName AppCDSGenerateCacheJavaOptions(
    "AppCDSGenerateCacheJavaOptions");
constexpr CfgFile::SectionName ArgOptions("ArgOptions");

// Every section the parser recognises.
inline constexpr CfgFile::SectionName known[] = {
    Application, JavaOptions, AppCDSJavaOptions, AppCDSGenerateCacheJavaOptions, ArgOptions,
};
} // namespace SectionName

namespace PropertyName {
constexpr CfgFile::PropertyName version("app.version");
constexpr CfgFile::PropertyName mainjar("app.mainjar");
constexpr CfgFile::PropertyName mainmodule("app.mainmodule");
constexpr CfgFile::PropertyName mainclass("app.mainclass");
constexpr CfgFile::PropertyName classpath("app.classpath");
constexpr CfgFile::PropertyName modulepath("app.modulepath");
constexpr CfgFile::PropertyName runtime("app.runtime");
constexpr CfgFile::PropertyName splash("app.splash");
constexpr CfgFile::PropertyName memory("app.memory");
constexpr CfgFile::PropertyName arguments("arguments");
constexpr CfgFile::PropertyName javaOptions("java-options");
constexpr CfgFile::PropertyName startupcache("app.startupcache");

// Every property the parser recognises, in the order it looks a key up:
// the keys that a file repeats come first.
inline constexpr CfgFile::PropertyName known[] = {
    classpath,  javaOptions, arguments, modulepath, mainjar, mainclass,
    mainmodule, version,     runtime,   splash,     memory,  startupcache,
};
} // namespace PropertyName

#endif
