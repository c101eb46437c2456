// SPDX-License-Identifier: MIT
#include "cli/bundle_path.h"

#include <unistd.h>

#include <cstdlib>

namespace pulsor::cli {
namespace {

// Resolves the bundle's path by trying candidates in a fixed order: find_bundle returns an
// explicit or environment path unchecked, and keeps a later candidate only if exists can read it.
bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string executable_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length it returns delimits the path; a failure
    // becomes an empty directory, which skips the candidates beside the executable.
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::string find_bundle(const std::string& explicit_path) {
    if (!explicit_path.empty()) return explicit_path;
    if (const char* env = std::getenv("PULSOR_BUNDLE"); env && *env) return env;
    const std::string dir = executable_dir();
    if (!dir.empty())
        for (const char* rel : {"/Pulsor.so", "/../bundle/Pulsor.so", "/../lib/pulsor/Pulsor.so"})
            if (exists(dir + rel)) return dir + rel;
#ifdef PULSOR_BUILD_BUNDLE_PATH
    if (exists(PULSOR_BUILD_BUNDLE_PATH)) return PULSOR_BUILD_BUNDLE_PATH;
#endif
    return {};
}

}  // namespace pulsor::cli
