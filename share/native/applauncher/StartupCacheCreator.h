// The process that creates the AOT cache from the configuration that a
// recording start recorded.
//
// The recording start's exit handler starts the launcher again for it
// (startCreator): output on /dev/null, a session of its own (the terminal's
// signals for the application do not reach it), the key's lock handed over
// as a descriptor, and a variable naming the key and the recorded file; it
// marks `<key>.creating`, which the creator removes when it ends, so that
// one that died is found by the next start (the lock is free then).  That
// process finds the key as every start does (StartupCache::prepare in
// Mode::Create, which calls prepareCreation), and then `create` launches the
// JVM in create mode in a child, waits for it, checks the runtime's status
// and the file, and puts the cache in place or marks the key bad.
#ifndef STARTUPCACHECREATOR_H
#define STARTUPCACHECREATOR_H

#include <functional>
#include <string>
#include <vector>

#include "CfgFile.h"

class Jvm;

namespace StartupCache {

// Whether this process was started to create a cache.
bool isCreator();
// Keeps a start's JVM from being given the variable that makes a creator.
void forgetCreatorTask();

// What starting a creator takes, made before the launch, so that the exit
// handler only spawns.
struct CreatorLaunch {
    std::string executable;
    std::vector<std::string> envText;
    std::vector<char*> env;
    std::vector<char*> argv;
};
void prepareCreatorLaunch(CreatorLaunch& launch, const std::string& keyName,
                          const std::string& recordName);
// Starts the creator with the key's lock `lockFd`; false when it cannot be
// started.
bool startCreator(const CreatorLaunch& launch, int lockFd, const std::string& creatingFile);
// `fd`, or a copy of it (`fd` closed) when it has the number that the
// creator gets its lock as: a descriptor handed to itself may keep its
// close-on-exec flag.
int clearOfCreatorLock(int fd);

// In the creator, once the key `name` of `folder` is known: checks that the
// task names that key and a recorded file of it and that this process holds
// the key's lock, and gives `jvm` the options that create the cache; raises
// when the task is not one it can do.
void prepareCreation(Jvm& jvm, const CfgFile& cfg, const std::string& folder,
                     const std::string& name, const std::string& keyText);
// Creates the cache that prepareCreation set `jvm` up for: `launch`, which
// launches it, runs in a child process, and `create` returns there when
// `launch` returns; in this process it returns once the cache is in place
// or the key is marked bad.
void create(const std::function<void()>& launch);

} // namespace StartupCache

#endif
