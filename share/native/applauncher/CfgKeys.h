// The properties of a configuration that a launch reads, each in the one
// section where it is read.
//
// `read` lists them all: the launcher looks properties up only through these
// keys, and tools that tell what a launch will make of a file (unknown or
// misplaced keys) or write one take the same list.  A property of any other
// section, or not listed, is stored by the parser and never read.
#ifndef CFGKEYS_H
#define CFGKEYS_H

#include "CfgFile.h"

namespace CfgKeys {

struct Key {
    CfgFile::SectionName section;
    CfgFile::PropertyName property;
};

constexpr Key modulePath{SectionName::Application, PropertyName::modulepath};
constexpr Key classPath{SectionName::Application, PropertyName::classpath};
constexpr Key splash{SectionName::Application, PropertyName::splash};
constexpr Key javaOptions{SectionName::JavaOptions, PropertyName::javaOptions};
constexpr Key mainModule{SectionName::Application, PropertyName::mainmodule};
constexpr Key mainClass{SectionName::Application, PropertyName::mainclass};
constexpr Key mainJar{SectionName::Application, PropertyName::mainjar};
constexpr Key arguments{SectionName::ArgOptions, PropertyName::arguments};
constexpr Key runtime{SectionName::Application, PropertyName::runtime};

constexpr Key read[] = {modulePath, classPath, splash,   javaOptions, mainModule,
                        mainClass,  mainJar,   arguments, runtime};

// What the start-up cache reads besides: its setting, the application's
// version (part of a cache's key) and the options of the starts that use
// and that record a cache.  A launch without the setting reads none of it.
constexpr Key startupCache{SectionName::Application, PropertyName::startupcache};
constexpr Key appVersion{SectionName::Application, PropertyName::version};
constexpr Key cacheJavaOptions{SectionName::AppCDSJavaOptions, PropertyName::javaOptions};
constexpr Key recordJavaOptions{SectionName::AppCDSGenerateCacheJavaOptions,
                                PropertyName::javaOptions};

constexpr Key readByStartupCache[] = {startupCache, appVersion, cacheJavaOptions,
                                      recordJavaOptions};

// The entry of `key` in `cfg`, or null when `cfg` has none.
const CfgFile::Property* find(const CfgFile& cfg, const Key& key);

} // namespace CfgKeys

#endif
