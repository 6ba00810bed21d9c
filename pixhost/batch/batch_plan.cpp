/*
 * Turns the inputs of a batch into a plan by reading file states, folder listings and headers, and
 * writes nothing. planBatch hands each input to a Planner, which walks folders and sends files
 * through one common step that reads the header, settles the output name, drops or refuses
 * duplicates, and asks the record whether an output already there can stay. Failures of single
 * files are collected in the plan, so the others go on. The check that no output is an input comes
 * after the last input, as an early output may hit a late input. Taking the result empties the
 * Planner and so comes last.
 */
#include "batch_plan.h"

#include <algorithm>
#include <map>

#include "codecs.h"
#include "files.h"
#include "picture_header.h"

namespace fs = std::filesystem;

namespace pixhost {
namespace {

// The record and the lock file have a dot, not a dash, after the same word, so this prefix does
// not cover them and walk tests their names apart.
constexpr char kTemporaryPrefix[] = ".pixhost-";
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

// The key under which two output names are one file: on Windows, names
// differ in case only are one.
std::string outputKey(const fs::path& out) {
    // Normalising works on the text alone, so it serves for outputs that do not exist yet:
    // out/./a.png and out/a.png get one key.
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
    // The longest test below ends at byte 12 (offset 4 and 8 characters), so 16 bytes are enough.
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
        // The count of bytes really read is checked first, so a file of 6 bytes cannot match a
        // text at offset 4 through the zeros that fill the array.
        return n >= at + len && std::equal(text, text + len, reinterpret_cast<const char*>(h) + at);
    };
    if (is(0, "GIF8")) return "GIF";
    // RIFF is a container that WAV and AVI files use too, so the form type at offset 8 has to
    // agree.
    if (is(0, "RIFF") && is(8, "WEBP")) return "WebP";
    // The first four bytes of such a file are the size of its first box, which varies, so the
    // comparison starts at offset 4 with the box type and the brand.
    if (is(4, "ftypavif") || is(4, "ftypavis")) return "AVIF";
    if (is(4, "ftypheic") || is(4, "ftypheix") || is(4, "ftypmif1") || is(4, "ftyphevc")) return "HEIF";
    if (is(0, "8BPS")) return "PSD";
    return "other";
}

class Planner {
public:
    Planner(const PlanOptions& options, const BatchRecord& record)
        : options_(options), record_(record) {
        // Read once, before any input, so that walk can recognise the output folder by identity
        // under whatever path it is reached.
        if (!inPlace()) outDir_ = fileStatus(options.outDir, true);
    }

    void take(const std::string& in) {
        // Links are followed here: a link named by the user counts as the file or folder it leads
        // to, unlike a link to a folder met in walk.
        const FileStatus status = fileStatus(in, true);
        if (status.kind == FileStatus::Kind::Missing) return fail(in, printable(in) + ": no such file");
        if (status.kind == FileStatus::Kind::Unknown) return fail(in, printable(in) + ": cannot open: " + status.error);
        if (status.kind == FileStatus::Kind::Folder) return walk(in, "");
        const fs::path path = toPath(in);
        fs::path name = path.filename();
        if (name.empty()) name = path.lexically_normal().filename();
        // The output keeps just the file's own name, so a/x.png and b/x.png both aim at x.png in
        // the output folder, and add refuses the second. The last argument tells add to keep the
        // file even when its header shows no known format.
        add(in, inPlace() ? in : joinPath(options_.outDir, outputName(fromPath(name), options_.format)), status, false);
    }

    // Refuses the batch when an output is one of its inputs.
    void checkNoInputIsReplaced() const {
        // In place each output is its input by intent, so the check would refuse every batch.
        if (inPlace()) return;
        // Keyed by volume and node instead of by name, so an input reached through a link or
        // another spelling is still recognised. The values point into pairs_, which must not
        // change while this map is in use.
        std::map<std::pair<std::uint64_t, std::uint64_t>, const std::string*> inputs;
        for (const Pair& pair : pairs_)
            if (pair.inStatus.known()) inputs.emplace(std::pair(pair.inStatus.volume, pair.inStatus.node), &pair.in);
        std::vector<std::pair<std::string, std::string>> replaced;  // output, input
        for (const Pair& pair : pairs_) {
            // Following links matters: an output name that is a link to an input has that input's
            // identity. With pics as the output folder and pics/a.png as input, both sides are one
            // file and the batch is refused.
            const FileStatus out = fileStatus(pair.out, true);
            if (!out.known()) continue;
            const auto found = inputs.find(std::pair(out.volume, out.node));
            if (found != inputs.end()) replaced.emplace_back(pair.out, *found->second);
        }
        if (replaced.empty()) return;
        std::string message = replaced[0].first + " would replace the input " + replaced[0].second;
        if (replaced[0].first != replaced[0].second) message += ", the same file";
        // The message spells out the first case and counts the rest: 3 replaced inputs give "and 2
        // more outputs".
        if (replaced.size() > 1)
            message += " (and " + std::to_string(replaced.size() - 1) + " more outputs would replace their inputs)";
        throw Failure(2, message + ": an output never replaces an input; choose an --out-dir of its own, or give "
                                   "--in-place to replace the pictures");
    }

