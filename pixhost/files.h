// Files as pixhost reads and writes them: names are UTF-8 on every system
// (wide names on Windows), "-" stands for standard input or output, and an
// output is written to a temporary file beside it that is renamed into place
// only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pixhost {

// The text of the last system error (errno, or GetLastError on Windows).
std::string lastSystemError();

// A file opened for reading, or standard input for "-".
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Reads up to n bytes; fewer only at the end of the file. Throws a
    // Failure naming the file on a read error.
    std::size_t read(void* dst, std::size_t n);
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::intptr_t handle_ = -1;
    bool standard_ = false;
};

// An output file: a new temporary file beside `path`, created exclusively
// under a short name of its own (.pixhost-XXXXXX), written through a buffer
// and renamed onto `path` by commit(). Destroyed without a commit, it removes
// the temporary file. For "-" it writes standard output directly.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* src, std::size_t n);
    void commit();
    const std::string& name() const { return name_; }
    const std::string& temporaryName() const { return temporary_; }

private:
    void flush();
    void discard();

    std::string name_, temporary_;
    std::intptr_t handle_ = -1;
    bool standard_ = false, committed_ = false;
    std::string buffer_;
};

// True when standard error is a terminal (for a live progress bar).
bool standardErrorIsTerminal();

// Writes UTF-8 text to standard output or error; on a Windows console as
// UTF-16, so that names outside the console's code page show as they are.
void printText(std::FILE* stream, const std::string& text);

#if defined(_WIN32)
std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* wide);
#endif

}  // namespace pixhost
