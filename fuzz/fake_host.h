// A host in miniature for the plug-in fuzz targets: one HostContext whose argument list and
// screen record are set before each call, and a log of the host operations the library calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/brushkit.h"

namespace fuzz_host {

struct Argument {
    bool variable = false;
    int32_t value = 0;        // an int argument
    void* address = nullptr;  // a variable's storage
};

class FakeHost {
  public:
    FakeHost();

    const uintptr_t* context() const { return words_.data(); }

    // Starts a call: its argument list, the record screenBuffer returns for any id (or none),
    // and the error code (none: the context holds no error-code address).
    void beginCall(std::vector<Argument> arguments, const uintptr_t* screen,
                   const int32_t* errorCode);

    // What the library asked for, in order: 'i' an int, 'v' a variable, 's' the screen; an
    // 'x' marks a fetch past the end of the list, or of the wrong kind.
    const std::string& calls() const { return calls_; }
    // The id screenBuffer was called with.
    int32_t screenId() const { return screenId_; }

  private:
    static FakeHost* current_;
    static int32_t nextInt(int32_t unused);
    static void* nextVariable();
    static const uintptr_t* screenBuffer(int32_t id);

    std::vector<uintptr_t> words_;
    std::vector<Argument> arguments_;
    size_t next_ = 0;
    const uintptr_t* screen_ = nullptr;
    std::string calls_;
    int32_t screenId_ = 0;
};

}  // namespace fuzz_host
