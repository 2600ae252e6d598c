// The user a program runs as: ids and supplementary groups, looked up before any fork.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace amerxd {

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// 0, or the look-up's error number (ENOENT when the user does not exist).
int lookUpUser(const std::string& name, UserIds& out);

}  // namespace amerxd
