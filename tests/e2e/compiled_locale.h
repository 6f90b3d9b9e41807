// A fixture of the key cases: a locale of the user's, compiled with glibc's
// localedef into a folder of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace titlomat::e2e {

// A locale of the user's, compiled into a folder of its own for the
// program's C library to find (LOCPATH), and gone with it.
class CompiledLocale {
public:
    CompiledLocale(const std::string& source, const std::string& charmap) : name_(source + "." + charmap) {
        char folder[] = "/tmp/titlomat-locale-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        folder_ = folder;
        const std::string command = "localedef --no-warnings=ascii -i " + source + " -f " + charmap + " '" + folder_ +
                                    "/" + name_ + "' >/dev/null 2>&1";
        made_ = std::system(command.c_str()) == 0;
    }
    ~CompiledLocale() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    CompiledLocale(const CompiledLocale&) = delete;
    CompiledLocale& operator=(const CompiledLocale&) = delete;

    bool made() const { return made_; }
    std::vector<std::string> environment() const { return {"LOCPATH=" + folder_, "LC_ALL=" + name_}; }

    // What localedef lacks here to make the locale (the sources glibc's
    // locales package brings), or an empty string.
    static std::string lacking(const std::string& source, const std::string& charmap) {
        const std::string sources = "/usr/share/i18n";
        if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
            return "no localedef (glibc's) on this system";
        }
        const auto there = [](const std::string& path) { return access(path.c_str(), R_OK) == 0; };
        if (!there(sources + "/locales/" + source) ||
            !(there(sources + "/charmaps/" + charmap) || there(sources + "/charmaps/" + charmap + ".gz"))) {
            return "localedef cannot make " + source + "." + charmap + ": no " + source + " and " + charmap + " in " +
                   sources + " (Debian's package locales, Fedora's glibc-locale-source)";
        }
        return "";
    }

private:
    std::string name_;
    std::string folder_;
    bool made_ = false;
};

}  // namespace titlomat::e2e
