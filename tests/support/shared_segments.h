// The system's shared-memory segments a process made, as the system lists them: what an X client's shared
// images leave on the machine.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

// The segments that process `pid` made and that still exist (/proc/sysvipc/shm: its fifth column is the
// maker's process id).
inline int shared_segments_made_by(pid_t pid)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the heading
    int made = 0;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        long key = 0, id = 0, size = 0, maker = 0;
        std::string permissions;
        if (fields >> key >> id >> permissions >> size >> maker && maker == pid)
            ++made;
    }
    return made;
}