    BatchPlan result(const std::vector<std::string>& inputs) {
        // Files passed over do not count as a result, so a folder holding nothing but text files
        // ends in a failure that lists them by kind. A batch with no inputs at all gives an empty
        // plan without a failure.
        if (plan_.todo.empty() && plan_.skipped.empty() && plan_.failures.empty() && !inputs.empty()) {
            std::string names;
            for (const std::string& in : inputs) names += (names.empty() ? "" : ", ") + in;
            const std::string passed = passedOverSummary(plan_.passedOver);
            fail(inputs[0], "no picture found in " + names + (passed.empty() ? "" : " (" + passed + ")") +
                                "; pixhost reads PNG, JPEG, TIFF, WebP, GIF, BMP" +
                                (heifSupported() ? ", PNM, HEIF and AVIF" : " and PNM") + " pictures");
        }
        // plan_ is a member, so it would be copied without the explicit move; afterwards the
        // Planner has no usable plan left.
        return std::move(plan_);
    }

private:
    struct Pair {
        std::string in, out;
        FileStatus inStatus;
    };

    bool inPlace() const { return options_.outDir.empty(); }

    // `inside`: the folder's path under the IN walked, with a separator.
    void walk(const std::string& folder, const std::string& inside) {
        std::vector<std::string> names;
        try {
            // A folder that cannot be listed becomes one failure under its own name, and the walk
            // goes on with its siblings.
            names = folderEntries(folder);
        } catch (const Failure& f) {
            return fail(folder, f.what());
        }
        // The order of a listing depends on the file system. Sorting makes the plan repeatable,
        // and with it which of two inputs that share an output comes first and gets it.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            if (name.rfind(kTemporaryPrefix, 0) == 0 || name == kRecordName || name == kLockName) continue;
            const std::string path = joinPath(folder, name);
            // Links are not followed at first, so that a link can be told from a real folder;
            // following links to folders could lead round in a circle.
            FileStatus status = fileStatus(path, false);
            if (status.kind == FileStatus::Kind::Folder) {
                // With pics as input and pics/out as output folder, descending into out would take
                // the outputs of an earlier run as new inputs. The prefix ends in a separator
                // because the file name is appended to it directly further down.
                if (!sameFile(status, outDir_)) walk(path, joinPath(inside, name) + kSeparator);
                continue;
            }
            if (status.kind == FileStatus::Kind::Link) {
                // The link's target now decides: a file is taken under the link's own name, and a
                // target that is missing falls out at the test for files below.
                status = fileStatus(path, true);
                if (status.kind == FileStatus::Kind::Folder) continue;  // links to folders are not followed
            }
            if (status.kind == FileStatus::Kind::Unknown) {
                // Must come before the test for plain files, which would drop the entry without a
                // word.
                fail(path, printable(path) + ": cannot open: " + status.error);
                continue;
            }
            if (status.kind != FileStatus::Kind::File) continue;  // gone, links to nothing, devices, pipes
            add(path, inPlace() ? path : joinPath(options_.outDir, inside + outputName(name, options_.format)), status,
                true);
        }
    }

