#include "batch_plan.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "files.h"
#include "picture_header.h"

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

// The kind of a file that is no picture pixhost reads, by its first bytes.
std::string otherKind(const std::string& file) {
    unsigned char h[16] = {};
    std::size_t n = 0;
    try {
        InputFile in(file);
        n = in.read(h, sizeof h);
    } catch (const Failure&) {
        return "other";
    }
    const auto is = [&](std::size_t at, const char* text) {
        const std::size_t len = std::char_traits<char>::length(text);
        return n >= at + len && std::equal(text, text + len, reinterpret_cast<const char*>(h) + at);
    };
    if (is(0, "GIF8")) return "GIF";
    if (is(0, "RIFF") && is(8, "WEBP")) return "WebP";
    if (is(4, "ftypavif") || is(4, "ftypavis")) return "AVIF";
    if (is(4, "ftypheic") || is(4, "ftypheix") || is(4, "ftypmif1") || is(4, "ftyphevc")) return "HEIF";
    if (is(0, "8BPS")) return "PSD";
    return "other";
}

class Planner {
public:
    Planner(const PlanOptions& options, const BatchRecord& record)
        : options_(options), record_(record), outDir_(toPath(options.outDir)) {}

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
        add(in, inPlace() ? path : outDir_ / toPath(outputName(fromPath(name), options_.format)), false);
    }

    // Refuses the batch when an output is one of its inputs.
    void checkNoInputIsReplaced() const {
        if (inPlace()) return;
        std::map<std::pair<std::uint64_t, std::uint64_t>, const std::string*> inputs;
        const auto note = [&](const std::string& in) {
            if (const std::optional<FileId> id = fileId(in)) inputs.emplace(std::pair(id->device, id->index), &in);
        };
        for (const auto& [in, out] : pairs_) note(in);
        std::vector<std::pair<std::string, std::string>> replaced;  // output, input
        for (const auto& [in, out] : pairs_)
            if (const std::optional<FileId> id = fileId(out)) {
                const auto found = inputs.find(std::pair(id->device, id->index));
                if (found != inputs.end()) replaced.emplace_back(out, *found->second);
            }
        if (replaced.empty()) return;
        std::string message = replaced[0].first + " would replace the input " + replaced[0].second;
        if (replaced[0].first != replaced[0].second) message += ", the same file";
        if (replaced.size() > 1)
            message += " (and " + std::to_string(replaced.size() - 1) + " more outputs would replace their inputs)";
        throw Failure(2, message + ": an output never replaces an input; choose an --out-dir of its own, or give "
                                   "--in-place to replace the pictures");
    }

    BatchPlan result(const std::vector<std::string>& inputs) {
        if (plan_.todo.empty() && plan_.skipped.empty() && plan_.failures.empty() && !inputs.empty()) {
            std::string names;
            for (const std::string& in : inputs) names += (names.empty() ? "" : ", ") + in;
            const std::string passed = passedOverSummary(plan_.passedOver);
            fail(inputs[0], "no picture found in " + names + (passed.empty() ? "" : " (" + passed + ")") +
                                "; pixhost reads PNG, JPEG, TIFF, BMP and PNM pictures");
        }
        return std::move(plan_);
    }

