// SPDX-License-Identifier: MIT
// Where the tool finds the Pulsor bundle.
#ifndef CLI_BUNDLE_PATH_H
#define CLI_BUNDLE_PATH_H

#include <string>

namespace pulsor::cli {

// In order: `explicit_path` (--bundle), the PULSOR_BUNDLE environment
// variable, next to the executable (Pulsor.so, ../bundle/Pulsor.so,
// ../lib/pulsor/Pulsor.so), then the bundle of the build tree the tool was
// built in. The first two are taken as given, even if missing, so that the
// loader names them in its error; the others only if the file exists.
// Returns an empty string if none is found.
std::string find_bundle(const std::string& explicit_path);

}  // namespace pulsor::cli

#endif  // CLI_BUNDLE_PATH_H
