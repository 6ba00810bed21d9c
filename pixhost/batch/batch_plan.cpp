#include "batch_plan.h"

#include <algorithm>
#include <map>

#include "files.h"
#include "picture_header.h"

namespace fs = std::filesystem;

namespace pixhost {
namespace {

constexpr char kTemporaryPrefix[] = ".pixhost-";
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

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
        : outDirName_(outDir), outDir_(fileStatus(outDir, true)), format_(format), force_(force) {}

    void take(const std::string& in) {
        const FileStatus status = fileStatus(in, true);
        if (status.kind == FileStatus::Kind::Missing) return fail(in, printable(in) + ": no such file");
        if (status.kind == FileStatus::Kind::Unknown) return fail(in, printable(in) + ": cannot open: " + status.error);
        if (status.kind == FileStatus::Kind::Folder) return walk(in, "");
        const fs::path path = toPath(in);
        fs::path name = path.filename();
        if (name.empty()) name = path.lexically_normal().filename();
        add(in, joinPath(outDirName_, outputName(fromPath(name), format_)), status, false);
    }

    BatchPlan result() { return std::move(plan_); }

private:
    // `inside`: the folder's path under the IN walked, with a separator.
    void walk(const std::string& folder, const std::string& inside) {
        std::vector<std::string> names;
        try {
            names = folderEntries(folder);
        } catch (const Failure& f) {
            return fail(folder, f.what());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.rfind(kTemporaryPrefix, 0) == 0) continue;
            const std::string path = joinPath(folder, name);
            FileStatus status = fileStatus(path, false);
            if (status.kind == FileStatus::Kind::Folder) {
                if (!sameFile(status, outDir_)) walk(path, joinPath(inside, name) + kSeparator);
                continue;
            }
            if (status.kind == FileStatus::Kind::Link) {
                status = fileStatus(path, true);
                if (status.kind == FileStatus::Kind::Folder) continue;  // links to folders are not followed
            }
            if (status.kind == FileStatus::Kind::Unknown) {
                fail(path, printable(path) + ": cannot open: " + status.error);
                continue;
            }
            if (status.kind != FileStatus::Kind::File) continue;  // gone, links to nothing, devices, pipes
            add(path, joinPath(outDirName_, inside + outputName(name, format_)), status, true);
        }
    }

    void add(const std::string& in, const std::string& out, const FileStatus& status, bool found) {
        PlannedPicture p{in, out, 0, std::nullopt};
        if (found) {
            // Found in a folder: a picture only by its content.
            try {
                const PictureHeader header = readPictureHeader(in);
                if (!header.format) return;
                p.need = memoryNeeded(header);
                p.turnNeed = turnedMemoryNeeded(header);
                p.format = header.format;
            } catch (const Failure&) {
                // Unreadable, so it may be a picture: tried, it fails with its reason.
            }
        }
        const std::string key = outputKey(toPath(out));
        const auto [first, added] = outputs_.emplace(key, std::pair(in, status));
        if (!added) {
            if (!sameFile(first->second.second, status))
                fail(in, printable(in) + ": its output " + printable(p.out) + " is also that of " +
                             printable(first->second.first));
            return;
        }
        if (!force_ && newer(out, status)) {
            plan_.skipped.push_back({in, p.out});
            return;
        }
        if (!found) {
            try {
                const PictureHeader header = readPictureHeader(in);
                if (header.format) {
                    p.need = memoryNeeded(header);
                    p.turnNeed = turnedMemoryNeeded(header);
                }
                p.format = header.format;
            } catch (const Failure&) {
            }
        }
        plan_.todo.push_back(std::move(p));
    }

    void fail(const std::string& file, std::string message) { plan_.failures.push_back({file, std::move(message)}); }

    // Whether the output was written after its input was (as finely as the
    // system keeps the times): an output as old as its input is not.
    static bool newer(const std::string& out, const FileStatus& in) {
        const FileStatus o = fileStatus(out, true);
        return o.kind == FileStatus::Kind::File && o.modified > in.modified;
    }

    std::string outDirName_;
    FileStatus outDir_;
    std::optional<Format> format_;
    bool force_;
    std::map<std::string, std::pair<std::string, FileStatus>> outputs_;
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
