// Watches the calls that make a file replacement durable: fsync of a file,
// fsync of a folder and rename, in the order the program makes them.
//
// Linking FileSyncSpy.cpp into a test program interposes fsync and rename for
// the whole program; every call still goes on to the C library. Recording
// runs between start() and stop() only.
#pragma once

#include <string>
#include <vector>

namespace filesync_spy {

enum class Call { SyncFile, SyncFolder, Rename };

struct Event {
    Call call;
    std::string path;  // the synced file or folder; for a rename, the new name
    bool operator==(const Event&) const = default;
};

void start();
std::vector<Event> stop();

}  // namespace filesync_spy
