// SPDX-License-Identifier: MIT
#include "support/golden.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace pulsor::test {

namespace {

// The obtained files go next to the test executable, so that they stay in the
// build tree wherever the test is started from.
std::filesystem::path obtained_dir()
{
    // With an error code, a failed read of the link does not throw; the current directory then
    // serves as the base.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::filesystem::path base = error ? std::filesystem::current_path() : exe.parent_path();
    return base / "golden_obtained";
}

bool read_file(const std::filesystem::path& path, std::string& text)
{
    // Binary mode keeps the line endings as they are, since the comparison is byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// Expects two texts already known to differ, and walks them line by line in step until a line
// differs or one text runs out.
std::string first_difference(const std::string& expected, const std::string& obtained)
{
    std::istringstream a(expected);
    std::istringstream b(obtained);
    std::string line_a;
    std::string line_b;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        // Both texts can end together although they differ: "a\n" and "a" each give the single
        // line "a", because getline drops the newline.
        if (!more_a && !more_b) {
            return "the files differ only in line endings";
        }
        if (!more_a || !more_b || line_a != line_b) {
            return "first difference at line " + std::to_string(line) + ":\n  golden:   " +
                   (more_a ? line_a : "<end of file>") + "\n  obtained: " +
                   (more_b ? line_b : "<end of file>");
        }
    }
}

}  // namespace

// The obtained text is written before anything is compared, so the copy command in the message has
// a source file even when no golden file exists yet.
GoldenResult check_golden(const std::string& name, const std::string& obtained)
{
    GoldenResult result;
    const std::filesystem::path golden = std::filesystem::path(PULSOR_SOURCE_DIR) / "tests" / "golden" / name;
    const std::filesystem::path dir = obtained_dir();
    // A directory that already exists is not an error here.
    std::filesystem::create_directories(dir);
    const std::filesystem::path written = dir / name;
    {
        // The inner scope closes the stream, which flushes the text to disk before the result is
        // returned.
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << obtained;
    }
    result.golden_path = golden.string();
    result.obtained_path = written.string();

    const std::string bless = "\nAfter reviewing the difference, re-bless with:\n  cp '" +
                              result.obtained_path + "' '" + result.golden_path + "'";
    std::string expected;
    if (!read_file(golden, expected)) {
        result.message = "golden file " + result.golden_path + " is missing" + bless;
        return result;
    }
    if (expected != obtained) {
        result.message = first_difference(expected, obtained) + bless;
        return result;
    }
    // The flag starts out false, so both early returns above report a mismatch.
    result.matches = true;
    return result;
}

}  // namespace pulsor::test
