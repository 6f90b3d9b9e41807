// A name without spaces or colons for a file or folder whose path may have
// them, for what cannot take such a path: the loader's LD_PRELOAD, which it
// splits at spaces and colons, and cmd's command line as Wine hands it over,
// which cannot quote. A build tree in a folder whose name has a space is
// named so through a link.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace titlomat::testing_support {

// A link to a path, in a folder of its own under /tmp, removed when the
// process that made it ends (not in a child that ends by exit()).
class SpacelessLink {
public:
    explicit SpacelessLink(const std::string& target) {
        char folder[] = "/tmp/titlomat-link-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            fail(target, "no folder for a link to it could be made in /tmp");
        }
        folder_ = folder;
        const std::string name = target.substr(target.find_last_of('/') + 1);
        path_ = folder_ + "/" + (name.find_first_of(" :") == std::string::npos ? name : "link");
        if (symlink(target.c_str(), path_.c_str()) != 0) {
            fail(target, "no link to it could be made in " + folder_);
        }
    }
    ~SpacelessLink() {
        if (getpid() == owner_) {
            unlink(path_.c_str());
            rmdir(folder_.c_str());
        }
    }
    SpacelessLink(const SpacelessLink&) = delete;
    SpacelessLink& operator=(const SpacelessLink&) = delete;
    const std::string& path() const { return path_; }

private:
    [[noreturn]] static void fail(const std::string& target, const std::string& what) {
        throw std::runtime_error("'" + target + "' has a space or a colon in its path, and " + what + ": " +
                                 std::strerror(errno));
    }

    pid_t owner_ = getpid();
    std::string folder_;
    std::string path_;
};

// `path` where it has no space or colon; otherwise a link to it that has
// neither, one for each path, for as long as this process runs.
inline std::string spaceless(const std::string& path) {
    if (path.find_first_of(" :") == std::string::npos) {
        return path;
    }
    static std::map<std::string, std::unique_ptr<SpacelessLink>> links;
    auto& link = links[path];
    if (!link) {
        link = std::make_unique<SpacelessLink>(path);
    }
    return link->path();
}

}  // namespace titlomat::testing_support