private:
    bool inPlace() const { return options_.outDir.empty(); }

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
            if (name.rfind(kTemporaryPrefix, 0) == 0 || name == kRecordName || name == kLockName) continue;
            const fs::file_status link = fs::symlink_status(path, ec);
            if (ec) continue;
            if (fs::is_directory(link)) {
                if (!isOutputFolder(path)) walk(path, root);
                continue;
            }
            if (!fs::is_regular_file(fs::status(path, ec))) continue;  // links to folders, devices, pipes
            add(fromPath(path), inPlace() ? path : outDir_ / relativeOutput(path.lexically_relative(root)), true);
        }
    }

    bool isOutputFolder(const fs::path& folder) const {
        if (inPlace()) return false;
        std::error_code ec;
        return fs::equivalent(folder, outDir_, ec);
    }

    fs::path relativeOutput(const fs::path& relative) const {
        fs::path out = relative.parent_path();
        return out / toPath(outputName(fromPath(relative.filename()), options_.format));
    }

    void add(const std::string& in, const fs::path& out, bool found) {
        PlannedPicture p{in, fromPath(out), 0, std::nullopt, {}};
        try {
            const PictureHeader header = readPictureHeader(in);
            if (found && !header.format) {
                // Found in a folder: a picture only by its content.
                plan_.passedOver.push_back({in, otherKind(in)});
                return;
            }
            if (header.format) p.need = memoryNeeded(header);
            p.format = header.format;
        } catch (const Failure&) {
            // Unreadable, so it may be a picture: tried, it fails with its reason.
        }
        // In place, a link to a picture is that picture: filtered once.
        std::error_code resolved;
        const std::string key = inPlace() ? outputKey(fs::weakly_canonical(out, resolved)) : outputKey(out);
        const auto [first, added] = outputs_.emplace(key, in);
        if (!added) {
            std::error_code ec;
            if (!fs::equivalent(toPath(first->second), toPath(in), ec))
                fail(in, in + ": its output " + p.out + " is also that of " + first->second);
            return;
        }
        if (inPlace()) {
            plan_.todo.push_back(std::move(p));
            return;
        }
        pairs_.emplace_back(p.in, p.out);
        if (upToDateOrRedone(p)) plan_.todo.push_back(std::move(p));
    }

    // For an output already there: false when it is up to date (and
    // skipped) or a file pixhost did not write (a clash); otherwise the
    // reason to redo it.
    bool upToDateOrRedone(PlannedPicture& p) {
        std::error_code ec;
        if (!fs::is_regular_file(fs::status(toPath(p.out), ec))) return true;
        const std::optional<FileStamp> stamp = fileStamp(p.out);
        if (!stamp) return true;
        const RecordEntry* made = record_.find(recordKey(options_.outDir, p.out), *stamp);
        if (!made) {
            if (options_.force) return true;
            fail(p.in, p.out + ": a file that pixhost did not write is in the way of " + p.in +
                           ", so it is kept (move it away, or give --force to replace it)");
            return false;
        }
        std::string why;
        const std::optional<FileStamp> input = fileStamp(p.in);
        if (made->in != recordedInput(p.in))
            why = "made from " + made->in;
        else if (!input || !(*input == made->input))
            why = "their input changed";
        else if (p.format)
            why = recipeChange(made->recipe, recipeFor(*p.format));
        if (why.empty() && !options_.force) {
            plan_.skipped.push_back({p.in, p.out});
            return false;
        }
        p.redo = why;
        return true;
    }

    Recipe recipeFor(Format inputFormat) const {
        return makeRecipe(options_.filter, options_.takesArgument, options_.argument,
                          options_.format.value_or(inputFormat), options_.quality, options_.pngLevel,
                          options_.tiffLzw, options_.frame, options_.autoOrient);
    }

    void fail(const std::string& file, std::string message) { plan_.failures.push_back({file, std::move(message)}); }

    const PlanOptions& options_;
    const BatchRecord& record_;
    fs::path outDir_;
    std::map<std::string, std::string> outputs_;
    std::vector<std::pair<std::string, std::string>> pairs_;  // every input with its output
    BatchPlan plan_;
};

}  // namespace

std::string outputName(const std::string& fileName, std::optional<Format> format) {
    if (!format) return fileName;
    const auto dot = fileName.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    return stem + extensionOf(*format);
}

BatchPlan planBatch(const std::vector<std::string>& inputs, const PlanOptions& options, const BatchRecord& record) {
    Planner planner(options, record);
    for (const std::string& in : inputs) planner.take(in);
    planner.checkNoInputIsReplaced();
    return planner.result(inputs);
}

std::string passedOverSummary(const std::vector<PassedOver>& passed) {
    if (passed.empty()) return std::string();
    std::map<std::string, std::size_t> counts;
    for (const PassedOver& p : passed) ++counts[p.kind];
    std::vector<std::pair<std::string, std::size_t>> kinds(counts.begin(), counts.end());
    std::stable_sort(kinds.begin(), kinds.end(), [](const auto& a, const auto& b) {
        if ((a.first == "other") != (b.first == "other")) return b.first == "other";
        return a.second > b.second;
    });
    std::string text = std::to_string(passed.size()) + " passed over: ";
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += (i ? ", " : "") + std::to_string(kinds[i].second) + " " + kinds[i].first;
    return text;
}

}  // namespace pixhost
