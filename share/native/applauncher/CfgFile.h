// The launcher configuration: sections of properties, each property a list
// of string values, addressed by typed ids.
//
// `load` reads the file format (comments ";", "[Section]" headers, key=value
// lines) and keeps only the recognised sections and keys; a repeated section
// replaces the block stored before it.  `expandMacros` returns a copy with
// the macro names replaced in every value, pass after pass until nothing
// changes; a value that still changes after 64 passes, or that grows past a
// bound set by its own size and the longest macro text, raises a VtError
// naming its property.
// Ids compare by the bytes of their names, never by address.
#ifndef CFGFILE_H
#define CFGFILE_H

#include <cstddef>
#include <istream>
#include <map>
#include <string>

#include "tstrings.h"

class CfgFile {
public:
    template <class Tag>
    class Id {
    public:
        explicit constexpr Id(const char* name) : str(name) {}

        bool operator<(const Id& other) const;
        bool operator==(const Id& other) const;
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

    // Reads the file at `path`; raises the opening, parsing and reading
    // errors (a directory in place of the file is a reading error).
    static CfgFile load(const std::string& path);
    // Parses `stream`; `path` only names the file in error messages.
    static CfgFile load(std::istream& stream, const std::string& path);

private:
    typedef std::map<SectionName, Properties> PropertyMap;

    // Parses the `size` bytes at `text`; named `load` like the others, as
    // its errors are the loading errors.
    static CfgFile load(const char* text, std::size_t size, const std::string& path);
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
} // namespace PropertyName

#endif