    void add(const std::string& in, const std::string& out, const FileStatus& status, bool found) {
        PlannedPicture p;
        p.in = in;
        p.out = out;
        try {
            // If this or a memory estimate throws, the picture stays in the plan with no format,
            // and with 0 for the needs not yet set.
            const PictureHeader header = readPictureHeader(in);
            // A file named by the user passes this test without a format and stays in the plan,
            // where it can fail visibly.
            if (found && !header.format) {
                // Found in a folder: a picture only by its content.
                plan_.passedOver.push_back({in, otherKind(in)});
                return;
            }
            if (header.format) {
                p.need = memoryNeeded(header);
                p.turnNeed = turnedMemoryNeeded(header);
                p.streamNeed = streamingMemoryNeeded(header, options_.format.value_or(*header.format));
            }
            p.format = header.format;
            // A GIF is written as PNG: its output named so, and none in place.
            if (header.format == Format::Gif && !options_.format) {
                // The name cannot change in place, so PNG data would end up under the GIF's name;
                // the file is refused instead.
                if (inPlace())
                    return fail(in, printable(in) + ": not replaced in place: " + gifNotWritten() +
                                        " into a folder of its own with --out-dir");
                // The rename has to precede the key below. In one folder a.gif and a.png then both
                // claim a.png: a.gif sorts first and gets it, and a.png is reported as a failure.
                p.out = outputName(p.out, Format::Png);
            }
        } catch (const Failure&) {
            // Unreadable, so it may be a picture: tried, it fails with its reason.
        }
        // In place, a link to a picture is that picture: filtered once.
        const std::string key = inPlace() && status.known()
                                    ? std::to_string(status.volume) + ":" + std::to_string(status.node)
                                    : outputKey(toPath(p.out));
        // emplace leaves an existing entry alone, so the first input to claim an output keeps it
        // and is the one named in the message.
        const auto [first, added] = outputs_.emplace(key, std::pair(in, status));
        if (!added) {
            // The same file given twice, say by name and again through its folder, is dropped
            // silently; two different files with one output are a failure.
            if (!sameFile(first->second.second, status))
                fail(in, printable(in) + ": its output " + printable(p.out) + " is also that of " +
                             printable(first->second.first));
            return;
        }
        // Without an output folder the record is not consulted, so nothing is skipped.
        if (inPlace()) {
            plan_.todo.push_back(std::move(p));
            return;
        }
        // Stored before the record is asked, so that skipped and refused outputs are also checked
        // against the inputs, and before p is moved from.
        pairs_.push_back({p.in, p.out, status});
        if (upToDateOrRedone(p, status)) plan_.todo.push_back(std::move(p));
    }

    // For an output already there: false when it is up to date (and
    // skipped) or a file pixhost did not write (a clash); otherwise the
    // reason to redo it.
    bool upToDateOrRedone(PlannedPicture& p, const FileStatus& input) {
        const FileStatus there = fileStatus(p.out, true);
        // Nothing there, or something other than a plain file, gives no reason to redo: the
        // picture is planned as new.
        if (there.kind != FileStatus::Kind::File) return true;
        // The stamp is that of the file as it is now. An output edited since it was written no
        // longer matches its entry and is treated like a foreign file.
        const RecordEntry* made = record_.find(recordKey(options_.outDir, p.out), FileStamp{there.size, there.modified});
        if (!made) {
            if (options_.force) return true;
            fail(p.in, p.out + ": a file that pixhost did not write is in the way of " + p.in +
                           ", so it is kept (move it away, or give --force to replace it)");
            return false;
        }
        // The first difference found is the one reported: another input, then a changed input,
        // then another recipe. An entry made with Darken -40 gives "made by Darken -40" when the
        // batch now asks for -50.
        std::string why;
        if (made->in != recordedInput(p.in))
            why = "made from " + made->in;
        else if (!(FileStamp{input.size, input.modified} == made->input))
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

    // The result is compared field by field with what was recorded at writing, so both have to
    // come from the same options, or unchanged outputs would be redone.
    Recipe recipeFor(Format inputFormat) const {
        return makeRecipe(options_.filter, options_.takesArgument, options_.argument,
                          options_.format.value_or(outputFormatOf(inputFormat)), options_.quality, options_.pngLevel,
                          options_.tiffLzw, options_.frame, options_.autoOrient, options_.lossless);
    }

    void fail(const std::string& file, std::string message) { plan_.failures.push_back({file, std::move(message)}); }

    const PlanOptions& options_;
    const BatchRecord& record_;
    FileStatus outDir_;  // Missing in place
    // By output key: the input that claimed the output first, and its status.
    std::map<std::string, std::pair<std::string, FileStatus>> outputs_;
    std::vector<Pair> pairs_;  // every input with its output
    BatchPlan plan_;
};

}  // namespace

std::string outputName(const std::string& fileName, std::optional<Format> format) {
    if (!format) return fileName;
    const auto dot = fileName.find_last_of('.');
    // For scan.v2.tif the last dot is at 7 and the stem is scan.v2. For .hidden the dot is at 0,
    // so the whole name is the stem and the extension is added.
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
    // The map delivers the kinds by name, and the stable sort keeps that order among equal counts.
    // "other" goes last however large it is: 3 PSD, 3 GIF and 9 other read "15 passed over: 3 GIF,
    // 3 PSD, 9 other".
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
