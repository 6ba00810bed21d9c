#include "batch_plan.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "files.h"
#include "picture_header.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace pixhost {
namespace {

constexpr char kTemporaryPrefix[] = ".pixhost-";

// The key under which two output names are one file: on Windows, names
// differ in case only are one.
std::string outputKey(const fs::path& out) {
    std::string key = fromPath(out.lexically_normal());
#if defined(_WIN32)
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c == '/') c = '\\';
    }
#endif
    return key;
}

class Planner {
public:
    Planner(const std::string& outDir, std::optional<Format> format, bool force)
        : outDir_(toPath(outDir)), format_(format), force_(force) {}

    void take(const std::string& in) {
        const fs::path path = toPath(in);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) {
            if (ec && ec != std::errc::no_such_file_or_directory)
                fail(in, in + ": cannot open: " + ec.message());
            else
                fail(in, in + ": no such file");
            return;
        }
        if (fs::is_directory(status)) return walk(path, path);
        fs::path name = path.filename();
        if (name.empty()) name = path.lexically_normal().filename();
        add(in, outDir_ / toPath(outputName(fromPath(name), format_)), false);
    }

    BatchPlan result() { return std::move(plan_); }

private:
    void walk(const fs::path& folder, const fs::path& root) {
        std::error_code ec;
        std::vector<std::pair<std::string, fs::path>> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.emplace_back(fromPath(it->path().filename()), it->path());
        if (ec) {
            fail(fromPath(folder), fromPath(folder) + ": cannot read the folder: " + ec.message());
            return;
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, path] : entries) {
            if (name.rfind(kTemporaryPrefix, 0) == 0) continue;
            const fs::file_status link = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_directory(link)) {
                if (!isOutputFolder(path)) walk(path, root);
                continue;
            }
            if (!fs::is_regular_file(fs::status(path, ec))) continue;  // links to folders, devices, pipes
            add(fromPath(path), outDir_ / relativeOutput(path.lexically_relative(root)), true);
        }
    }

    bool isOutputFolder(const fs::path& folder) const {
        std::error_code ec;
        return fs::equivalent(folder, outDir_, ec);
    }

    fs::path relativeOutput(const fs::path& relative) const {
        fs::path out = relative.parent_path();
        return out / toPath(outputName(fromPath(relative.filename()), format_));
    }

    void add(const std::string& in, const fs::path& out, bool found) {
        PlannedPicture p{in, fromPath(out), 0, std::nullopt};
        if (found) {
            // Found in a folder: a picture only by its content.
            try {
                const PictureHeader header = readPictureHeader(in);
                if (!header.format) return;
                p.need = memoryNeeded(header);
                p.format = header.format;
            } catch (const Failure&) {
                // Unreadable, so it may be a picture: tried, it fails with its reason.
            }
        }
        const std::string key = outputKey(out);
        const auto [first, added] = outputs_.emplace(key, in);
        if (!added) {
            std::error_code ec;
            if (!fs::equivalent(toPath(first->second), toPath(in), ec))
                fail(in, in + ": its output " + p.out + " is also that of " + first->second);
            return;
        }
        if (!force_ && newer(out, toPath(in))) {
            plan_.skipped.push_back({in, p.out});
            return;
        }
        if (!found) {
            try {
                const PictureHeader header = readPictureHeader(in);
                if (header.format) p.need = memoryNeeded(header);
                p.format = header.format;
            } catch (const Failure&) {
            }
        }
        plan_.todo.push_back(std::move(p));
    }

    void fail(const std::string& file, std::string message) { plan_.failures.push_back({file, std::move(message)}); }

    static bool newer(const fs::path& out, const fs::path& in) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(out, ec))) return false;
        const std::optional<std::int64_t> outTime = modified(out), inTime = modified(in);
        return outTime && inTime && *outTime > *inTime;
    }

    // When the file (or what its links lead to) was last written, as finely
    // as the system keeps it (std::filesystem gives whole seconds on
    // Windows).
    static std::optional<std::int64_t> modified(const fs::path& file) {
#if defined(_WIN32)
        HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        FILETIME written;
        const bool got = GetFileTime(h, nullptr, nullptr, &written) != 0;
        CloseHandle(h);
        if (!got) return std::nullopt;
        return std::int64_t(std::uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime);
#else
        struct stat st;
        if (::stat(file.c_str(), &st) != 0) return std::nullopt;
        return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    }

    fs::path outDir_;
    std::optional<Format> format_;
    bool force_;
    std::map<std::string, std::string> outputs_;
    BatchPlan plan_;
};

}  // namespace

std::string outputName(const std::string& fileName, std::optional<Format> format) {
    if (!format) return fileName;
    const auto dot = fileName.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    return stem + extensionOf(*format);
}

BatchPlan planBatch(const std::vector<std::string>& inputs, const std::string& outDir, std::optional<Format> format,
                    bool force) {
    Planner planner(outDir, format, force);
    for (const std::string& in : inputs) planner.take(in);
    return planner.result();
}

}  // namespace pixhost
